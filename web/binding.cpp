// The playground's binding: the library's calls exported from a WebAssembly
// module. Strings come in as (pointer, length) in the module's memory, and
// each call leaves its result (bytes, or JSON) in a buffer that stays valid
// until the next call.
#include <cstdlib>
#include <string>
#include <string_view>

#include <qvdomain/QVDomain.h>
#include "lint/Lint.h"

#define EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

std::string Result;  // the last call's result

std::string_view View(const char* s, std::size_t n) {
  return s == nullptr ? std::string_view() : std::string_view(s, n);
}

std::string Bytes(std::string_view s) {
  std::string out = "[";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(static_cast<unsigned char>(s[i]));
  }
  return out + "]";
}

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

EXPORT(qv_alloc) void* qv_alloc(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }
EXPORT(qv_free) void qv_free(void* p) { std::free(p); }
EXPORT(qv_result_data) const char* qv_result_data() { return Result.data(); }
EXPORT(qv_result_size) std::size_t qv_result_size() { return Result.size(); }

EXPORT(qv_matches) int qv_matches(const char* p, std::size_t pl, const char* n, std::size_t nl) {
  return qvdomain::Matches(View(p, pl), View(n, nl)) ? 1 : 0;
}

// The program's stdout for the pair.
EXPORT(qv_trace) void qv_trace(const char* p, std::size_t pl, const char* n, std::size_t nl) {
  Result = qvdomain::Trace(View(p, pl), View(n, nl));
}

// {"verdict", "lines": [{"at", "size", "phase", "format", "args", "idx", "ci",
// "csi", "mi", "lci", "lmi"}]}: each line's place in the trace bytes, and what
// Explain gives with it.
EXPORT(qv_explain) void qv_explain(const char* p, std::size_t pl, const char* n, std::size_t nl) {
  std::string lines;
  std::size_t at = 0;
  const bool verdict = qvdomain::Explain(View(p, pl), View(n, nl), [&](const qvdomain::TraceLine& l) {
    if (!lines.empty()) lines += ',';
    std::string args;
    for (std::size_t i = 0; i < l.ArgCount; ++i) args += (i == 0 ? "" : ",") + std::to_string(l.Args[i]);
    lines += "{\"at\":" + std::to_string(at) + ",\"size\":" + std::to_string(l.Text.size()) +
             ",\"phase\":" + std::to_string(static_cast<int>(l.Phase)) +
             ",\"format\":" + qvdomain::lint::Json(l.Format) + ",\"args\":[" + args +
             "],\"idx\":" + std::to_string(l.Idx) + ",\"ci\":" + std::to_string(l.ControlIdx) +
             ",\"csi\":" + std::to_string(l.ControlStartIdx) + ",\"mi\":" + std::to_string(l.MatchIdx) +
             ",\"lci\":" + std::to_string(l.LevelControlIdx) + ",\"lmi\":" + std::to_string(l.LevelMatchIdx) +
             "}";
    at += l.Text.size();
  });
  Result = std::string("{\"verdict\":") + Bool(verdict) + ",\"lines\":[" + lines + "]}";
}

EXPORT(qv_check) void qv_check(const char* p, std::size_t pl, const char* n, std::size_t nl) {
  const qvdomain::CheckResult r = qvdomain::Check(View(p, pl), View(n, nl));
  Result =
      std::string("{\"matched\":") + Bool(r.Matched) + ",\"patternRepaired\":" + Bool(r.PatternRepaired) +
      ",\"nameRepaired\":" + Bool(r.NameRepaired) + ",\"patternOverLimit\":" + Bool(r.PatternOverLimit) +
      ",\"nameOverLimit\":" + Bool(r.NameOverLimit) + ",\"repairedPattern\":" + Bytes(r.RepairedPattern) +
      ",\"repairedName\":" + Bytes(r.RepairedName) + "}";
}

// The lint's report as qvdomain-lint --json writes it.
EXPORT(qv_lint) void qv_lint(const char* p, std::size_t pl) {
  const qvdomain::lint::Report r = qvdomain::lint::Lint(View(p, pl));
  std::vector<const qvdomain::lint::Surprise*> all;
  for (const qvdomain::lint::Surprise& s : r.Surprises) all.push_back(&s);
  Result = qvdomain::lint::JsonLine(r, all);
}
