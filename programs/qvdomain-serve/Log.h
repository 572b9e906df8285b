// The service's log: one line an event on standard error, whole lines even
// when several threads write. While the service serves, lines go through a
// bounded queue to a writer thread of their own, so that a log that cannot
// be written (a full pipe, a stalled terminal) never stalls the serving
// thread: lookup lines (--log-lookups) past the bound are dropped, and the
// log says how many. The service's other lines come at a bounded rate (at
// most a few a second, or one a signal) and are never dropped.
#ifndef QVDOMAIN_PROGRAMS_SERVE_LOG_H
#define QVDOMAIN_PROGRAMS_SERVE_LOG_H

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qvdomain::serve {

// The bytes of lines that may wait for the writer; past it lookup lines are
// dropped.
inline constexpr std::size_t MAX_LOG_QUEUE = std::size_t{1} << 20;

// Writes "PROGRAM: message\n" on stderr in one write: queued for the writer
// thread once StartLogWriter was called, else at once.
void Log(const std::string& message);
// The same for the line of a lookup, dropped when the queue is full.
void LogLookupLine(const std::string& message);

// From now on Log queues its lines for a writer thread.
void StartLogWriter();

// Waits, for at most the time given, until the lines queued are written
// (with the count of any dropped); Log writes at once again afterwards. The
// writer thread is left to end with the process should stderr stay stalled.
void StopLogWriter(std::chrono::milliseconds within);

// text with its control bytes, backslash and bytes past ASCII written as
// \xHH, so that a name from a client cannot break a log line.
std::string Printable(std::string_view text);

}  // namespace qvdomain::serve

#endif
