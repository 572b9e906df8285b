// The quiet verdict calls beside their peers, in one run: fnmatch (plain and
// with FNM_EXTMATCH), RE2 (precompiled, full match) and std::regex_match. The
// report goes to stderr; bench/peers.py turns its JSON into ratios.
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>

namespace {

struct PeerCase {
  const char* label;
  std::string pattern;  // the qvdomain pattern
  std::string name;     // the name, which every side accepts
  std::string glob;     // the nearest fnmatch pattern
  int globFlags;        // 0 or FNM_EXTMATCH
  std::string regex;    // the nearest regular expression
};

const std::vector<PeerCase>& PeerCases() {
  static const std::vector<PeerCase> cases = {
      {"literal", "mail.example.com", "mail.example.com", "mail.example.com", 0, R"(mail\.example\.com)"},
      {"star", "*.example.com", "www.example.com", "*.example.com", 0, R"([^.]+(\.[^.]+)*\.example\.com)"},
      {"list", "[www|mail].example.com", "mail.example.com", "@(www|mail).example.com", FNM_EXTMATCH,
       R"((www|mail)\.example\.com)"},
      // RE2 has no lookahead: its regex accepts any first label.
      {"negated_list", "![dev|test].example.com", "www.example.com", "!(dev|test).example.com", FNM_EXTMATCH,
       R"([^.]+\.example\.com)"},
      {"28_characters", "*.example.com", "abcdefghijklmnop.example.com", "*.example.com", 0,
       R"([^.]+(\.[^.]+)*\.example\.com)"},
  };
  return cases;
}

void BM_Matches(benchmark::State& state, const PeerCase* c) {
  if (!qvdomain::Matches(c->pattern, c->name)) state.SkipWithError("no match");
  for (auto _ : state) benchmark::DoNotOptimize(qvdomain::Matches(c->pattern, c->name));
}

void BM_PatternMatches(benchmark::State& state, const PeerCase* c) {
  const qvdomain::Pattern p{c->pattern};
  if (!p.Matches(c->name)) state.SkipWithError("no match");
  for (auto _ : state) benchmark::DoNotOptimize(p.Matches(c->name));
}

void BM_Fnmatch(benchmark::State& state, const PeerCase* c) {
  if (fnmatch(c->glob.c_str(), c->name.c_str(), c->globFlags) != 0) state.SkipWithError("no match");
  for (auto _ : state) benchmark::DoNotOptimize(fnmatch(c->glob.c_str(), c->name.c_str(), c->globFlags));
}

void BM_RE2(benchmark::State& state, const PeerCase* c) {
  const RE2 re(c->regex);
  if (!RE2::FullMatch(c->name, re)) state.SkipWithError("no match");
  for (auto _ : state) benchmark::DoNotOptimize(RE2::FullMatch(c->name, re));
}

void BM_StdRegex(benchmark::State& state, const PeerCase* c) {
  const std::regex re(c->regex);
  if (!std::regex_match(c->name, re)) state.SkipWithError("no match");
  for (auto _ : state) benchmark::DoNotOptimize(std::regex_match(c->name, re));
}

}  // namespace

// The fastest repetition: on a shared machine the other repetitions measure
// the neighbours too.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

int main(int argc, char** argv) {
  for (const PeerCase& c : PeerCases()) {
    const std::string l = c.label;
    for (auto* b : {benchmark::RegisterBenchmark(("Pattern::Matches/" + l).c_str(), BM_PatternMatches, &c),
                    benchmark::RegisterBenchmark(("Matches/" + l).c_str(), BM_Matches, &c),
                    benchmark::RegisterBenchmark(("fnmatch/" + l).c_str(), BM_Fnmatch, &c),
                    benchmark::RegisterBenchmark(("RE2/" + l).c_str(), BM_RE2, &c),
                    benchmark::RegisterBenchmark(("std::regex/" + l).c_str(), BM_StdRegex, &c)})
      b->ComputeStatistics("min", Fastest);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
