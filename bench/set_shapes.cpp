// What a lookup costs on one rule list: for a rule file and a names file,
// the rules the matcher runs on a name (counted, short and long names
// apart), the rules checked on every name of a side, and the time a lookup
// takes in the process (best of three passes).
//   set_shapes rules.txt names.txt
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "set/Index.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: set_shapes rules.txt names.txt\n");
    return 2;
  }
  std::vector<std::string> rules, names;
  std::string line;
  for (std::ifstream f(argv[1]); std::getline(f, line);) rules.push_back(line);
  for (std::ifstream f(argv[2]); std::getline(f, line);) names.push_back(line);
  if (names.empty()) return 2;
  using qvdomain::detail::SetInternals;
  const qvdomain::PatternSet set(rules);
  std::size_t checksShort = 0, checksLong = 0, longNames = 0;
  for (const std::string& n : names) {
    const std::size_t c = SetInternals::LookupChecks(set, n);
    if (n.size() >= qvdomain::CHECKED_LEN) {
      checksLong += c;
      ++longNames;
    } else {
      checksShort += c;
    }
  }
  double best = 1e300;
  std::size_t hits = 0;
  for (int pass = 0; pass < 3; ++pass) {
    hits = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& n : names) hits += set.FirstMatch(n) != qvdomain::PatternSet::npos ? 1 : 0;
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  const std::size_t shortNames = names.size() - longNames;
  std::printf(
      "%zu rules (%zu distinct, %zu checked on every short name, %zu on every long one); %zu of %zu names "
      "matched; rules checked a short name %.2f, a long name %.2f; lookup %.0f ns\n",
      rules.size(), SetInternals::Distinct(set), SetInternals::ShortAlways(set),
      SetInternals::LongAlways(set), hits, names.size(),
      shortNames == 0 ? 0.0 : static_cast<double>(checksShort) / static_cast<double>(shortNames),
      longNames == 0 ? 0.0 : static_cast<double>(checksLong) / static_cast<double>(longNames),
      best / static_cast<double>(names.size()));
  return 0;
}
