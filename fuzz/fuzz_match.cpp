// The matcher called directly: a length, then the pattern and the name, each
// any bytes 1 to 255 of any length, separated by a NUL byte. The length may
// be anything from 0 to beyond both strings.
#include <qvdomain/QVDomain.h>
#include "core/QVDomainCycles.h"
#include "fuzz_common.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t len = fuzz::TakeLength(data, size);
  fuzz::Piece pattern = fuzz::TakeString(data, size);
  fuzz::Piece name = fuzz::TakeString(data, size);
  const std::string patternBefore(pattern.str.get(), pattern.len + 1);
  const std::string nameBefore(name.str.get(), name.len + 1);
  const std::uint8_t result = QVDomainMatch(pattern.str.get(), name.str.get(), len);
  if (MatchCycleCount > MATCH_MAX_CYCLES) fuzz::Fail("more cycles than the termination bound");
  if (result != 0 && result != 1 && result != DOMAIN_STATUS_LIST_TRUE)
    fuzz::Fail("a result other than 0, 1 or 17");
  if (patternBefore != std::string(pattern.str.get(), pattern.len + 1) ||
      nameBefore != std::string(name.str.get(), name.len + 1))
    fuzz::Fail("the matcher wrote to a string");
  if (QVDomainMatch(pattern.str.get(), name.str.get(), len) != result)
    fuzz::Fail("a second call gave another result");
  return 0;
}
