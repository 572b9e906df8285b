// The lint misses no surprise: an exhaustive search over the names built from
// a pattern's own words finds every difference between the program and the
// plain reading, and the lint must report a surprise in each direction the
// search finds one, with examples that are real differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QVDomain.h"
#include "lint/Lint.h"
#include "lint/PlainReading.h"

namespace {

constexpr std::size_t LIMIT = 32;  // the characters the repair checks

#if defined(__SANITIZE_ADDRESS__)
constexpr int GENERATED = 40;  // sanitized builds run about ten times slower
#else
constexpr int GENERATED = 300;
#endif

// The labels a name is built from: every word of the pattern, its proper
// prefixes, it with one byte more (foreign, and its own last byte), and two
// foreign labels.
std::vector<std::string> Alphabet(const qvlint::PlainPattern& p, char foreign) {
  std::set<std::string> labels = {std::string(1, foreign), std::string(2, foreign)};
  for (const qvlint::PlainLabel& l : p)
    for (const std::string& w : l.Words) {
      for (std::size_t n = 1; n <= w.size(); ++n) labels.insert(w.substr(0, n));
      labels.insert(w + foreign);
      labels.insert(w + w.back());
    }
  return {labels.begin(), labels.end()};
}

std::string Join(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& l : labels) out += (out.empty() ? "" : ".") + l;
  return out;
}

// What the search found: for each direction, whether a difference exists,
// and one of them.
struct Differences {
  bool Found[2] = {false, false};  // [accepted by the program]
  std::string Example[2];          // the first name of each direction
  std::size_t Names = 0;           // names tried
};

struct Search {
  std::string Pattern;              // as written
  qvlint::PlainPattern Plain;       // its plain reading
  std::vector<std::string> Labels;  // the alphabet
  char Foreign;                     // a byte the pattern does not hold
  Differences Out;

  void Try(const std::string& name) {
    ++Out.Names;
    const bool program = qvdomain::Matches(Pattern, name);
    if (program == qvlint::PlainMatches(Plain, name)) return;
    if (!Out.Found[program ? 1 : 0]) Out.Example[program ? 1 : 0] = name;
    Out.Found[program ? 1 : 0] = true;
  }

  // The name with a foreign label at `fill` whose length puts the 32nd
  // character on each character behind it.
  void TryFills(std::vector<std::string>& labels, std::size_t fill) {
    std::string before;
    for (std::size_t i = 0; i < fill; ++i) before += labels[i] + ".";
    std::string after;
    for (std::size_t i = fill + 1; i < labels.size(); ++i) after += "." + labels[i];
    for (std::size_t k = 0; k < after.size() && before.size() + k + 1 < LIMIT; ++k)
      Try(before + std::string(LIMIT - 1 - before.size() - k, Foreign) + after);
  }

  // Every name of `count` labels from the alphabet, and with each label in
  // turn a fill.
  void Names(std::vector<std::string>& labels, std::size_t count) {
    if (labels.size() == count) {
      Try(Join(labels));
      for (std::size_t fill = 0; fill < count; ++fill)
        if (labels[fill] == Labels[0]) TryFills(labels, fill);
      return;
    }
    for (const std::string& l : Labels) {
      labels.push_back(l);
      Names(labels, count);
      labels.pop_back();
    }
  }

  void Run() {
    std::vector<std::string> labels;
    for (std::size_t count = 1; count <= Plain.size() + 2; ++count) Names(labels, count);
  }
};

char Foreign(const std::string& pattern) {
  for (char c : std::string("qzjxkvw0123456789"))
    if (pattern.find(c) == std::string::npos) return c;
  return '-';
}

// The names the search would try, or nothing when they are too many.
std::size_t SearchSize(std::size_t alphabet, std::size_t labels) {
  std::size_t total = 0;
  std::size_t power = 1;
  for (std::size_t count = 1; count <= labels; ++count) {
    power *= alphabet;
    total += power * (1 + count * LIMIT / alphabet);
  }
  return total;
}

// The pattern's plain reading: as written when it follows the syntax, else
// in its repaired form.
std::optional<qvlint::PlainPattern> ReadingOf(const std::string& pattern, std::string* read) {
  auto whole = qvlint::ParsePlain(pattern);
  const auto twoStars = [](const qvlint::PlainLabel& a, const qvlint::PlainLabel& b) {
    return a.Kind == qvlint::LabelKind::Star && b.Kind == qvlint::LabelKind::Star;
  };
  if (whole && std::adjacent_find(whole->begin(), whole->end(), twoStars) == whole->end()) {
    *read = pattern;
    return whole;
  }
  *read = std::string(qvdomain::Pattern(pattern).Repaired());
  return qvlint::ParsePlain(*read);
}

// Runs the search and holds the lint to it; false when the search is too
// large to run.
bool Check(const std::string& pattern, std::size_t maxNames) {
  SCOPED_TRACE(pattern);
  std::string read;
  const auto plain = ReadingOf(pattern, &read);
  if (!plain) return false;
  Search s{pattern, *plain, {}, Foreign(pattern), {}};
  s.Labels = Alphabet(*plain, s.Foreign);
  // The fills start from the first foreign label.
  s.Labels.insert(s.Labels.begin(), std::string(1, s.Foreign));
  s.Labels.erase(std::find(s.Labels.begin() + 1, s.Labels.end(), s.Labels[0]));
  if (SearchSize(s.Labels.size(), plain->size() + 2) > maxNames) return false;
  s.Run();
  const qvlint::Report r = qvlint::Lint(pattern);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Read, read);
  bool reported[2] = {false, false};
  for (const qvlint::Surprise& sp : r.Surprises) {
    reported[sp.Accepted ? 1 : 0] = true;
    for (const std::string& name : sp.Examples) {
      EXPECT_TRUE(qvlint::ValidName(name)) << name;
      EXPECT_EQ(qvdomain::Matches(pattern, name), sp.Accepted) << name;
      EXPECT_EQ(qvlint::PlainMatches(*plain, name), !sp.Accepted) << name;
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
