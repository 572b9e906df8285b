// A rule set against the plain loop, made cheap so that it runs thousands of
// inputs a second: few rules an input, many names. The input's first byte
// says, in its top bit, whether the set and the loop's Patterns are built
// with IgnoreCase; in its next bit, whether the rules are the fuzzer's or
// generated; in the rest, how many rules (1 to 12). The fuzzer's rules are
// the first strings of the input, separated by NUL bytes, and the rest are
// names. Generated lists (testing/rule_lists.h: every shape of rule, long
// ones, list-led and negation-led ones, negated lists before labels cut at
// 32 characters, lists after a star, duplicates) take their seed from the
// next eight bytes, and names both from the rest of the input and from the
// generator (31 to 33 characters, first dots past 30, empty labels past 32).
// Every answer of the set must be what a loop of Pattern::Matches over the
// rules gives, for each name, for the name with a NUL and more bytes behind
// it, and for each name asked again (the verdict cache answers then); so must
// those of a set of the same rules stored as large lists are, followed by
// empty ones.
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainRules.h>
#include "fuzz_common.h"
#include "rule_lists.h"
#include "set/Index.h"

namespace {

// Empty rules added behind the fuzzer's in the second set: the loop checks
// them through one Pattern, since they are all alike.
constexpr std::size_t FILLER = 40;

// Names the generator adds to a generated list.
constexpr int GENERATED_NAMES = 32;

// Every answer of the set on the name against the loop's matches.
// empty: a Pattern with the set's flags, whose Judge tells the name's status.
// Returns the first match, for the name asked again.
std::size_t Compare(const qvdomain::PatternSet& set, const std::vector<std::size_t>& loopMatches,
                    const qvdomain::Pattern& empty, std::size_t rules, const std::string& name,
                    std::size_t filler) {
  const qvdomain::Pattern::NameVerdict v = empty.Judge(name);
  std::vector<std::size_t> expected = loopMatches;
  if (filler != 0 && v.Matched)
    for (std::size_t i = 0; i < filler; ++i) expected.push_back(rules + i);
  std::vector<std::size_t> all;
  set.AllMatches(name, all);
  if (all != expected) fuzz::Fail("AllMatches differs from the loop");
  if (set.Matches(name) != !expected.empty()) fuzz::Fail("Matches differs from the loop");
  const std::size_t first = expected.empty() ? qvdomain::PatternSet::npos : expected.front();
  if (set.FirstMatch(name) != first) fuzz::Fail("FirstMatch differs from the loop");
  const qvdomain::NameMatch m = qvdomain::FirstMatchOf(set, name);
  if (m.Rule != first) fuzz::Fail("FirstMatchOf differs from the loop");
  if (m.Status.Repaired != v.Repaired || m.Status.Cut != v.OverLimit)
    fuzz::Fail("FirstMatchOf's status differs from Judge's");
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One hash key for every set: an input then runs the same way each time it
  // is replayed, and no set opens the entropy source (a twentieth of an
  // input's time). A key only chooses which rules are checked, never a verdict.
  static const bool fixedKey = [] {
    qvdomain::detail::FixHashKeyForTesting(true, {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL});
    return true;
  }();
  (void)fixedKey;
  if (size == 0) return 0;
  const std::size_t count = 1 + (data[0] & 0x3FU) % 12;
  const unsigned flags = (data[0] & 0x80U) != 0 ? qvdomain::IgnoreCase : 0;
  const bool generated = (data[0] & 0x40U) != 0;
  ++data;
  --size;
  std::vector<std::string> rules;
  rules::Random random{0};
  if (generated) {
    for (int i = 0; i < 8 && size > 0; ++i, ++data, --size) random.State = random.State << 8 | *data;
    rules = rules::RuleList(random, count);
  }
  while (!generated && rules.size() < count && size > 0) {
    fuzz::Piece p = fuzz::TakeString(data, size);
    rules.emplace_back(p.str.get(), p.len);
  }
  const qvdomain::PatternSet set(rules, flags);
  if (set.size() != rules.size()) fuzz::Fail("size differs from the rules given");
  std::vector<std::string> filled = rules;
  filled.resize(rules.size() + FILLER);
  // The second set reads its rules from its text, as sets of more than a
  // thousand distinct rules do.
  qvdomain::detail::LimitPaddedRulesForTesting(true, 0);
  const qvdomain::PatternSet large(filled, flags);
  qvdomain::detail::LimitPaddedRulesForTesting(false, 0);
  std::vector<qvdomain::Pattern> loop;
  loop.reserve(rules.size());
  for (const std::string& r : rules) loop.emplace_back(r, flags);
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (set.Rule(i).Repaired() != loop[i].Repaired() || set.Rule(i).Changed() != loop[i].Changed())
      fuzz::Fail("Rule differs from the rule's Pattern");
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // What StatusOf(set, i) returns, against what the rule's Pattern says of itself.
    const qvdomain::RuleStatus kept = qvdomain::detail::SetInternals::StatusOf(set, i);
    if (kept.Repaired != loop[i].Changed() || kept.Cut != (loop[i].Repaired().size() > qvdomain::CHECKED_LEN))
      fuzz::Fail("StatusOf the set's rule differs from its Pattern's");
  }
  // Every rule's own text is a name too: it holds the keys the rules carry.
  std::vector<std::string> names = rules;
  if (generated)
    for (int i = 0; i < GENERATED_NAMES; ++i) names.push_back(rules::Name(random, rules));
  while (size > 0) {
    fuzz::Piece p = fuzz::TakeString(data, size);
    names.emplace_back(p.str.get(), p.len);
    names.push_back(names.back() + std::string(1, '\0') + "x.com");
  }
  const qvdomain::Pattern empty("", flags);
  std::vector<std::size_t> matches, firsts;
  for (const std::string& name : names) {
    matches.clear();
    for (std::size_t i = 0; i < loop.size(); ++i)
      if (loop[i].Matches(name)) matches.push_back(i);
    firsts.push_back(Compare(set, matches, empty, rules.size(), name, 0));
    firsts.push_back(Compare(large, matches, empty, rules.size(), name, FILLER));
  }
  // Each name again, in the same order: where the verdict cache holds it, it answers.
  for (std::size_t k = 0; k < names.size(); ++k)
    if (set.FirstMatch(names[k]) != firsts[2 * k] || large.FirstMatch(names[k]) != firsts[2 * k + 1])
      fuzz::Fail("FirstMatch asked again differs");
  return 0;
}
