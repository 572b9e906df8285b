// The C interface of the core: thin wrappers over the qvdomain namespace (the
// set's calls are in src/set/PatternSetC.cpp, the loader's in src/rules/).
#include <qvdomain/QVDomainC.h>

#include <cstring>
#include <string_view>

#include <qvdomain/QVDomain.h>
#include "core/QVDomainHandles.h"

using qvdomain::detail::View;

// The two headers name the same flag.
static_assert(QVDOMAIN_IGNORE_CASE == qvdomain::IgnoreCase);

namespace {

// Copies at most 255 bytes, so the array always ends in a NUL: a 300-byte string keeps its first
// 255 bytes and byte 255 becomes zero. Taking the array by reference keeps `sizeof dst` at 256; a
// plain pointer would give the pointer's size.
void CopyOut(char (&dst)[256], const std::string& src) {
  std::size_t n = src.size() < sizeof dst - 1 ? src.size() : sizeof dst - 1;
  std::memcpy(dst, src.data(), n);
  // Clears the whole tail, not just one terminator, so nothing the caller's struct held before
  // remains after a shorter string.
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

// Returns 1 or 0 for the verdict, or -1 when `out` is null or the check throws, so callers must
// not treat every nonzero result as a match.
extern "C" int qvdomain_check_flags(const char* pattern, size_t pattern_len, const char* name,
                                    size_t name_len, unsigned flags, struct qvdomain_check_result* out) {
  if (out == nullptr) return -1;
  // Declared outside the try block because `out` is filled only after the check has succeeded; on
  // -1 the caller's struct is left untouched.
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

extern "C" struct qvdomain_pattern* qvdomain_pattern_new(const char* pattern, size_t pattern_len) {
  return qvdomain_pattern_new_flags(pattern, pattern_len, 0);
}

extern "C" struct qvdomain_pattern* qvdomain_pattern_new_flags(const char* pattern, size_t pattern_len,
                                                               unsigned flags) {
  if ((flags & ~qvdomain::detail::KNOWN_FLAGS) != 0) return nullptr;  // as for a set
  try {
    // The caller owns the returned handle and must release it with qvdomain_pattern_free, since it
    // comes from `new`.
    return new qvdomain_pattern{qvdomain::Pattern(View(pattern, pattern_len), flags)};
  } catch (...) {  // only the allocation can fail
    return nullptr;
  }
}

extern "C" int qvdomain_pattern_matches(const struct qvdomain_pattern* p, const char* name, size_t name_len) {
  // `&&` binds tighter than `?:`, so a null handle gives 0, the same as a name that doesn't match.
  return p != nullptr && p->Compiled.Matches(View(name, name_len)) ? 1 : 0;
}

// Deleting null does nothing, so the result of a failed qvdomain_pattern_new can be passed here.
extern "C" void qvdomain_pattern_free(struct qvdomain_pattern* p) { delete p; }
