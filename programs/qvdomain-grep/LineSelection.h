// grep's selection policy for qvdomain-grep: which lines of an input are
// selected (a rule matches the name, or none does with -v), what is written
// for them (the lines with their prefixes, a count, the input's name), what
// --strict refuses, and the totals of the run. The reading, the threads and
// the order of the output are the OrderedPipeline's.
#ifndef QVDOMAIN_GREP_LINESELECTION_H
#define QVDOMAIN_GREP_LINESELECTION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>

namespace qvdomain::grep {

struct Options {
  bool Invert = false;         // -v: select the lines that do not match
  bool Count = false;          // -c: a count per input instead of lines
  bool Quiet = false;          // -q: nothing on stdout; stop at the first selected line
  bool NoMessages = false;     // -s: no messages about unreadable inputs or refused names
  bool LineNumbers = false;    // -n: prefix each line with its number
  bool WithNames = false;      // -H: prefix each line with its input's name
  bool Strict = false;         // --strict: refuse names that the repair changes or that exceed 32 characters
  bool LineBuffered = false;   // --line-buffered: write each selected line as soon as it is judged
  bool FilesWith = false;      // -l: write the name of each input with a selected line
  bool FilesWithout = false;   // -L: write the name of each input without one
  bool Text = false;           // -a: write the lines of an input holding a NUL byte as they are
  bool ShowRule = false;       // --rule: write the first matching rule and a tab before each line
  bool IgnoreCase = false;     // -i: the rules fold ASCII letters, theirs and each name's
  bool OnlyMatching = false;   // -o: each line is text; the names in it are judged and written alone
  bool RuleCounts = false;     // --rule-counts: one count per rule after all inputs, instead of lines
  bool AllRules = false;       // --all-rules: a line per rule that accepts a selected name
  std::size_t Field = 0;       // --field: the 1-based field of each line that is its name; 0 the whole line
  char FieldSeparator = 0;     // --field-separator: the byte between fields; 0 runs of blanks and tabs
  std::int64_t MaxCount = -1;  // -m: stop reading an input after this many selected lines; -1 none
  unsigned Threads = 1;        // -j: threads that judge lines (capped at the number of cores)
};

// The rules a line is judged against, in command-line order.
struct RuleList {
  qvdomain::PatternSet Set;        // every rule (folded with -i)
  std::vector<std::string> Texts;  // each rule's text as given, cut to RULE_SHOWN_BYTES, for --rule
  std::vector<std::string> Where;  // where each rule was given: FILE:LINE, or -e:N for the N-th -e
};

// The bytes of a rule that --rule, --all-rules and --rule-counts write.
inline constexpr std::size_t RULE_SHOWN_BYTES = 255;

struct Totals {
  std::uint64_t Selected = 0;   // lines selected (or counted)
  std::uint64_t OverLimit = 0;  // names longer than 32 characters, as repaired
  std::uint64_t Repaired = 0;   // names the repair changed
  std::uint64_t Refused = 0;    // names refused by --strict
  std::uint64_t HeadOnly = 0;   // lines longer than a block judged in part: -o with --field sought
                                // names in the first block only, or a name's first bytes came after
                                // 256 KiB of dots
  std::uint64_t Unwritten = 0;  // selected names or lines not written (whole) though they are selected:
                                // -o's names of 256 KiB or more; copies of a line longer than a block
                                // that an input other than a regular file cannot give again
  int WriteError = 0;           // errno of a failed write to stdout, or 0
};

class Scanner {
 public:
  Scanner(RuleList rules, const Options& options);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Reads fd to its end; name is shown in prefixes and messages. Returns the
  // errno of a read error (the input is then abandoned), or 0.
  int Scan(int fd, const std::string& name);
  // Whether scanning should stop: a write failed, or -q found its line.
  bool Stopped() const;
  // Everything written (and with --rule-counts the counts); call after the
  // last Scan.
  Totals Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvdomain::grep

#endif
