#include "Log.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "CommandLine.h"

namespace qvdomain::serve {

namespace {

std::mutex WriteLock;  // keeps the lines of two threads apart when written at once

// Writes line on stderr; a log that cannot be written is not a reason to
// stop serving.
void WriteLine(std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The queue and its writer thread.
struct Writer {
  std::mutex Lock;                 // guards what follows
  std::condition_variable Wake;    // lines to write
  std::condition_variable Idle;    // all written
  std::vector<std::string> Lines;  // waiting, in order
  std::size_t Bytes = 0;           // their size
  std::size_t Dropped = 0;         // lines dropped since the last count was written
  bool Busy = false;               // the writer holds lines it is writing
  bool Queueing = false;           // Log queues (StartLogWriter) rather than writes
  bool Started = false;            // the thread runs

  void Run() {
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
      Wake.wait(hold, [this] { return !Lines.empty() || Dropped > 0; });
      std::vector<std::string> batch;
      batch.swap(Lines);
      Bytes = 0;
      const std::size_t dropped = std::exchange(Dropped, 0);
      Busy = true;
      hold.unlock();
      for (const std::string& line : batch) WriteLine(line);
      if (dropped > 0)
        WriteLine(std::string(cli::Name()) + ": log: " + std::to_string(dropped) +
                  " line(s) dropped: the log was not written as fast as lines came\n");
      hold.lock();
      Busy = false;
      if (Lines.empty() && Dropped == 0) Idle.notify_all();
    }
  }
};

// Never destroyed: its thread may still be in a write when the process ends.
Writer& TheWriter() {
  static auto* const writer = new Writer;  // NOLINT(cppcoreguidelines-owning-memory)
  return *writer;
}

}  // namespace

namespace {

void Put(const std::string& message, bool droppable) {
  std::string line = std::string(cli::Name()) + ": " + message + "\n";
  Writer& w = TheWriter();
  {
    const std::lock_guard<std::mutex> hold(w.Lock);
    if (w.Queueing) {
      if (droppable && w.Bytes + line.size() > MAX_LOG_QUEUE) {
        ++w.Dropped;
      } else {
        w.Bytes += line.size();
        w.Lines.push_back(std::move(line));
      }
      w.Wake.notify_one();
      return;
    }
  }
  const std::lock_guard<std::mutex> hold(WriteLock);
  WriteLine(line);
}

}  // namespace

void Log(const std::string& message) { Put(message, false); }

void LogLookupLine(const std::string& message) { Put(message, true); }

void StartLogWriter() {
  Writer& w = TheWriter();
  const std::lock_guard<std::mutex> hold(w.Lock);
  w.Queueing = true;
  if (w.Started) return;
  std::thread([&w] { w.Run(); }).detach();
  w.Started = true;
}

void StopLogWriter(std::chrono::milliseconds within) {
  Writer& w = TheWriter();
  std::unique_lock<std::mutex> hold(w.Lock);
  w.Idle.wait_for(hold, within, [&w] { return w.Lines.empty() && w.Dropped == 0 && !w.Busy; });
  w.Queueing = false;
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
