// Runs one side's call on one case a given number of times, for callgrind:
// the instructions a call are (count at 2N calls - count at N) / N, which
// leaves out the start of the process and the program's own setup.
//   bench_calls SIDE CASE CALLS    SIDE: pattern, matches or fnmatch
// bench/calls.sh runs every side on every case and prints the table.
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <qvdomain/QVDomain.h>

namespace {

struct Case {
  const char* Label;
  const char* Pattern;  // the qvdomain pattern
  const char* Name;     // the name
  const char* Glob;     // fnmatch's pattern, with FNM_EXTMATCH
  bool Matched;         // every side's verdict
};

constexpr Case CASES[] = {
    {"exact", "mail.example.com", "mail.example.com", "mail.example.com", true},
    {"star", "*.example.com", "www.example.com", "*.example.com", true},
    {"star_16", "*.example.com", "abcdefghijklmnop.example.com", "*.example.com", true},
    {"list", "[www|mail].example.com", "mail.example.com", "@(www|mail).example.com", true},
    {"negated_list", "![dev|test].example.com", "www.example.com", "!(dev|test).example.com", true},
    {"exact_www", "www.example.com", "www.example.com", "www.example.com", true},
    {"list_star", "[*].example.com", "www.example.com", "+([!.]).example.com", true},
    {"star_other", "*.example.com", "www.example.org", "*.example.com", false},
    {"exact_other", "www.example.com", "www.example.org", "www.example.com", false},
    // No fast shape: what the full path costs beside the fast ones.
    {"trailing_star", "example.*", "example.com", "example.*", true},
};

// Hides a pointer's value from the optimiser, so that no call is hoisted out
// of the loop or folded at compile time.
template <typename T>
T* Opaque(T* p) {
  asm volatile("" : "+r"(p));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_calls pattern|matches|fnmatch CASE CALLS\n");
    return 2;
  }
  const std::string side = argv[1];
  const Case* c = nullptr;
  for (const Case& k : CASES)
    if (std::strcmp(k.Label, argv[2]) == 0) c = &k;
  const long calls = std::strtol(argv[3], nullptr, 10);
  if (c == nullptr || calls <= 0 || (side != "pattern" && side != "matches" && side != "fnmatch")) {
    std::fprintf(stderr, "bench_calls: unknown side or case, or no calls\n");
    return 2;
  }
  const std::string_view pattern = c->Pattern;
  const std::string_view name = c->Name;
  const qvdomain::Pattern built(pattern);
  long matched = 0;
  for (long i = 0; i < calls; ++i) {
    if (side[0] == 'p')
      matched += Opaque(&built)->Matches(std::string_view(Opaque(name.data()), name.size())) ? 1 : 0;
    else if (side[0] == 'm')
      matched += qvdomain::Matches(std::string_view(Opaque(pattern.data()), pattern.size()),
                                   std::string_view(Opaque(name.data()), name.size()))
                     ? 1
                     : 0;
    else
      matched += fnmatch(Opaque(c->Glob), Opaque(c->Name), FNM_EXTMATCH) == 0 ? 1 : 0;
  }
  if (matched != (c->Matched ? calls : 0)) {
    std::fprintf(stderr, "bench_calls: %s on %s gave another verdict\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
