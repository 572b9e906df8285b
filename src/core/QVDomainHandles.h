// The C interface's handles: a pattern behind the C name of its type (the
// set's is in src/set/SetHandle.h). Not part of the installed interface.
#ifndef QVDOMAIN_HANDLES_H
#define QVDOMAIN_HANDLES_H

#include <string_view>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>

struct qvdomain_pattern {
  qvdomain::Pattern Compiled;  // the repaired pattern
};

namespace qvdomain::detail {

// The flags a handle knows; a call that builds one refuses any other bit.
inline constexpr unsigned KNOWN_FLAGS = QVDOMAIN_IGNORE_CASE;

// A NULL pointer stands for the empty string.
inline std::string_view View(const char* s, size_t len) {
  return s == nullptr ? std::string_view() : std::string_view(s, len);
}

}  // namespace qvdomain::detail

#endif  // QVDOMAIN_HANDLES_H
