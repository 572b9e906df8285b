// Sixteen threads calling the quiet and the traced calls at once, on mixed
// inputs, get what one thread gets. Run under ThreadSanitizer by the tsan
// preset.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "rule_lists.h"

namespace {

// What one thread gets for an input, recorded before the other threads start and only read by them
// afterwards.
struct Expected {
  bool matches;
  bool patternMatches;
  std::string trace;
};

// Ten hand-written pattern and name pairs followed by 200 generated ones, 210 in all. The fixed
// seed makes the list the same on each run.
std::vector<std::pair<std::string, std::string>> Inputs() {
  std::vector<std::pair<std::string, std::string>> in = {
      {"*.example.com", "www.example.com"},
      {"[www|mail].example.com", "mail.example.com"},
      {"![dev|test].example.com", "dev.example.com"},
      {"*.![a|b|c].com", "x.y.d.com"},
      {"*.*.b", "x.b"},
      {"[a|b", "b"},
      {"a.b", "a..b"},
      {"[*].com", std::string(40, 'a') + ".xyz"},
      {"*.!a.b", "x.a.c.b"},
      {std::string(300, 'a'), std::string(300, 'a')},
  };
  // And a spread of generated ones.
  std::uint32_t seed = 7;
  static const char kBytes[] = "ab.*![]|";
  for (int i = 0; i < 200; ++i) {
    std::string p;
    std::string n;
    for (int k = 0; k < 12; ++k) {
      // The unsigned 32-bit product and sum wrap, which is well defined. One step serves both
      // strings: the pattern byte comes from bits 8 and up, the name byte from bits 20 and up.
      seed = seed * 1664525u + 1013904223u;
      // `% 8` covers the eight characters of kBytes and leaves out its closing NUL.
      p += kBytes[(seed >> 8) % 8];
      n += "ab.b"[(seed >> 20) % 4];
    }
    in.emplace_back(p, n);
  }
  return in;
}

TEST(Threads, SixteenThreadsGetOneThreadsResults) {
  const auto inputs = Inputs();
  std::vector<qvdomain::Pattern> compiled;
  std::vector<Expected> expected;
  for (const auto& [p, n] : inputs) {
    compiled.emplace_back(p);
    expected.push_back({qvdomain::Matches(p, n), compiled.back().Matches(n), qvdomain::Trace(p, n)});
  }
  // One counter per thread: thread t writes only failures[t], so no lock is needed, and the main
  // thread reads the counters after the joins.
  std::vector<int> failures(16, 0);
  std::vector<std::thread> threads;
  threads.reserve(16);
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          // Each thread starts at another place, so different calls overlap.
          const std::size_t k = (i + static_cast<std::size_t>(t) * 13) % inputs.size();
          const auto& [p, n] = inputs[k];
          if (qvdomain::Matches(p, n) != expected[k].matches) ++failures[t];
          if (compiled[k].Matches(n) != expected[k].patternMatches) ++failures[t];
          // Each thread traces in 50 of its 200 rounds, and the offset t staggers them: threads 0,
          // 4, 8 and 12 trace in round 0, threads 3, 7, 11 and 15 in round 1. Traced calls can
          // thus run beside quiet ones.
          if ((round + t) % 4 == 0 && qvdomain::Trace(p, n) != expected[k].trace) ++failures[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // The free call and the compiled Pattern must also agree with each other, not just each with its
  // own earlier answer.
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(expected[i].matches, expected[i].patternMatches);
}

// One rule set read by sixteen threads at once: each gets what one thread got.
TEST(Threads, OneRuleSetFromSixteenThreads) {
  rules::Random r{9};
  const std::vector<std::string> list = rules::RuleList(r, 300);
  const qvdomain::PatternSet set(list);
  std::vector<std::string> names;
  std::vector<std::size_t> first;
  // Sized up front, since AllMatches appends to all[i] in place.
  std::vector<std::vector<std::size_t>> all(200);
  for (std::size_t i = 0; i < 200; ++i) {
    names.push_back(rules::Name(r, list));
    first.push_back(set.FirstMatch(names.back()));
    set.AllMatches(names.back(), all[i]);
  }
  std::vector<int> failures(16, 0);
  std::vector<std::thread> threads;
  threads.reserve(16);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::size_t> found;
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          // Thread 1 starts at name 13 and thread 15 at name 195; the modulo wraps, so a round
          // still visits each of the 200 names once.
          const std::size_t k = (i + static_cast<std::size_t>(t) * 13) % names.size();
          if (set.FirstMatch(names[k]) != first[k]) ++failures[t];
          if (set.Matches(names[k]) != !all[k].empty()) ++failures[t];
          // AllMatches appends, so the last name's indexes must go first.
          found.clear();
          set.AllMatches(names[k], found);
          if (found != all[k]) ++failures[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
