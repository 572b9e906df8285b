// ASCII case folding, the one used by every call that takes
// qvdomain::IgnoreCase. Not part of the installed interface.
#ifndef QVDOMAIN_FOLD_H
#define QVDOMAIN_FOLD_H

#include <cstddef>

namespace qvdomain::detail {

// 'A' to 'Z' become 'a' to 'z'; every other byte stays as it is, so the
// pattern's syntax characters, NUL and bytes above 127 are never touched and
// the string keeps its length.
constexpr char FoldAscii(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<unsigned>(u - 'A') < 26U ? static_cast<char>(u + ('a' - 'A')) : c;
}

// Folds the first n bytes of s in place.
inline void FoldAscii(char* s, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) s[i] = FoldAscii(s[i]);
}

}  // namespace qvdomain::detail

#endif  // QVDOMAIN_FOLD_H
