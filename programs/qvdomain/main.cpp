// qvdomain PATTERN NAME: repairs both strings, matches NAME against PATTERN,
// tracing every step, and prints "True" or "False".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <qvdomain/QVDomain.h>

#include "CommandLine.h"

namespace {

// stdout's buffer when it is a file or a pipe: large enough that a run's
// whole output leaves in one write. Static, so that nothing is allocated; a
// page costs only when it is touched.
char OutputBuffer[1 << 20];

// The length of an argument as the callees use it: any length above
// DOMAIN_MAX_LEN counts as DOMAIN_MAX_LEN.
std::size_t Measured(const char* arg) { return strnlen(arg, DOMAIN_MAX_LEN + 1); }

}  // namespace

int main(int argc, char** argv) {
  qvdomain::cli::SetProgram("qvdomain", "");
  // A terminal keeps the usual line buffering.
  if (isatty(STDOUT_FILENO) == 0) std::setvbuf(stdout, OutputBuffer, _IOFBF, sizeof OutputBuffer);
  if (argc <= 2) {
    std::printf("Not enough parameters: argc = %d\n", argc);
    // An empty argument vector has no program name to show.
    const char* name = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "qvdomain";
    std::printf("usage: %s <ControlStr> <MatchStr>\n", name);
    return qvdomain::cli::Finish(1);
  }
  char* ControlStr = argv[1];
  char* MatchStr = argv[2];
  // Both strings are repaired in place, then the pattern is measured again.
  // Each length counts only up to DOMAIN_MAX_LEN, so measuring stops one
  // past it: a long argument costs no more than a short one.
  ValidateDomainString(ControlStr, VALIDATE_CONTROL, Measured(ControlStr));
  ValidateDomainString(MatchStr, VALIDATE_MATCH, Measured(MatchStr));
  std::uint8_t result = QVDomainMatch(ControlStr, MatchStr, Measured(ControlStr));
  std::puts(result != 0 ? "True" : "False");
  return qvdomain::cli::Finish(0);
}
