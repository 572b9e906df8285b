/*
 * Captures what a call prints and compares it with an expected trace. CaptureStdout returns the
 * raw bytes, Lines cuts them up, and CheckLines walks output and expected lines together, using
 * Printable for its messages. The capture swaps the process's stdout descriptor, so what other
 * threads print during the call can land in it too.
 */
#include "trace.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace trace {

std::string CaptureStdout(const std::function<void()>& fn) {
  // Text buffered earlier must go to the real stdout, not into the capture.
  std::fflush(stdout);
  std::FILE* tmp = std::tmpfile();
  if (tmp == nullptr) std::abort();
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(tmp), STDOUT_FILENO);
  fn();
  // Flush while the descriptor still points at the file, or the tail would miss the capture.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(output.substr(start));  // an unterminated last line
      break;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Printable(const std::string& s) {
  std::string out;
  // Unsigned, so that byte 0x80 prints as \x80 and is not sign-extended.
  for (unsigned char c : s) {
    if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An unmarked line takes the first equal output line from pos on, without going back: `a`, `>b`
// fails on the output a, c, a, b, because `a` is bound to the first one.
std::string CheckLines(const std::vector<std::string>& output, const std::vector<std::string>& expected,
                       bool last) {
  std::size_t pos = 0;  // first output line still free to match
  for (std::size_t i = 0; i < expected.size(); ++i) {
    bool next = !expected[i].empty() && expected[i][0] == kNext;
    std::string want = next ? expected[i].substr(1) : expected[i];
    std::size_t found = pos;
    if (next) {
      if (i == 0 || pos >= output.size() || output[pos] != want)
        return "expected directly next: '" + Printable(want) + "'";
    } else {
      while (found < output.size() && output[found] != want) ++found;
      if (found == output.size()) return "missing, or out of order: '" + Printable(want) + "'";
    }
    pos = found + 1;
  }
  if (last && pos != output.size())
    return "the trace goes on after the last expected line with '" + Printable(output[pos]) + "'";
  return "";
}

}  // namespace trace
