// The embedding calls against the program: on every case of the matcher's,
// the validator's and the driver's tables, each call gives the verdict the
// program prints, and Trace gives its stdout byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>
#include "cases.h"
#include "run_program.h"
#include "trace.h"

using namespace std::string_literals;

namespace {

// The program's verdict: its last line.
bool Verdict(const std::string& out) {
  std::vector<std::string> lines = trace::Lines(out);
  EXPECT_FALSE(lines.empty());
  EXPECT_TRUE(!lines.empty() && (lines.back() == "True" || lines.back() == "False"));
  return !lines.empty() && lines.back() == "True";
}

// A string as the program's repair leaves it, computed with the classic call
// on storage of the string's size.
std::string Repaired(const std::string& s, std::uint8_t mode) {
  std::vector<char> storage(s.begin(), s.end());
  storage.push_back('\0');
  trace::CaptureStdout([&] { ValidateDomainString(storage.data(), mode, s.size()); });
  return storage.data();
}

void ExpectSameCheck(const qvdomain::CheckResult& a, const qvdomain::CheckResult& b) {
  EXPECT_EQ(a.Matched, b.Matched);
  EXPECT_EQ(a.PatternRepaired, b.PatternRepaired);
  EXPECT_EQ(a.NameRepaired, b.NameRepaired);
  EXPECT_EQ(a.PatternOverLimit, b.PatternOverLimit);
  EXPECT_EQ(a.NameOverLimit, b.NameOverLimit);
  EXPECT_EQ(a.RepairedPattern, b.RepairedPattern);
  EXPECT_EQ(a.RepairedName, b.RepairedName);
}

// Every call on one pair, against one run of the program.
void ExpectProgramsAnswer(const std::string& pattern, const std::string& name) {
  SCOPED_TRACE("'" + trace::Printable(pattern.substr(0, 60)) + "' with '" +
               trace::Printable(name.substr(0, 60)) + "'");
  trace::ProgramRun run = trace::RunProgram({"qvdomain", pattern, name});
  ASSERT_EQ(run.status, 0);
  const bool verdict = Verdict(run.out);
  // Copies, to see that no call writes through the pointers it is given.
  const std::string patternBefore = pattern;  // NOLINT(performance-unnecessary-copy-initialization)
  const std::string nameBefore = name;        // NOLINT(performance-unnecessary-copy-initialization)

  EXPECT_EQ(qvdomain::Trace(pattern, name), run.out);
  EXPECT_EQ(qvdomain::Matches(pattern, name), verdict);
  const qvdomain::Pattern compiled{pattern};
  EXPECT_EQ(compiled.Matches(name), verdict);
  EXPECT_EQ(qvdomain_matches(pattern.data(), pattern.size(), name.data(), name.size()), verdict ? 1 : 0);

  const qvdomain::CheckResult check = qvdomain::Check(pattern, name);
  EXPECT_EQ(check.Matched, verdict);
  const std::string rp = Repaired(pattern, VALIDATE_CONTROL);
  const std::string rn = Repaired(name, VALIDATE_MATCH);
  EXPECT_EQ(check.RepairedPattern, rp.substr(0, qvdomain::KEPT_LEN));
  EXPECT_EQ(check.RepairedName, rn.substr(0, qvdomain::KEPT_LEN));
  EXPECT_EQ(check.PatternRepaired, rp != pattern);
  EXPECT_EQ(check.NameRepaired, rn != name);
  EXPECT_EQ(check.PatternOverLimit, rp.size() > 32);
  EXPECT_EQ(check.NameOverLimit, rn.size() > 32);
  EXPECT_EQ(compiled.Repaired(), check.RepairedPattern);
  EXPECT_EQ(compiled.Changed(), check.PatternRepaired);
  ExpectSameCheck(compiled.Check(name), check);
  const qvdomain::Pattern::NameVerdict judged = compiled.Judge(name);
  EXPECT_EQ(judged.Matched, verdict);
  EXPECT_EQ(judged.Repaired, check.NameRepaired);
  EXPECT_EQ(judged.OverLimit, check.NameOverLimit);

  qvdomain_check_result c{};
  EXPECT_EQ(qvdomain_check(pattern.data(), pattern.size(), name.data(), name.size(), &c), verdict ? 1 : 0);
  EXPECT_EQ(c.matched, verdict ? 1 : 0);
  EXPECT_EQ(c.pattern_repaired, check.PatternRepaired ? 1 : 0);
  EXPECT_EQ(c.name_repaired, check.NameRepaired ? 1 : 0);
  EXPECT_EQ(c.pattern_over_limit, check.PatternOverLimit ? 1 : 0);
  EXPECT_EQ(c.name_over_limit, check.NameOverLimit ? 1 : 0);
  EXPECT_EQ(std::string(c.repaired_pattern), check.RepairedPattern);
  EXPECT_EQ(std::string(c.repaired_name), check.RepairedName);

  EXPECT_EQ(pattern, patternBefore) << "the caller's pattern is unchanged";
  EXPECT_EQ(name, nameBefore) << "the caller's name is unchanged";
}

TEST(Api, MatcherTableCases) {
  for (const cases::Pair& p : cases::MatcherPairs()) ExpectProgramsAnswer(p.first, p.second);
}

TEST(Api, DriverTableCases) {
  for (const cases::Pair& p : cases::DriverPairs()) ExpectProgramsAnswer(p.first, p.second);
}

// The validator's patterns with the driver's names, its names with the
// driver's patterns.
TEST(Api, ValidatorTableCases) {
  std::set<std::string> names;
  std::set<std::string> patterns;
  for (const cases::Pair& p : cases::DriverPairs()) {
    if (p.first.size() < 1000) patterns.insert(p.first);
    if (p.second.size() < 1000) names.insert(p.second);
  }
  for (const std::string& pattern : cases::ValidatorPatterns())
    for (const std::string& name : names) ExpectProgramsAnswer(pattern, name);
  for (const std::string& name : cases::ValidatorNames())
    for (const std::string& pattern : patterns) ExpectProgramsAnswer(pattern, name);
}

// A null pointer with length 0 is the empty string, in every call (the
// sanitizer builds run these too): each call answers as the program does
// for an empty argument.
TEST(Api, NullAndEmptyArguments) {
  struct NullCase {
    int id;
    const char* pattern;  // nullptr, or a pattern
    const char* name;     // nullptr, or a name
  };
  const std::vector<NullCase> table = {
      {1, nullptr, "a"},   {2, "a", nullptr}, {3, nullptr, nullptr}, {4, "*", nullptr},
      {5, "[*]", nullptr}, {6, nullptr, "*"}, {7, "", ""},
  };
  for (const NullCase& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    const std::string pattern = c.pattern == nullptr ? "" : c.pattern;
    const std::string name = c.name == nullptr ? "" : c.name;
    ExpectProgramsAnswer(pattern, name);
    const trace::ProgramRun run = trace::RunProgram({"qvdomain", pattern, name});
    const std::string_view p = c.pattern == nullptr ? std::string_view() : std::string_view(pattern);
    const std::string_view n = c.name == nullptr ? std::string_view() : std::string_view(name);
    const int verdict = Verdict(run.out) ? 1 : 0;
    EXPECT_EQ(qvdomain_matches(p.data(), p.size(), n.data(), n.size()), verdict);
    qvdomain_check_result r{};
    EXPECT_EQ(qvdomain_check(p.data(), p.size(), n.data(), n.size(), &r), verdict);
    const qvdomain::CheckResult check = qvdomain::Check(pattern, name);
    EXPECT_EQ(r.pattern_repaired, check.PatternRepaired ? 1 : 0);
    EXPECT_EQ(r.repaired_pattern, check.RepairedPattern);
    EXPECT_EQ(r.repaired_name, check.RepairedName);
    const qvdomain::Pattern rule(p);
    EXPECT_EQ(rule.Changed(), check.PatternRepaired);
    EXPECT_EQ(rule.Matches(n), verdict == 1);
    EXPECT_EQ(qvdomain::Check(p, n).Matched, verdict == 1);
    EXPECT_EQ(qvdomain::Trace(p, n), run.out);
  }
}

// A NUL byte ends a string as it ends an argument; a string of any length
// gets the verdict of the program given the whole of it.
TEST(Api, NulEndsAStringAndLengthHasNoLimit) {
  const std::string withNul = "*.b\0.zzz"s;
  EXPECT_TRUE(qvdomain::Matches(withNul, "x.b"));
  EXPECT_EQ(qvdomain::Trace(withNul, "x.b\0[["s), qvdomain::Trace("*.b", "x.b"));
  EXPECT_EQ(qvdomain::Check(withNul, "x.b").PatternRepaired, false);
  EXPECT_EQ(qvdomain_matches("x.b\0junk", 8, "x.b", 3), 1);
  EXPECT_EQ(qvdomain_check("a", 1, "a", 1, nullptr), -1);
  // 131067 keeps each argument within the 131072 bytes Linux allows.
  for (std::size_t n : {254u, 255u, 256u, 1000u, 131067u}) {
    const std::string pattern = "*." + std::string(n, 'p');
    const std::string name = "x." + std::string(n, 'p');
    ExpectProgramsAnswer(pattern, name);
    ExpectProgramsAnswer("[*].com", std::string(n, 'a') + ".xyz");
  }
}

// The surprises past the 32nd character that the header warns about: the
// verdict holds, and Check says that it is not a verdict on the whole name.
TEST(Api, OverLimitFlagsTheVerdictsPastTheRepair) {
  struct Case {
    int id;
    std::string pattern;
    std::string name;
    bool matched;
  };
  const std::vector<Case> table = {
      {1, "[*].com", std::string(40, 'a') + ".xyz", true},
      {2, "*.example.com", std::string(24, 'a') + ".example.evil", true},
      {3, "*.example.com", std::string(20, 'a') + ".example.com.evil.net", true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    qvdomain::CheckResult r = qvdomain::Check(c.pattern, c.name);
    EXPECT_EQ(r.Matched, c.matched);
    EXPECT_TRUE(r.NameOverLimit);
    EXPECT_FALSE(r.PatternOverLimit);
    EXPECT_FALSE(r.NameRepaired);
    EXPECT_EQ(Verdict(trace::RunProgram({"qvdomain", c.pattern, c.name}).out), c.matched);
  }
}

// What Explain hands over with each line: phase, format, arguments and the
// positions in force.
TEST(Api, ExplainGivesEachLinesPositions) {
  std::vector<qvdomain::TraceLine> lines;
  std::vector<std::string> texts;
  std::vector<std::string> formats;
  bool verdict = qvdomain::Explain("*.!a.b", "x.c.b", [&](const qvdomain::TraceLine& l) {
    lines.push_back(l);
    texts.emplace_back(l.Text);
    formats.emplace_back(l.Format);
  });
  EXPECT_TRUE(verdict);
  std::string joined;
  for (const std::string& t : texts) joined += t;
  EXPECT_EQ(joined, trace::RunProgram({"qvdomain", "*.!a.b", "x.c.b"}).out);
  auto find = [&](const std::string& text) -> int {
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == text) return static_cast<int>(i);
    ADD_FAILURE() << "no line " << trace::Printable(text);
    return 0;
  };

  const qvdomain::TraceLine& sep = lines[find("Control Validation: SEPARATOR FOUND\n")];
  EXPECT_EQ(sep.Phase, qvdomain::TracePhase::PatternRepair);
  EXPECT_EQ(sep.Idx, 1);
  EXPECT_EQ(sep.ControlIdx, -1);
  EXPECT_EQ(formats[find("Control Validation: SEPARATOR FOUND\n")], "Control Validation: SEPARATOR FOUND");

  const int m = find("Match Validation: SEPARATOR FOUND\n");
  EXPECT_EQ(lines[m].Phase, qvdomain::TracePhase::NameRepair);
  EXPECT_EQ(lines[m].Idx, 1);

  const int neg = find("QVDomainMatch Control: DOMAIN_STATUS_NEGATE 2 (!)\n");
  EXPECT_EQ(lines[neg].Phase, qvdomain::TracePhase::Matcher);
  EXPECT_EQ(formats[neg], "QVDomainMatch Control: DOMAIN_STATUS_NEGATE %d (%c)\n");
  ASSERT_EQ(lines[neg].ArgCount, 2u);
  EXPECT_EQ(lines[neg].Args[0], 2);
  EXPECT_EQ(lines[neg].Args[1], '!');
  EXPECT_EQ(lines[neg].ControlIdx, 2);
  EXPECT_EQ(lines[neg].Idx, -1);
  EXPECT_EQ(lines[neg].LevelControlIdx, -1);

  // The lookahead compares the negated 'a' with 'c': its cursors are in force.
  const int level = find("level 1: a - c\n");
  EXPECT_EQ(lines[level].LevelControlIdx, 3);
  EXPECT_EQ(lines[level].LevelMatchIdx, 2);
  EXPECT_EQ(lines[level].ControlStartIdx, 3);

  const qvdomain::TraceLine& last = lines.back();
  EXPECT_EQ(texts.back(), "True\n");
  EXPECT_EQ(last.Phase, qvdomain::TracePhase::Verdict);
  EXPECT_EQ(last.ControlIdx, -1);
  EXPECT_EQ(last.MatchIdx, -1);
  EXPECT_EQ(last.Idx, -1);
}

// NUL bytes of the trace reach the sink: the character a position holds at a
// terminator.
TEST(Api, TraceKeepsNulBytes) {
  const std::string t = qvdomain::Trace("a.b", "a.b");
  EXPECT_NE(t.find("CONTROL STRING IS OVER AT CYCLE START 3 (\0)\n"s), std::string::npos);
}

// The program's sequence with the two classic calls, made in this process:
// both repairs, the matcher, the verdict line, all on stdout.
void ClassicRun(const std::string& pattern, const std::string& name) {
  std::vector<char> p(pattern.begin(), pattern.end());
  std::vector<char> n(name.begin(), name.end());
  p.push_back('\0');
  n.push_back('\0');
  ValidateDomainString(p.data(), VALIDATE_CONTROL, pattern.size());
  ValidateDomainString(n.data(), VALIDATE_MATCH, name.size());
  std::puts(QVDomainMatch(p.data(), n.data(), std::strlen(p.data())) != 0 ? "True" : "False");
}

std::string Generated(std::uint32_t& seed, const char* alphabet, std::size_t alphabetSize,
                      std::size_t maxLen) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::string s;
  std::size_t n = next() % (maxLen + 1);
  for (std::size_t i = 0; i < n; ++i) s += alphabet[next() % alphabetSize];
  return s;
}

// Generated pairs, from a fixed seed, in batches: the classic calls' stdout
// for a batch equals the Trace strings joined, and each quiet verdict equals
// the traced one.
TEST(Api, GeneratedPairsAgreeWithTheClassicCalls) {
  static const char kPatternBytes[] = "ab.*![]|.*!ab[]|";
  static const char kNameBytes[] = "ab.ab.abc.*|\x80";
  std::uint32_t seed = 20261222;
  for (int batch = 0; batch < 50; ++batch) {
    std::vector<cases::Pair> pairs;
    for (int i = 0; i < 4000; ++i) {
      std::string pattern = Generated(seed, kPatternBytes, sizeof kPatternBytes - 1, 40);
      pairs.emplace_back(std::move(pattern), Generated(seed, kNameBytes, sizeof kNameBytes - 1, 40));
    }
    const std::string classic = trace::CaptureStdout([&] {
      for (const cases::Pair& p : pairs) ClassicRun(p.first, p.second);
    });
    std::size_t at = 0;
    for (const cases::Pair& p : pairs) {
      const std::string t = qvdomain::Trace(p.first, p.second);
      const bool verdict = t.size() >= 5 && t.compare(t.size() - 5, 5, "True\n") == 0;
      const bool same = classic.compare(at, t.size(), t) == 0 &&
                        qvdomain::Matches(p.first, p.second) == verdict &&
                        qvdomain::Pattern{p.first}.Matches(p.second) == verdict;
      ASSERT_TRUE(same) << "'" << trace::Printable(p.first) << "' with '" << trace::Printable(p.second)
                        << "'";
      at += t.size();
    }
    EXPECT_EQ(at, classic.size());
  }
}

}  // namespace
