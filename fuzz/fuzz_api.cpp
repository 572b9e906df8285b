// The embedding calls against the classic ones: a pattern and a name, any
// bytes, separated by a NUL byte. The program's sequence runs with the classic
// calls, stdout captured into a file; Trace must give the same bytes, and
// Matches, Pattern::Matches and Check the verdict that the trace ends with;
// with IgnoreCase, each gives its answer on the folded strings.
#include <unistd.h>

#include <string>

#include <qvdomain/QVDomain.h>
#include "fuzz_common.h"

namespace {

// Runs the program's sequence with the classic calls and returns what it
// wrote on stdout, which points at an unlinked temporary file.
std::string ClassicOutput(fuzz::Piece& pattern, fuzz::Piece& name) {
  std::rewind(stdout);
  ValidateDomainString(pattern.str.get(), VALIDATE_CONTROL, pattern.len);
  ValidateDomainString(name.str.get(), VALIDATE_MATCH, name.len);
  std::puts(QVDomainMatch(pattern.str.get(), name.str.get(), std::strlen(pattern.str.get())) != 0 ? "True"
                                                                                                  : "False");
  std::fflush(stdout);
  long size = std::ftell(stdout);
  std::string out(static_cast<std::size_t>(size), '\0');
  if (pread(fileno(stdout), out.data(), out.size(), 0) != size) fuzz::Fail("cannot read the captured stdout");
  return out;
}

// IgnoreCase gives the default verdict and report on the folded strings.
void ExpectFoldedIsPlain(const std::string& p, const std::string& n) {
  std::string lp = p;
  std::string ln = n;
  for (std::string* s : {&lp, &ln})
    for (char& c : *s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool verdict = qvdomain::Matches(lp, ln);
  if (qvdomain::Matches(p, n, qvdomain::IgnoreCase) != verdict) fuzz::Fail("IgnoreCase differs from folding");
  const qvdomain::Pattern folding{p, qvdomain::IgnoreCase};
  if (folding.Matches(n) != verdict) fuzz::Fail("a folding Pattern differs from folding");
  const qvdomain::CheckResult a = folding.Check(n);
  const qvdomain::CheckResult b = qvdomain::Check(lp, ln);
  if (a.Matched != b.Matched || a.RepairedPattern != b.RepairedPattern || a.RepairedName != b.RepairedName ||
      a.PatternRepaired != b.PatternRepaired || a.NameRepaired != b.NameRepaired)
    fuzz::Fail("a folding Check differs from Check on the folded strings");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/qvdomain-fuzz-api-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) std::abort();
  unlink(path);
  if (dup2(fd, STDOUT_FILENO) < 0) std::abort();
  close(fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Piece pattern = fuzz::TakeString(data, size);
  fuzz::Piece name = fuzz::TakeString(data, size);
  const std::string p(pattern.str.get(), pattern.len);
  const std::string n(name.str.get(), name.len);
  const std::string expected = ClassicOutput(pattern, name);
  const bool verdict = expected.size() >= 5 && expected.compare(expected.size() - 5, 5, "True\n") == 0;
  if (qvdomain::Trace(p, n) != expected) fuzz::Fail("Trace differs from the classic calls' stdout");
  if (qvdomain::Matches(p, n) != verdict) fuzz::Fail("Matches differs from the traced verdict");
  const qvdomain::Pattern compiled{p};
  if (compiled.Matches(n) != verdict) fuzz::Fail("Pattern::Matches differs from the traced verdict");
  const qvdomain::CheckResult check = compiled.Check(n);
  if (check.Matched != verdict) fuzz::Fail("Check differs from the traced verdict");
  if (check.RepairedPattern != std::string(pattern.str.get()).substr(0, qvdomain::KEPT_LEN) ||
      check.RepairedName != std::string(name.str.get()).substr(0, qvdomain::KEPT_LEN))
    fuzz::Fail("Check's repaired strings differ from the classic repair");
  ExpectFoldedIsPlain(p, n);
  return 0;
}
