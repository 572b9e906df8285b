// The service's log: one line an event on standard error, whole lines even
// when several threads write.
#ifndef QVDOMAIN_PROGRAMS_SERVE_LOG_H
#define QVDOMAIN_PROGRAMS_SERVE_LOG_H

#include <string>
#include <string_view>

namespace qvdomain::serve {

// Writes "PROGRAM: message\n" on stderr in one write.
void Log(const std::string& message);

// text with its control bytes, backslash and bytes past ASCII written as
// \xHH, so that a name from a client cannot break a log line.
std::string Printable(std::string_view text);

}  // namespace qvdomain::serve

#endif
