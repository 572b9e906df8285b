// The embedding calls from C++17: prints the verdict, whether the pattern was
// repaired, and the size of the program's output for the pair.
#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainRules.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  const qvdomain::Pattern pattern{argv[1]};
  const qvdomain::CheckResult check = qvdomain::Check(argv[1], argv[2]);
  const std::string trace = qvdomain::Trace(argv[1], argv[2]);
  if (pattern.Matches(argv[2]) != check.Matched || qvdomain::Matches(argv[1], argv[2]) != check.Matched)
    return 1;
  if (qvdomain::StatusOf(pattern).Repaired != pattern.Changed()) return 1;
  std::printf("%s %s %s\n", check.Matched ? "match" : "no match",
              pattern.Changed() ? "repaired" : "as written", std::string(pattern.Repaired()).c_str());
  return trace.size() > 0 ? 0 : 1;
}
