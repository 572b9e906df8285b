// The kinds of surprise: their names, the rule behind each, and how much each
// matters.
#include <string_view>

#include "lint/Lint.h"

namespace qvdomain::lint {

const char* KindName(Kind kind) {
  static const char* const names[] = {
      "rule-cut",         "length-limit",  "list-last-prefix", "negated-list-shift",
      "star-first-match", "star-negation", "final-list-star",  "other"};
  return names[static_cast<std::size_t>(kind)];
}

std::optional<Kind> KindFromName(std::string_view name) {
  for (std::size_t i = 0; i < KIND_COUNT; ++i)
    if (name == KindName(static_cast<Kind>(i))) return static_cast<Kind>(i);
  return std::nullopt;
}

const char* KindWhy(Kind kind) {
  switch (kind) {
    case Kind::RuleCut:
      return "The matcher parses only the first 32 characters of a rule, so the rule runs as its first 32 "
             "characters and the rest decides nothing.";
    case Kind::LengthLimit:
      return "The repair checks only the first 32 characters of a name while the matcher reads up to 255, so "
             "characters past the 32nd can decide the verdict or be ignored.";
    case Kind::ListLastPrefix:
      return "The last alternative of a list also accepts a proper prefix of itself when more labels follow.";
    case Kind::NegatedListShift:
      return "An alternative of a negated list that follows one of another length is compared from a shifted "
             "position, so the list may let its own word through or keep another out.";
    case Kind::StarFirstMatch:
      return "A star stops at the first name label that matches the label after it and takes no more labels "
             "once that label has matched.";
    case Kind::StarNegation:
      return "A negation after a star is tested against each label that the star and the negation may cover "
             "together, in order, and fails at the first equal one.";
    case Kind::FinalListStar:
      return "A list star that ends the pattern takes the rest of the name, not exactly one label.";
    case Kind::Other: return "The matcher's steps decide this name differently from the plain reading.";
  }
  return "";
}

// A rule cut at 32 characters does not do what it reads as. The list kinds
// are avoided by a rewrite: another order of the alternatives where one
// avoids them, else one rule per alternative. A difference of no known rule
// is a surprise to look at. What the star, the list star and the name's
// length do is the language's own behaviour, which no rewrite of the rule
// avoids.
Severity SeverityOf(Kind kind) {
  switch (kind) {
    case Kind::RuleCut: return Severity::Error;
    case Kind::ListLastPrefix:
    case Kind::NegatedListShift:
    case Kind::Other: return Severity::Warning;
    case Kind::LengthLimit:
    case Kind::StarFirstMatch:
    case Kind::StarNegation:
    case Kind::FinalListStar: return Severity::Note;
  }
  return Severity::Warning;
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::Note: return "note";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
  }
  return "";
}

std::optional<Severity> SeverityFromName(std::string_view name) {
  for (Severity s : {Severity::Note, Severity::Warning, Severity::Error})
    if (name == SeverityName(s)) return s;
  return std::nullopt;
}

}  // namespace qvdomain::lint
