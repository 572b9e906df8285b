// A rule set against the plain loop. The input's first byte says, in its
// top bit, whether the set and the loop's Patterns are built with
// IgnoreCase; in its next bit, whether the rules are the fuzzer's or
// generated; in the rest, how many rules. The fuzzer's rules are the first
// strings of the input, separated by NUL bytes, and the rest are names.
// Generated lists (testing/rule_lists.h: every shape of rule, long ones,
// list-led and negation-led ones, duplicates) take their seed from the next
// eight bytes, and names both from the rest of the input and from the
// generator. Every answer of the set must be what a loop of Pattern::Matches
// over the rules gives, for each name and for the name with a NUL and more
// bytes behind it; so must those of a set of the same rules followed by many
// empty ones.
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "fuzz_common.h"
#include "rule_lists.h"

namespace {

// Rules added behind the fuzzer's, so that a second set is as large as real
// lists and takes the paths of those: empty rules, each checked by the loop
// through one Pattern, since they are all alike.
constexpr std::size_t FILLER = 1100;

void Compare(const qvdomain::PatternSet& set, const std::vector<qvdomain::Pattern>& loop,
             const std::string& name, std::size_t filler) {
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < loop.size(); ++i)
    if (loop[i].Matches(name)) expected.push_back(i);
  if (filler != 0 && qvdomain::Pattern("").Matches(name))
    for (std::size_t i = 0; i < filler; ++i) expected.push_back(loop.size() + i);
  std::vector<std::size_t> all;
  set.AllMatches(name, all);
  if (all != expected) fuzz::Fail("AllMatches differs from the loop");
  if (set.Matches(name) != !expected.empty()) fuzz::Fail("Matches differs from the loop");
  const std::size_t first = expected.empty() ? qvdomain::PatternSet::npos : expected.front();
  if (set.FirstMatch(name) != first) fuzz::Fail("FirstMatch differs from the loop");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = 1 + (data[0] & 0x3FU) % 24;
  const unsigned flags = (data[0] & 0x80U) != 0 ? qvdomain::IgnoreCase : 0;
  const bool generated = (data[0] & 0x40U) != 0;
  ++data;
  --size;
  std::vector<std::string> rules;
  rules::Random random{0};
  if (generated) {
    for (int i = 0; i < 8 && size > 0; ++i, ++data, --size) random.State = random.State << 8 | *data;
    // Now and then a list long enough for the large set's paths.
    rules = rules::RuleList(random, count % 8 == 0 ? 60 * count : count);
  }
  while (!generated && rules.size() < count && size > 0) {
    fuzz::Piece p = fuzz::TakeString(data, size);
    rules.emplace_back(p.str.get(), p.len);
  }
  const qvdomain::PatternSet set(rules, flags);
  if (set.size() != rules.size()) fuzz::Fail("size differs from the rules given");
  std::vector<std::string> filled = rules;
  filled.resize(rules.size() + FILLER);
  const qvdomain::PatternSet large(filled, flags);
  std::vector<qvdomain::Pattern> loop;
  loop.reserve(rules.size());
  for (const std::string& r : rules) loop.emplace_back(r, flags);
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (set.Rule(i).Repaired() != loop[i].Repaired() || set.Rule(i).Changed() != loop[i].Changed())
      fuzz::Fail("Rule differs from the rule's Pattern");
  // Every rule's own text is a name too: it holds the keys the rules carry.
  std::vector<std::string> names = rules;
  if (generated)
    for (int i = 0; i < 32; ++i) names.push_back(rules::Name(random, rules));
  while (size > 0) {
    fuzz::Piece p = fuzz::TakeString(data, size);
    names.emplace_back(p.str.get(), p.len);
    names.push_back(names.back() + std::string(1, '\0') + "x.com");
  }
  for (const std::string& name : names) {
    Compare(set, loop, name, 0);
    Compare(large, loop, name, FILLER);
  }
  return 0;
}
