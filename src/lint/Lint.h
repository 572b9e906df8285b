// The pattern lint: finds valid names on which the program's verdict and the
// plain reading of the pattern differ, by a fixed set of probes in a fixed
// order, and names the rule behind each kind of difference.
#ifndef QVDOMAIN_LINT_LINT_H
#define QVDOMAIN_LINT_LINT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvdomain::lint {

enum class Kind : std::uint8_t {
  LengthLimit,       // past 32 characters the repair checked nothing
  ListLastPrefix,    // the last alternative of a list accepts its proper prefixes
  NegatedListShift,  // negated-list alternatives compared from a shifted position
  StarFirstMatch,    // a star stops at the first label that matches what follows
  StarNegation,      // a negation after a star is tested label by label, in order
  FinalListStar,     // a list star that ends the pattern takes the rest of the name
  Other,             // any other difference
};
inline constexpr std::size_t KIND_COUNT = 7;

const char* KindName(Kind kind);  // "length-limit", ...
std::optional<Kind> KindFromName(std::string_view name);
const char* KindWhy(Kind kind);  // the rule behind it, one sentence

struct Surprise {
  Kind Type;                           // the kind of probe that produced it
  bool Accepted;                       // the program accepts what the plain reading rejects
  std::vector<std::string> Examples;   // one to three, the shortest first
  std::optional<std::string> Rewrite;  // a pattern of the same plain reading without this kind
};

struct Report {
  std::string Pattern;                  // as written
  std::optional<std::string> Repaired;  // what runs, when the repair changes the pattern
  std::string Read;                     // the pattern as the plain reading reads it
  std::string Error;                    // not empty: the pattern cannot be linted (exit status 2)
  bool ReadCut = false;                 // cannot be read past 32 characters: read as repaired
  bool CapReached = false;              // the probes were cut at the cap
  bool ProbesCut = false;               // variants of long words left out to bound the work
  std::size_t Probes = 0;               // names tried
  std::vector<Surprise> Surprises;      // at most one per kind and direction, in the order of Kind
};

struct LintOptions {
  std::size_t Cap = 1000000;  // the most probes per pattern
  bool Rewrites = true;       // look for rewrites (each is checked by a lint run of its own)
  bool IgnoreCase = false;    // judge as qvdomain::IgnoreCase does: both strings folded to lower case
};

Report Lint(std::string_view pattern, const LintOptions& options = {});

// A JSON string, bytes 0x80-0xFF written as \u0080-\u00FF.
std::string Json(std::string_view s);
// One JSON object and a newline: {"pattern", "repaired", "surprises": [{"kind",
// "accepted", "examples", "why", "rewrite"}]}, with "error" when there is one
// and "cap_reached": true after the surprises when the probes were cut at the cap.
std::string JsonLine(const Report& r, const std::vector<const Surprise*>& shown);
// The same object with "file" and "line" last, for a pattern read from a file.
std::string JsonLine(const Report& r, const std::vector<const Surprise*>& shown, const std::string& file,
                     std::uint64_t line);

}  // namespace qvdomain::lint

#endif
