// The exact decision: for the patterns of the shapes below, whether a valid
// name exists on which the program's verdict and the plain reading differ,
// in each direction, and a shortest one. A search over names driven by the
// library's own matcher (Exact.cpp says why it is exhaustive).
#ifndef QVDOMAIN_LINT_EXACT_H
#define QVDOMAIN_LINT_EXACT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <qvdomain/QVDomain.h>
#include "lint/PlainReading.h"

namespace qvdomain::lint {

struct ExactDecision {
  enum class Status : unsigned char {
    Decided,     // every direction that exists is in Found
    StateBound,  // the search would store more than maxStates states: no answer
    Unmodelled,  // a read or a verdict the search does not model: no answer (a fault of the search)
  };
  Status Outcome = Status::Decided;
  bool Found[2] = {false, false};  // [accepted by the program]
  std::string Example[2];          // a shortest name of each direction found
  std::size_t States = 0;          // states stored
};

// Whether the search decides this pattern: its repaired form and its plain
// reading's text of at most 32 characters, and no `*` before a `!` in the
// repaired form.
bool DecidedExactly(std::string_view repaired, std::string_view read);

// The decision, or nothing when the pattern is of another shape; Found
// counts only where Outcome is Decided. `foreign` is a label byte
// that neither form of the pattern holds.
std::optional<ExactDecision> DecideExactly(const qvdomain::Pattern& program, const PlainPattern& plain,
                                           std::string_view read, char foreign, std::size_t maxStates);

}  // namespace qvdomain::lint

#endif
