// QVDomain rule files: a file of rules, one pattern a line, loaded into a
// PatternSet the way qvdomain-grep -f and qvdomain-lint -f read it, with
// where each rule was written; and what the repair and the length limit do to
// a rule of a set.
#ifndef QVDOMAIN_RULES_H
#define QVDOMAIN_RULES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QVDomain.h"

namespace qvdomain {

// Where one rule of a loaded list was written, and what was read of it.
struct RuleOrigin {
  std::string Text;    // the rule as read: the line without trailing blanks, tabs and CR, up to a NUL
  std::uint64_t Line;  // the line it was read from, counted from 1
  bool LongLine;       // the line's pattern was longer than KEPT_LEN (255) bytes: Text is its first 255
};

// The rules of a file, in the file's order: Set.Rule(i) was read from
// Origins[i], at File:Origins[i].Line.
struct RuleList {
  PatternSet Set;                   // the rules, repaired, with the flags given
  std::vector<RuleOrigin> Origins;  // one per rule of Set
  std::string File;                 // the file as messages name it: the path, "(standard input)" for "-"
  std::string Error;                // empty when the whole file was read; otherwise why not (strerror text)
  int ErrorNumber = 0;              // the errno value of Error, 0 when there is none
};

// Reads the rule file at path into a set, as the programs read a rule file:
// one pattern a line; a line whose first non-blank byte is '#' is a comment;
// blank lines are skipped; blanks, tabs and a CR at the end of a line are not
// part of the pattern, blanks at its start are (a blank is a literal
// character); a NUL byte ends the pattern; of each pattern the first 255
// bytes are kept (all the matcher reads: the verdicts are those of the whole
// line), so a file of any line length is read in bounded memory. path "-"
// reads standard input.
//
// A file that cannot be read, or not to its end (a directory, a read error),
// gives a list of no rules, never part of the file: Set and Origins empty,
// Error and ErrorNumber set (so a caller tells a failure by Error, since an
// empty file gives no rules too). flags: 0 or IgnoreCase, as PatternSet takes
// them; any other bit throws std::invalid_argument. An allocation that fails
// throws std::bad_alloc, more rules than a set holds std::length_error.
[[nodiscard]] QVDOMAIN_API RuleList LoadRules(const std::string& path, unsigned flags = 0);

// What the repair and the length limit do to a rule.
struct RuleStatus {
  bool Repaired;  // the repair changes the rule: what runs is Pattern::Repaired(), not the rule as written
  bool Cut;       // the rule as repaired is longer than 32 characters, so the matcher reads its first 32 only
};

// The status of a rule built as Pattern builds it.
[[nodiscard]] QVDOMAIN_API RuleStatus StatusOf(const Pattern& rule) noexcept;
// The status of rule i of the set (StatusOf(set.Rule(i))); i below
// set.size(), else std::out_of_range is thrown.
[[nodiscard]] QVDOMAIN_API RuleStatus StatusOf(const PatternSet& set, std::size_t i);

// A name's answer from a set, with what the repair and the length limit do
// to the name, told as StatusOf tells them of a rule: the name repaired once
// for both.
struct NameMatch {
  std::size_t Rule;  // the lowest index of a rule that matches the name, or PatternSet::npos
  RuleStatus
      Status;  // Repaired: the repair changes the name; Cut: the repaired name is longer than 32 characters
};

// set.FirstMatch(name), and the name's status as Pattern::Judge reports it
// (Repaired and OverLimit), for any set, an empty one too. No allocation.
[[nodiscard]] QVDOMAIN_API NameMatch FirstMatchOf(const PatternSet& set, std::string_view name) noexcept;

}  // namespace qvdomain

#endif  // QVDOMAIN_RULES_H
