// The lint's exact decision on each pattern of stdin (one a line), on one
// thread: whether its shape is decided exactly, the outcome, the time, the
// states stored and the most memory the decision held (counted by the
// allocation functions below). One tab-separated line a pattern, then a
// summary on stderr.
//   python3 bench/lint_patterns.py 25 750 | build/bench/bench/lint_exact > out.tsv
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "lint/Exact.h"
#include "lint/Lint.h"
#include "lint/PlainReading.h"

namespace {
std::size_t live = 0;
std::size_t peak = 0;
// A label byte that the pattern does not hold, as the lint picks it.
char Foreign(const std::string& pattern) {
  for (char c : std::string("xqzjkvwy0123456789-_"))
    if (pattern.find(c) == std::string::npos) return c;
  return '\x7f';
}
}  // namespace

void* operator new(std::size_t n) {
  // The size rides in front of the block, so that delete can count it off.
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  live += n;
  peak = std::max(peak, live);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* q) noexcept {
  if (q == nullptr) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t));
  live -= *p;
  std::free(p);
}
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

int main() {
  std::string pattern;
  std::vector<double> ms;
  std::vector<double> mb;
  std::size_t total = 0;
  std::size_t shaped = 0;
  std::size_t decided = 0;
  while (std::getline(std::cin, pattern)) {
    ++total;
    const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern, {0, false, false, 1, false});
    if (!r.Error.empty()) continue;
    const auto plain = qvdomain::lint::ParsePlain(r.Read);
    const qvdomain::Pattern program(pattern);
    if (!plain || !qvdomain::lint::DecidedExactly(program.Repaired(), r.Read)) {
      std::printf("%s\tother-shape\n", pattern.c_str());
      continue;
    }
    ++shaped;
    const std::size_t before = live;
    peak = live;
    const auto t0 = std::chrono::steady_clock::now();
    const auto e = qvdomain::lint::DecideExactly(program, *plain, r.Read, Foreign(pattern), 400000);
    const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double m = static_cast<double>(peak - before) / 1e6;
    const bool ok = e && e->Outcome == qvdomain::lint::ExactDecision::Status::Decided;
    decided += ok ? 1 : 0;
    ms.push_back(t);
    mb.push_back(m);
    std::printf("%s\t%s\t%.2f ms\t%zu states\t%.2f MB\n", pattern.c_str(),
                ok                                                                     ? "decided"
                : e && e->Outcome == qvdomain::lint::ExactDecision::Status::StateBound ? "state-bound"
                                                                                       : "unmodelled",
                t, e ? e->States : 0, m);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::fprintf(
      stderr,
      "patterns %zu, of the decided shapes %zu, decided %zu; time median %.2f ms, max %.1f ms; memory "
      "median %.2f MB, max %.1f MB\n",
      total, shaped, decided, median(ms), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()),
      median(mb), mb.empty() ? 0.0 : *std::max_element(mb.begin(), mb.end()));
}
