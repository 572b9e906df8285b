// Rule files: one pattern a line, as qvdomain-lint -f and qvdomain-grep -f
// read them.
#ifndef QVDOMAIN_RULES_RULEFILE_H
#define QVDOMAIN_RULES_RULEFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvdomain::rules {

struct Rule {
  std::string Text;    // the pattern: the line without trailing blanks, tabs and CR
  std::uint64_t Line;  // its 1-based line number in the file
};

// Reads a rule file: one pattern a line; a line whose first non-blank byte is
// '#' is a comment; blank lines are skipped; blanks, tabs and a CR at the end
// of a line are not part of the pattern. Leading blanks are part of it, since
// a blank is a literal character of the pattern language. A NUL byte ends the
// pattern, as on the command line. path "-" reads standard input. On failure
// returns false and sets *error to the system's error text (strerror), e.g.
// "Is a directory" for a directory, "Input/output error" for a read error;
// rules read so far stay in *out.
bool ReadRuleFile(const std::string& path, std::vector<Rule>* out, std::string* error);

}  // namespace qvdomain::rules

#endif
