// Time per pattern of the lint: the README's patterns, a pattern whose
// probes reach the cap (a quarter of it, 1,000,000, as the pattern is read
// past 32 characters), and patterns whose probe set is cut to
// bound the work: a 10,000-byte label, and 3,000 labels.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "lint/Lint.h"

namespace {

void BM_Lint(benchmark::State& state, const std::string& pattern) {
  std::size_t probes = 0;
  for (auto _ : state) {
    qvdomain::lint::Report r = qvdomain::lint::Lint(pattern);
    probes = r.Probes;
    benchmark::DoNotOptimize(r);
  }
  state.counters["probes"] = static_cast<double>(probes);
}

// "*.!w0.*.!w1. ...": n stars, each before a negation.
std::string StarNegations(int n) {
  std::string p;
  for (int i = 0; i < n; ++i) p += "*.!w" + std::to_string(i) + ".";
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> patterns = {
      "mail.example.com", "*.example.com", "[www|mail].example.com", "![test|dev].example.com",
      "![staging|test|dev].example.com", "[www|mail|].example.com", "*.b.c", "*.!a.b", "[*].com", "a.[*]",
      // The worst probe count: the cap, of a pattern read past 32
      // characters, and of a realistic one within them.
      "*.![abcd|efgh|ij].*.[klmn|op|q].!rstu", "*.eu.[*].*.![mail|api]",
      // Long patterns, read whole.
      "![example|net|dev].com.![example|a|com].[*]", "[www|mail|smtp].[example|sample].com"};
  // The work is bounded whatever the length.
  const std::vector<std::pair<std::string, std::string>> bounded = {
      {"star_then_10000_a", "*." + std::string(10000, 'a')},
      {"3000_star_negation_labels", StarNegations(1500) + "com"}};
  for (const auto& [name, p] : bounded)
    benchmark::RegisterBenchmark(("Lint/" + name).c_str(), BM_Lint, p)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  for (const std::string& p : patterns)
    benchmark::RegisterBenchmark(("Lint/" + p).c_str(), BM_Lint, p)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
