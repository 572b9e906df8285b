// How much memory the rule-file reader takes for a long line: it holds the
// bytes it keeps of a pattern, never the whole line.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "rules/RuleFile.h"

// The heap bytes in use, counted while `counting` is on: every operator new
// and delete of the process goes through these (the C allocator is left as
// it is), which is why this test is a program of its own.
namespace {
std::atomic<bool> counting{false};
std::atomic<long long> inUse{0};
std::atomic<long long> peakInUse{0};

void* Counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) {
    const long long now = inUse += static_cast<long long>(malloc_usable_size(p));
    long long peak = peakInUse;
    while (now > peak && !peakInUse.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}
void Uncounted(void* p) noexcept {
  if (p != nullptr && counting) inUse -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return Counted(n); }
void* operator new[](std::size_t n) { return Counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Uncounted(p); }

namespace {

// A one-line file of 8 MiB is read with the memory of its kept bytes: the
// heap in use while it is read stays far below the line's size (the line is
// never held whole, nor copied).
TEST(RuleFile, LongLineInBoundedMemory) {
  const std::string line(8 << 20, 'a');
  char path[] = "/tmp/qvdomain-rules-memory-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(fd);
  std::vector<qvdomain::rules::Rule> rules;
  rules.reserve(1);
  std::string error;
  error.reserve(64);
  inUse = 0;
  peakInUse = 0;
  counting = true;
  const bool ok = qvdomain::rules::ReadRuleFile(path, &rules, &error);
  counting = false;
  std::remove(path);
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(rules.size(), 1U);
  EXPECT_EQ(rules[0].Text, std::string(255, 'a'));
  EXPECT_TRUE(rules[0].Cut);
  EXPECT_LT(peakInUse.load(), 64 << 10) << "bytes of heap in use at the peak";
}

}  // namespace
