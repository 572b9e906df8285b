// The matcher's termination bound, shared with the fuzzing build that checks
// it. Not part of the public interface.
#ifndef QVDOMAIN_CYCLES_H
#define QVDOMAIN_CYCLES_H

#include <cstddef>

// The most cycles and lookahead passes one call of QVDomainMatch can run,
// for strings of any length: 32 control cycles, 18 match cycles of at most
// 256 cycles each, and a lookahead of at most 1666 passes in each match cycle
// (the reasoning stands at the matcher's main loop).
inline constexpr std::size_t LOOKAHEAD_MAX_PASSES = std::size_t{34} * 49;
inline constexpr std::size_t MATCH_MAX_CYCLES = 32 + std::size_t{18} * 256 + 18 * LOOKAHEAD_MAX_PASSES;

#ifdef QVDOMAIN_COUNT_CYCLES
// Fuzzing builds only: the number of cycles and lookahead passes the last
// call ran.
extern std::size_t MatchCycleCount;
#endif

#endif
