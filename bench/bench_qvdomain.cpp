// Time per call of the matcher and the validator over representative cases,
// with the trace going to /dev/null. The report goes to stderr.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>

namespace {

struct Case {
  const char* label;
  std::string pattern;
  std::string name;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"literal", "www.example.com", "www.example.com"},
      {"star_absorbs_labels", "*.com", "a.b.c.d.example.com"},
      {"list_third_alternative", "[www|mail|ftp].example", "ftp.example"},
      {"negated_list_after_star", "*.![a|b|c].com", "x.y.d.com"},
      {"name_of_32", "*.example.com", "abcdefghij.klmnopqrs.example.com"},
      {"name_of_300", "a.*", "a." + std::string(298, 'b')},
      // The same work on arguments of very different lengths: the name is cut
      // at its `*`, whatever follows.
      {"name_of_10", "*.b", "x.b*aaaaaa"},
      {"name_of_131071", "*.b", "x.b*" + std::string(131067, 'a')},
  };
  return cases;
}

char TraceBuffer[1 << 16];

// The bytes one call of fn writes on stdout, measured through a temporary file.
template <typename Fn>
long TraceBytes(Fn fn) {
  std::fflush(stdout);
  if (std::freopen("/tmp/qvdomain-bench-trace", "w+", stdout) == nullptr) std::abort();
  fn();
  std::fflush(stdout);
  long bytes = std::ftell(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  std::setvbuf(stdout, TraceBuffer, _IOFBF, sizeof TraceBuffer);
  std::remove("/tmp/qvdomain-bench-trace");
  return bytes;
}

void BM_Match(benchmark::State& state, const Case* c) {
  auto call = [c] { return QVDomainMatch(c->pattern.c_str(), c->name.c_str(), c->pattern.size()); };
  long bytes = TraceBytes(call);
  for (auto _ : state) benchmark::DoNotOptimize(call());
  state.counters["trace_bytes"] = static_cast<double>(bytes);
}

// Writable copies of a case's strings, as the argument vector holds them.
// Restore() puts back what a repair may change: the examined characters and
// the terminator's place behind them.
struct Arguments {
  explicit Arguments(const Case* c)
      : c(c),
        pattern(c->pattern.c_str(), c->pattern.c_str() + c->pattern.size() + 1),
        name(c->name.c_str(), c->name.c_str() + c->name.size() + 1) {}
  void Restore() {
    std::memcpy(pattern.data(), c->pattern.c_str(), std::min(pattern.size(), DOMAIN_MAX_LEN + 1));
    std::memcpy(name.data(), c->name.c_str(), std::min(name.size(), DOMAIN_MAX_LEN + 1));
  }
  const Case* c;
  std::vector<char> pattern;
  std::vector<char> name;
};

// Both repairs, as the driver makes them.
void BM_Validate(benchmark::State& state, const Case* c) {
  Arguments args(c);
  auto call = [&] {
    args.Restore();
    ValidateDomainString(args.pattern.data(), VALIDATE_CONTROL, c->pattern.size());
    ValidateDomainString(args.name.data(), VALIDATE_MATCH, c->name.size());
  };
  long bytes = TraceBytes(call);
  for (auto _ : state) {
    call();
    benchmark::ClobberMemory();
  }
  state.counters["trace_bytes"] = static_cast<double>(bytes);
}

// What the driver does between its start and its exit, on the argument
// vector's strings: measure, repair both, measure again, match.
void BM_Driver(benchmark::State& state, const Case* c) {
  Arguments args(c);
  auto call = [&] {
    args.Restore();
    char* pattern = args.pattern.data();
    char* name = args.name.data();
    ValidateDomainString(pattern, VALIDATE_CONTROL, std::strlen(pattern));
    ValidateDomainString(name, VALIDATE_MATCH, std::strlen(name));
    return QVDomainMatch(pattern, name, std::strlen(pattern));
  };
  long bytes = TraceBytes(call);
  for (auto _ : state) benchmark::DoNotOptimize(call());
  state.counters["trace_bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  std::setvbuf(stdout, TraceBuffer, _IOFBF, sizeof TraceBuffer);
  for (const Case& c : Cases()) {
    benchmark::RegisterBenchmark((std::string("Match/") + c.label).c_str(), BM_Match, &c);
    benchmark::RegisterBenchmark((std::string("Validate/") + c.label).c_str(), BM_Validate, &c);
    benchmark::RegisterBenchmark((std::string("Driver/") + c.label).c_str(), BM_Driver, &c);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(isatty(STDERR_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                                 : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
