// The matcher's termination bound, shared with the fuzzing build that checks
// it. Not part of the public interface.
#ifndef QVDOMAIN_CYCLES_H
#define QVDOMAIN_CYCLES_H

#include <cstddef>

// The most cycles one call of QVDomainMatch can run, for strings of any
// length: 32 control cycles and 18 match cycles of at most 256 cycles each
// (the reasoning stands at the matcher's main loop).
inline constexpr std::size_t MATCH_MAX_CYCLES = 32 + 18 * 256;

#ifdef QVDOMAIN_COUNT_CYCLES
// Fuzzing builds only: the number of cycles the last call ran.
extern std::size_t MatchCycleCount;
#endif

#endif
