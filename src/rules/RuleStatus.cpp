// A rule's status: what the repair and the length limit do to it, told from
// its Pattern alone.
#include <qvdomain/QVDomainRules.h>

namespace qvdomain {

RuleStatus StatusOf(const Pattern& rule) noexcept {
  // The matcher parses at most CHECKED_LEN characters of the repaired pattern.
  return {rule.Changed(), rule.Repaired().size() > CHECKED_LEN};
}

RuleStatus StatusOf(const PatternSet& set, std::size_t i) { return StatusOf(set.Rule(i)); }

}  // namespace qvdomain
