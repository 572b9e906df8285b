// The lint's reports: the text that qvdomain-lint writes for a rule, and the
// JSON object of its --json, which the playground and the Python package
// write too.
#ifndef QVDOMAIN_LINT_REPORT_H
#define QVDOMAIN_LINT_REPORT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lint/Lint.h"

namespace qvdomain::lint {

// A JSON string, bytes 0x80-0xFF written as \u0080-\u00FF.
std::string Json(std::string_view s);

// One JSON object and a newline: {"pattern", "repaired", "surprises": [{"kind",
// "severity", "accepted", "examples", "why", "rewrite"}]}, with "error" when
// there is one, "findings": [{"kind", "severity", "rules"}] after the
// surprises when the rule has findings in its list, and "cap_reached": true
// after them when the probes were cut at the cap.
std::string JsonLine(const Report& r, const std::vector<const Surprise*>& shown);
// The same object with "file" and "line" last, for a pattern read from a file.
std::string JsonLine(const Report& r, const std::vector<const Surprise*>& shown, const std::string& file,
                     std::uint64_t line);

// The surprises a report shows: of a kind not allowed (allowed[kind], by the
// kind's index), at the least severity or above.
std::vector<const Surprise*> ShownSurprises(const Report& r, const bool (&allowed)[KIND_COUNT],
                                            Severity least);

// The findings a report shows: the repair and the list's findings, which are
// errors, and the shown surprises.
std::size_t FindingCount(const Report& r, const std::vector<const Surprise*>& shown);

// What qvdomain-lint writes for a rule: the summary line, prefixed by where
// (as "FILE:LINE: ", or nothing), then one block per finding.
std::string TextReport(const std::string& where, const Report& r, const std::vector<const Surprise*>& shown);

}  // namespace qvdomain::lint

#endif
