// The keys of a rule list: for each repaired rule, on each side (names
// shorter than 32 characters, and the others), an OR of strings of which
// every name the rule accepts must carry one, and a hash table from keys to
// the rules that carry them. A key only chooses which rules the matcher runs
// on; the matcher gives every verdict. Not part of the installed interface.
#ifndef QVDOMAIN_SET_INDEX_H
#define QVDOMAIN_SET_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainRules.h>

namespace qvdomain::detail {

// Where a name must carry a key, and on which side. A key's hash mixes in
// its kind, so that one table holds every kind.
enum class KeyKind : std::uint8_t {
  Exact,      // short names: the repaired name is the key
  Tail,       // short names: the name's last labels (after a `.`) are the key
  ShortHead,  // short names: the name's first labels, each with its `.`
  ShortRun,   // short names: whole labels with their `.`, at the start or after a `.`
  Rest,       // short names: the name after its first label and its `.`
  Prefix,     // long names: the name's first 32 characters are the key
  LongHead,   // long names: as ShortHead
  LongRun,    // long names: as ShortRun
  LongRest,   // long names: bytes after a first `.` at index REST_LAST_DOT or before; else none
  FarRun,     // long names whose first `.` lies past REST_LAST_DOT: as LongRun
};
inline constexpr std::size_t KIND_COUNT = 10;

// A LongRest key is at most REST_KEY_LEN bytes: the name's bytes from the
// one after its first `.` on, up to index 31; a first `.` further than
// REST_LAST_DOT leaves fewer than 4, too few to tell rules apart.
inline constexpr std::size_t REST_KEY_LEN = 12;
inline constexpr std::size_t REST_LAST_DOT = 27;

// Which names of one side reach a rule.
enum class Reach : std::uint8_t {
  Never,   // the rule accepts no name of this side
  Keyed,   // only names that carry one of the keys
  Always,  // every name: no key could be shown necessary
};

// At most this many keys a rule on one side; a longer OR is not derived.
inline constexpr std::size_t MAX_KEYS = 32;

// The keys of one rule on one side, each of its own kind: a name reaches
// the rule when it carries any one of them. Every key is at most 32 bytes.
struct KeySet {
  Reach Reached = Reach::Always;         // which names reach the rule
  std::uint8_t Count = 0;                // how many keys
  KeyKind Kind[MAX_KEYS] = {};           // each key's kind
  std::uint8_t Length[MAX_KEYS] = {};    // each key's length
  char Bytes[MAX_KEYS][DOMAIN_MAX_LEN];  // each key's bytes
};

// A rule's keys for names shorter than 32 characters and for the others.
struct RuleKeys {
  KeySet Short;  // names of at most 31 characters
  KeySet Long;   // names of 32 characters or more
};

// The keys of one repaired rule, derived from what the matcher does with it.
void DeriveKeys(std::string_view repaired, RuleKeys& out) noexcept;

// SipHash-1-3 with a 128-bit key: a keyed hash made for tables whose keys
// come from outside, so that no one who does not know the key can choose
// keys that collide.
struct HashKey {
  std::uint64_t K0;  // the key's first half
  std::uint64_t K1;  // its second half
};
// A key drawn at random, for one set (or a fixed one while a test asks for it).
HashKey NewHashKey() noexcept;
// Tests only: makes NewHashKey return `fixed` while on is true.
void FixHashKeyForTesting(bool on, HashKey fixed) noexcept;

inline std::uint64_t Rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t V0, V1, V2, V3;  // the four words of the state
  void Round() noexcept {
    V0 += V1;
    V1 = Rotl(V1, 13);
    V1 ^= V0;
    V0 = Rotl(V0, 32);
    V2 += V3;
    V3 = Rotl(V3, 16);
    V3 ^= V2;
    V0 += V3;
    V3 = Rotl(V3, 21);
    V3 ^= V0;
    V2 += V1;
    V1 = Rotl(V1, 17);
    V1 ^= V2;
    V2 = Rotl(V2, 32);
  }
  void Absorb(std::uint64_t m) noexcept {
    V3 ^= m;
    Round();
    V0 ^= m;
  }
};

// SipHash-1-3 of p[0, n). padded: at least 8 bytes past p + n may be read
// (their values do not matter), which spares a copy of the last bytes.
inline std::uint64_t SipHash13(const HashKey& k, const char* p, std::size_t n, bool padded) noexcept {
  SipState s{k.K0 ^ 0x736f6d6570736575ULL, k.K1 ^ 0x646f72616e646f6dULL, k.K0 ^ 0x6c7967656e657261ULL,
             k.K1 ^ 0x7465646279746573ULL};
  const std::uint64_t length = static_cast<std::uint64_t>(n) << 56;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    s.Absorb(m);
  }
  std::uint64_t tail = 0;
  if (padded) {
    std::memcpy(&tail, p, 8);
    tail = n == 0 ? 0 : tail & (~std::uint64_t{0} >> (64 - 8 * n));
  } else if (n != 0) {
    std::memcpy(&tail, p, n);
  }
  s.Absorb(length | tail);
  s.V2 ^= 0xff;
  s.Round();
  s.Round();
  s.Round();
  return s.V0 ^ s.V1 ^ s.V2 ^ s.V3;
}

// A key's hash in the table: the hash of its bytes with its kind mixed in.
inline std::uint64_t KindHash(std::uint64_t bytes, KeyKind kind) noexcept {
  return bytes ^ (0x9e3779b97f4a7c15ULL * (1U + static_cast<unsigned>(kind)));
}

// A key of one rule, as the build collects them.
struct KeyRecord {
  std::uint64_t Hash;  // KindHash of the key
  std::uint32_t Rule;  // the rule's number among the distinct rules
};

// Sorts records by hash, then rule, in the order std::sort gives, by a
// counting pass on the hashes' top bits and a sort of each bucket.
void SortRecords(std::vector<KeyRecord>& records);

// Open addressing from key hashes to ascending lists of rules, with a bit
// filter in front. Only hashes are kept: two keys of equal hash share a
// list, which can only add candidates (the matcher still decides each), and
// with a keyed hash of 64 bits no one can make that happen on purpose.
class KeyTable {
 public:
  // The rules of one key, ascending; empty when no rule has it.
  struct Postings {
    const std::uint32_t* Begin;  // first rule
    const std::uint32_t* End;    // one past the last
  };
  // Sorts records and builds the table; returns the slots probed in all.
  std::size_t Build(std::vector<KeyRecord>& records);
  // probes counts the slots examined.
  Postings Find(std::uint64_t hash, std::size_t& probes) const noexcept {
    if (mask_ == 0) return {nullptr, nullptr};
    // The filter answers most misses without touching the slots.
    const std::uint64_t bit = (hash >> 32) & filterMask_;
    if ((filter_[bit >> 6] >> (bit & 63) & 1U) == 0) return {nullptr, nullptr};
    for (std::uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
      ++probes;
      const Slot& slot = slots_[at];
      if (slot.Count == 0) return {nullptr, nullptr};
      if (slot.Hash == hash) {
        // A key of one rule holds the rule in the slot itself: one memory
        // access fewer on the way to it.
        const std::uint32_t* begin = slot.Count == 1 ? &slot.Begin : postings_.data() + slot.Begin;
        return {begin, begin + slot.Count};
      }
    }
  }
  // Starts fetching what Find(hash) reads first: the filter's word and the slot.
  void Prefetch(std::uint64_t hash) const noexcept {
    if (mask_ == 0) return;
    __builtin_prefetch(&filter_[((hash >> 32) & filterMask_) >> 6]);
    __builtin_prefetch(&slots_[hash & mask_]);
  }
  std::size_t Bytes() const noexcept;
  std::size_t Keys() const noexcept { return keys_; }

 private:
  struct Slot {
    std::uint64_t Hash;   // the key's hash
    std::uint32_t Begin;  // its first rule in postings_, or its one rule when Count is 1
    std::uint32_t Count;  // how many rules; 0 marks an empty slot
  };
  std::vector<Slot> slots_;              // a power of two of them, at most three quarters full
  std::vector<std::uint32_t> postings_;  // the rule lists, one after the other
  std::vector<std::uint64_t> filter_;    // one bit set for each key's hash
  std::uint64_t mask_ = 0;               // slots_.size() - 1, or 0 for no table
  std::uint64_t filterMask_ = 0;         // the filter's size in bits - 1
  std::size_t keys_ = 0;                 // distinct hashes
};

// Tests only: sets built from now on keep each distinct rule's Pattern only
// when they hold at most `limit` distinct rules (PADDED_RULES while off), so
// that small lists take the path of large ones.
void LimitPaddedRulesForTesting(bool on, std::size_t limit) noexcept;

// What the tests measure of a set (counts, never times), and the set's
// calls declared outside its class.
struct SetInternals {
  // qvdomain::FirstMatchOf.
  static NameMatch FirstMatchOf(const PatternSet& set, std::string_view name) noexcept;
  // qvdomain::StatusOf(set, i), from what the build kept of rule i.
  static RuleStatus StatusOf(const PatternSet& set, std::size_t i);
  // The calling thread's verdict cache: its hits so far, and whether it is switched on.
  static std::uint64_t CacheHits() noexcept;
  static bool CacheOn() noexcept;
  // Slots probed while the set's table was built.
  static std::size_t BuildProbes(const PatternSet& set) noexcept;
  // Slots probed, and rules the matcher ran on, in FirstMatch(name).
  static std::size_t LookupProbes(const PatternSet& set, std::string_view name) noexcept;
  static std::size_t LookupChecks(const PatternSet& set, std::string_view name) noexcept;
  // Distinct rules, and those checked on every short or every long name.
  static std::size_t Distinct(const PatternSet& set) noexcept;
  static std::size_t ShortAlways(const PatternSet& set) noexcept;
  static std::size_t LongAlways(const PatternSet& set) noexcept;
};

}  // namespace qvdomain::detail

#endif
