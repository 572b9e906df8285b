// No heap allocation inside the matcher or the validator: the C allocator is
// interposed with a counter around the calls. (Sanitizer builds keep their
// own allocator, so the check runs in the plain build only.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>

#if !defined(__SANITIZE_ADDRESS__)
#define QVDOMAIN_COUNT_ALLOCATIONS 1

namespace {
bool counting = false;
std::size_t allocations = 0;
}  // namespace

// glibc's own allocator entry points, which the replacements forward to.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
// NOLINTEND(bugprone-reserved-identifier)

// Every allocation, C++ ones included, ends up in one of these.
void* malloc(std::size_t n) {
  if (counting) ++allocations;
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  if (counting) ++allocations;
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  if (counting) ++allocations;
  return __libc_memalign(alignment, n);
}
}
#endif

namespace {

TEST(Allocation, NoneInsideTheCalls) {
#ifndef QVDOMAIN_COUNT_ALLOCATIONS
  GTEST_SKIP() << "the sanitizer's allocator is in place";
#else
  // The trace goes to /dev/null. stdout has written already, so stdio holds
  // its buffer and allocates nothing more.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int devnull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devnull, 0);
  dup2(devnull, STDOUT_FILENO);
  const std::vector<std::pair<std::string, std::string> > cases = {
      {"*.*.b", "x.y.b"},         {"[a|b|c].d", "c.d"}, {"*.![a|b].c", "x.d.e.c"},
      {"*.!a.*.!b", "x.c.d.e.f"}, {"[a|b", "a.b..c"},   {std::string(40, 'a'), std::string(300, 'a')},
  };
  std::size_t seen = 0;
  for (const auto& [p, n] : cases) {
    std::vector<char> pattern(p.begin(), p.end());
    std::vector<char> name(n.begin(), n.end());
    pattern.push_back('\0');
    name.push_back('\0');
    allocations = 0;
    counting = true;
    ValidateDomainString(pattern.data(), VALIDATE_CONTROL, p.size());
    ValidateDomainString(name.data(), VALIDATE_MATCH, n.size());
    QVDomainMatch(pattern.data(), name.data(), std::strlen(pattern.data()));
    std::fflush(stdout);
    counting = false;
    seen += allocations;
  }
  // The counter itself works: an allocation made on purpose is seen.
  counting = true;
  void* p = std::malloc(16);
  counting = false;
  std::free(p);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(devnull);
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(allocations, 1u);
#endif
}

// The quiet calls allocate nothing either, whatever the length of the input.
TEST(Allocation, NoneInsideTheQuietCalls) {
#ifndef QVDOMAIN_COUNT_ALLOCATIONS
  GTEST_SKIP() << "the sanitizer's allocator is in place";
#else
  const std::vector<std::pair<std::string, std::string> > cases = {
      {"*.*.b", "x.y.b"},         {"[a|b|c].d", "c.d"}, {"*.![a|b].c", "x.d.e.c"},
      {"*.!a.*.!b", "x.c.d.e.f"}, {"[a|b", "a.b..c"},   {std::string(40, 'a'), std::string(300, 'a')},
  };
  std::vector<qvdomain::Pattern> compiled;
  std::vector<qvdomain::Pattern> folding;
  compiled.reserve(cases.size());
  folding.reserve(cases.size());
  for (const auto& c : cases) {
    compiled.emplace_back(c.first);
    folding.emplace_back(c.first, qvdomain::IgnoreCase);
  }
  int matched = 0;
  allocations = 0;
  counting = true;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    matched += qvdomain::Matches(cases[i].first, cases[i].second) ? 1 : 0;
    matched += compiled[i].Matches(cases[i].second) ? 1 : 0;
    const qvdomain::Pattern copy = compiled[i];  // a copy is plain storage
    matched += copy.Matches(cases[i].second) ? 1 : 0;
    matched += qvdomain_matches(cases[i].first.data(), cases[i].first.size(), cases[i].second.data(),
                                cases[i].second.size());
    // Folding works on the call's own copies too.
    matched += qvdomain::Matches(cases[i].first, cases[i].second, qvdomain::IgnoreCase) ? 1 : 0;
    matched += folding[i].Matches(cases[i].second) ? 1 : 0;
    matched += qvdomain_matches_flags(cases[i].first.data(), cases[i].first.size(), cases[i].second.data(),
                                      cases[i].second.size(), QVDOMAIN_IGNORE_CASE);
  }
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(matched, 7 * 5) << "every case but the last matches";
#endif
}

// A rule set's lookups allocate nothing, but AllMatches when its vector grows.
TEST(Allocation, NoneInsideTheRuleSetLookups) {
#ifndef QVDOMAIN_COUNT_ALLOCATIONS
  GTEST_SKIP() << "the sanitizer's allocator is in place";
#else
  const std::vector<std::string> list = {"*.example.com", "www.bar.com",       "[a|b].c.com", "*",
                                         "*.com",         std::string(40, 'a')};
  const qvdomain::PatternSet set(list);
  // Folding works in the lookup's own buffer.
  const qvdomain::PatternSet folding(list, qvdomain::IgnoreCase);
  const std::vector<std::string> names = {
      "x.example.com", "www.bar.com", "b.c.com", std::string(300, 'a'), std::string(31, 'q') + ".com", ""};
  const qvdomain_string c[] = {{"*.b", 3}, {"a", 1}};
  qvdomain_set* handle = qvdomain_set_new(c, 2);
  qvdomain_set* foldingHandle = qvdomain_set_new_flags(c, 2, QVDOMAIN_IGNORE_CASE);
  std::vector<std::size_t> out;
  out.reserve(64);
  std::size_t found = 0;
  allocations = 0;
  counting = true;
  for (const std::string& n : names) {
    found += set.Matches(n) ? 1 : 0;
    found += set.FirstMatch(n) != qvdomain::PatternSet::npos ? 1 : 0;
    set.AllMatches(n, out);
    found += static_cast<std::size_t>(qvdomain_set_matches(handle, n.data(), n.size()));
    found += folding.Matches(n) ? 1 : 0;
    found += folding.FirstMatch(n) != qvdomain::PatternSet::npos ? 1 : 0;
    folding.AllMatches(n, out);
    found += static_cast<std::size_t>(qvdomain_set_matches(foldingHandle, n.data(), n.size()));
  }
  counting = false;
  qvdomain_set_free(handle);
  qvdomain_set_free(foldingHandle);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(found, 2u * 2u * 5u) << "every name but the empty one matches the set";
  EXPECT_GE(out.size(), 2u * 5u);
#endif
}

}  // namespace
