// qvdomain PATTERN NAME: repairs both strings, matches NAME against PATTERN,
// tracing every step, and prints "True" or "False".
#include <cstdio>
#include <cstring>

#include "QVDomain.h"

int main(int argc, char** argv) {
  if (argc <= 2) {
    std::printf("Not enough parameters: argc = %d\n", argc);
    // An empty argument vector has no program name to show.
    std::printf("usage: %s <ControlStr> <MatchStr>\n", argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "qvdomain");
    return 1;
  }
  char* ControlStr = argv[1];
  char* MatchStr = argv[2];
  // Both strings are repaired in place, then the pattern is measured again.
  ValidateDomainString(ControlStr, VALIDATE_CONTROL, std::strlen(ControlStr));
  ValidateDomainString(MatchStr, VALIDATE_MATCH, std::strlen(MatchStr));
  std::uint8_t result = QVDomainMatch(ControlStr, MatchStr, std::strlen(ControlStr));
  std::puts(result != 0 ? "True" : "False");
  return 0;
}
