// The C interface's handle of a rule set: the set behind the C name of its
// type. Not part of the installed interface.
#ifndef QVDOMAIN_SET_HANDLE_H
#define QVDOMAIN_SET_HANDLE_H

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>
#include "core/QVDomainHandles.h"

struct qvdomain_set {
  qvdomain::PatternSet Set;  // the rules
};

#endif  // QVDOMAIN_SET_HANDLE_H
