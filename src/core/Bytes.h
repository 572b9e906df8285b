// What every reader of a pattern or a name agrees on about bytes: which
// bytes of a string are kept, and which bytes the pattern language reserves.
// Not part of the installed interface.
#ifndef QVDOMAIN_BYTES_H
#define QVDOMAIN_BYTES_H

#include <cstddef>
#include <cstring>
#include <string_view>

#include <qvdomain/QVDomain.h>

namespace qvdomain::detail {

// How many bytes of s are kept, as of a command-line argument: a NUL byte
// ends the string, and of what stands before it the first `limit` bytes are
// kept. With the default limit (KEPT_LEN, 255), that is all the matcher reads
// of a string: it reads each string as ending after its 255th byte or at a NUL.
inline std::size_t KeptLength(std::string_view s, std::size_t limit = KEPT_LEN) noexcept {
  const std::size_t n = s.size() < limit ? s.size() : limit;
  // memchr on no bytes would be handed a pointer that may be null.
  const void* nul = n == 0 ? nullptr : std::memchr(s.data(), '\0', n);
  return nul == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nul) - s.data());
}

// The kept bytes of s themselves.
inline std::string_view KeptBytes(std::string_view s, std::size_t limit = KEPT_LEN) noexcept {
  return s.substr(0, KeptLength(s, limit));
}

// The length of a NUL-terminated string, counted up to KEPT_LEN at most: no
// byte past the terminator or past the 255th is read.
inline std::size_t KeptLength(const char* s) noexcept { return strnlen(s, KEPT_LEN); }

// The bytes the pattern language reserves: `.` joins labels, `*` is the star,
// `!` negates, `[`, `|` and `]` make a list, and NUL ends the string. Every
// other byte is a literal character, of a pattern and of a name alike.
inline constexpr char RESERVED_BYTES[] = {'\0', '.', '*', '!', '[', ']', '|'};

// A table of the reserved bytes, for the readers that classify every byte.
struct ReservedTable {
  bool Is[256];  // Is[c]: byte c is reserved
  constexpr ReservedTable() : Is{} {
    for (const char c : RESERVED_BYTES) Is[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr ReservedTable RESERVED{};

// Whether the byte is reserved (not a literal character).
constexpr bool IsReserved(unsigned char c) noexcept { return RESERVED.Is[c]; }

}  // namespace qvdomain::detail

#endif  // QVDOMAIN_BYTES_H
