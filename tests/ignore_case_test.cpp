// qvdomain::IgnoreCase: both strings folded, ASCII only, before the repair,
// so that the verdict is the program's verdict on the folded strings; the
// default compares bytes as the program does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>
#include "run_program.h"
#include "trace.h"

namespace {

// 'A'..'Z' to 'a'..'z', written out here rather than taken from the library.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ProgramVerdict(const std::string& pattern, const std::string& name) {
  const std::vector<std::string> lines = trace::Lines(trace::RunProgram({"qvdomain", pattern, name}).out);
  return !lines.empty() && lines.back() == "True";
}

struct Case {
  int id;
  std::string pattern;
  std::string name;
  bool exact;            // the default verdict
  bool folded;           // the verdict with IgnoreCase
  std::string repaired;  // the repaired pattern with IgnoreCase
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> table = {
      {1, "*.example.com", "www.EXAMPLE.COM", false, true, "*.example.com"},
      {2, "*.EXAMPLE.com", "www.example.COM", false, true, "*.example.com"},
      {3, "[WWW|mail].example.com", "Mail.Example.Com", false, true, "[www|mail].example.com"},
      {4, "!WWW.example.com", "www.example.com", true, false, "!www.example.com"},
      {5, "![DEV|test].x", "dev.x", true, false, "![dev|test].x"},
      {6, "z.a", "Z.A", false, true, "z.a"},
      // The bytes beside the letters are not letters: '@' and '[' stay.
      {7, "`a.b", "@A.B", false, false, "`a.b"},
      {8, "{.b", "[.b", false, false, "{.b"},
      // UTF-8 letters are not folded: e acute against E acute.
      {9, "\xc3\xa9.b", "\xc3\x89.b", false, false, "\xc3\xa9.b"},
      // Folding comes before the repair: the pattern runs as *.example.com.
      {10, "*.*.EXAMPLE.com", "a.example.COM", false, true, "*.example.com"},
      {11, "[A|b", "a", false, true, "[a]"},
      {12, "mail.example.com", "mail.example.com", true, true, "mail.example.com"},
  };
  return table;
}

TEST(IgnoreCase, TableThroughEveryCall) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    const std::string& p = c.pattern;
    const std::string& n = c.name;
    EXPECT_EQ(ProgramVerdict(p, n), c.exact);
    EXPECT_EQ(ProgramVerdict(Lower(p), Lower(n)), c.folded);
    EXPECT_EQ(qvdomain::Matches(p, n), c.exact);
    EXPECT_EQ(qvdomain::Matches(p, n, qvdomain::IgnoreCase), c.folded);
    const qvdomain::Pattern compiled{p, qvdomain::IgnoreCase};
    EXPECT_EQ(compiled.Matches(n), c.folded);
    EXPECT_EQ(compiled.Judge(n).Matched, c.folded);
    EXPECT_EQ(compiled.Repaired(), c.repaired);
    EXPECT_EQ(qvdomain::Pattern{p}.Matches(n), c.exact);

    const qvdomain::CheckResult r = qvdomain::Check(p, n, qvdomain::IgnoreCase);
    EXPECT_EQ(r.Matched, c.folded);
    EXPECT_EQ(r.RepairedPattern, c.repaired);
    // Folding is not a repair: only what the repair did to the folded pattern counts.
    EXPECT_EQ(r.PatternRepaired, c.repaired != Lower(p));
    EXPECT_EQ(compiled.Changed(), r.PatternRepaired);
    EXPECT_EQ(r.RepairedName, Lower(n).substr(0, r.RepairedName.size())) << "a repaired name is a cut one";
    EXPECT_EQ(qvdomain::Check(p, n).Matched, c.exact);

    EXPECT_EQ(qvdomain_matches_flags(p.data(), p.size(), n.data(), n.size(), QVDOMAIN_IGNORE_CASE),
              c.folded ? 1 : 0);
    EXPECT_EQ(qvdomain_matches_flags(p.data(), p.size(), n.data(), n.size(), 0), c.exact ? 1 : 0);
    qvdomain_check_result cr{};
    EXPECT_EQ(qvdomain_check_flags(p.data(), p.size(), n.data(), n.size(), QVDOMAIN_IGNORE_CASE, &cr),
              c.folded ? 1 : 0);
    EXPECT_EQ(std::string(cr.repaired_pattern), c.repaired);
    EXPECT_EQ(cr.pattern_repaired, r.PatternRepaired ? 1 : 0);
  }
}

// Every pair of literal bytes: with the flag, one-byte labels match exactly
// when they are equal or the same ASCII letter in two cases.
TEST(IgnoreCase, OnlyAsciiLettersFold) {
  const std::string syntax = ".*![|]";
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      const char ca = static_cast<char>(a);
      const char cb = static_cast<char>(b);
      if (syntax.find(ca) != std::string::npos || syntax.find(cb) != std::string::npos) continue;
      const bool letters = ((a | 0x20) == (b | 0x20)) && (a | 0x20) >= 'a' && (a | 0x20) <= 'z';
      const bool expected = a == b || letters;
      const std::string p(1, ca);
      const std::string n(1, cb);
      ASSERT_EQ(qvdomain::Matches(p, n, qvdomain::IgnoreCase), expected) << a << " " << b;
      ASSERT_EQ(qvdomain::Matches(p, n), a == b) << a << " " << b;
    }
  }
}

// Generated mixed-case pairs: the flag's verdict and report are the default
// ones on the folded strings, through every call.
TEST(IgnoreCase, GeneratedPairsAreTheDefaultOnFoldedStrings) {
  static const char kPatternBytes[] = "aAbB.*![]|Zz@[";
  static const char kNameBytes[] = "aAbB.zZ.|`";
  std::uint32_t seed = 4343;
  auto next = [&seed] {
    seed = seed * 1664525U + 1013904223U;
    return seed >> 8;
  };
  auto generated = [&](const char* alphabet, std::size_t size) {
    std::string s(next() % 41, ' ');
    for (char& c : s) c = alphabet[next() % size];
    return s;
  };
  for (int i = 0; i < 100000; ++i) {
    const std::string p = generated(kPatternBytes, sizeof kPatternBytes - 1);
    const std::string n = generated(kNameBytes, sizeof kNameBytes - 1);
    const bool expected = qvdomain::Matches(Lower(p), Lower(n));
    const qvdomain::CheckResult r = qvdomain::Check(p, n, qvdomain::IgnoreCase);
    const qvdomain::CheckResult plain = qvdomain::Check(Lower(p), Lower(n));
    const bool same = qvdomain::Matches(p, n, qvdomain::IgnoreCase) == expected &&
                      qvdomain::Pattern(p, qvdomain::IgnoreCase).Matches(n) == expected &&
                      r.Matched == expected && r.RepairedPattern == plain.RepairedPattern &&
                      r.RepairedName == plain.RepairedName && r.PatternRepaired == plain.PatternRepaired &&
                      r.NameRepaired == plain.NameRepaired;
    ASSERT_TRUE(same) << "'" << trace::Printable(p) << "' with '" << trace::Printable(n) << "'";
  }
}

// The version the library reports is the project's, in the macros too.
TEST(Version, IsTheProjectsVersion) {
  const std::string macros = std::to_string(QVDOMAIN_VERSION_MAJOR) + "." +
                             std::to_string(QVDOMAIN_VERSION_MINOR) + "." +
                             std::to_string(QVDOMAIN_VERSION_PATCH);
  EXPECT_EQ(macros, QVDOMAIN_PROJECT_VERSION);
  EXPECT_STREQ(qvdomain::Version(), QVDOMAIN_PROJECT_VERSION);
  EXPECT_STREQ(qvdomain_version(), QVDOMAIN_PROJECT_VERSION);
}

}  // namespace
