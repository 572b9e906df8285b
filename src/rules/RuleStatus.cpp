// A rule's status: what the repair and the length limit do to it, told from
// its Pattern alone.
#include <qvdomain/QVDomainRules.h>

namespace qvdomain {

RuleStatus StatusOf(const Pattern& rule) noexcept {
  // The matcher parses at most CHECKED_LEN characters of the repaired pattern.
  return {rule.Changed(), rule.Repaired().size() > CHECKED_LEN};
}

// StatusOf(set, i) is the set's own (src/set/PatternSet.cpp): it answers from
// what the set's build kept of each rule's Pattern.

}  // namespace qvdomain
