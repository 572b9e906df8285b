// A rule set against the plain loop: the input's first byte says how many
// strings are rules (the rest are names) and, in its top bit, whether the set
// and the loop's Patterns are built with IgnoreCase; strings are separated by
// NUL bytes. Every answer of the set must be what a loop of Pattern::Matches
// over the rules gives, for each name and for the name with a NUL and more bytes
// behind it; so must those of a set of the same rules followed by many
// empty ones.
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "fuzz_common.h"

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
  const std::size_t count = 1 + (data[0] & 0x7FU) % 24;
  const unsigned flags = (data[0] & 0x80U) != 0 ? qvdomain::IgnoreCase : 0;
  ++data;
  --size;
  std::vector<std::string> rules;
  while (rules.size() < count && size > 0) {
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
