// The pattern lint: finds valid names on which the program's verdict and the
// plain reading of the pattern differ, by a fixed set of probes in a fixed
// order, and names the rule behind each kind of difference and how much it
// matters. The probes and their search are in Probes.cpp, the kinds in
// Kinds.cpp, the reports (text and JSON) in Report.h, the findings of a list
// of rules in List.h.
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
  RuleCut,           // the rule is longer than the 32 characters the matcher parses
  LengthLimit,       // past 32 characters of the name the repair checked nothing
  ListLastPrefix,    // the last alternative of a list accepts its proper prefixes
  NegatedListShift,  // negated-list alternatives compared from a shifted position
  StarFirstMatch,    // a star stops at the first label that matches what follows
  StarNegation,      // a negation after a star is tested label by label, in order
  FinalListStar,     // a list star that ends the pattern takes the rest of the name
  Other,             // any other difference
};
inline constexpr std::size_t KIND_COUNT = 8;

const char* KindName(Kind kind);  // "rule-cut", "length-limit", ...
std::optional<Kind> KindFromName(std::string_view name);
const char* KindWhy(Kind kind);  // the rule behind it, one sentence

// How much a finding matters, in increasing order.
enum class Severity : std::uint8_t {
  Note,     // behaviour of the pattern language that no rewrite avoids
  Warning,  // a surprise that a rewrite avoids
  Error,    // the rule cannot do what it reads as
};

Severity SeverityOf(Kind kind);
const char* SeverityName(Severity severity);  // "note", "warning", "error"
std::optional<Severity> SeverityFromName(std::string_view name);

struct Surprise {
  Kind Type;                           // the kind of probe that produced it
  bool Accepted;                       // the program accepts what the plain reading rejects
  std::vector<std::string> Examples;   // one to three, the shortest first
  std::optional<std::string> Rewrite;  // a pattern of the same plain reading without this kind
};

// A finding of a rule within its list of rules.
struct ListFinding {
  bool Duplicate = false;          // the same rule as Rules[0]; else shadowed by Rules
  std::vector<std::string> Rules;  // where the earlier rules are, as "FILE:LINE" or "argument N"
};

struct Report {
  std::string Pattern;                  // as written
  std::optional<std::string> Repaired;  // what runs, when the repair changes the pattern
  std::string Read;                     // the pattern as the plain reading reads it
  std::string Error;                    // not empty: the pattern cannot be linted (exit status 2)
  bool ReadCut = false;                 // cannot be read past 32 characters: read as repaired
  bool CapReached = false;              // the probes were cut at the cap
  bool ProbesCut = false;               // variants of long words left out to bound the work
  bool Exact = false;                   // decided exactly: every direction that exists is reported
  std::size_t Probes = 0;               // names tried
  std::vector<Surprise> Surprises;      // at most one per kind and direction, in the order of Kind
  std::vector<ListFinding> InList;      // duplicate, shadowed: set by the list's check (List.h)
};

struct LintOptions {
  std::size_t Cap = 4000000;  // the most probes per pattern
  bool Rewrites = true;       // look for rewrites (each is checked by a lint run of its own)
  bool IgnoreCase = false;    // judge as qvdomain::IgnoreCase does: both strings folded to lower case
  unsigned Threads = 0;       // the most threads one pattern's probes run on (0: as many as the machine has)
  bool Exact = true;          // decide exactly where the shape allows (Exact.h)
};

Report Lint(std::string_view pattern, const LintOptions& options = {});

}  // namespace qvdomain::lint

// The reports' functions, for the callers that include only this header.
#include "lint/Report.h"

#endif
