// The C interface's handles: a set or a pattern behind the C name of its
// type. Not part of the installed interface.
#ifndef QVDOMAIN_HANDLES_H
#define QVDOMAIN_HANDLES_H

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>

struct qvdomain_set {
  qvdomain::PatternSet Set;  // the rules
};
struct qvdomain_pattern {
  qvdomain::Pattern Compiled;  // the repaired pattern
};

namespace qvdomain::detail {

// The flags a handle knows; a call that builds one refuses any other bit.
inline constexpr unsigned KNOWN_FLAGS = QVDOMAIN_IGNORE_CASE;

}  // namespace qvdomain::detail

#endif  // QVDOMAIN_HANDLES_H
