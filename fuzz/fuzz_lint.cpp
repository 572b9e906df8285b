// The lint held to a brute force over every name of up to a few bytes over
// the pattern's byte classes, in both directions: each direction the brute
// force finds the lint reports, and no example of the lint is shorter than
// the brute force's shortest or, where it finds none, within its lengths.
// The lint held to an exhaustive search on the fuzzer's patterns: wherever
// the search over the pattern's own names finds a difference between the
// program and the plain reading, the lint reports a surprise in that
// direction (unless it says its probes were cut), and every example it gives
// is a real difference. The plain reading's path for names of many labels is
// held to its path for short names: `[*]` labels before the pattern and as
// many labels before the name change no verdict. The list's check, which asks
// the rule set for the first rule that accepts each name, is held to a plain
// loop of the rules' verdicts on the names it tries: the pattern after a few
// ordinary rules is shadowed exactly when each of its names that it accepts
// some earlier rule accepts too.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "fuzz_common.h"
#include "lint/Exact.h"
#include "lint/Lint.h"
#include "lint/List.h"
#include "lint/PlainReading.h"
#include "lint_search.h"

namespace {

constexpr std::size_t MAX_NAMES = 20000;    // searches larger than this are skipped
constexpr std::size_t LONG_PREFIX = 70;     // labels put in front: past the short path's 63
constexpr std::size_t BRUTE_NAMES = 40000;  // the brute force's names, all lengths together
constexpr std::size_t BRUTE_LENGTH = 5;     // the least length worth a brute force

void CheckLongPath(const qvdomain::lint::PlainPattern& plain, const std::string& name, bool verdict) {
  qvdomain::lint::PlainPattern longer(LONG_PREFIX,
                                      qvdomain::lint::PlainLabel{qvdomain::lint::LabelKind::ListStar, {}});
  longer.insert(longer.end(), plain.begin(), plain.end());
  std::string longName;
  for (std::size_t i = 0; i < LONG_PREFIX; ++i) longName += "p.";
  if (qvdomain::lint::PlainMatches(longer, longName + name) != verdict) fuzz::Fail("the long path differs");
}

// Rules before the pattern, with the words of the fuzzer's dictionary.
const std::vector<std::string>& EarlierRules() {
  static const std::vector<std::string> rules = {"*.com", "a.b", "[*].b", "!a.com", "*.![a|b].c"};
  return rules;
}

void CheckList(const std::string& pattern, const qvdomain::lint::Report& report) {
  std::vector<qvdomain::lint::ListRule> list;
  std::vector<qvdomain::lint::Report> reports;
  for (const std::string& r : EarlierRules()) {
    list.push_back({r, r});
    reports.emplace_back();
  }
  list.push_back({pattern, "the pattern"});
  reports.push_back(report);
  qvdomain::lint::CheckList(list, {}, 1, reports);
  const qvdomain::lint::Report& r = reports.back();
  if (r.InList.empty() || r.InList[0].Duplicate) return;
  // Shadowed: every name of the first round that the pattern accepts, an
  // earlier rule accepts too.
  const qvdomain::Pattern program(pattern);
  std::vector<qvdomain::Pattern> earlier;
  for (const std::string& e : EarlierRules()) earlier.emplace_back(e);
  const auto [f, g] = qvdomain::lint::ForeignBytes(list);
  for (const std::string& name : qvdomain::lint::ShadowNames(pattern, report, f, g)) {
    if (!program.Matches(name)) continue;
    bool covered = false;
    for (const qvdomain::Pattern& e : earlier) covered = covered || e.Matches(name);
    if (!covered) fuzz::Fail("shadowed, yet no earlier rule accepts a name it accepts");
  }
}

// The brute force's directions against the lint's report.
void CheckBrute(const std::string& pattern, const qvdomain::lint::Report& r) {
  std::string read;
  auto brute = lintsearch::PrepareBrute(pattern, BRUTE_NAMES, &read, BRUTE_LENGTH);
  if (!brute) return;
  brute->Run();
  std::size_t shortest[2] = {SIZE_MAX, SIZE_MAX};
  for (const qvdomain::lint::Surprise& s : r.Surprises)
    for (const std::string& name : s.Examples)
      shortest[s.Accepted ? 1 : 0] = std::min(shortest[s.Accepted ? 1 : 0], name.size());
  for (int d = 0; d < 2; ++d) {
    if (brute->Out.Found[d]) {
      if (shortest[d] == SIZE_MAX && !r.CapReached && !r.ProbesCut)
        fuzz::Fail("the lint misses a direction the brute force finds");
      if (shortest[d] != SIZE_MAX && shortest[d] < brute->Out.Example[d].size())
        fuzz::Fail("the brute force misses a name shorter than its shortest");
    } else if (shortest[d] <= brute->MaxLength) {
      fuzz::Fail("the brute force misses a name within its lengths");
    }
  }
  // The exact decision: the same directions, with names of the same length.
  const qvdomain::Pattern program(pattern);
  const auto exact =
      qvdomain::lint::DecideExactly(program, brute->Plain, read, lintsearch::Foreign(pattern), 100000);
  if (!exact) return;
  if (exact->Outcome == qvdomain::lint::ExactDecision::Status::Unmodelled)
    fuzz::Fail("the exact decision meets a read or a verdict it does not model");
  if (exact->Outcome != qvdomain::lint::ExactDecision::Status::Decided) return;
  for (int d = 0; d < 2; ++d) {
    if (brute->Out.Found[d] && (!exact->Found[d] || exact->Example[d].size() != brute->Out.Example[d].size()))
      fuzz::Fail("the exact decision misses the brute force's shortest name");
    if (!brute->Out.Found[d] && exact->Found[d] && exact->Example[d].size() <= brute->MaxLength)
      fuzz::Fail("the brute force misses the exact decision's name");
    if (exact->Found[d] && (program.Matches(exact->Example[d]) != (d == 1) ||
                            qvdomain::lint::PlainMatches(brute->Plain, exact->Example[d]) != (d == 0)))
      fuzz::Fail("an exact decision's name that is no difference");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Piece piece = fuzz::TakeString(data, size);
  const std::string pattern(piece.str.get(), piece.len);
  std::string read;
  auto search = lintsearch::Prepare(pattern, MAX_NAMES, &read);
  if (!search) return 0;
  // A pattern that the repair empties (`![c]`) matches no name: the lint
  // reports it as an error, not as surprises.
  if (qvdomain::Pattern(pattern).Repaired().empty()) return 0;
  search->Run();
  qvdomain::lint::LintOptions options;
  options.Cap = 200000;
  options.Rewrites = false;
  const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern, options);
  if (!r.Error.empty()) fuzz::Fail("a pattern with a plain reading is an error");
  if (r.Read != read) fuzz::Fail("the lint reads another pattern");
  bool reported[2] = {false, false};
  for (const qvdomain::lint::Surprise& s : r.Surprises) {
    reported[s.Accepted ? 1 : 0] = true;
    for (const std::string& name : s.Examples) {
      if (qvdomain::Matches(pattern, name) != s.Accepted)
        fuzz::Fail("an example the program does not judge so");
      const bool plain = qvdomain::lint::PlainMatches(search->Plain, name);
      if (plain == s.Accepted) fuzz::Fail("an example the plain reading does not judge so");
      CheckLongPath(search->Plain, name, plain);
    }
  }
  if (!r.CapReached && !r.ProbesCut)
    for (int d = 0; d < 2; ++d)
      if (search->Out.Found[d] && !reported[d]) fuzz::Fail("the lint misses a surprise the search finds");
  for (int d = 0; d < 2; ++d)
    if (search->Out.Found[d]) CheckLongPath(search->Plain, search->Out.Example[d], d == 0);
  CheckBrute(pattern, r);
  CheckList(pattern, r);
  return 0;
}
