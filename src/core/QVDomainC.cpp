// The C interface: thin wrappers over the qvdomain namespace.
#include <qvdomain/QVDomainC.h>

#include <cstring>
#include <string_view>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainRules.h>
#include "core/QVDomainHandles.h"

// The two headers name the same flag.
static_assert(QVDOMAIN_IGNORE_CASE == qvdomain::IgnoreCase);

namespace {

// A NULL pointer stands for the empty string.
std::string_view View(const char* s, size_t len) {
  return s == nullptr ? std::string_view() : std::string_view(s, len);
}

void CopyOut(char (&dst)[256], const std::string& src) {
  std::size_t n = src.size() < sizeof dst - 1 ? src.size() : sizeof dst - 1;
  std::memcpy(dst, src.data(), n);
  std::memset(dst + n, 0, sizeof dst - n);
}

}  // namespace

extern "C" int qvdomain_matches(const char* pattern, size_t pattern_len, const char* name, size_t name_len) {
  return qvdomain_matches_flags(pattern, pattern_len, name, name_len, 0);
}

extern "C" int qvdomain_matches_flags(const char* pattern, size_t pattern_len, const char* name,
                                      size_t name_len, unsigned flags) {
  return qvdomain::Matches(View(pattern, pattern_len), View(name, name_len), flags) ? 1 : 0;
}

extern "C" int qvdomain_check(const char* pattern, size_t pattern_len, const char* name, size_t name_len,
                              struct qvdomain_check_result* out) {
  return qvdomain_check_flags(pattern, pattern_len, name, name_len, 0, out);
}

extern "C" int qvdomain_check_flags(const char* pattern, size_t pattern_len, const char* name,
                                    size_t name_len, unsigned flags, struct qvdomain_check_result* out) {
  if (out == nullptr) return -1;
  qvdomain::CheckResult r;
  try {
    r = qvdomain::Check(View(pattern, pattern_len), View(name, name_len), flags);
  } catch (...) {  // no exception crosses into C: only an allocation can fail
    return -1;
  }
  out->matched = r.Matched ? 1 : 0;
  out->pattern_repaired = r.PatternRepaired ? 1 : 0;
  out->name_repaired = r.NameRepaired ? 1 : 0;
  out->pattern_over_limit = r.PatternOverLimit ? 1 : 0;
  out->name_over_limit = r.NameOverLimit ? 1 : 0;
  CopyOut(out->repaired_pattern, r.RepairedPattern);
  CopyOut(out->repaired_name, r.RepairedName);
  return out->matched;
}

extern "C" const char* qvdomain_version() { return qvdomain::Version(); }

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

extern "C" void qvdomain_set_free(struct qvdomain_set* set) { delete set; }

extern "C" struct qvdomain_pattern* qvdomain_pattern_new(const char* pattern, size_t pattern_len) {
  return qvdomain_pattern_new_flags(pattern, pattern_len, 0);
}

extern "C" struct qvdomain_pattern* qvdomain_pattern_new_flags(const char* pattern, size_t pattern_len,
                                                               unsigned flags) {
  if ((flags & ~qvdomain::detail::KNOWN_FLAGS) != 0) return nullptr;  // as for a set
  try {
    return new qvdomain_pattern{qvdomain::Pattern(View(pattern, pattern_len), flags)};
  } catch (...) {  // only the allocation can fail
    return nullptr;
  }
}

extern "C" int qvdomain_pattern_matches(const struct qvdomain_pattern* p, const char* name, size_t name_len) {
  return p != nullptr && p->Compiled.Matches(View(name, name_len)) ? 1 : 0;
}

extern "C" void qvdomain_pattern_free(struct qvdomain_pattern* p) { delete p; }
