// The exact decision is held to the brute force over every name of up to a
// length over the pattern's byte classes, in both directions and with the
// same shortest length, and to the lint's probes where both answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "lint/Exact.h"
#include "lint/Lint.h"
#include "lint/PlainReading.h"
#include "lint_search.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t BRUTE_NAMES = 150000;  // sanitized builds run about ten times slower
constexpr int GENERATED = 10;
#else
constexpr std::size_t BRUTE_NAMES = 2500000;
constexpr int GENERATED = 80;
#endif

constexpr std::size_t STATES = 400000;

std::optional<qvdomain::lint::ExactDecision> Decide(const std::string& pattern,
                                                    qvdomain::lint::PlainPattern* plainOut = nullptr) {
  std::string read;
  auto plain = lintsearch::ReadingOf(pattern, &read);
  if (!plain) return std::nullopt;
  if (plainOut != nullptr) *plainOut = *plain;
  const qvdomain::Pattern program(pattern);
  return qvdomain::lint::DecideExactly(program, *plain, read, lintsearch::Foreign(pattern), STATES);
}

// Each example is a real difference of its direction.
void ExpectDifferences(const std::string& pattern, const qvdomain::lint::PlainPattern& plain,
                       const qvdomain::lint::ExactDecision& e) {
  for (int d = 0; d < 2; ++d) {
    if (!e.Found[d]) continue;
    EXPECT_TRUE(qvdomain::lint::ValidName(e.Example[d])) << e.Example[d];
    EXPECT_EQ(qvdomain::Matches(pattern, e.Example[d]), d == 1) << e.Example[d];
    EXPECT_EQ(qvdomain::lint::PlainMatches(plain, e.Example[d]), d == 0) << e.Example[d];
  }
}

// Returns the length the brute force went to (0: not run, or the pattern is
// not of a shape the decision answers).
std::size_t CheckBrute(const std::string& pattern, std::size_t maxNames) {
  SCOPED_TRACE(pattern);
  std::string read;
  std::optional<lintsearch::Brute> brute = lintsearch::PrepareBrute(pattern, maxNames, &read);
  if (!brute) return 0;
  if (!qvdomain::lint::DecidedExactly(qvdomain::Pattern(pattern).Repaired(), read)) return 0;
  const auto e = Decide(pattern);
  EXPECT_TRUE(e && e->Outcome == qvdomain::lint::ExactDecision::Status::Decided)
      << "no decision within " << STATES << " states";
  if (!e || e->Outcome != qvdomain::lint::ExactDecision::Status::Decided) return 0;
  brute->Run();
  ExpectDifferences(pattern, brute->Plain, *e);
  for (int d = 0; d < 2; ++d) {
    const char* how = d != 0 ? "accepts " : "rejects ";
    if (brute->Out.Found[d]) {
      EXPECT_TRUE(e->Found[d]) << "the decision misses that the program " << how << brute->Out.Example[d];
      EXPECT_EQ(e->Example[d].size(), brute->Out.Example[d].size())
          << "not a shortest name: " << e->Example[d] << " against " << brute->Out.Example[d];
    } else if (e->Found[d]) {
      EXPECT_GT(e->Example[d].size(), brute->MaxLength) << "the brute force misses " << e->Example[d];
    }
  }
  return brute->MaxLength;
}

// Small patterns of two or three byte classes, so that the brute force goes
// to names of 8 bytes or more: every kind of label, and negated lists whose
// words are parts of each other.
TEST(LintExact, TableOfSmallPatterns) {
  const std::vector<const char*> table = {
      "a.b",
      "*.b",
      "*.a.b",
      "!a.b",
      "!a.!b",
      "[a|ab].b",
      "[ab|a].b",
      "![a|ab].b",
      "![ab|a].b",
      "[*].b",
      "a.[*]",
      "*.[a|b]",
      "!ab.*",
      "[*].*",
      "*.*.b",
      "a.*.b",
      "b.![aa|bab|ba]",
      "b.![bbb|abaab|ab]",
      "a.![b|ab|bb]",
      "a.![ba|b]",
      "![aab|b].a",
      "![b|abb|a]",
      "a.b.![ab|b|bab]",
      "aa.![a|baa]",
      "![a|b]",
      "b.![a]",
      "b.![a|bbaab]",
      "b.![a|bbaab|b]",
      "![a|bbaab]",
      "![b|a|abbba].b",
      "a.![bb|babba|a]",
      "![a|b|babba]",
      "[a|ab|b]",
      "[ab|a|b].*",
      "a.[b|ab].[*]",
      "!a.[a|b].*",
      "[*].[*]",
      "a.*",
      "*",
      "!a",
      "[a|b].![a|ab]",
      "![ab|b].[a|b]",
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i + 1));
    EXPECT_GE(CheckBrute(table[i], BRUTE_NAMES), 8u) << table[i];
  }
}

// Patterns of words that are prefixes and suffixes of each other.
TEST(LintExact, GeneratedPatterns) {
  const std::vector<std::string> words = {"a",   "b",    "ab", "ba",    "aab",  "bab",
                                          "bba", "abab", "bb", "bbaab", "ababb"};
  std::mt19937 random(41);
  auto word = [&] { return words[random() % words.size()]; };
  int checked = 0;
  for (int tries = 0; checked < GENERATED && tries < 50 * GENERATED; ++tries) {
    const std::size_t count = 1 + random() % 3;
    std::string pattern;
    for (std::size_t i = 0; i < count; ++i) {
      std::string label;
      switch (random() % 7) {
        case 0: label = word(); break;
        case 1: label = "*"; break;
        case 2: label = "!" + word(); break;
        case 3: label = "[" + word() + "|" + word() + "]"; break;
        case 4: label = "[*]"; break;
        default: label = "![" + word() + "|" + word() + "|" + word() + "]"; break;
      }
      pattern += (i == 0 ? "" : ".") + label;
    }
    SCOPED_TRACE("pattern " + std::to_string(tries + 1));
    if (CheckBrute(pattern, BRUTE_NAMES / 4) >= 7) ++checked;
  }
  EXPECT_EQ(checked, GENERATED);
}

// Names whose difference lies past what a brute force reaches: the negated
// lists whose shifted comparison lets a part of a word count as the word, the
// wrap of the negated cursor past 255, a star before four labels. Each name
// is a difference; the decision finds its direction, with a name no longer.
TEST(LintExact, KnownDifferences) {
  struct Case {
    const char* Pattern;
    std::string Name;
  };
  const std::vector<Case> table = {
      {"net.![www|example|eu]", "net.ample"},
      {"net.![net|example|ab]", "net.ample"},
      {"mail.m.![eu|net|example]", "mail.m.mple"},
      {"mail.ab.![com|example|api]", "mail.ab.ample"},
      {"www.ab.com.ab.![api|www|net]", "www.ab.com.ab.www" + std::string(116, 'x')},
      {"*.api.example.api.mail", "a.a.api.example.api.mail"},
      {"*.api.example.api.mail", "a.apiq.apiq.am.api.example.api.m"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.Pattern);
    qvdomain::lint::PlainPattern plain;
    const auto e = Decide(c.Pattern, &plain);
    ASSERT_TRUE(e && e->Outcome == qvdomain::lint::ExactDecision::Status::Decided);
    ExpectDifferences(c.Pattern, plain, *e);
    const bool accepted = qvdomain::Matches(c.Pattern, c.Name);
    ASSERT_NE(accepted, qvdomain::lint::PlainMatches(plain, c.Name)) << c.Name;
    const int d = accepted ? 1 : 0;
    EXPECT_TRUE(e->Found[d]) << c.Name;
    EXPECT_LE(e->Example[d].size(), c.Name.size()) << e->Example[d];
    // The lint, on the pattern alone, is exact and reports the direction.
    const qvdomain::lint::Report r = qvdomain::lint::Lint(c.Pattern);
    EXPECT_TRUE(r.Exact);
    EXPECT_FALSE(r.CapReached);
    EXPECT_TRUE(std::any_of(r.Surprises.begin(), r.Surprises.end(),
                            [&](const qvdomain::lint::Surprise& s) { return s.Accepted == accepted; }));
  }
}

// Where the probes answer, every direction they report the decision finds,
// with a name no longer than theirs; and the lint then reports each
// direction the decision finds.
TEST(LintExact, AgreesWithTheProbes) {
  std::mt19937 random(19);
  int checked = 0;
  for (int tries = 0; checked < GENERATED && tries < 50 * GENERATED; ++tries) {
    const std::string pattern = lintsearch::RandomPattern(random, 4);
    SCOPED_TRACE(pattern);
    qvdomain::lint::PlainPattern plain;
    std::string read;
    if (!lintsearch::ReadingOf(pattern, &read) ||
        !qvdomain::lint::DecidedExactly(qvdomain::Pattern(pattern).Repaired(), read))
      continue;
    const auto e = Decide(pattern, &plain);
    ASSERT_TRUE(e);
    // Past the state bound the lint keeps its probes; a read or a verdict the
    // search does not model is its fault.
    ASSERT_NE(e->Outcome, qvdomain::lint::ExactDecision::Status::Unmodelled);
    if (e->Outcome == qvdomain::lint::ExactDecision::Status::StateBound) continue;
    ExpectDifferences(pattern, plain, *e);
    const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern);
    EXPECT_TRUE(r.Exact);
    EXPECT_FALSE(r.CapReached);
    std::size_t shortest[2] = {SIZE_MAX, SIZE_MAX};
    for (const qvdomain::lint::Surprise& sp : r.Surprises)
      for (const std::string& name : sp.Examples)
        shortest[sp.Accepted ? 1 : 0] = std::min(shortest[sp.Accepted ? 1 : 0], name.size());
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(e->Found[d], shortest[d] != SIZE_MAX) << d;
      if (e->Found[d]) {
        EXPECT_LE(e->Example[d].size(), shortest[d]) << e->Example[d];
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, GENERATED);
}

}  // namespace
