// A rule set against the plain loop: the input's first byte says how many
// strings are rules (the rest are names), strings are separated by NUL bytes.
// Every answer of the set must be what a loop of Pattern::Matches over the
// rules gives, for each name and for the name with a NUL and more bytes
// behind it.
#include <string>
#include <vector>

#include "QVDomain.h"
#include "fuzz_common.h"

namespace {

void Compare(const qvdomain::PatternSet& set, const std::vector<qvdomain::Pattern>& loop,
             const std::string& name) {
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < loop.size(); ++i)
    if (loop[i].Matches(name)) expected.push_back(i);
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
  const std::size_t count = 1 + data[0] % 24;
  ++data;
  --size;
  std::vector<std::string> rules;
  while (rules.size() < count && size > 0) {
    fuzz::Piece p = fuzz::TakeString(data, size);
    rules.emplace_back(p.str.get(), p.len);
  }
  const qvdomain::PatternSet set(rules);
  if (set.size() != rules.size()) fuzz::Fail("size differs from the rules given");
  std::vector<qvdomain::Pattern> loop;
  loop.reserve(rules.size());
  for (const std::string& r : rules) loop.emplace_back(r);
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (set.Rule(i).Repaired() != loop[i].Repaired()) fuzz::Fail("Rule differs from the rule's Pattern");
  // Every rule's own text is a name too: it holds the keys the rules carry.
  for (const std::string& r : rules) Compare(set, loop, r);
  while (size > 0) {
    fuzz::Piece p = fuzz::TakeString(data, size);
    const std::string name(p.str.get(), p.len);
    Compare(set, loop, name);
    Compare(set, loop, name + std::string(1, '\0') + "x.com");
  }
  return 0;
}
