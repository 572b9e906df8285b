/*
 * Captures what a function prints to standard output and checks it line by line against an
 * expected trace. CaptureStdout returns the raw bytes, Lines cuts them up, and CheckLines looks
 * for the expected lines in order, returning an empty string on success or a message made readable
 * by Printable. StarTakesTwoLabels holds one whole trace to compare with.
 */
#include "trace.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace trace {

std::string CaptureStdout(const std::function<void()>& fn) {
  // Text buffered earlier would otherwise be flushed into the capture.
  std::fflush(stdout);
  std::FILE* tmp = std::tmpfile();
  if (tmp == nullptr) std::abort();
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(tmp), STDOUT_FILENO);
  fn();
  // Must come before the descriptor is restored, or what fn left in the buffer would go to the
  // real output.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  // The redirected descriptor shares its file offset with tmp, so reading would otherwise start at
  // the end.
  std::rewind(tmp);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// Newlines are dropped and empty lines kept: "a\n\nb" gives "a", "" and "b", while a final newline
// adds no empty line.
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

const std::string& StarTakesTwoLabels() {
  using namespace std::string_literals;  // the trace holds NUL bytes
  // The `s` suffix keeps the full length; a plain char pointer would end the string at the first
  // NUL.
  static const std::string trace(
      "QVDomainMatch: START -> '*.b', 'x.y.b'\n"
      "QVDomainMatch Control: DOMAIN_STATUS_STAR 0 (*)\n"
      "QVDomainMatch Control: DOMAIN_STATUS_SEPARATOR 1 (.)\n"
      "ENTERING MATCH CYCLE 1\n"
      "QVDomainMatch Match: DEFAULT  STATUS_STAR 0 (x)- 0 (*)\n"
      "QVDomainMatch Match: TRUE SEPARATOR 1 9 1 \n"
      "QVDomainMatch Control: Continue for STAR 2 (b)\n"
      "QVDomainMatch Control: DOMAIN_STATUS_EQUAL 2 (b)\n"
      "QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START 3 (\0)\n"
      "ENTERING MATCH CYCLE 6\n"
      "SAVING ControlStartIdx cause of STAR CONTINUE STATUS\n"
      "NOT A SPECIAL CASE 3 2 2 0\n"
      "QVDomainMatch Match: DEFAULT  STATUS_EQUAL 2 (y) - 2 (b)\n"
      "QVDomainMatch Match: FALSE SEPARATOR BUT STAR 0 16 6 \n"
      "QVDomainMatch Match: DEFAULT  STATUS_EQUAL 4 (b) - 2 (b)\n"
      "QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 3 (\0) 5 5\n"s);
  return trace;
}

std::string Printable(const std::string& s) {
  std::string out;
  // As unsigned char, a byte of 0x80 or more stays positive and prints as two hex digits.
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

// Other output may stand between expected lines unless one starts with kNext: output a, x, b
// satisfies a then b, but not a then a marked b.
std::string CheckLines(const std::vector<std::string>& output, const std::vector<std::string>& expected,
                       bool last) {
  std::size_t pos = 0;  // first output line still free to match
  for (std::size_t i = 0; i < expected.size(); ++i) {
    bool next = !expected[i].empty() && expected[i][0] == kNext;
    std::string want = next ? expected[i].substr(1) : expected[i];
    std::size_t found = pos;
    if (next) {
      // A marked line needs a line before it, so it fails as the first entry. The search never
      // goes back to try a later copy of the previous line.
      if (i == 0 || pos >= output.size() || output[pos] != want)
        return "expected directly next: '" + Printable(want) + "'";
    } else {
      while (found < output.size() && output[found] != want) ++found;
      if (found == output.size()) return "missing, or out of order: '" + Printable(want) + "'";
    }
    pos = found + 1;
  }
  // With nothing expected, pos is still 0, so any output fails here.
  if (last && pos != output.size())
    return "the trace goes on after the last expected line with '" + Printable(output[pos]) + "'";
  return "";
}

}  // namespace trace
