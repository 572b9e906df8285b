// The lint misses no surprise: an exhaustive search over the names built from
// a pattern's own words finds every difference between the program and the
// plain reading, and the lint must report a surprise in each direction the
// search finds one, with examples that are real differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "lint/Lint.h"
#include "lint/PlainReading.h"
#include "lint_search.h"

namespace {

using qvdomain::lint::Kind;

#if defined(__SANITIZE_ADDRESS__)
constexpr int GENERATED = 40;  // sanitized builds run about ten times slower
#else
constexpr int GENERATED = 300;
#endif

// Runs the search and holds the lint to it; false when the search is too
// large to run.
bool Check(const std::string& pattern, std::size_t maxNames, std::size_t extra = 2) {
  SCOPED_TRACE(pattern);
  std::string read;
  std::optional<lintsearch::Search> search = lintsearch::Prepare(pattern, maxNames, &read, extra);
  if (!search) return false;
  lintsearch::Search& s = *search;
  const qvdomain::lint::PlainPattern& plain = s.Plain;
  s.Run();
  const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Read, read);
  bool reported[2] = {false, false};
  for (const qvdomain::lint::Surprise& sp : r.Surprises) {
    reported[sp.Accepted ? 1 : 0] = true;
    for (const std::string& name : sp.Examples) {
      EXPECT_TRUE(qvdomain::lint::ValidName(name)) << name;
      EXPECT_EQ(qvdomain::Matches(pattern, name), sp.Accepted) << name;
      EXPECT_EQ(qvdomain::lint::PlainMatches(plain, name), !sp.Accepted) << name;
    }
  }
  const bool cut = r.CapReached || r.ProbesCut;
  for (int d = 0; d < 2; ++d)
    if (s.Out.Found[d] && !reported[d] && !cut)
      ADD_FAILURE() << "the lint misses a surprise: the program " << (d != 0 ? "accepts " : "rejects ")
                    << s.Out.Example[d];
  return true;
}

TEST(LintSearch, TableOfSmallPatterns) {
  const std::vector<const char*> table = {
      "a.b",       "*.b",       "*.b.c",  "!a.b",      "!a.!b",    "[a|bc].d", "[bc|a].d",
      "![a|bc].d", "![bc|a].d", "*.!a.b", "*.!a",      "[*].b",    "a.[*]",    "*.[a|b]",
      "*.![a|b]",  "!ab.*",     "[*].*",  "*.*.b",     "[a|b",     "x.![a]",   "!eu.com",
      "[eu|de].*", "*.com",     "a.*.b",  "![ab|c].*", "[ab|c|d]", "*.[*]",    "!a.[*]",
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i + 1));
    EXPECT_TRUE(Check(table[i], 3000000)) << table[i] << ": the search is too large for the table";
  }
}

// Short realistic patterns whose probes once ran past the cap: the lint
// now tries every probe of each, and finds each direction the search finds
// on the names of up to one label more than the pattern has.
TEST(LintSearch, ShortPatternsOnceCapped) {
  const std::vector<const char*> table = {"*.!ab.net.eu", "a.*.net.!a", "com.*.eu.com.com", "www.*.!ab.api",
                                          "*.mail.www.[*]"};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::size_t cases = 1;
#else
  const std::size_t cases = table.size();
#endif
  for (std::size_t i = 0; i < cases; ++i) {
    SCOPED_TRACE("case " + std::to_string(i + 1));
    const qvdomain::lint::Report r = qvdomain::lint::Lint(table[i]);
    EXPECT_FALSE(r.CapReached);
    EXPECT_FALSE(r.ProbesCut);
    EXPECT_TRUE(Check(table[i], 40000000, 1)) << table[i] << ": the search is too large";
  }
}

// Patterns built from realistic labels, as many as fit the search.
TEST(LintSearch, GeneratedPatterns) {
  std::mt19937 random(17);
  int checked = 0;
  for (int tries = 0; checked < GENERATED && tries < 100 * GENERATED; ++tries) {
    const std::string pattern = lintsearch::RandomPattern(random, 3);
    if (Check(pattern, 400000)) ++checked;
  }
  EXPECT_EQ(checked, GENERATED);
}

}  // namespace

namespace {

// Holds the lint to the brute force over every name of up to the longest
// length whose names number at most maxNames, in both directions: each
// direction the brute force finds the lint reports, and each direction the
// lint reports, with a real difference as every example, the brute force
// finds too unless the lint's examples are all longer than it went. The
// lint's shortest example is never shorter than the brute force's.
// Returns the length the brute force went to (0: not run).
std::size_t CheckBrute(const std::string& pattern, std::size_t maxNames, std::size_t minLength = 1) {
  SCOPED_TRACE(pattern);
  std::string read;
  std::optional<lintsearch::Brute> brute = lintsearch::PrepareBrute(pattern, maxNames, &read, minLength);
  if (!brute) return 0;
  brute->Run();
  const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Read, read);
  EXPECT_FALSE(r.CapReached);
  std::size_t shortest[2] = {SIZE_MAX, SIZE_MAX};
  for (const qvdomain::lint::Surprise& sp : r.Surprises)
    for (const std::string& name : sp.Examples) {
      EXPECT_TRUE(qvdomain::lint::ValidName(name)) << name;
      EXPECT_EQ(qvdomain::Matches(pattern, name), sp.Accepted) << name;
      EXPECT_EQ(qvdomain::lint::PlainMatches(brute->Plain, name), !sp.Accepted) << name;
      shortest[sp.Accepted ? 1 : 0] = std::min(shortest[sp.Accepted ? 1 : 0], name.size());
    }
  for (int d = 0; d < 2; ++d) {
    const char* how = d != 0 ? "accepts " : "rejects ";
    if (brute->Out.Found[d]) {
      EXPECT_NE(shortest[d], SIZE_MAX) << "the lint misses that the program " << how << brute->Out.Example[d];
      EXPECT_GE(shortest[d], brute->Out.Example[d].size()) << "the brute force missed a shorter name";
    } else {
      EXPECT_TRUE(shortest[d] == SIZE_MAX || shortest[d] > brute->MaxLength)
          << "the brute force misses a name of " << shortest[d] << " bytes that the program " << how
          << "against the plain reading";
    }
  }
  return brute->MaxLength;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t BRUTE_NAMES = 150000;  // sanitized builds run about ten times slower
constexpr int BRUTE_GENERATED = 10;
#else
constexpr std::size_t BRUTE_NAMES = 2500000;
constexpr int BRUTE_GENERATED = 60;
#endif

// Small patterns of two or three byte classes, so that the brute force goes
// to names of 9 bytes or more: the kinds of label and the negated lists whose
// words are suffixes and prefixes of each other.
TEST(LintBrute, TableOfSmallPatterns) {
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
      "*.!a.b",
      "*.!a",
      "[*].b",
      "a.[*]",
      "*.[a|b]",
      "*.![a|b]",
      "!ab.*",
      "[*].*",
      "*.*.b",
      "a.*.b",
      "b.![aa|bab|ba]",
      "b.![bbb|abaab|ab]",
      "a.![b|ab|bb]",
      "a.![ba|b]",
      "![aab|b].a",
      "*.![bb|ab]",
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
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i + 1));
    EXPECT_GE(CheckBrute(table[i], BRUTE_NAMES), 8u) << table[i];
  }
}

// Patterns of words that are prefixes and suffixes of each other, as a
// rule list's administrator writes them (`mail`, `email`, `ma`).
TEST(LintBrute, GeneratedPatterns) {
  const std::vector<std::string> words = {"a",   "b",    "ab", "ba",    "aab",  "bab",
                                          "bba", "abab", "bb", "bbaab", "ababb"};
  std::mt19937 random(33);
  auto word = [&] { return words[random() % words.size()]; };
  for (int n = 0; n < BRUTE_GENERATED; ++n) {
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
    SCOPED_TRACE("pattern " + std::to_string(n + 1));
    EXPECT_GE(CheckBrute(pattern, BRUTE_NAMES / 4), 7u) << pattern;
  }
}

// Negated lists whose shifted comparison lets the end of a word stand for
// the whole of it: the program rejects a name that is none of the words, and
// the lint must report that direction.
TEST(LintBrute, NegatedListSuffixes) {
  struct Case {
    const char* Pattern;
    std::string Name;  // the program rejects it, the plain reading accepts it
    Kind Type;         // the kind the lint reports the rejections under
  };
  const std::vector<Case> table = {
      {"net.![www|example|eu]", "net.ample", Kind::NegatedListShift},
      {"net.![net|example|ab]", "net.ample", Kind::NegatedListShift},
      {"mail.m.![eu|net|example]", "mail.m.mple", Kind::NegatedListShift},
      {"mail.ab.![com|example|api]", "mail.ab.ample", Kind::NegatedListShift},
      // The negated cursor wraps past 255: the name's length decides.
      {"www.ab.com.ab.![api|www|net]", "www.ab.com.ab.www" + std::string(116, 'x'), Kind::LengthLimit},
      {"www.ab.com.ab.![api|www|net]", "www.ab.com.ab.www" + std::string(120, 'x'), Kind::LengthLimit},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.Pattern);
    const auto plain = qvdomain::lint::ParsePlain(c.Pattern);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(qvdomain::Matches(c.Pattern, c.Name)) << c.Name.size();
    EXPECT_TRUE(qvdomain::lint::PlainMatches(*plain, c.Name));
    const qvdomain::lint::Report r = qvdomain::lint::Lint(c.Pattern);
    const bool rejects =
        std::any_of(r.Surprises.begin(), r.Surprises.end(),
                    [&](const qvdomain::lint::Surprise& s) { return !s.Accepted && s.Type == c.Type; });
    EXPECT_TRUE(rejects) << "the lint misses the names the program rejects, of kind "
                         << qvdomain::lint::KindName(c.Type);
  }
}

}  // namespace
