#include "Squid.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "CommandLine.h"
#include "Log.h"
#include "Protocol.h"

namespace qvdomain::serve {

void SquidLines::Feed(const Map& map, std::string_view chunk, std::string* out) {
  pending_.append(chunk);
  std::string_view rest = pending_;
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    // The end of a line already answered as too long.
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    const std::string_view line = rest.substr(0, nl);
    AnswerSquidLine(map, line, options_.Channels, line.size() > options_.MaxLine, options_.LogLookups, out);
  }
  if (!skipping_ && rest.size() > options_.MaxLine) {
    AnswerSquidLine(map, rest, options_.Channels, true, options_.LogLookups, out);
    skipping_ = true;
  }
  if (skipping_) {
    pending_.clear();
  } else {
    pending_.erase(0, pending_.size() - rest.size());
  }
}

void SquidLines::Finish(const Map& map, std::string* out) {
  if (!skipping_ && !pending_.empty()) Feed(map, "\n", out);
}

namespace {

// The map the helper answers from now.
struct Answering {
  std::shared_ptr<const Snapshot> Maps;  // held while a read is answered
  const Map& Of(const std::string& name) { return *Maps->Find(name); }
};

// After a stop: answers the lines already written to standard input (as
// many bytes as it held at the stop, none written after), then ends.
int AnswerQueued(const MapStore& store, const SquidOptions& options, SquidLines& lines) {
  int queued = 0;
  if (ioctl(STDIN_FILENO, FIONREAD, &queued) != 0) queued = 0;
  auto left = static_cast<std::size_t>(std::max(queued, 0));
  std::string out;
  char buf[65536];
  while (left > 0) {
    const ssize_t n = read(STDIN_FILENO, buf, std::min(left, sizeof buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
    Answering now{store.Current()};
    lines.Feed(now.Of(options.MapName), std::string_view(buf, static_cast<std::size_t>(n)), &out);
    if (cli::WriteAll(STDOUT_FILENO, out.data(), out.size()) != 0) {
      Log(std::string("standard output: ") + std::strerror(errno));
      return cli::EXIT_TROUBLE;
    }
    out.clear();
  }
  return cli::EXIT_OK;
}

}  // namespace

int RunSquid(const MapStore& store, const SquidOptions& options, int stopFd) {
  SquidLines lines(options);
  std::string out;
  char buf[65536];
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Log(std::string("poll: ") + std::strerror(errno));
      return cli::EXIT_TROUBLE;
    }
    // A stop answers what Squid had sent, then ends.
    if ((fds[1].revents & POLLIN) != 0) return AnswerQueued(store, options, lines);
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Log(std::string("standard input: ") + std::strerror(errno));
    Answering now{store.Current()};
    if (n <= 0) {
      lines.Finish(now.Of(options.MapName), &out);
    } else {
      lines.Feed(now.Of(options.MapName), std::string_view(buf, static_cast<std::size_t>(n)), &out);
    }
    if (cli::WriteAll(STDOUT_FILENO, out.data(), out.size()) != 0) {
      Log(std::string("standard output: ") + std::strerror(errno));
      return cli::EXIT_TROUBLE;
    }
    out.clear();
    if (n <= 0) return n == 0 ? cli::EXIT_OK : cli::EXIT_TROUBLE;
  }
}

}  // namespace qvdomain::serve
