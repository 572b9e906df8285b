// The loader for C: qvdomain::LoadRules behind an opaque handle.
#include <cerrno>
#include <stdexcept>

#include <qvdomain/QVDomainC.h>
#include <qvdomain/QVDomainRules.h>
#include "set/SetHandle.h"

// A loaded list: its set, where C callers take it, and each rule's origin.
struct qvdomain_rules {
  qvdomain_set Set;                           // the rules, as qvdomain_rules_set hands them out
  std::vector<qvdomain::RuleOrigin> Origins;  // one per rule, in order
};

namespace {

// Sets *error when the caller asked for it; returns result.
template <typename T>
T Report(int* error, int value, T result) {
  if (error != nullptr) *error = value;
  return result;
}

// The origin of rule i, or null when there is no such rule.
const qvdomain::RuleOrigin* Origin(const struct qvdomain_rules* rules, size_t i) {
  return rules == nullptr || i >= rules->Origins.size() ? nullptr : &rules->Origins[i];
}

}  // namespace

extern "C" struct qvdomain_rules* qvdomain_rules_load(const char* path, unsigned flags, int* error) {
  if (path == nullptr || (flags & ~qvdomain::detail::KNOWN_FLAGS) != 0)
    return Report<qvdomain_rules*>(error, EINVAL, nullptr);
  try {
    qvdomain::RuleList list = qvdomain::LoadRules(path, flags);
    // Part of a file is not the file: a list that lacks rules is refused.
    if (!list.Error.empty()) return Report<qvdomain_rules*>(error, list.ErrorNumber, nullptr);
    auto* rules = new qvdomain_rules{{std::move(list.Set)}, std::move(list.Origins)};
    return Report(error, 0, rules);
  } catch (const std::length_error&) {  // more rules than a set holds
    return Report<qvdomain_rules*>(error, EFBIG, nullptr);
  } catch (...) {  // no exception crosses into C: otherwise only an allocation can fail
    return Report<qvdomain_rules*>(error, ENOMEM, nullptr);
  }
}

extern "C" const struct qvdomain_set* qvdomain_rules_set(const struct qvdomain_rules* rules) {
  return rules == nullptr ? nullptr : &rules->Set;
}

extern "C" size_t qvdomain_rules_count(const struct qvdomain_rules* rules) {
  return rules == nullptr ? 0 : rules->Origins.size();
}

extern "C" uint64_t qvdomain_rules_line(const struct qvdomain_rules* rules, size_t i) {
  const qvdomain::RuleOrigin* o = Origin(rules, i);
  return o == nullptr ? 0 : o->Line;
}

extern "C" const char* qvdomain_rules_text(const struct qvdomain_rules* rules, size_t i, size_t* len) {
  const qvdomain::RuleOrigin* o = Origin(rules, i);
  if (o == nullptr) return nullptr;
  if (len != nullptr) *len = o->Text.size();
  return o->Text.c_str();
}

extern "C" void qvdomain_rules_free(struct qvdomain_rules* rules) { delete rules; }

// A rule's status belongs with RuleStatus, which says it for C++.
extern "C" int qvdomain_set_rule_status(const struct qvdomain_set* set, size_t i) {
  if (set == nullptr || i >= set->Set.size()) return -1;
  qvdomain::RuleStatus status{};
  try {
    status = qvdomain::StatusOf(set->Set, i);
  } catch (...) {  // no exception crosses into C (with i below the size, none is thrown)
    return -1;
  }
  return (status.Repaired ? static_cast<int>(QVDOMAIN_RULE_REPAIRED) : 0) |
         (status.Cut ? static_cast<int>(QVDOMAIN_RULE_CUT) : 0);
}
