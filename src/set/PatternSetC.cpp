// The C interface of the rule set: thin wrappers over qvdomain::PatternSet.
#include <string_view>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>
#include "set/SetHandle.h"

using qvdomain::detail::View;

extern "C" struct qvdomain_set* qvdomain_set_new(const struct qvdomain_string* rules, size_t count) {
  return qvdomain_set_new_flags(rules, count, 0);
}

extern "C" struct qvdomain_set* qvdomain_set_new_flags(const struct qvdomain_string* rules, size_t count,
                                                       unsigned flags) {
  if (rules == nullptr && count != 0) return nullptr;
  // A bit the set does not know would be ignored; a caller who set it meant something.
  if ((flags & ~qvdomain::detail::KNOWN_FLAGS) != 0) return nullptr;
  try {
    std::vector<std::string_view> views;
    views.reserve(count);
    for (size_t i = 0; i < count; ++i) views.push_back(View(rules[i].data, rules[i].len));
    return new qvdomain_set{qvdomain::PatternSet(views, flags)};
  } catch (...) {  // no exception crosses into C: only an allocation can fail
    return nullptr;
  }
}

extern "C" int qvdomain_set_matches(const struct qvdomain_set* set, const char* name, size_t name_len) {
  return set != nullptr && set->Set.Matches(View(name, name_len)) ? 1 : 0;
}

extern "C" ptrdiff_t qvdomain_set_first_match(const struct qvdomain_set* set, const char* name,
                                              size_t name_len) {
  if (set == nullptr) return -1;
  const std::size_t i = set->Set.FirstMatch(View(name, name_len));
  return i == qvdomain::PatternSet::npos ? -1 : static_cast<ptrdiff_t>(i);
}

extern "C" void qvdomain_set_free(struct qvdomain_set* set) { delete set; }
