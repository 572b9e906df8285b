// The verdicts of the rule shapes that are decided by comparisons, held to
// the matcher on names chosen where the shapes' arguments could slip: lengths
// around the 32-character limit and the 255-byte keep, dots at 30, 31 and 32,
// NUL and reserved bytes, upper case, trailing dots, every short name over
// the pattern's own bytes, and the prefixes and suffixes of its words.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "core/QVDomainFast.h"
#include "core/QVDomainPrepared.h"

namespace {

using qvdomain::detail::FastShape;
using qvdomain::detail::ShapeOf;

// Rules as people write them, one or more of each shape, with words that are
// prefixes of one another and a 31-character one.
const std::vector<std::string> FAST_RULES = {
    "mail.example.com",
    "www.example.com",
    "a",
    "ab.a",
    "xn--bcher-kva.example",
    "abcdefghijklmnopqrstuvwxyz.abcd",  // 31 characters
    "*.example.com",
    "*.com",
    "*.exa.exa",
    "*.a.ab.a",
    "*.abcdefghijklmnopqrstuvwx.abc",  // 31 characters
    "[*].example.com",
    "[*].a",
    "[www|mail].example.com",
    "[a|bc].d",
    "[mail].example.com",
    "[ab|a|abc].ab",
    "[dev|test|staging].corp.example",
    "*.Example.COM",
    "[WWW|mail].Example.com",
    "![dev|test].example.com",
    "!www.example.com",
    "!a.a",
    "!ab.a.ab",
    "![a].b",
    "![a|ab|abc].a",
    "![ab|a|b|ba].ab.a",
    "![x|y|z|xy|yz|zx|xyz|q|r|s].abc",  // the comparison's start wraps past 255 on long labels
    "![Dev|TEST].Example.com",
};

// Near the shapes but not of them: the matcher decides them, and the sweep
// holds every entry point to it there too.
const std::vector<std::string> OTHER_RULES = {
    "*.![dev|test].example.com",
    "!www",
    "![a|b]",
    "*.*.example.com",
    "example.*",
    "[www|].example.com",
    "abcdefghijklmnopqrstuvwxyz.abcde",  // 32 characters
    "*.abcdefghijklmnopqrstuvwxyz.abc",  // 32 characters
    "![dev|test].abcdefghijklmnopqrstuvwxyz",
    "[www|mail].example-with-a-long-label.com",
    "*.example.com.",
    "[*].example..com",
    "[a|b",
};

// Each entry point against the matcher alone, for one rule, flags and name.
void ExpectSame(const std::string& rule, unsigned flags, const std::string& name) {
  SCOPED_TRACE("rule '" + rule + "', flags " + std::to_string(flags) + ", name of " +
               std::to_string(name.size()) + " bytes '" + name + "'");
  const bool full = qvdomain::detail::FullMatches(rule, name, flags);
  const qvdomain::Pattern p(rule, flags);
  ASSERT_EQ(p.Matches(name), full);
  ASSERT_EQ(qvdomain::Matches(rule, name, flags), full);
  const qvdomain::CheckResult check = p.Check(name);
  const qvdomain::Pattern::NameVerdict judged = p.Judge(name);
  ASSERT_EQ(check.Matched, full);
  ASSERT_EQ(judged.Matched, full);
  ASSERT_EQ(judged.Repaired, check.NameRepaired);
  ASSERT_EQ(judged.OverLimit, check.NameOverLimit);
  qvdomain::detail::PreparedName prepared{};
  qvdomain::detail::PrepareName(name, prepared, (flags & qvdomain::IgnoreCase) != 0);
  const std::string_view repaired = p.Repaired();
  char padded[qvdomain::KEPT_LEN + 1] = {};
  repaired.copy(padded, repaired.size());
  ASSERT_EQ(qvdomain::detail::MatchPrepared(padded, static_cast<std::uint8_t>(repaired.size()), prepared),
            full);
}

// The pieces joined into one string.
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view p : pieces) out.append(p);
  return out;
}

// The words of a rule: its runs of literal bytes.
std::vector<std::string> Words(const std::string& rule) {
  std::vector<std::string> out;
  std::string w;
  for (const char c : rule + ".") {
    if (c == '.' || c == '*' || c == '[' || c == ']' || c == '|' || c == '!') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

// The part of a rule after its first label, or the rule itself.
std::string Tail(const std::string& rule) {
  const std::size_t dot = rule.find("].");
  if (dot != std::string::npos) return rule.substr(dot + 2);
  return rule.rfind("*.", 0) == 0 ? rule.substr(2) : rule;
}

// Names a person would try on the rule: its words' prefixes and suffixes as
// labels before its tail, extra labels, case changed, dots doubled and left
// at the end, a reserved byte or NUL put in.
std::set<std::string> WordNames(const std::string& rule) {
  std::set<std::string> out;
  const std::string tail = Tail(rule);
  std::vector<std::string> labels = {"x", "www"};
  for (const std::string& w : Words(rule)) {
    for (std::size_t k = 1; k <= w.size(); ++k) {
      labels.push_back(w.substr(0, k));
      labels.push_back(w.substr(w.size() - k));
    }
  }
  for (const std::string& a : labels) {
    out.insert(a);
    out.insert(Cat({a, ".", tail}));
    out.insert(Cat({"x.", a, ".", tail}));
    out.insert(Cat({a, ".", a, ".", tail}));
    out.insert(Cat({a, ".x.", tail}));
    out.insert(Cat({a, ".", tail, ".", a}));
    out.insert(Cat({a, ".x"}));
  }
  const std::set<std::string> base = out;
  for (const std::string& n : base) {
    std::string upper = n;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    out.insert(upper);
    out.insert(n + ".");
    out.insert("." + n);
    const std::size_t dot = n.find('.');
    const std::string_view v = n;
    if (dot != std::string::npos) out.insert(Cat({v.substr(0, dot), ".", v.substr(dot)}));
    for (const char r : {'\0', '*', '!', '[', ']', '|'}) {
      const std::string_view byte(&r, 1);
      out.insert(Cat({n, byte, "x"}));
      if (dot != std::string::npos) out.insert(Cat({v.substr(0, dot + 1), byte, v.substr(dot + 1)}));
    }
  }
  return out;
}

// Names of the lengths where the limits lie, built from the rule's tail with
// a first label of filler, and dots at 30, 31 and 32.
std::set<std::string> LengthNames(const std::string& rule) {
  std::set<std::string> out;
  const std::string tail = Tail(rule);
  for (std::size_t len = 1; len <= 300; ++len) {
    if (len > 40 && len < 250) continue;
    out.insert(std::string(len, 'a'));
    if (len > tail.size() + 1) out.insert(Cat({std::string(len - tail.size() - 1, 'a'), ".", tail}));
    if (len > tail.size() + 3) out.insert(Cat({"a.", std::string(len - tail.size() - 3, 'b'), ".", tail}));
    out.insert(Cat({tail, ".", std::string(len, 'c')}));
  }
  const std::string twice = Cat({tail, ".", tail});
  const std::string zs(250, 'z');
  for (const std::size_t at : {29U, 30U, 31U, 32U, 33U}) {
    for (const std::string_view after :
         {std::string_view(tail), std::string_view(twice), std::string_view(""), std::string_view("x")}) {
      std::string n(at, 'w');
      n[0] = 'x';
      out.insert(Cat({n, ".", after}));
      out.insert(Cat({n, ".", after, zs}));
      out.insert(Cat({n, "...", after}));
      out.insert(Cat({n, ".", std::string_view("\0", 1), after}));
    }
  }
  return out;
}

// Every name of up to six characters over the rule's own bytes, `.` and one
// byte the rule does not hold, as long as a length has at most 100,000.
void EveryShortName(const std::string& rule, unsigned flags) {
  std::string alphabet = ".q";
  for (const char c : rule)
    if (c != '*' && c != '[' && c != ']' && c != '|' && alphabet.find(c) == std::string::npos) alphabet += c;
  std::vector<std::string> level = {""};
  std::size_t max = 0;
  for (std::size_t count = 1; max < 6 && count * alphabet.size() <= 100000; count *= alphabet.size()) ++max;
  for (std::size_t len = 1; len <= max; ++len) {
    std::vector<std::string> next;
    for (const std::string& n : level)
      for (const char c : alphabet) next.push_back(n + c);
    for (const std::string& n : next) ExpectSame(rule, flags, n);
    if (len < max) level = std::move(next);
  }
}

TEST(FastPath, ShapesAreRecognised) {
  for (const std::string& rule : FAST_RULES)
    EXPECT_NE(ShapeOf(rule.data(), rule.size()), FastShape::None) << rule;
  for (const std::string& rule : OTHER_RULES)
    EXPECT_EQ(ShapeOf(rule.data(), rule.size()), FastShape::None) << rule;
}

// The verdicts the matcher gives these shapes, which the comparisons must
// reproduce: a star absorbs labels up to the first one equal to T's first,
// a prefix of it refuses, and a list's last alternative takes a prefix.
TEST(FastPath, TheMatchersReadings) {
  struct Case {
    const char* Rule;
    const char* Name;
    bool Matched;
  };
  const Case cases[] = {
      {"*.example.com", "exa.example.com", true},
      {"*.example.com", "example.a.example.com", true},
      {"*.example.com", "a.exa.example.com", false},
      {"*.example.com", "example.com", false},
      {"*.com", "a.b.com", true},
      {"*.com", "com", false},
      {"[*].example.com", "a.b.example.com", false},
      {"[a|bc].d", "b.d", true},
      {"[a|bc].d", "a.d", true},
      {"[a|bc].d", "bcd.d", false},
      {"[ab|a|abc].ab", "a.ab", true},
      {"[ab|a|abc].ab", "abcd.ab", false},
      {"mail.example.com", "mail.example.com.", true},
      {"mail.example.com", "mail.example.com|x", true},
      {"mail.example.com", "mail..example.com", false},
      {"!www.example.com", "wwww.example.com", true},
      {"!www.example.com", "www.example.com", false},
      {"![dev|test].example.com", "dev.example.com", false},
      {"![dev|test].example.com", "test.example.com", false},
      {"![dev|test].example.com", "www.example.com", true},
      {"![dev|test].example.com", "example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvdomain::Pattern(c.Rule).Matches(c.Name), c.Matched) << c.Rule << " " << c.Name;
    EXPECT_EQ(qvdomain::Matches(c.Rule, c.Name), c.Matched) << c.Rule << " " << c.Name;
  }
  EXPECT_TRUE(qvdomain::Pattern("*.Example.COM", qvdomain::IgnoreCase).Matches("www.EXAMPLE.com"));
  EXPECT_FALSE(qvdomain::Pattern("*.Example.COM").Matches("www.example.com"));
}

TEST(FastPath, BoundaryNamesAgreeWithTheMatcher) {
  std::vector<std::string> rules = FAST_RULES;
  rules.insert(rules.end(), OTHER_RULES.begin(), OTHER_RULES.end());
  for (const std::string& rule : rules) {
    for (const unsigned flags : {0U, static_cast<unsigned>(qvdomain::IgnoreCase)}) {
      for (const std::string& name : WordNames(rule)) ExpectSame(rule, flags, name);
      for (const std::string& name : LengthNames(rule)) ExpectSame(rule, flags, name);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(FastPath, EveryShortNameAgreesWithTheMatcher) {
  for (const std::string& rule : FAST_RULES) {
    EveryShortName(rule, 0);
    if (HasFatalFailure()) return;
  }
  EveryShortName("*.Example.COM", qvdomain::IgnoreCase);
}

}  // namespace
