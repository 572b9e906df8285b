// Runs fn(0) .. fn(count - 1) on a few threads, each index once; the caller
// keeps the results by index, so that they come out in input order however
// the work was shared out.
#ifndef QVDOMAIN_LINT_PARALLEL_H
#define QVDOMAIN_LINT_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#ifndef QVDOMAIN_NO_THREADS
#include <thread>
#include <vector>
#endif

namespace qvdomain::lint {

// threads 0: as many as the machine has.
template <typename Fn>
void ParallelFor(std::size_t count, unsigned threads, const Fn& fn) {
#ifndef QVDOMAIN_NO_THREADS
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  if (threads > 1) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) fn(i);
      });
    for (std::thread& th : pool) th.join();
    return;
  }
#endif
  (void)threads;
  for (std::size_t i = 0; i < count; ++i) fn(i);
}

}  // namespace qvdomain::lint

#endif
