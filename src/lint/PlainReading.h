// The plain reading of a pattern: what an administrator reads into it, label
// by label, with no length limit. The lint compares the program's verdicts
// with these.
#ifndef QVDOMAIN_LINT_PLAINREADING_H
#define QVDOMAIN_LINT_PLAINREADING_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvdomain::lint {

enum class LabelKind {
  Literal,      // `mail`: one name label equal to it
  Star,         // `*`: one or more name labels
  Negation,     // `!mail`: one name label other than it
  List,         // `[a|b]`: one name label equal to an alternative
  ListStar,     // `[*]`: exactly one name label
  NegatedList,  // `![a|b]`: one name label equal to none of the alternatives
};

struct PlainLabel {
  LabelKind Kind;
  std::vector<std::string> Words;  // the literal, the negated word, or the alternatives
};

using PlainPattern = std::vector<PlainLabel>;

// Splits a pattern that follows the syntax into its labels; nothing when it
// does not (an empty pattern included).
std::optional<PlainPattern> ParsePlain(std::string_view pattern);

// The pattern's text: what ParsePlain reads as the same labels.
std::string Write(const PlainPattern& pattern);

// A valid name: one or more labels, none empty, none holding . ! * [ ] | or NUL.
bool ValidName(std::string_view name);

// The plain reading's verdict; false for a name that is not valid.
bool PlainMatches(const PlainPattern& pattern, std::string_view name);

}  // namespace qvdomain::lint

#endif
