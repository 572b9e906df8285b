// QVDomain: decides whether a domain name matches a domain pattern, and
// repairs both strings before the match.
//
// Two layers:
// - QVDomainMatch and ValidateDomainString, the classic functions: they work
//   on the caller's strings in place and trace every decision on stdout. The
//   program `qvdomain PATTERN NAME` calls ValidateDomainString on the pattern,
//   then on the name, then QVDomainMatch; QVDomainMatch alone on unrepaired
//   strings does not give the program's verdict (QVDomainMatch("*.*.b",
//   "x.b", 5) returns 0, while the program collapses the pattern to `*.b` and
//   prints True).
// - namespace qvdomain: the program's verdict on const strings, quiet and
//   safe from any number of threads, or its whole trace handed to a callback.
//   Same matcher, same validator, same verdicts.
#ifndef QVDOMAIN_H
#define QVDOMAIN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "QVDomainVersion.h"

// The symbols of the interface; a shared library exports these and no other.
#if defined(__GNUC__) || defined(__clang__)
#define QVDOMAIN_API __attribute__((visibility("default")))
#else
#define QVDOMAIN_API
#endif

// What the validator and the matcher know about the position they have
// reached in a pattern. Codes 17 and 18 share the number space but are not
// parse states: 17 is the verdict carried from a matching list alternative,
// 18 marks a star-preceded negation in the pattern's last label.
enum DomainStatus : std::uint8_t {
  DOMAIN_STATUS_START = 0,
  DOMAIN_STATUS_STAR = 1,
  DOMAIN_STATUS_LIST_START = 2,
  DOMAIN_STATUS_LIST_STOP = 3,
  DOMAIN_STATUS_LIST_SEPARATOR = 4,
  DOMAIN_STATUS_LIST_PARSE = 5,
  DOMAIN_STATUS_EQUAL = 6,
  DOMAIN_STATUS_NEGATE = 7,
  DOMAIN_STATUS_NEGATE_PARSE = 8,
  DOMAIN_STATUS_SEPARATOR = 9,
  DOMAIN_STATUS_LIST_STAR = 10,
  DOMAIN_STATUS_LIST_STAR_STOP = 11,
  DOMAIN_STATUS_LIST_NEGATE_START = 12,
  DOMAIN_STATUS_LIST_NEGATE_PARSE = 13,
  DOMAIN_STATUS_LIST_NEGATE_STOP = 14,
  DOMAIN_STATUS_LIST_NEGATE_SEPARATOR = 15,
  DOMAIN_STATUS_END = 16,
  DOMAIN_STATUS_LIST_TRUE = 17,
  DOMAIN_STATUS_LAST_LEVEL = 18,
};

// Both strings are considered up to this many characters.
inline constexpr std::size_t DOMAIN_MAX_LEN = 32;

// Modes of ValidateDomainString.
inline constexpr std::uint8_t VALIDATE_MATCH = 0;    // the string is a name
inline constexpr std::uint8_t VALIDATE_CONTROL = 1;  // the string is a pattern

// Matches the name MatchStr against the pattern ControlStr, tracing every
// step on stdout. Len is the number of pattern characters to parse (values
// above DOMAIN_MAX_LEN count as DOMAIN_MAX_LEN). Returns 0 for no match and a
// non-zero value (1, or DOMAIN_STATUS_LIST_TRUE) for a match; callers test the
// result against 0 only. Neither string is written. Each string is read as if
// it ended after its 255th character, so no read goes past either string.
QVDOMAIN_API std::uint8_t QVDomainMatch(const char* ControlStr, const char* MatchStr, std::size_t Len);

// Repairs Str in place: a pattern in VALIDATE_CONTROL mode, a name in
// VALIDATE_MATCH mode; any other Mode does nothing and prints nothing. Each
// step is traced on stdout. Only the first min(Len, DOMAIN_MAX_LEN)
// characters are examined; Len is normally the string's own length.
//
// Storage contract: with Len at most the string's length, every write lands
// inside the string. A larger Len brings the terminator into the scan, and in
// control mode a list left open there is closed by a `]` written over the
// terminator, with a new terminator behind it: the pattern grows by one
// character, so such a caller provides storage of at least strlen(Str) + 2
// bytes. A name never grows.
QVDOMAIN_API void ValidateDomainString(char* Str, std::uint8_t Mode, std::size_t Len);

namespace qvdomain {

// The string limit of the repair: both strings are examined up to this many
// characters. The matcher reads up to KEPT_LEN characters of each.
inline constexpr std::size_t CHECKED_LEN = DOMAIN_MAX_LEN;
inline constexpr std::size_t KEPT_LEN = 255;

// Options of the calls that take flags, combined with |. Bits not named here
// are reserved and have no effect.
//
// IgnoreCase folds both strings, ASCII only ('A' to 'Z' become 'a' to 'z';
// no other byte changes), before the repair: the verdict is exactly the
// default verdict on the folded strings, and the repaired strings a call
// reports are the folded ones. DNS names compare without regard to ASCII case,
// so `*.example.com` with IgnoreCase accepts `www.EXAMPLE.COM`. The default
// stays byte-exact because it is the verdict `qvdomain PATTERN NAME` prints,
// which every caller relies on: folding by default would change the answer
// of rules already written (`!WWW.example.com` would start refusing
// `www.example.com`), and the program's trace shows the bytes it compared.
enum Flags : unsigned {
  IgnoreCase = 1U << 0,  // fold ASCII letters to lower case in both strings
};

// The calls below take strings of any length and any bytes. As with a
// command-line argument, a NUL byte ends a string; of what stands before it,
// the first KEPT_LEN (255) bytes are kept in a buffer of the call's own, which
// is all the matcher reads: longer strings get the verdict of that prefix,
// which is the program's verdict on the whole string. No call writes to the
// caller's memory, keeps global state, or prints anything.

// The verdict that `qvdomain PATTERN NAME` prints: both repairs, then the
// match (on the folded strings with IgnoreCase). No allocation; safe from any
// number of threads at once.
[[nodiscard]] QVDOMAIN_API bool Matches(std::string_view pattern, std::string_view name,
                                        unsigned flags = 0) noexcept;

// What a caller that decides access needs in order to refuse a verdict.
//
// Why the limit matters: the repair examines only the first 32 characters of
// each string, while the matcher reads up to 255, so characters past the 32nd
// are not checked and can decide a verdict or be ignored. `[*].com` accepts 40
// `a` then `.xyz`; `*.example.com` accepts 24 `a` then `.example.evil`, and 20
// `a` then `.example.com.evil.net`. A verdict on a longer string is not a
// verdict on the whole string: a caller that decides access should refuse it
// when either OverLimit flag is set, and may refuse one whose input needed a
// repair (what was matched is then not what was given).
struct CheckResult {
  bool Matched = false;           // the program's verdict
  bool PatternRepaired = false;   // the repair changed the pattern
  bool NameRepaired = false;      // the repair changed the name
  bool PatternOverLimit = false;  // the repaired pattern is longer than 32 characters
  bool NameOverLimit = false;     // the repaired name is longer than 32 characters
  std::string RepairedPattern;    // the pattern as matched (at most 255 bytes)
  std::string RepairedName;       // the name as matched (at most 255 bytes)
};

// Matches and everything the repairs did. Allocates only the two strings.
// With IgnoreCase, folding is not a repair: PatternRepaired and NameRepaired
// say whether the repair changed the folded strings.
[[nodiscard]] QVDOMAIN_API CheckResult Check(std::string_view pattern, std::string_view name,
                                             unsigned flags = 0);

// A pattern repaired once, then matched against many names. Holds its
// repaired form in place (no heap), so a copy is a copy of 259 bytes. All
// members are const and touch no shared state: one Pattern may be used from
// many threads at once. Built with IgnoreCase, it folds the pattern before
// its repair and each name it is given before the name's. A pattern of a
// common shape (`T`, `*.T`, `[*].T`, `[a|b].T`, `!w.T` or `![a|b].T`, T
// literal labels, 31 characters at most once repaired) decides a name
// repaired to at most 31 characters by comparisons that give the matcher's
// verdict.
class QVDOMAIN_API Pattern {
 public:
  explicit Pattern(std::string_view pattern, unsigned flags = 0) noexcept;
  // The same verdict as qvdomain::Matches(pattern, name, flags); no allocation.
  [[nodiscard]] bool Matches(std::string_view name) const noexcept;
  // The same result as qvdomain::Check(pattern, name, flags).
  [[nodiscard]] CheckResult Check(std::string_view name) const;
  // The verdict with what the repair did to the name, as Check reports it,
  // without the strings: no allocation.
  struct NameVerdict {
    bool Matched;    // the program's verdict
    bool Repaired;   // the repair changed the name
    bool OverLimit;  // the repaired name is longer than 32 characters
  };
  [[nodiscard]] NameVerdict Judge(std::string_view name) const noexcept;
  // The pattern as the matcher sees it, after the repair.
  [[nodiscard]] std::string_view Repaired() const noexcept { return std::string_view(repaired_, length_); }
  // Whether the repair changed the pattern.
  [[nodiscard]] bool Changed() const noexcept { return changed_; }

 private:
  bool MatchRepaired(std::string_view name, std::size_t* lengths) const noexcept;
  char repaired_[KEPT_LEN + 1];  // the repaired pattern, NUL from its end on
  std::uint8_t length_;          // its length
  bool changed_;                 // the repair changed it
  std::uint8_t mode_;            // bit 0: built with IgnoreCase (names are folded too); above: its shape
};

// Which step of a run wrote a trace line.
enum class TracePhase : std::uint8_t {
  PatternRepair,  // ValidateDomainString on the pattern ("Control Validation: ...")
  NameRepair,     // ValidateDomainString on the name ("Match Validation: ...")
  Matcher,        // QVDomainMatch
  Verdict,        // the program's last line, "True" or "False"
};

// One line of the program's output, as Explain hands it over. The views are
// valid only during the callback.
struct TraceLine {
  std::string_view Text;  // the line's bytes, its '\n' and any NUL bytes included
  TracePhase Phase;       // the step that wrote it
  std::string_view
      Format;   // the printf format of the line; a line written whole is its own format, without '\n'
  int Args[8];  // the format's numeric arguments (%d, %c, and the precision of %.*s), in order
  std::size_t ArgCount;  // how many of Args are set
  // Positions in force when the line was written; -1 where not in force.
  // Idx is set on repair lines and indexes the string as it stands at that
  // line; the others are set on matcher lines and index the repaired strings
  // (the Level cursors only on the lines of the lookahead that decides a
  // negation after a star).
  int Idx;
  int ControlIdx;
  int ControlStartIdx;
  int MatchIdx;
  int LevelControlIdx;
  int LevelMatchIdx;
};

using TraceCallback = void (*)(const TraceLine& line, void* context);

// The program's whole stdout for this pair, line by line, in order: the
// pattern's repair, the name's, the matcher, the verdict. Returns the verdict.
// Thread-safe; the callback runs on the calling thread.
QVDOMAIN_API bool Explain(std::string_view pattern, std::string_view name, TraceCallback callback,
                          void* context);

// The same with any callable taking a const TraceLine&.
template <typename F, typename = std::enable_if_t<!std::is_convertible_v<F, TraceCallback>>>
bool Explain(std::string_view pattern, std::string_view name, F&& sink) {
  using Fn = std::remove_reference_t<F>;
  return Explain(
      pattern, name, [](const TraceLine& line, void* context) { (*static_cast<Fn*>(context))(line); },
      const_cast<void*>(static_cast<const void*>(&sink)));
}

// The program's stdout for this pair, byte for byte, in one string.
[[nodiscard]] QVDOMAIN_API std::string Trace(std::string_view pattern, std::string_view name);

// The library's version, "MAJOR.MINOR.PATCH": that of the library linked,
// which may differ from the QVDOMAIN_VERSION_* macros of the header compiled.
[[nodiscard]] QVDOMAIN_API const char* Version() noexcept;

namespace detail {
struct SetInternals;  // what the tests measure of a set's index
}

// A list of rules, each repaired as Pattern repairs it, answering a name
// against all of them at once. Immutable once built; every call is const and
// touches no shared state, so one set may be used from many threads at once.
//
// Every answer is what a loop of Pattern(rule, flags).Matches(name) over the
// rules gives, for every name; with IgnoreCase each rule is folded before its
// repair and each name before the lookup repairs it. A lookup repairs the name once, looks its labels up
// in an index of keys (strings that every name a rule accepts must carry),
// and runs the matcher on the rules found there and on those for which no
// key could be shown necessary: the index only chooses which rules to run.
// Identical rules (the same repaired form) are checked once for all their
// indices. The index's hash is keyed with a key drawn at random for each
// set, so that no list of rules can be chosen to make its lookups slow.
class QVDOMAIN_API PatternSet {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // An empty set: matches nothing.
  PatternSet() noexcept;
  // flags: 0 or IgnoreCase, as Pattern takes them; any other bit throws
  // std::invalid_argument.
  explicit PatternSet(const std::vector<std::string>& rules, unsigned flags = 0);
  explicit PatternSet(const std::vector<std::string_view>& rules, unsigned flags = 0);
  PatternSet(PatternSet&& other) noexcept;
  PatternSet& operator=(PatternSet&& other) noexcept;
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;
  ~PatternSet();

  // Whether some rule matches the name. No allocation.
  [[nodiscard]] bool Matches(std::string_view name) const noexcept;
  // The lowest index of a rule that matches the name, or npos. No allocation.
  [[nodiscard]] std::size_t FirstMatch(std::string_view name) const noexcept;
  // Appends the index of every rule that matches the name, ascending; only a
  // growing vector allocates.
  void AllMatches(std::string_view name, std::vector<std::size_t>& out) const;
  // Hands the index of every rule that matches the name to the callback,
  // ascending, on the calling thread.
  void AllMatches(std::string_view name, void (*callback)(std::size_t index, void* context),
                  void* context) const;
  // How many rules the set holds.
  [[nodiscard]] std::size_t size() const noexcept;
  // Rule i's Pattern, as Pattern(rules[i], flags) builds it; i below size().
  [[nodiscard]] Pattern Rule(std::size_t i) const;

 private:
  friend struct detail::SetInternals;
  struct Impl;
  Impl* impl_;  // null for an empty set
};

}  // namespace qvdomain

#endif  // QVDOMAIN_H
