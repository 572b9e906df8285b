// A name repaired once and matched against many repaired patterns, with the
// same steps as Pattern::Matches, so with its verdict. Not part of the
// installed interface.
#ifndef QVDOMAIN_PREPARED_H
#define QVDOMAIN_PREPARED_H

#include <cstdint>
#include <string_view>

#include <qvdomain/QVDomain.h>

namespace qvdomain::detail {

// A name as the matcher reads it: kept as a command-line argument is, then
// repaired, NUL-padded to 256 bytes.
struct PreparedName {
  char Str[KEPT_LEN + 1];  // the repaired name, NUL from its end on
  std::uint8_t Len;        // its length
};

// Keeps and repairs the name as Pattern::Matches does; with fold, as a
// Pattern built with IgnoreCase does: the kept bytes are folded in out's own
// buffer before the repair.
void PrepareName(std::string_view name, PreparedName& out, bool fold = false) noexcept;

// Pattern(p).Matches(name), where pattern holds p's repaired form NUL-padded
// to 256 bytes and patternLen is its length, and name is PrepareName's.
bool MatchPrepared(const char* pattern, std::uint8_t patternLen, const PreparedName& name) noexcept;

}  // namespace qvdomain::detail

#endif
