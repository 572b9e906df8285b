// The set's key table under rules chosen to collide: a list planted so that
// every key falls in one slot of the table under a known hash key costs, in
// slots probed (counted, not timed), at most three times what random rules of
// the same shape cost, since each set draws its own hash key.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainRules.h>
#include "set/Index.h"

namespace {

using qvdomain::detail::SetInternals;

struct Random {
  std::uint64_t State;  // the generator's state
  std::uint32_t Next() {
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(State >> 33);
  }
};

// A literal rule of 16 bytes: twelve random letters and ".com".
std::string RandomRule(Random& r) {
  std::string s(12, 'a');
  for (char& c : s) c = static_cast<char>('a' + r.Next() % 26);
  return s + ".com";
}

// The hash such a rule's one key (the whole name, looked up as it is) gets
// in a set built with hash key k.
std::uint64_t KeyHash(const qvdomain::detail::HashKey& k, const std::string& rule) {
  return qvdomain::detail::KindHash(qvdomain::detail::SipHash13(k, rule.data(), rule.size(), false),
                                    qvdomain::detail::KeyKind::Exact);
}

constexpr std::size_t RULES = 2000;
// The table of 2,000 keys has 4,096 slots: 12 bits of the hash choose one.
constexpr std::uint64_t SLOT_BITS = (1U << 12) - 1;
constexpr qvdomain::detail::HashKey KNOWN{0x0123456789abcdefULL, 0xfedcba9876543210ULL};

// Rules whose keys all fall in slot 0 of the table under KNOWN.
std::vector<std::string> Planted() {
  Random r{99};
  std::vector<std::string> out;
  while (out.size() < RULES) {
    std::string rule = RandomRule(r);
    if ((KeyHash(KNOWN, rule) & SLOT_BITS) == 0) out.push_back(std::move(rule));
  }
  return out;
}

std::vector<std::string> Ordinary() {
  Random r{7};
  std::vector<std::string> out;
  while (out.size() < RULES) out.push_back(RandomRule(r));
  return out;
}

struct Cost {
  std::size_t Build;   // slots probed by the build
  std::size_t Lookup;  // slots probed looking up every rule's own name
};

Cost CostOf(const std::vector<std::string>& rules) {
  const qvdomain::PatternSet set(rules);
  Cost c{SetInternals::BuildProbes(set), 0};
  for (const std::string& name : rules) {
    EXPECT_NE(set.FirstMatch(name), qvdomain::PatternSet::npos) << name;
    c.Lookup += SetInternals::LookupProbes(set, name);
  }
  return c;
}

TEST(PatternSetIndex, RulesPlantedToCollideCostAtMostThreeTimesRandomOnes) {
  const std::vector<std::string> planted = Planted();
  const Cost ordinary = CostOf(Ordinary());
  ASSERT_GE(ordinary.Build, RULES);
  ASSERT_GE(ordinary.Lookup, RULES);

  // Under the hash key they were planted for they do collide: each build
  // and each lookup walks the run of occupied slots.
  qvdomain::detail::FixHashKeyForTesting(true, KNOWN);
  const Cost known = CostOf(planted);
  qvdomain::detail::FixHashKeyForTesting(false, KNOWN);
  EXPECT_GT(known.Build, 100 * ordinary.Build);
  EXPECT_GT(known.Lookup, 100 * ordinary.Lookup);

  // A set draws a key of its own: the planted rules cost what any others do.
  const Cost drawn = CostOf(planted);
  EXPECT_LE(drawn.Build, 3 * ordinary.Build);
  EXPECT_LE(drawn.Lookup, 3 * ordinary.Lookup);
}

// The build's sort by buckets gives the order of the full sort, on records
// as the build makes them (rules ascending, a few keys each, keys shared by
// many rules, the same record twice) and on records in no order at all.
TEST(PatternSetIndex, BucketSortGivesTheFullSortsOrder) {
  Random r{5};
  for (const std::size_t n : {0u, 1u, 7u, 40u, 1000u, 100000u}) {
    for (const bool ordered : {true, false}) {
      std::vector<qvdomain::detail::KeyRecord> records;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t rule = ordered ? static_cast<std::uint32_t>(i / 3) : r.Next() % 50;
        std::uint64_t hash = (std::uint64_t{r.Next()} << 32) | r.Next();
        if (r.Next() % 4 == 0) hash = 0x8000000000000000ULL + r.Next() % 3;  // shared by many rules
        records.push_back({hash, rule});
        if (r.Next() % 10 == 0) records.push_back(records.back());
      }
      std::vector<qvdomain::detail::KeyRecord> expected = records;
      std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return a.Hash != b.Hash ? a.Hash < b.Hash : a.Rule < b.Rule;
      });
      qvdomain::detail::SortRecords(records);
      ASSERT_EQ(records.size(), expected.size());
      for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].Hash, expected[i].Hash) << n << " records, at " << i;
        ASSERT_EQ(records[i].Rule, expected[i].Rule) << n << " records, at " << i;
      }
    }
  }
}

// Two sets of the same rules draw different keys.
TEST(PatternSetIndex, EachSetDrawsItsOwnHashKey) {
  const qvdomain::detail::HashKey a = qvdomain::detail::NewHashKey();
  const qvdomain::detail::HashKey b = qvdomain::detail::NewHashKey();
  EXPECT_FALSE(a.K0 == b.K0 && a.K1 == b.K1);
}

// Rules ending in a list, of every length (the repair closes a list that
// reaches the 32nd character): no long name is handed to the matcher for
// them, and their answers on long names are the loop's.
TEST(PatternSetIndex, RulesEndingInAListAreNotCheckedOnLongNames) {
  const std::vector<std::string> rules = {"[mail|portal]", "www.[a|bc]", "[a|b].example.[com|net|org]",
                                          "[xaoe2z|portal|g5jxeknp65|mail].luwl6.org",
                                          "[mail|p357vado2|staging|khqme78kgh].z7x6n0u.io"};
  const qvdomain::PatternSet set(rules);
  EXPECT_EQ(SetInternals::LongAlways(set), 0u);
  const std::vector<std::string> names = {
      "portal" + std::string(30, 'x'), "mail." + std::string(30, 'x'), std::string(28, 'w') + ".www.bc",
      "a.example." + std::string(30, 'c'), "khqme78kgh.z7x6n0u.io." + std::string(20, 'k')};
  for (const std::string& name : names) {
    EXPECT_EQ(SetInternals::LookupChecks(set, name), 0u) << name;
    for (const std::string& rule : rules)
      EXPECT_FALSE(qvdomain::Pattern(rule).Matches(name)) << rule << " " << name;
  }
  EXPECT_EQ(set.FirstMatch("www.bc"), 1u);  // short names still reach them
  EXPECT_EQ(set.FirstMatch("mail"), 0u);
}

// Rules led by `!word` that share the rest of the name: only names whose
// part after the first label is that rest reach them, so a name with more
// labels before it reaches none, however many rules share the rest.
TEST(PatternSetIndex, NegationLedRulesAreKeyedByTheNameAfterItsFirstLabel) {
  std::vector<std::string> rules(500);
  for (std::size_t i = 0; i < rules.size(); ++i) rules[i] = "!w" + std::to_string(i) + ".example.com";
  const qvdomain::PatternSet set(rules);
  EXPECT_EQ(SetInternals::LookupChecks(set, "a.b.example.com"), 0u);
  EXPECT_EQ(set.FirstMatch("a.b.example.com"), qvdomain::PatternSet::npos);
  EXPECT_EQ(SetInternals::LookupChecks(set, "www.example.com"), 1u);
  EXPECT_EQ(set.FirstMatch("www.example.com"), 0u);
  EXPECT_EQ(set.FirstMatch("w0.example.com"), 1u);
}

// Rules led by a negated list or a negation whose literal labels the
// 32-character read cuts: a long name reaches only those whose bytes after
// the first label are the name's after its first `.` (up to 12 of them),
// and a long name whose first `.` lies past 30 those that carry the empty
// key, which is every one of them.
TEST(PatternSetIndex, NegationLedRulesAreKeyedOnLongNames) {
  std::vector<std::string> rules;
  for (std::size_t i = 0; i < 300; ++i) {
    const std::string word = "w" + std::to_string(1000 + i) + "abcdefghijklmnop";
    rules.push_back(i % 2 == 0 ? "![www|mail|api]." + word + ".example.co.uk"
                               : "!api." + word + ".example.com");
  }
  const qvdomain::PatternSet set(rules);
  EXPECT_EQ(SetInternals::LongAlways(set), 0u);
  struct Probe {
    std::string Name;
    std::size_t MaxChecks;
  };
  const std::vector<Probe> probes = {
      {"static123456789.w1010abcdefghijklmnop.example.co.uk", 1},  // rule 10 only
      {"cdn.w1010abcdefghijklmnop.example.co.uk", 1},              // rule 10, which rejects it: a `.` at 25
      {"static1.w1011abcdefghijklmnop.example.com", 1},
      {"static123456789.w1010abcdefghijklmnop.example.co.uz", 1},  // past index 31 not compared
      {"static123456789.w2010abcdefghijklmnop.example.co.uk", 0},
      {std::string(30, 'q') + ".w", 300},      // the first `.` at 30: every key of one byte
      {std::string(31, 'q') + ".w1010", 300},  // past 30: the empty key
      {std::string(40, 'q'), 300},
  };
  const std::vector<qvdomain::Pattern> loop(rules.begin(), rules.end());
  for (const Probe& p : probes) {
    EXPECT_LE(SetInternals::LookupChecks(set, p.Name), p.MaxChecks) << p.Name;
    std::size_t expected = qvdomain::PatternSet::npos;
    for (std::size_t i = 0; i < loop.size() && expected == qvdomain::PatternSet::npos; ++i)
      if (loop[i].Matches(p.Name)) expected = i;
    EXPECT_EQ(set.FirstMatch(p.Name), expected) << p.Name;
  }
  EXPECT_EQ(set.FirstMatch("static123456789.w1010abcdefghijklmnop.example.co.uk"), 10u);
  EXPECT_EQ(set.FirstMatch("static123456789.w1010abcdefghijklmnop.example.co.uz"), 10u);
  EXPECT_EQ(set.FirstMatch("cdn.w1010abcdefghijklmnop.example.co.uk"), qvdomain::PatternSet::npos);
  EXPECT_EQ(set.FirstMatch("static1.w1011abcdefghijklmnop.example.com"), 11u);
}

// Rules of a list right after a star under one shared domain: a name reaches
// only the rules whose list holds its label before the domain (or, for the
// last word, a prefix of it), not every rule under the domain.
TEST(PatternSetIndex, ListsAfterAStarAreKeyedByTheirWords) {
  std::vector<std::string> rules;
  for (std::size_t i = 0; i < 200; ++i)
    rules.push_back("*.[a" + std::to_string(i) + "x|b" + std::to_string(i) + "x].dom.tld");
  const qvdomain::PatternSet set(rules);
  EXPECT_EQ(SetInternals::ShortAlways(set), 0u);
  EXPECT_EQ(SetInternals::LongAlways(set), 0u);
  struct Probe {
    std::string Name;
    std::size_t Rule;       // the first match
    std::size_t MaxChecks;  // rules handed to the matcher
  };
  const std::string q30(30, 'q');
  const std::vector<Probe> probes = {
      {"x.a7x.dom.tld", 7, 1},
      {"x.y.b7x.dom.tld", 7, 1},
      {"x.b7.dom.tld", 7, 11},  // a prefix of the last word: b7x and b70x to b79x
      {"x.c7x.dom.tld", qvdomain::PatternSet::npos, 0},
      {q30 + ".a7x.dom.tld", 7, 1},
      {q30 + ".a7x.dom.tl", 7, 1},    // a long name is compared up to index 31
      {q30 + "qq..dom.tld", 0, 200},  // past 32 an empty label passes the last word
  };
  const std::vector<qvdomain::Pattern> loop(rules.begin(), rules.end());
  for (const Probe& p : probes) {
    EXPECT_LE(SetInternals::LookupChecks(set, p.Name), p.MaxChecks) << p.Name;
    std::size_t expected = qvdomain::PatternSet::npos;
    for (std::size_t i = 0; i < loop.size() && expected == qvdomain::PatternSet::npos; ++i)
      if (loop[i].Matches(p.Name)) expected = i;
    EXPECT_EQ(expected, p.Rule) << p.Name;
    EXPECT_EQ(set.FirstMatch(p.Name), expected) << p.Name;
  }
}

// Runs f on a thread of its own, whose verdict cache starts empty and on.
template <typename F>
void OnFreshThread(F f) {
  std::thread t(f);
  t.join();
}

std::size_t LoopFirst(const std::vector<std::string>& rules, const std::string& name) {
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (qvdomain::Pattern(rules[i]).Matches(name)) return i;
  return qvdomain::PatternSet::npos;
}

const std::vector<std::string>& CacheNames() {
  static const std::vector<std::string> names = {"www.example.com",
                                                 "x.y.example.com",
                                                 "mail.example.org",
                                                 "WWW.Example.COM",
                                                 "www..example.com",
                                                 std::string(31, 'q') + ".example.com",
                                                 std::string(49, 'a') + ".c",
                                                 std::string(60, 'a') + ".c",
                                                 "a.b",
                                                 "",
                                                 "x.example.com" + std::string(1, '\0') + "evil"};
  return names;
}

// A name asked again is answered from the cache, with the lookup's answer.
TEST(PatternSetCache, AHitIsTheLookupsAnswer) {
  OnFreshThread([] {
    const std::vector<std::string> rules = {"www.example.com", "*.example.com", "[mail|www].example.org",
                                            "*.c", "a.*"};
    const qvdomain::PatternSet set(rules);
    for (const std::string& name : CacheNames()) {
      const std::size_t expected = LoopFirst(rules, name);
      EXPECT_EQ(set.FirstMatch(name), expected) << name;
      const std::uint64_t before = SetInternals::CacheHits();
      EXPECT_EQ(set.FirstMatch(name), expected) << name;
      const qvdomain::NameMatch m = qvdomain::FirstMatchOf(set, name);
      EXPECT_EQ(m.Rule, expected) << name;
      const qvdomain::Pattern::NameVerdict v = qvdomain::Pattern("").Judge(name);
      EXPECT_EQ(m.Status.Repaired, v.Repaired) << name;
      EXPECT_EQ(m.Status.Cut, v.OverLimit) << name;
      // Names of at most 50 bytes are cached.
      EXPECT_EQ(SetInternals::CacheHits() - before, name.size() <= 50 ? 2u : 0u) << name;
    }
  });
}

// Two sets on one thread, asked the same names in turn: each answers its own.
TEST(PatternSetCache, TwoSetsOnOneThread) {
  OnFreshThread([] {
    const std::vector<std::string> a = {"*.example.com", "a.b"}, b = {"a.b", "www.example.com", "*"};
    const qvdomain::PatternSet setA(a), setB(b, qvdomain::IgnoreCase);
    for (int round = 0; round < 3; ++round)
      for (const std::string& name : CacheNames()) {
        EXPECT_EQ(setA.FirstMatch(name), LoopFirst(a, name)) << name;
        std::size_t expectedB = qvdomain::PatternSet::npos;
        for (std::size_t i = 0; i < b.size() && expectedB == qvdomain::PatternSet::npos; ++i)
          if (qvdomain::Pattern(b[i], qvdomain::IgnoreCase).Matches(name)) expectedB = i;
        EXPECT_EQ(setB.FirstMatch(name), expectedB) << name;
      }
    EXPECT_GT(SetInternals::CacheHits(), 0u);
  });
}

// A set freed and another made in its place (the same object, most often
// the same memory for its parts): the names cached for the first are the
// second's to answer.
TEST(PatternSetCache, ASetMadeWhereAFreedOneWas) {
  OnFreshThread([] {
    const std::vector<std::vector<std::string>> lists = {
        {"*.example.com", "a.b"}, {"a.b", "*.example.com"}, {"x.y.example.com", "*"}, {"*.org", "*.c"}};
    std::optional<qvdomain::PatternSet> set;
    for (int round = 0; round < 2; ++round)
      for (const std::vector<std::string>& rules : lists) {
        set.reset();
        set.emplace(rules);
        for (const std::string& name : CacheNames()) {
          EXPECT_EQ(set->FirstMatch(name), LoopFirst(rules, name)) << name;
          EXPECT_EQ(set->FirstMatch(name), LoopFirst(rules, name)) << name;
        }
      }
  });
}

// A stream of names never repeated switches the cache off; it comes on
// again later, and the answers are the lookup's throughout.
TEST(PatternSetCache, SwitchedOffWhenItRarelyHits) {
  OnFreshThread([] {
    const std::vector<std::string> rules = {"*.example.com", "w1.example.org"};
    const qvdomain::PatternSet set(rules);
    bool wentOff = false;
    for (int i = 0; i < 10000; ++i) {
      const std::string name = "w" + std::to_string(i) + ".example." + (i % 2 == 0 ? "com" : "org");
      ASSERT_EQ(set.FirstMatch(name), i % 2 == 0 ? 0u : i == 1 ? 1u : qvdomain::PatternSet::npos) << name;
      wentOff = wentOff || !SetInternals::CacheOn();
    }
    EXPECT_TRUE(wentOff);
    bool cameOn = false;
    for (int i = 0; i < 200000 && !cameOn; ++i) {
      ASSERT_EQ(set.FirstMatch("w1.example.org"), 1u);
      cameOn = SetInternals::CacheOn();
    }
    EXPECT_TRUE(cameOn);
    const std::uint64_t before = SetInternals::CacheHits();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(set.FirstMatch("w1.example.org"), 1u);
    EXPECT_GE(SetInternals::CacheHits() - before, 99u);
  });
}

// Identical rules, in the same bytes or in bytes that repair alike, are one
// distinct rule: checked once a name, answering for every index.
TEST(PatternSetIndex, IdenticalRulesAreCheckedOnce) {
  std::vector<std::string> rules(10000, "*.example.com");
  rules[5000] = "*.*.example.com";  // repaired as *.example.com
  rules.emplace_back("www.example.org");
  const qvdomain::PatternSet set(rules);
  EXPECT_EQ(SetInternals::Distinct(set), 2u);
  EXPECT_EQ(SetInternals::LookupChecks(set, "x.example.com"), 1u);
  EXPECT_EQ(set.FirstMatch("x.example.com"), 0u);
  std::vector<std::size_t> all;
  set.AllMatches("x.example.com", all);
  ASSERT_EQ(all.size(), 10000u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i);
  EXPECT_EQ(set.FirstMatch("www.example.org"), 10000u);
}

}  // namespace
