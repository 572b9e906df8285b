// The lint misses no surprise: an exhaustive search over the names built from
// a pattern's own words finds every difference between the program and the
// plain reading, and the lint must report a surprise in each direction the
// search finds one, with examples that are real differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "lint/Lint.h"
#include "lint/PlainReading.h"
#include "lint_search.h"

namespace {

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
  const std::vector<std::string> words = {"a", "b", "eu", "io", "com", "dev", "www", "net", "ab"};
  std::mt19937 random(17);
  auto word = [&] { return words[random() % words.size()]; };
  int checked = 0;
  for (int tries = 0; checked < GENERATED && tries < 100 * GENERATED; ++tries) {
    const std::size_t count = 1 + random() % 3;
    std::string pattern;
    for (std::size_t i = 0; i < count; ++i) {
      std::string label;
      switch (random() % 6) {
        case 0: label = word(); break;
        case 1: label = "*"; break;
        case 2: label = "!" + word(); break;
        case 3: label = "[" + word() + "|" + word() + "]"; break;
        case 4: label = "[*]"; break;
        default: label = "![" + word() + "|" + word() + "]"; break;
      }
      pattern += (i == 0 ? "" : ".") + label;
    }
    if (Check(pattern, 400000)) ++checked;
  }
  EXPECT_EQ(checked, GENERATED);
}

}  // namespace
