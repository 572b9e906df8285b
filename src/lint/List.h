// The lint of a list of rules: a rule that repeats an earlier one, and a rule
// that is never the first to match, since earlier rules accept every name it
// accepts.
#ifndef QVDOMAIN_LINT_LIST_H
#define QVDOMAIN_LINT_LIST_H

#include <string>
#include <utility>
#include <vector>

#include "lint/Lint.h"

namespace qvdomain::lint {

struct ListRule {
  std::string Text;   // the rule as written
  std::string Where;  // how later findings name it: "FILE:LINE" or "argument N"
};

// Adds to reports[i].InList the findings of rule i against rules 0..i-1:
// duplicate (the same rule after the repair, and the fold with IgnoreCase),
// else shadowed. reports[i] is rule i's Lint report, whose examples serve
// as names too. Runs on `threads` threads (0: as many as the machine has).
void CheckList(const std::vector<ListRule>& rules, const LintOptions& options, unsigned threads,
               std::vector<Report>& reports);

// The lint of a list as qvdomain-lint gives it: each rule's Lint report (a
// rule a thread, or one rule on all `threads`), then, for a list of more
// than one, the list's findings (CheckList). Reports in rule order.
std::vector<Report> LintRules(const std::vector<ListRule>& rules, const LintOptions& options,
                              unsigned threads);

// Two bytes that no rule holds, and that no fold changes: the bytes of the
// names' foreign labels.
std::pair<char, char> ForeignBytes(const std::vector<ListRule>& rules);

// The names a rule is judged on for shadowing, given the list's foreign
// bytes and the words its wildcards take too: see List.cpp. Exposed for
// the tests.
std::vector<std::string> ShadowNames(const std::string& rule, const Report& report, char foreign,
                                     char foreign2, const std::vector<std::string>& words = {});

}  // namespace qvdomain::lint

#endif
