// Matches its two arguments with the installed library and prints only the
// verdict; the trace goes to /dev/null.
#include <qvdomain/QVDomain.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  std::FILE* verdictOut = fdopen(dup(STDOUT_FILENO), "w");
  if (verdictOut == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  ValidateDomainString(argv[1], VALIDATE_CONTROL, std::strlen(argv[1]));
  ValidateDomainString(argv[2], VALIDATE_MATCH, std::strlen(argv[2]));
  std::uint8_t result = QVDomainMatch(argv[1], argv[2], std::strlen(argv[1]));
  std::fputs(result != 0 ? "match\n" : "no match\n", verdictOut);
  return std::fclose(verdictOut) == 0 ? 0 : 1;
}
