// The matcher called directly: a length, then the pattern and the name, each
// any bytes 1 to 255 of any length, separated by a NUL byte. The length may
// be anything from 0 to beyond both strings.
#include "QVDomain.h"
#include "QVDomainCycles.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t len = fuzz::TakeLength(data, size);
  fuzz::Piece pattern = fuzz::TakeString(data, size);
  fuzz::Piece name = fuzz::TakeString(data, size);
  QVDomainMatch(pattern.str.get(), name.str.get(), len);
  if (MatchCycleCount > MATCH_MAX_CYCLES) fuzz::Fail("more cycles than the termination bound");
  return 0;
}
