// The keys of a rule list: from each repaired rule, a string that every name
// the rule accepts must carry, and a hash table from keys to the rules that
// carry them. A key only chooses which rules the matcher runs on; the
// matcher gives every verdict. Not part of the installed interface.
#ifndef QVDOMAIN_SET_INDEX_H
#define QVDOMAIN_SET_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qvdomain::detail {

// Where a name must carry a rule's key.
enum class KeyKind : std::uint8_t {
  Exact,      // the repaired name is the key
  Run,        // the key (labels, each with its `.`) starts the name or follows a `.`
  LastLabel,  // the name's last label is the key, for names shorter than 32 characters
  Prefix,     // the name's first 32 characters are the key
};

// Which names a rule must be checked on, and under which key.
enum class Reach : std::uint8_t {
  Never,           // the rule accepts no name
  Keyed,           // only names that carry the key
  KeyedWhenShort,  // names shorter than 32 carrying the key, and every longer name
  Always,          // every name: no key could be shown necessary
};

struct Derivation {
  Reach Where;          // which names reach the rule
  KeyKind Kind;         // the key's kind, when there is one
  std::uint8_t Offset;  // the key's first byte in the repaired rule
  std::uint8_t Length;  // the key's length
};

// The key of one repaired rule, derived from what the matcher does with it.
Derivation DeriveKey(std::string_view repaired) noexcept;

// Hashes. A run of labels hashes as a fold of its labels' hashes, so that a
// lookup hashes each label of the name once and every run of them from one
// start in one pass; HashKey gives the same value for the same key at the
// build.
inline std::uint64_t Mix(std::uint64_t h) noexcept {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}
std::uint64_t HashBytes(const char* p, std::size_t n) noexcept;
// HashBytes' steps: a seed from the length, one step per eight bytes read as
// a little-endian word, and the end with the last bytes zero-extended.
inline std::uint64_t HashSeed(std::size_t n) noexcept { return 0x243f6a8885a308d3ULL ^ n; }
inline std::uint64_t HashWord(std::uint64_t h, std::uint64_t w) noexcept {
  return (h ^ w) * 0x9fb21c651e98df25ULL;
}
inline std::uint64_t HashEnd(std::uint64_t h, std::uint64_t tail) noexcept { return Mix(HashWord(h, tail)); }
inline std::uint64_t Load8(const char* p) noexcept {
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint64_t RunSeed() noexcept { return 0x9e3779b97f4a7c15ULL; }
inline std::uint64_t RunAdd(std::uint64_t state, std::uint64_t label) noexcept { return Mix(state ^ label); }
std::uint64_t HashKey(KeyKind kind, std::string_view key) noexcept;

// A key of one rule, as the build collects them.
struct KeyRecord {
  std::uint64_t Hash;   // HashKey of the key
  std::uint32_t Rule;   // the rule's index
  std::uint32_t Text;   // where the key's bytes start in the set's text
  std::uint8_t Length;  // the key's length
  KeyKind Kind;         // its kind
};

// Open addressing from keys to ascending lists of rule indices.
class KeyTable {
 public:
  // The rules of one key, ascending; empty when no rule has it.
  struct Postings {
    const std::uint32_t* Begin;  // first rule index
    const std::uint32_t* End;    // one past the last
  };
  // text: the set's text, into which the records point; it must outlive the table.
  void Build(std::vector<KeyRecord>& records, const char* text);
  Postings Find(KeyKind kind, const char* key, std::size_t length, std::uint64_t hash) const noexcept;
  std::size_t Bytes() const noexcept;
  // Whether some key is of this kind; of kind Run, of this length. A lookup
  // skips a probe that could only miss.
  bool Has(KeyKind kind) const noexcept { return (kinds_ >> static_cast<unsigned>(kind) & 1U) != 0; }
  bool HasRun(std::size_t length) const noexcept { return length < 64 && (runLengths_ >> length & 1U) != 0; }

 private:
  struct Slot {
    std::uint64_t Hash;   // the key's hash
    std::uint32_t Text;   // the key's bytes in the set's text
    std::uint32_t Begin;  // its first rule in postings_
    std::uint32_t Count;  // how many rules; 0 marks an empty slot
    std::uint8_t Length;  // the key's length
    KeyKind Kind;         // its kind
  };
  std::vector<Slot> slots_;              // a power of two of them, at most half full
  std::vector<std::uint32_t> postings_;  // the rule lists, one after the other
  const char* text_ = nullptr;           // the set's text
  std::uint64_t mask_ = 0;               // slots_.size() - 1
  std::uint32_t kinds_ = 0;              // bit k: some key is of KeyKind k
  std::uint64_t runLengths_ = 0;         // bit n: some key of kind Run is n bytes long
};

}  // namespace qvdomain::detail

#endif
