// Helpers shared by the tests: capturing what a call writes on stdout, and
// checking the lines of a trace.
#ifndef QVDOMAIN_TESTS_TRACE_H
#define QVDOMAIN_TESTS_TRACE_H

#include <functional>
#include <string>
#include <vector>

namespace trace {

// Runs fn with stdout redirected to a temporary file and returns every byte
// written, NUL bytes included.
std::string CaptureStdout(const std::function<void()>& fn);

// Splits output into lines at '\n'; a line keeps any NUL bytes it holds.
std::vector<std::string> Lines(const std::string& output);

// An expected line that starts with this marker must directly follow the
// expected line before it; other expected lines may come any later.
inline constexpr char kNext = '>';

// Checks that the expected lines occur in the output in their order. With
// last set, the final expected line must also be the output's last line.
// Returns an empty string on success, else a description of the mismatch.
std::string CheckLines(const std::vector<std::string>& output, const std::vector<std::string>& expected,
                       bool last);

// The matcher's whole trace of '*.b' against 'x.y.b': the star takes 'x'
// and, when 'b' fails against 'y', takes 'y' too. The matcher's test expects
// it of QVDomainMatch, the program's test as the match of a whole run.
const std::string& StarTakesTwoLabels();

// Makes a line's NUL bytes and other control bytes visible in messages.
std::string Printable(const std::string& s);

}  // namespace trace

#endif
