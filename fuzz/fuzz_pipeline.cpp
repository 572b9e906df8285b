// The driver's whole pipeline on copies of the two arguments: the pattern's
// repair, the name's, then the matcher on the repaired strings.
#include <qvdomain/QVDomain.h>
#include "core/QVDomainCycles.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Piece pattern = fuzz::TakeString(data, size);
  fuzz::Piece name = fuzz::TakeString(data, size);
  ValidateDomainString(pattern.str.get(), VALIDATE_CONTROL, pattern.len);
  ValidateDomainString(name.str.get(), VALIDATE_MATCH, name.len);
  QVDomainMatch(pattern.str.get(), name.str.get(), std::strlen(pattern.str.get()));
  if (MatchCycleCount > MATCH_MAX_CYCLES) fuzz::Fail("more cycles than the termination bound");
  return 0;
}
