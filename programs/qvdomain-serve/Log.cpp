#include "Log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "CommandLine.h"

namespace qvdomain::serve {

namespace {
std::mutex LogLock;  // keeps the lines of two threads apart
}  // namespace

void Log(const std::string& message) {
  std::string line = std::string(cli::Name()) + ": " + message + "\n";
  const std::lock_guard<std::mutex> hold(LogLock);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A log that cannot be written is not a reason to stop serving.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Printable(std::string_view text) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(HEX[b >> 4]);
      out.push_back(HEX[b & 15]);
    }
  }
  return out;
}

}  // namespace qvdomain::serve
