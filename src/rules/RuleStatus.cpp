// A rule's status: what the repair and the length limit do to it, told from
// its Pattern alone.
#include <qvdomain/QVDomainRules.h>
#include "set/Index.h"

namespace qvdomain {

RuleStatus StatusOf(const Pattern& rule) noexcept {
  // The matcher parses at most CHECKED_LEN characters of the repaired pattern.
  return {rule.Changed(), rule.Repaired().size() > CHECKED_LEN};
}

// The set kept each rule's status when it built the rule's Pattern: the
// same answer without building it again.
RuleStatus StatusOf(const PatternSet& set, std::size_t i) { return detail::SetInternals::StatusOf(set, i); }

}  // namespace qvdomain
