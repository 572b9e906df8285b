// PatternSet against the plain loop of Pattern::Matches over its rules: every
// answer must be the loop's, on hand-written cases where a shortcut would go
// wrong and on generated lists and names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>
#include <qvdomain/QVDomainRules.h>
#include "rule_lists.h"

using namespace std::string_literals;

namespace {

constexpr std::size_t NONE = qvdomain::PatternSet::npos;

// What the plain loop gives: every matching index, ascending.
std::vector<std::size_t> Loop(const std::vector<qvdomain::Pattern>& rules, const std::string& name) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (rules[i].Matches(name)) out.push_back(i);
  return out;
}

std::vector<qvdomain::Pattern> Patterns(const std::vector<std::string>& rules, unsigned flags = 0) {
  std::vector<qvdomain::Pattern> out;
  out.reserve(rules.size());
  for (const std::string& rule : rules) out.emplace_back(rule, flags);
  return out;
}

// Each ASCII letter upper-cased at random, about one in three.
std::string MixCase(rules::Random& r, std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z' && r.Below(3) == 0) c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ASCII letters to lower case, nothing else, as the folding flag promises.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Every call of the set against the loop.
void ExpectLoop(const qvdomain::PatternSet& set, const std::vector<qvdomain::Pattern>& rules,
                const std::string& name) {
  const std::vector<std::size_t> expected = Loop(rules, name);
  std::vector<std::size_t> all = {12345};  // AllMatches appends
  set.AllMatches(name, all);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), 12345u);
  all.erase(all.begin());
  EXPECT_EQ(all, expected) << "name " << name;
  EXPECT_EQ(set.Matches(name), !expected.empty()) << "name " << name;
  EXPECT_EQ(set.FirstMatch(name), expected.empty() ? NONE : expected.front()) << "name " << name;
  std::vector<std::size_t> called;
  set.AllMatches(
      name, [](std::size_t i, void* c) { static_cast<std::vector<std::size_t>*>(c)->push_back(i); }, &called);
  EXPECT_EQ(called, expected) << "name " << name;
}

struct Case {
  int Id;
  std::vector<std::string> Rules;
  std::string Name;
  std::size_t First;  // the lowest matching rule, or NONE
};

// Where a key that looks natural is not one the matcher keeps to.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {1, {"www.bar.com", "*.example.com", "*.foo.com"}, "x.example.com", 1},
      {2, {"www.bar.com", "*.example.com"}, "www.bar.com", 0},
      {3, {"www.bar.com", "*.example.com"}, "example.com", NONE},
      // A first label that reaches the 32nd character is compared only that far.
      {4, {"abcdefghijklmnopqrstuvwxyz0123456789.com"}, "abcdefghijklmnopqrstuvwxyz012345.xyz", 0},
      // The last label is cut with the rule at 32 characters.
      {5, {"[aaaaaaaaaaaaaaaaaaaaaaaa|b].c.com"}, "b.c.c", 0},
      // A name of 32 characters or more need not end in the rule's last label.
      {6, {"*.ba"}, std::string(30, 'q') + ".b", 0},
      {7, {"*.abc"}, std::string(24, 'q') + ".b.co.ab", 0},
      {8, {"*.abc"}, "q.b.co.ab", NONE},
      // Keys are looked up in the repaired name.
      {9, {"*.example.com"}, "x.example.com|z.org", 0},
      {10, {"*.example.com"}, "x.example.com.", 0},
      {11, {"*.example.com"}, "x.example.com"s + '\0' + "evil", 0},
      // A literal rule of 32 characters accepts longer names with its prefix.
      {12, {"abcdefghijklmnopqrstuvwxyz012345"}, "abcdefghijklmnopqrstuvwxyz012345xyz", 0},
      {13, {"abcdefghijklmnopqrstuvwxyz01234"}, "abcdefghijklmnopqrstuvwxyz01234x", NONE},
      // The lowest index wins, whichever part of the index holds each rule.
      {14, {"[x|y].example.com", "*", "x.example.com"}, "x.example.com", 0},
      {15, {"*.com", "x.example.com", "*.example.com"}, "x.example.com", 0},
      {16, {"x.example.com", "*.com"}, "x.example.com", 0},
      {17, {"a.b", "a.b"}, "a.b", 0},
      // A list's last alternative accepts its proper prefixes when labels follow.
      {18, {"[a|bc].d"}, "b.d", 0},
      {19, {"*.!a"}, "x.a.b", 0},
      {20, {"a.[*]"}, "a.x.x", 0},
      {21, {"", "[", "*"}, "", NONE},
      {22, {"", "a"}, "a", 1},
      // A star absorbs name labels before the run of literal labels.
      {23, {"*.foo.co.uk"}, "a.b.foo.co.uk", 0},
      {24, {"*.foo.co.uk"}, "a.foo.b.co.uk", NONE},
      {25, {"www.*"}, "www.anything.org", 0},
      {26, {"*.example.com"}, std::string(24, 'a') + ".example.evil", 0},
      {27, {"*.example.com"}, std::string(20, 'a') + ".example.com.evil.net", 0},
      {28, {"![dev|test].example.com", "dev.example.com"}, "dev.example.com", 1},
      {29, {"![test|dev].example.com", "dev.example.com"}, "dev.example.com", 0},
      // Literal rules of 32 characters or more: the name's first 32 characters decide.
      {30, {"abcdefghijklmnopqrstuvwxyz012345.com"}, "abcdefghijklmnopqrstuvwxyz012345", 0},
      {31, {"abcdefghijklmnopqrstuvwxyz012345.com"}, "abcdefghijklmnopqrstuvwxyz012345.org", 0},
      {32, {"abcdefghijklmnopqrstuvwxyz012345.com"}, "abcdefghijklmnopqrstuvwxyz01234.com", NONE},
      {33, {"abcdefghijklmnopqrstuvwxyz01234.com"}, "abcdefghijklmnopqrstuvwxyz01234.c", 0},
      {34, {"a.bcdefghijklmnopqrstuvwxyz0123456789"}, "a.bcdefghijklmnopqrstuvwxyz012345xx", 0},
      // Past the 32nd character the repair keeps a final `.`, which ends a label.
      {35, {"*.c.aaaaaaaaaaaaaaaaaaaaaaaa"}, "a.a.klmnopqrstuvwxyz0123456789.x.c.", 0},
      // A rule ending in a list accepts no name of 32 characters or more,
      // nor does one whose list the repair closes at the 32nd character.
      {36, {"*.x", "[mail|portal]"}, "portal" + std::string(30, 'x'), NONE},
      {37, {"[mail|portal]"}, "mail." + std::string(30, 'x'), NONE},
      {38, {"www.[a|bc]", "*"}, "www." + std::string(28, 'b') + ".bc", 1},
      {39, {"[mail|p357vado2|staging|khqme78kgh].z7x6n0u.io", "mail"}, "mail", 0},
      {40, {"[mail|p357vado2|staging|khqme78kgh].z7x6n0u.io"}, "khqme78kgh.z7x6n0u.io", NONE},
      {41, {"[mail|p357vado2|staging|khqme78kgh].z7x6n0u.io"}, "khqme78.z7x6n0u.io.example.com", NONE},
      // A first label `!word` takes exactly the name's first label.
      {42, {"!api.example.com", "*.com"}, "www.example.com", 0},
      {43, {"!api.example.com", "*.com"}, "a.b.example.com", 1},
      {44, {"!api.example.com", "*.com"}, "api.example.com", 1},
      {45, {"!api.example.[com|org]"}, "www.example.or", NONE},
  };
  return cases;
}

TEST(PatternSet, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE("case " + std::to_string(c.Id));
    const qvdomain::PatternSet set(c.Rules);
    EXPECT_EQ(set.FirstMatch(c.Name), c.First);
    ExpectLoop(set, Patterns(c.Rules), c.Name);
  }
}

// With IgnoreCase, where folding must reach every part of a lookup: the
// exact, prefix, last-label and run keys, the rules checked on every name,
// and bytes that only look like letters.
const std::vector<Case>& FoldCases() {
  static const std::vector<Case> cases = {
      {1, {"WWW.Bar.com", "*.EXAMPLE.com"}, "www.bar.COM", 0},
      {2, {"www.bar.com", "*.Example.COM"}, "X.eXample.com", 1},
      {3, {"*.example.COM"}, "x.example.org", NONE},
      {4, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}, "abcdefghijklmnopqrstuvwxyz012345XYZ", 0},
      {5, {"*.Ba"}, std::string(30, 'Q') + ".B", 0},
      {6, {"![DEV|test].example.com", "dev.example.com"}, "Dev.Example.Com", 1},
      {7, {"[A|B].c.com"}, "b.C.cOm", 0},
      {8, {"*", "a.b"}, "A.B", 0},
      // Only A to Z fold: `@` and `[` sit beside them and stay as they are.
      {9, {"a@.com"}, "A@.COM", 0},
      {10, {"a`.com"}, "A@.COM", NONE},
      {11, {"\xc3\x89.fr"s}, "\xc3\xa9.fr"s, NONE},
      {12, {"\xc3\x89.FR"s}, "\xc3\x89.fr"s, 0},
      // A rule whose only change is folding is not a repaired rule, but is folded.
      {13, {"A.B", "x"}, "a.b", 0},
  };
  return cases;
}

TEST(PatternSet, FoldCases) {
  for (const Case& c : FoldCases()) {
    SCOPED_TRACE("case " + std::to_string(c.Id));
    const qvdomain::PatternSet set(c.Rules, qvdomain::IgnoreCase);
    EXPECT_EQ(set.FirstMatch(c.Name), c.First);
    ExpectLoop(set, Patterns(c.Rules, qvdomain::IgnoreCase), c.Name);
  }
}

// Generated lists in mixed case: the set with IgnoreCase is the loop of
// Pattern(rule, IgnoreCase), and the default set on the lower-cased strings.
TEST(PatternSet, GeneratedFoldingListsEqualTheLoop) {
  rules::Random r{7};
  std::size_t matched = 0, names = 0, caseMatters = 0;
  for (int round = 0; round < 120; ++round) {
    const std::size_t n = round % 40 == 0 ? 1500 : round % 10 == 0 ? 400 : 1 + r.Below(30);
    std::vector<std::string> list = rules::RuleList(r, n), lower;
    for (std::string& rule : list) {
      rule = MixCase(r, rule);
      lower.push_back(Lower(rule));
    }
    const qvdomain::PatternSet set(list, qvdomain::IgnoreCase);
    const qvdomain::PatternSet exact(list);
    const qvdomain::PatternSet lowered(lower);
    const std::vector<qvdomain::Pattern> loop = Patterns(list, qvdomain::IgnoreCase);
    for (int k = 0; k < 40; ++k) {
      const std::string name = MixCase(r, rules::Name(r, lower));
      ExpectLoop(set, loop, name);
      if (HasFailure()) return;  // one failing name says enough
      EXPECT_EQ(set.FirstMatch(name), lowered.FirstMatch(Lower(name))) << "name " << name;
      matched += set.Matches(name) ? 1 : 0;
      caseMatters += set.Matches(name) != exact.Matches(name) ? 1 : 0;
      ++names;
    }
  }
  EXPECT_GT(matched, names / 20);
  EXPECT_LT(matched, names - names / 20);
  // Mixed case changes the byte-exact answer often enough to test the folding
  // (about one name in a hundred: most that match do through a star).
  EXPECT_GT(caseMatters, names / 200);
}

// Generated lists: a few long ones and many short ones, each against names
// of every length class, many built from its own rules' labels.
TEST(PatternSet, GeneratedListsEqualTheLoop) {
  rules::Random r{42};
  std::size_t matched = 0, names = 0;
  for (int round = 0; round < 300; ++round) {
    // Lists past a thousand rules are stored and checked otherwise than small ones.
    const std::size_t n = round % 50 == 0 ? 1500 : round % 10 == 0 ? 400 : 1 + r.Below(30);
    const std::vector<std::string> list = rules::RuleList(r, n);
    const qvdomain::PatternSet set(list);
    const std::vector<qvdomain::Pattern> loop = Patterns(list);
    ASSERT_EQ(set.size(), list.size());
    for (int k = 0; k < 40; ++k) {
      const std::string name = rules::Name(r, list);
      ExpectLoop(set, loop, name);
      if (HasFailure()) return;  // one failing name says enough
      matched += set.Matches(name) ? 1 : 0;
      ++names;
    }
  }
  // The generator reaches both answers often enough to mean something.
  EXPECT_GT(matched, names / 20);
  EXPECT_LT(matched, names - names / 20);
}

// Lists of the shapes long names reach (negated lists and negations before
// labels cut at 32 characters, lists right after a star, lists and stars in
// front of long rules), a few other rules among them, against names of
// every length, many of 31 to 33 characters, first dots past 30 and empty
// labels past 32, with IgnoreCase too.
TEST(PatternSet, KeyShapeListsEqualTheLoop) {
  rules::Random r{31};
  std::size_t matched = 0, names = 0;
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = round % 50 == 0 ? 1500 : 1 + r.Below(60);
    std::vector<std::string> list;
    for (std::size_t i = 0; i < n; ++i)
      list.push_back(r.Below(6) == 0 ? rules::Rule(r) : rules::KeyShapeRule(r));
    const unsigned flags = round % 4 == 0 ? static_cast<unsigned>(qvdomain::IgnoreCase) : 0U;
    const qvdomain::PatternSet set(list, flags);
    const std::vector<qvdomain::Pattern> loop = Patterns(list, flags);
    for (int k = 0; k < 60; ++k) {
      const std::string name = rules::Name(r, list);
      ExpectLoop(set, loop, name);
      if (HasFailure()) return;  // one failing name says enough
      matched += set.Matches(name) ? 1 : 0;
      ++names;
    }
  }
  EXPECT_GT(matched, names / 20);
  EXPECT_LT(matched, names - names / 20);
}

// Names of many labels and dots, empty labels too, against rules of every
// key kind a short name is looked up by (the whole name, tails, heads, the
// part after the first label): each lookup hashes a key at every dot.
TEST(PatternSet, NamesOfManyDotsEqualTheLoop) {
  const std::vector<std::string> list = {
      "[static|staging|ab|cdn].9vzkdm0neym.net", "*.a", "!a.a.a", "a.a", "[a|b].a.[a|b]", "a.a.*", "*"};
  const qvdomain::PatternSet set(list);
  const std::vector<qvdomain::Pattern> loop = Patterns(list);
  for (std::size_t n = 1; n <= 40; ++n) {
    std::string labels, dots(n, '.');
    for (std::size_t i = 0; i < n; ++i) labels += i == 0 ? "a" : ".a";
    for (const std::string& name : {labels, dots, labels + ".", "." + labels, dots + "a"}) {
      ExpectLoop(set, loop, name);
      if (HasFailure()) return;
    }
  }
}

// Rule(i) is the Pattern of the rule as given, not of its repaired form.
TEST(PatternSet, RuleIsThePatternOfTheRule) {
  const std::vector<std::string> list = {"*.*.b", "a.b", "[a|b", "x"s + '\0' + "y", std::string(300, 'a')};
  const qvdomain::PatternSet set(list);
  ASSERT_EQ(set.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const qvdomain::Pattern expected{list[i]};
    EXPECT_EQ(set.Rule(i).Repaired(), expected.Repaired()) << i;
    EXPECT_EQ(set.Rule(i).Changed(), expected.Changed()) << i;
  }
  EXPECT_EQ(set.Rule(0).Repaired(), "*.b");
  EXPECT_TRUE(set.Rule(0).Changed());
  EXPECT_FALSE(set.Rule(1).Changed());
  EXPECT_THROW((void)set.Rule(list.size()), std::out_of_range);

  // With the flag, Rule(i) folds names as the set does.
  const qvdomain::PatternSet folding(list, qvdomain::IgnoreCase);
  const std::vector<std::string> mixed = {"*.*.B", "A.b", "[A|b", "X"s + '\0' + "y"};
  const qvdomain::PatternSet folded(mixed, qvdomain::IgnoreCase);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    const qvdomain::Pattern expected{mixed[i], qvdomain::IgnoreCase};
    EXPECT_EQ(folded.Rule(i).Repaired(), expected.Repaired()) << i;
    EXPECT_EQ(folded.Rule(i).Changed(), expected.Changed()) << i;
  }
  EXPECT_EQ(folded.Rule(0).Repaired(), "*.b");
  EXPECT_FALSE(folded.Rule(1).Changed());  // folding is not a repair
  // StatusOf(set, i), which the set answers from what its build kept, says
  // what StatusOf says of the rule's Pattern, with the flag and without.
  for (const auto* given : {&list, &mixed}) {
    for (const unsigned flags : {0U, static_cast<unsigned>(qvdomain::IgnoreCase)}) {
      const qvdomain::PatternSet s(*given, flags);
      for (std::size_t i = 0; i < given->size(); ++i) {
        const qvdomain::RuleStatus kept = qvdomain::StatusOf(s, i);
        const qvdomain::RuleStatus built = qvdomain::StatusOf(qvdomain::Pattern{(*given)[i], flags});
        EXPECT_EQ(kept.Repaired, built.Repaired) << i << " flags " << flags;
        EXPECT_EQ(kept.Cut, built.Cut) << i << " flags " << flags;
      }
    }
  }
  EXPECT_FALSE(qvdomain::StatusOf(folded, 1).Repaired);  // `A.b` folded, not repaired
  EXPECT_TRUE(qvdomain::StatusOf(folded, 2).Repaired);   // `[A|b` closed
  EXPECT_TRUE(folded.Rule(1).Matches("a.B"));
  EXPECT_TRUE(folding.Rule(1).Matches("A.B"));
}

TEST(PatternSet, EmptyAndMoved) {
  const qvdomain::PatternSet empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_FALSE(empty.Matches("a"));
  EXPECT_EQ(empty.FirstMatch("a"), NONE);
  EXPECT_FALSE(qvdomain::PatternSet(std::vector<std::string>{}).Matches("a"));
  qvdomain::PatternSet a(std::vector<std::string_view>{"*.b", "c"});
  qvdomain::PatternSet b(std::move(a));
  EXPECT_EQ(b.FirstMatch("c"), 1u);
  a = std::move(b);
  EXPECT_EQ(a.FirstMatch("x.b"), 0u);
  EXPECT_EQ(a.size(), 2u);
}

// FirstMatchOf: the first match, and the name's status as Pattern::Judge
// tells it, from a set of no rule, of one, of copies and of many, with
// IgnoreCase too.
TEST(PatternSet, FirstMatchOfTellsTheNamesStatus) {
  struct Name {
    std::string Text;
    bool Repaired, Cut;
  };
  const std::vector<Name> names = {
      {"www.example.com", false, false},
      {"WWW.Example.COM", false, false},
      {"www..example.com", true, false},                 // an empty label: cut there
      {"x.example.com|z.org", true, false},              // a pattern byte
      {"x.example.com"s + '\0' + "evil", false, false},  // a NUL ends the kept bytes
      {std::string(28, 'q') + ".example.com", false, true},
      {std::string(31, 'q') + ".", true, false},    // a final `.` within 32 characters
      {std::string(32, 'q') + "..x", false, true},  // past 32 characters an empty label stays
      {"", false, false},
  };
  const std::vector<std::vector<std::string>> lists = {
      {}, {"*.example.com"}, {"*.example.com", "*.example.com"}, {"a.b", "!api.example.com", "*.com", "*"}};
  for (const unsigned flags : {0U, static_cast<unsigned>(qvdomain::IgnoreCase)})
    for (const std::vector<std::string>& list : lists) {
      const qvdomain::PatternSet set(list, flags);
      const std::vector<qvdomain::Pattern> loop = Patterns(list, flags);
      for (const Name& n : names) {
        const qvdomain::NameMatch m = qvdomain::FirstMatchOf(set, n.Text);
        const std::vector<std::size_t> expected = Loop(loop, n.Text);
        EXPECT_EQ(m.Rule, expected.empty() ? NONE : expected.front()) << n.Text;
        EXPECT_EQ(m.Status.Repaired, n.Repaired) << n.Text;
        EXPECT_EQ(m.Status.Cut, n.Cut) << n.Text;
        const qvdomain::Pattern::NameVerdict v = qvdomain::Pattern("", flags).Judge(n.Text);
        EXPECT_EQ(m.Status.Repaired, v.Repaired) << n.Text;
        EXPECT_EQ(m.Status.Cut, v.OverLimit) << n.Text;
      }
    }
}

TEST(PatternSet, CCalls) {
  const qvdomain_string list[] = {{"*.example.com", 13}, {nullptr, 0}, {"www.bar.com", 11}, {"a\0b", 3}};
  qvdomain_set* set = qvdomain_set_new(list, 4);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(qvdomain_set_matches(set, "x.example.com", 13), 1);
  EXPECT_EQ(qvdomain_set_matches(set, "example.com", 11), 0);
  EXPECT_EQ(qvdomain_set_first_match(set, "www.bar.com", 11), 2);
  EXPECT_EQ(qvdomain_set_first_match(set, "a", 1), 3);  // the rule ends at its NUL
  EXPECT_EQ(qvdomain_set_first_match(set, "www.bar.org", 11), -1);
  EXPECT_EQ(qvdomain_set_first_match(set, nullptr, 0), -1);
  qvdomain_set_free(set);
  qvdomain_set_free(nullptr);
  EXPECT_EQ(qvdomain_set_new(nullptr, 2), nullptr);
  qvdomain_set* none = qvdomain_set_new(nullptr, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(qvdomain_set_first_match(none, "a", 1), -1);
  qvdomain_set_free(none);
  EXPECT_EQ(qvdomain_set_matches(nullptr, "a", 1), 0);
  EXPECT_EQ(qvdomain_set_first_match(nullptr, "a", 1), -1);

  qvdomain_pattern* p = qvdomain_pattern_new("*.*.b", 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(qvdomain_pattern_matches(p, "x.b", 3), 1);  // matched as *.b
  EXPECT_EQ(qvdomain_pattern_matches(p, "b", 1), 0);
  EXPECT_EQ(qvdomain_pattern_matches(p, nullptr, 0), 0);
  qvdomain_pattern_free(p);
  qvdomain_pattern_free(nullptr);
  EXPECT_EQ(qvdomain_pattern_matches(nullptr, "x.b", 3), 0);
  qvdomain_pattern* empty = qvdomain_pattern_new(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(qvdomain_pattern_matches(empty, "a", 1), 0);
  qvdomain_pattern_free(empty);
}

TEST(PatternSet, CCallsWithFlags) {
  const qvdomain_string list[] = {{"*.Example.com", 13}, {"WWW.bar.com", 11}};
  qvdomain_set* folding = qvdomain_set_new_flags(list, 2, QVDOMAIN_IGNORE_CASE);
  qvdomain_set* exact = qvdomain_set_new_flags(list, 2, 0);
  ASSERT_NE(folding, nullptr);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(qvdomain_set_first_match(folding, "x.EXAMPLE.com", 13), 0);
  EXPECT_EQ(qvdomain_set_first_match(folding, "www.BAR.com", 11), 1);
  EXPECT_EQ(qvdomain_set_matches(folding, "www.bar.org", 11), 0);
  EXPECT_EQ(qvdomain_set_first_match(exact, "x.EXAMPLE.com", 13), -1);
  EXPECT_EQ(qvdomain_set_first_match(exact, "x.Example.com", 13), 0);
  EXPECT_EQ(qvdomain_set_new_flags(nullptr, 1, QVDOMAIN_IGNORE_CASE), nullptr);
  qvdomain_set_free(folding);
  qvdomain_set_free(exact);

  qvdomain_pattern* p = qvdomain_pattern_new_flags("*.*.B", 5, QVDOMAIN_IGNORE_CASE);
  qvdomain_pattern* q = qvdomain_pattern_new_flags("*.*.B", 5, 0);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(qvdomain_pattern_matches(p, "X.b", 3), 1);
  EXPECT_EQ(qvdomain_pattern_matches(q, "X.b", 3), 0);
  EXPECT_EQ(qvdomain_pattern_matches(q, "X.B", 3), 1);
  qvdomain_pattern_free(p);
  qvdomain_pattern_free(q);
}

}  // namespace
