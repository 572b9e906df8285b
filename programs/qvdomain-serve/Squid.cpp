#include "Squid.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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

// How long a stop waits for standard output to take more answers.
constexpr auto STOP_WRITE_TIME = std::chrono::seconds(5);

// Standard output, written whole while Squid reads it; once a stop is asked
// (stopFd readable, it stays so), an output that takes nothing for
// STOP_WRITE_TIME is given up, so that a Squid that reads no more cannot
// hold the helper past a SIGTERM.
class Output {
 public:
  explicit Output(int stopFd) : stopFd_(stopFd) {}

  bool Write(std::string_view data) {
    while (!data.empty()) {
      pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
      // Once stopped, stopFd stays readable: only the output is waited for.
      const int ready =
          stopped_ ? poll(fds, 1, static_cast<int>(STOP_WRITE_TIME.count() * 1000)) : poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) {
        Log("stop: standard output took nothing for " + std::to_string(STOP_WRITE_TIME.count()) +
            " s: " + std::to_string(data.size()) + " bytes of answers not written");
        errno = ETIMEDOUT;
        return false;
      }
      stopped_ = stopped_ || (fds[1].revents & POLLIN) != 0;
      if (fds[0].revents == 0) continue;
      // Ready for writing, a pipe takes PIPE_BUF bytes without blocking.
      const ssize_t n = write(STDOUT_FILENO, data.data(), std::min<std::size_t>(data.size(), PIPE_BUF));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int stopFd_;            // readable once a stop is asked
  bool stopped_ = false;  // a stop was seen: writes wait STOP_WRITE_TIME at most
};

// After a stop: answers the lines already written to standard input (as
// many bytes as it held at the stop, none written after), then ends.
int AnswerQueued(const MapStore& store, const SquidOptions& options, SquidLines& lines, Output& output) {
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
    if (!output.Write(out)) {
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
  Output output(stopFd);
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
    if ((fds[1].revents & POLLIN) != 0) return AnswerQueued(store, options, lines, output);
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
    if (!output.Write(out)) {
      Log(std::string("standard output: ") + std::strerror(errno));
      return cli::EXIT_TROUBLE;
    }
    out.clear();
    if (n <= 0) return n == 0 ? cli::EXIT_OK : cli::EXIT_TROUBLE;
  }
}

}  // namespace qvdomain::serve
