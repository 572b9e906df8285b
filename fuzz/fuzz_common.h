// Shared by the fuzz targets: stdout goes to /dev/null, inputs are cut into
// NUL-free strings held in storage of exactly their size, so that any read or
// write past a string is a sanitizer report.
#ifndef QVDOMAIN_FUZZ_COMMON_H
#define QVDOMAIN_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

inline void SilenceStdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// Reads a little-endian 16-bit value off the front of the input.
inline std::size_t TakeLength(const std::uint8_t*& data, std::size_t& size) {
  std::size_t v = 0;
  for (int i = 0; i < 2 && size > 0; ++i, ++data, --size) v |= static_cast<std::size_t>(*data) << (8 * i);
  return v;
}

// Fills the slack behind a terminator: a byte that is not NUL, so that a
// string that loses its terminator, or a terminator that is not written,
// shows as a read past the string.
inline constexpr char SLACK = 'Z';

// The next string of the input: its bytes up to a NUL byte or the end, in a
// heap block of length + extra bytes (the terminator, then extra - 1 bytes of
// slack, each SLACK).
struct Piece {
  std::unique_ptr<char[]> str;
  std::size_t len;
};

inline Piece TakeString(const std::uint8_t*& data, std::size_t& size, std::size_t extra = 1) {
  const void* nul = std::memchr(data, 0, size);
  std::size_t len =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
  Piece p{std::make_unique<char[]>(len + extra), len};
  std::memcpy(p.str.get(), data, len);
  p.str[len] = '\0';
  std::memset(p.str.get() + len + 1, SLACK, extra - 1);
  data += len;
  size -= len;
  if (size > 0) {  // the separating NUL
    ++data;
    --size;
  }
  return p;
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz

#endif
