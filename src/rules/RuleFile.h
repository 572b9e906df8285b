// Rule files: one pattern a line, as qvdomain-lint -f and qvdomain-grep -f
// read them, and as qvdomain::LoadRules reads them into a set.
#ifndef QVDOMAIN_RULES_RULEFILE_H
#define QVDOMAIN_RULES_RULEFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>

namespace qvdomain::rules {

struct Rule {
  std::string Text;  // the pattern: the line without trailing blanks, tabs and CR, its first KeepBytes bytes
  std::uint64_t Line;  // its 1-based line number in the file
  bool Cut = false;    // the pattern held more than KeepBytes bytes: Text is its beginning
  bool Nul = false;    // the line holds a NUL byte (read with NulEndsPattern false)
};

struct ReadOptions {
  // How many bytes of each pattern are held in Rule::Text; the rest of a
  // longer line is read and measured, never held, so a line of any length
  // costs at most this much memory. The default is all the matcher reads of
  // a pattern (KEPT_LEN, 255): a rule so kept has the verdicts of the whole
  // line. A larger value keeps longer lines whole.
  std::size_t KeepBytes = KEPT_LEN;
  // A NUL byte ends the pattern, as on the command line. When false, a NUL
  // anywhere in a line (a comment or a blank line too) is kept from being
  // read as anything: the line is given as a Rule with Nul set, so that the
  // caller can refuse it by its line number.
  bool NulEndsPattern = true;
};

// Reads a rule file: one pattern a line; a line whose first non-blank byte is
// '#' is a comment; blank lines are skipped; blanks, tabs and a CR at the end
// of a line are not part of the pattern. Leading blanks are part of it, since
// a blank is a literal character of the pattern language. A NUL byte ends the
// pattern, as on the command line (see ReadOptions::NulEndsPattern). path "-"
// reads standard input. On failure returns false and sets *error to the
// system's error text (strerror), e.g. "Is a directory" for a directory,
// "Input/output error" for a read error, and *code (when not null) to its
// errno value; rules read so far stay in *out, the unfinished last line too.
// When unfinished is not null, it is set to the number of the last line when
// that line has no newline (a file cut by an interrupted write looks so),
// else to 0.
bool ReadRuleFile(const std::string& path, const ReadOptions& options, std::vector<Rule>* out,
                  std::string* error, int* code = nullptr, std::uint64_t* unfinished = nullptr);

// The same with the default options: each pattern's first 255 bytes.
bool ReadRuleFile(const std::string& path, std::vector<Rule>* out, std::string* error);

}  // namespace qvdomain::rules

#endif
