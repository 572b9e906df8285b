// Time per pattern of the lint: the README's patterns, and a pattern whose
// probes reach the cap of 1000000.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lint/Lint.h"

namespace {

void BM_Lint(benchmark::State& state, const std::string& pattern) {
  std::size_t probes = 0;
  for (auto _ : state) {
    qvlint::Report r = qvlint::Lint(pattern);
    probes = r.Probes;
    benchmark::DoNotOptimize(r);
  }
  state.counters["probes"] = static_cast<double>(probes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> patterns = {"mail.example.com", "*.example.com", "[www|mail].example.com",
                                             "![test|dev].example.com", "![staging|test|dev].example.com",
                                             "[www|mail|].example.com", "*.b.c", "*.!a.b", "[*].com", "a.[*]",
                                             // The worst probe count: the cap.
                                             "*.![abcd|efgh|ij].*.[klmn|op|q].!rstu"};
  for (const std::string& p : patterns)
    benchmark::RegisterBenchmark(("Lint/" + p).c_str(), BM_Lint, p)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
