// The validator called directly: a mode byte (any value), a length, then the
// string. The string is held in storage of exactly the size the contract
// asks for: its length + 1 bytes, or + 2 when the length passed exceeds it.
#include <qvdomain/QVDomain.h>
#include "fuzz_common.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t mode = *data++;
  --size;
  std::size_t len = fuzz::TakeLength(data, size);
  const void* nul = std::memchr(data, 0, size);
  std::size_t strLen =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
  std::size_t storage = strLen + (len > strLen ? 2 : 1);
  fuzz::Piece str = fuzz::TakeString(data, size, storage - strLen);
  const std::unique_ptr<char[]> before = std::make_unique<char[]>(strLen + 1);
  std::memcpy(before.get(), str.str.get(), strLen + 1);

  ValidateDomainString(str.str.get(), mode, len);

  const void* end = std::memchr(str.str.get(), 0, storage);
  if (end == nullptr) fuzz::Fail("the string is no longer terminated inside its storage");
  std::size_t after = static_cast<std::size_t>(static_cast<const char*>(end) - str.str.get());
  if (mode == VALIDATE_MATCH && after > strLen) fuzz::Fail("a name grew");
  if (mode == VALIDATE_CONTROL && after > strLen + (len > strLen ? 1 : 0))
    fuzz::Fail("a pattern grew too much");
  if (mode != VALIDATE_MATCH && mode != VALIDATE_CONTROL &&
      std::memcmp(before.get(), str.str.get(), strLen + 1) != 0)
    fuzz::Fail("another mode changed the string");
  // A name repaired as the driver repairs it (with its own length) is left
  // as it is by a second repair. (Not so for patterns: `![a|]` becomes
  // `![a]`, which a second repair empties.)
  if (mode == VALIDATE_MATCH) {
    std::memcpy(str.str.get(), before.get(), strLen + 1);
    ValidateDomainString(str.str.get(), VALIDATE_MATCH, strLen);
    const std::size_t once = std::strlen(str.str.get());
    const std::string repaired(str.str.get(), once + 1);
    ValidateDomainString(str.str.get(), VALIDATE_MATCH, once);
    if (repaired != std::string(str.str.get(), once + 1)) fuzz::Fail("a second repair changed a name");
  }
  return 0;
}
