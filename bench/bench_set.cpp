// PatternSet on generated, realistic rule lists of 1 to 1,000,000 rules
// (mostly exact names and *.domain.tld, some lists, negations and trailing
// stars), beside the plain loop of Pattern::Matches, a std::unordered_set of
// the exact rules alone, and RE2::Set with the nearest regular expressions.
// Names: about half match, about a tenth are 32 characters or longer. Each
// lookup is timed on its own, for the median and the 99th percentile.
//   cmake --workflow --preset bench && ./build/bench/bench/bench_set
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "rule_lists.h"

namespace {

using rules::Random;  // the tests' deterministic generator

std::string Word(Random& r, std::size_t min, std::size_t max) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
  std::string s;
  const std::size_t n = min + r.Below(max - min + 1);
  for (std::size_t i = 0; i < n; ++i) s += kChars[r.Below(i == 0 || i + 1 == n ? 36 : 37)];
  return s;
}

std::string Domain(Random& r) {
  static const char* kTlds[] = {"com", "net", "org", "de", "co.uk", "io", "fr", "info", "ru", "com.br"};
  return Word(r, 3, 14) + "." + kTlds[r.Below(10)];
}

// One rule with its nearest regular expression and a name it accepts.
struct Rule {
  std::string Text;   // the pattern
  std::string Regex;  // the nearest regular expression
  std::string Hit;    // a name the rule accepts
  bool Exact;         // a literal name
};

std::string Escape(const std::string& s) { return RE2::QuoteMeta(s); }

Rule MakeRule(Random& r) {
  const std::string d = Domain(r);
  const std::string label = "[^.]+";
  const std::size_t kind = r.Below(100);
  if (kind < 55) {  // exact; a tenth of them long hostnames
    std::string name = r.Below(3) == 0 ? d : Word(r, 2, 8) + "." + d;
    if (r.Below(10) == 0) name = Word(r, 20, 30) + "." + d;
    return {name, Escape(name), name, true};
  }
  if (kind < 88) {  // *.domain.tld
    std::string sub = r.Below(10) == 0 ? Word(r, 26, 40) : Word(r, 1, 10);
    return {"*." + d, label + "(\\." + label + ")*\\." + Escape(d), sub + "." + d, false};
  }
  if (kind < 94)  // a list
    return {"[www|mail|api]." + d, "(www|mail|api)\\." + Escape(d), "mail." + d, false};
  if (kind < 97)  // a negated list; RE2 has no lookahead
    return {"![dev|test]." + d, label + "\\." + Escape(d), "www." + d, false};
  // a trailing star
  const std::string head = "www." + Word(r, 3, 14);
  return {head + ".*", Escape(head) + "(\\." + label + ")+", head + ".com", false};
}

struct World {
  std::vector<std::string> Rules;    // the list
  std::vector<std::string> Regexes;  // their nearest regular expressions
  std::vector<std::string> Exact;    // the exact rules alone
  std::vector<std::string> Names;    // the names looked up
  std::size_t TextBytes = 0;         // the rules' own text
};

World MakeWorld(std::size_t n) {
  Random r{n * 7919 + 1};
  World w;
  std::vector<std::string> hits;
  for (std::size_t i = 0; i < n; ++i) {
    Rule rule = MakeRule(r);
    w.TextBytes += rule.Text.size();
    if (rule.Exact) w.Exact.push_back(rule.Text);
    w.Rules.push_back(std::move(rule.Text));
    w.Regexes.push_back(std::move(rule.Regex));
    hits.push_back(std::move(rule.Hit));
  }
  for (std::size_t i = 0; i < 20000; ++i) {
    if (i % 2 == 0)
      w.Names.push_back(hits[r.Below(hits.size())]);
    else if (r.Below(10) == 0)
      w.Names.push_back(Word(r, 24, 40) + "." + Domain(r));  // long, and most likely no rule's
    else
      w.Names.push_back(Word(r, 2, 8) + "." + Domain(r));
  }
  return w;
}

const World& WorldOf(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (!w) w = std::make_unique<World>(MakeWorld(n));
  return *w;
}

const qvdomain::PatternSet& SetOf(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<qvdomain::PatternSet>> sets;
  auto& s = sets[n];
  if (!s) s = std::make_unique<qvdomain::PatternSet>(WorldOf(n).Rules);
  return *s;
}

std::size_t HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Times each call on its own; reports the median and the 99th percentile.
template <typename F>
void PerName(benchmark::State& state, const std::vector<std::string>& names, std::size_t count, F&& call) {
  std::vector<double> ns;
  std::size_t hits = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const bool hit = call(names[i]);
      const auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(hit);
      hits += hit ? 1 : 0;
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
  }
  std::sort(ns.begin(), ns.end());
  state.counters["median_ns"] = ns[ns.size() / 2];
  state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(ns.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(ns.size()));
}

void BM_Build(benchmark::State& state) {
  const World& w = WorldOf(static_cast<std::size_t>(state.range(0)));
  double bytes = 0;
  for (auto _ : state) {
    // mallinfo2 walks the heap: its two calls are left out of the time.
    state.PauseTiming();
    const std::size_t before = HeapBytes();
    state.ResumeTiming();
    const qvdomain::PatternSet set(w.Rules);
    state.PauseTiming();
    bytes = static_cast<double>(HeapBytes() - before);
    benchmark::DoNotOptimize(set.size());
    state.ResumeTiming();
  }
  state.counters["bytes_per_rule"] = bytes / static_cast<double>(w.Rules.size());
  state.counters["beyond_text_per_rule"] =
      (bytes - static_cast<double>(w.TextBytes)) / static_cast<double>(w.Rules.size());
}

void BM_FirstMatch(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const qvdomain::PatternSet& set = SetOf(n);
  const World& w = WorldOf(n);
  PerName(state, w.Names, w.Names.size(),
          [&](const std::string& s) { return set.FirstMatch(s) != qvdomain::PatternSet::npos; });
}

void BM_Matches(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const qvdomain::PatternSet& set = SetOf(n);
  const World& w = WorldOf(n);
  PerName(state, w.Names, w.Names.size(), [&](const std::string& s) { return set.Matches(s); });
}

// The plain loop, up to the first match; fewer names for the long lists.
void BM_Loop(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const World& w = WorldOf(n);
  std::vector<qvdomain::Pattern> patterns;
  patterns.reserve(n);
  for (const std::string& r : w.Rules) patterns.emplace_back(r);
  const std::size_t count = n >= 100000 ? 100 : n >= 10000 ? 1000 : w.Names.size();
  PerName(state, w.Names, count, [&](const std::string& s) {
    for (const qvdomain::Pattern& p : patterns)
      if (p.Matches(s)) return true;
    return false;
  });
}

// The floor for exact rules: a hash set of them alone.
void BM_UnorderedSet(benchmark::State& state) {
  const World& w = WorldOf(static_cast<std::size_t>(state.range(0)));
  const std::unordered_set<std::string> exact(w.Exact.begin(), w.Exact.end());
  PerName(state, w.Names, w.Names.size(), [&](const std::string& s) { return exact.count(s) != 0; });
}

void BM_RE2Set(benchmark::State& state) {
  const World& w = WorldOf(static_cast<std::size_t>(state.range(0)));
  RE2::Options options;
  options.set_max_mem(std::int64_t{1} << 30);  // 1 GiB: this machine is shared
  options.set_log_errors(false);
  RE2::Set set(options, RE2::ANCHOR_BOTH);
  const auto t0 = std::chrono::steady_clock::now();
  for (const std::string& re : w.Regexes)
    if (set.Add(re, nullptr) < 0) {
      state.SkipWithError("a regular expression does not parse");
      return;
    }
  if (!set.Compile()) {
    state.SkipWithError("RE2::Set does not compile");
    return;
  }
  state.counters["build_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // Past a few thousand rules RE2's DFA runs out of memory and falls back to
  // far slower matching: fewer names there.
  const std::size_t count = w.Rules.size() >= 10000 ? 200 : w.Names.size();
  PerName(state, w.Names, count, [&](const std::string& s) { return set.Match(s, nullptr); });
}

// One rule: the set beside Pattern::Matches on the same names.
void BM_OneRulePattern(benchmark::State& state) {
  const World& w = WorldOf(1);
  const qvdomain::Pattern p{w.Rules[0]};
  PerName(state, w.Names, w.Names.size(), [&](const std::string& s) { return p.Matches(s); });
}

// One rule, the names it accepts or those it rejects apart, the set and
// Pattern::Matches interleaved: time per name over the whole batch.
void BM_OneRule(benchmark::State& state, bool useSet, bool accepted) {
  const World& w = WorldOf(1);
  const qvdomain::Pattern p{w.Rules[0]};
  const qvdomain::PatternSet& set = SetOf(1);
  std::vector<std::string> names;
  for (const std::string& n : w.Names)
    if (p.Matches(n) == accepted) names.push_back(n);
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(useSet ? set.Matches(n) : p.Matches(n));
  state.SetLabel(w.Rules[0]);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
  state.counters["ns_per_name"] =
      benchmark::Counter(static_cast<double>(state.iterations() * names.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {1, 100, 10000, 100000, 1000000}) b->Arg(n);
}

BENCHMARK(BM_Build)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstMatch)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_Matches)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_Loop)->Arg(1)->Arg(100)->Arg(10000)->Arg(100000)->Iterations(1);
BENCHMARK(BM_UnorderedSet)->Apply(Sizes)->Iterations(3);
BENCHMARK(BM_RE2Set)->Arg(1)->Arg(100)->Arg(10000)->Arg(100000)->Iterations(1);
BENCHMARK(BM_OneRulePattern)->Iterations(3);
BENCHMARK_CAPTURE(BM_OneRule, set_accepted, true, true)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_OneRule, pattern_accepted, false, true)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_OneRule, set_rejected, true, false)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_OneRule, pattern_rejected, false, false)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
