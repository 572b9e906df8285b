// Lines are read in chunks of whole lines. Each chunk is judged by a worker
// (or by the reading thread, when one thread is asked for or the input fits
// in one chunk) into an output block of its own; blocks are written in the
// order of their chunks, so the output is the input's order whatever the
// number of threads. A line longer than a chunk is judged on its first bytes
// and streamed out as it is read, so memory does not grow with any input.
#include "grep/LineScan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

namespace qvgrep {
namespace {

constexpr std::size_t CHUNK_BYTES = std::size_t{256} * 1024;  // a chunk's capacity
constexpr std::size_t VERDICT_BYTES = 256;                    // a line's bytes that can decide its verdict

// Writes all of data to fd; returns errno on failure, else 0.
int WriteAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

// What one line comes to.
struct LineVerdict {
  bool Selected;   // the line is written (or counted)
  bool Refused;    // --strict refuses the name
  bool Repaired;   // the repair changed the name
  bool OverLimit;  // the repaired name is longer than 32 characters
};

// A block of whole lines and what judging them produced.
struct Chunk {
  std::vector<char> Data;             // the lines' bytes
  std::size_t Len = 0;                // bytes of Data in use
  std::uint64_t FirstLine = 0;        // number of the first line
  const std::string* Name = nullptr;  // the input's name
  bool EndOfInput = false;            // a marker: the input ends here (its count is due)
  std::string Out;                    // what goes to stdout
  std::string Err;                    // what goes to stderr
  Totals Counts;                      // this chunk's share of the totals
  bool Done = false;                  // judged, ready to be written
};

}  // namespace

struct Scanner::Impl {
  std::vector<qvdomain::Pattern> Patterns;
  Options Opt;

  std::mutex Lock;
  std::condition_variable Work;      // a chunk waits for a worker, or the workers for the end
  std::condition_variable Progress;  // a chunk was written
  std::deque<Chunk*> Queue;          // chunks waiting for a worker
  std::deque<Chunk*> InOrder;        // chunks not yet written, in input order
  std::vector<std::unique_ptr<Chunk>> Owned;
  std::vector<Chunk*> Free;
  bool Writing = false;  // one thread writes at a time
  bool Closing = false;
  std::vector<std::thread> Workers;
  std::atomic<bool> Stop{false};

  Totals Sum;                       // totals of the written chunks
  std::uint64_t InputSelected = 0;  // selected lines of the input being written

  LineVerdict Judge(const char* line, std::size_t len) const {
    // A `\r` before the end of the line is not part of the name.
    if (len > 0 && line[len - 1] == '\r') --len;
    const std::string_view name(line, std::min(len, VERDICT_BYTES));
    qvdomain::Pattern::NameVerdict v = Patterns.front().Judge(name);
    bool matched = v.Matched;
    for (std::size_t i = 1; i < Patterns.size() && !matched; ++i) matched = Patterns[i].Matches(name);
    LineVerdict r{false, false, v.Repaired, v.OverLimit};
    if (Opt.Strict && (v.Repaired || v.OverLimit))
      r.Refused = true;
    else
      r.Selected = matched != Opt.Invert;
    return r;
  }

  void Prefix(std::string& out, const std::string& name, std::uint64_t line) const {
    if (Opt.WithNames) {
      out += name;
      out += ':';
    }
    if (Opt.LineNumbers) {
      out += std::to_string(line);
      out += ':';
    }
  }

  void Refusal(std::string& err, const std::string& name, std::uint64_t line, const LineVerdict& v) const {
    if (Opt.NoMessages) return;
    err += "qvdomain-grep: " + name + ":" + std::to_string(line) + ": name refused by --strict: ";
    err += v.Repaired ? "the repair changes it\n" : "longer than 32 characters\n";
  }

  // Judges every line of a chunk into its output block.
  void Process(Chunk& c) const {
    const char* p = c.Data.data();
    const char* end = p + c.Len;
    std::uint64_t line = c.FirstLine;
    for (; p < end && !Stop.load(std::memory_order_relaxed); ++line) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* lineEnd = nl != nullptr ? nl : end;
      const std::size_t len = static_cast<std::size_t>(lineEnd - p);
      const LineVerdict v = Judge(p, len);
      c.Counts.Repaired += v.Repaired;
      c.Counts.OverLimit += v.OverLimit;
      if (v.Refused) {
        ++c.Counts.Refused;
        Refusal(c.Err, *c.Name, line, v);
      } else if (v.Selected) {
        ++c.Counts.Selected;
        if (Opt.Quiet) break;
        if (!Opt.Count) {
          Prefix(c.Out, *c.Name, line);
          c.Out.append(p, len);
          c.Out += '\n';  // also after a last line that had none
        }
      }
      p = nl != nullptr ? nl + 1 : end;
    }
  }

  // Writes one judged chunk; the caller holds the writer's role.
  void WriteChunk(Chunk& c) {
    if (!c.Err.empty() && WriteAll(STDERR_FILENO, c.Err.data(), c.Err.size()) != 0) {
      // stderr is past saving; the run goes on.
    }
    if (Sum.WriteError == 0 && !c.Out.empty())
      Sum.WriteError = WriteAll(STDOUT_FILENO, c.Out.data(), c.Out.size());
    Account(c.Counts);
    if (c.EndOfInput) {
      if (Opt.Count && !Opt.Quiet && Sum.WriteError == 0) {
        std::string line;
        if (Opt.WithNames) line = *c.Name + ":";
        line += std::to_string(InputSelected) + "\n";
        Sum.WriteError = WriteAll(STDOUT_FILENO, line.data(), line.size());
      }
      InputSelected = 0;
    }
    StopWhenDone();
  }

  // Adds what was written to the totals.
  void Account(const Totals& t) {
    Sum.Selected += t.Selected;
    Sum.OverLimit += t.OverLimit;
    Sum.Repaired += t.Repaired;
    Sum.Refused += t.Refused;
    InputSelected += t.Selected;
  }

  // Scanning stops once a write failed, or -q has its line.
  void StopWhenDone() {
    if (Sum.WriteError != 0 || (Opt.Quiet && Sum.Selected > 0)) Stop = true;
  }

  // Writes every judged chunk at the head of the order; whoever finds the
  // writer's role free takes it. Called with the lock held.
  void WriteReady(std::unique_lock<std::mutex>& held) {
    if (Writing) return;
    Writing = true;
    while (!InOrder.empty() && InOrder.front()->Done) {
      Chunk* c = InOrder.front();
      InOrder.pop_front();
      held.unlock();
      WriteChunk(*c);
      held.lock();
      Recycle(c);
    }
    Writing = false;
    Progress.notify_all();
  }

  void Recycle(Chunk* c) {
    c->Len = 0;
    c->Out.clear();
    c->Err.clear();
    c->Counts = Totals{};
    c->Done = false;
    c->EndOfInput = false;
    Free.push_back(c);
  }

  Chunk* Take() {
    std::unique_lock<std::mutex> held(Lock);
    // At most two chunks per thread are in flight, and one being filled.
    Progress.wait(held, [&] { return InOrder.size() < 2 * static_cast<std::size_t>(Opt.Threads) + 1; });
    if (Free.empty()) {
      Owned.push_back(std::make_unique<Chunk>());
      Owned.back()->Data.resize(CHUNK_BYTES);
      Free.push_back(Owned.back().get());
    }
    Chunk* c = Free.back();
    Free.pop_back();
    return c;
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> held(Lock);
    for (;;) {
      Work.wait(held, [&] { return Closing || !Queue.empty(); });
      if (Queue.empty()) return;
      Chunk* c = Queue.front();
      Queue.pop_front();
      held.unlock();
      Process(*c);
      held.lock();
      c->Done = true;
      WriteReady(held);
    }
  }

  // Hands a filled chunk on: to the workers, or judged here when the run has
  // one thread or the input is small enough to gain nothing from more.
  void Submit(Chunk* c, bool small) {
    const bool inline_ = Opt.Threads <= 1 || (small && Workers.empty());
    if (inline_) Process(*c);
    std::unique_lock<std::mutex> held(Lock);
    InOrder.push_back(c);
    if (inline_) {
      c->Done = true;
      WriteReady(held);
      return;
    }
    if (Workers.empty())
      for (unsigned i = 0; i < Opt.Threads; ++i) Workers.emplace_back([this] { WorkerLoop(); });
    Queue.push_back(c);
    Work.notify_one();
  }

  // Waits until every submitted chunk is written.
  void Drain() {
    std::unique_lock<std::mutex> held(Lock);
    Progress.wait(held, [&] { return InOrder.empty(); });
  }

  void Marker(const std::string& name) {
    Chunk* c = Take();
    c->Name = &name;
    c->EndOfInput = true;
    Submit(c, true);
  }

  int StreamLongLine(int fd, Chunk* c, const std::string& name, std::uint64_t line, bool& eof);
  int Scan(int fd, const std::string& name);
};

namespace {

// Fills buf from fd up to cap bytes or the end; returns errno or 0.
int Fill(int fd, char* buf, std::size_t& have, std::size_t cap, bool& eof) {
  while (have < cap) {
    ssize_t n = ::read(fd, buf + have, cap - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      eof = true;
      return 0;
    }
    have += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// A line that fills a whole chunk: judged on its first bytes, then written
// (when selected) as the rest of it is read. Every chunk before it has been
// written. On return c holds what was read behind the line's end.
int Scanner::Impl::StreamLongLine(int fd, Chunk* c, const std::string& name, std::uint64_t line, bool& eof) {
  const LineVerdict v = Judge(c->Data.data(), c->Len);
  Totals t;
  t.Repaired = v.Repaired;
  t.OverLimit = v.OverLimit;
  std::string head;
  const bool write = !v.Refused && v.Selected && !Opt.Quiet && !Opt.Count;
  if (v.Refused) {
    t.Refused = 1;
    Refusal(head, name, line, v);
    WriteAll(STDERR_FILENO, head.data(), head.size());
    head.clear();
  } else if (v.Selected) {
    t.Selected = 1;
  }
  if (write) Prefix(head, name, line);
  int err = 0;
  int werr = write ? WriteAll(STDOUT_FILENO, head.data(), head.size()) : 0;
  for (;;) {
    char* data = c->Data.data();
    char* nl = static_cast<char*>(std::memchr(data, '\n', c->Len));
    const std::size_t upto = nl != nullptr ? static_cast<std::size_t>(nl - data) : c->Len;
    if (write && werr == 0) werr = WriteAll(STDOUT_FILENO, data, upto);
    if (nl != nullptr) {
      std::memmove(data, nl + 1, c->Len - upto - 1);
      c->Len -= upto + 1;
      break;
    }
    c->Len = 0;
    if (eof || werr != 0) break;
    err = Fill(fd, data, c->Len, CHUNK_BYTES, eof);
    if (err != 0 || (eof && c->Len == 0)) break;
  }
  if (write && werr == 0) werr = WriteAll(STDOUT_FILENO, "\n", 1);
  std::unique_lock<std::mutex> held(Lock);
  Account(t);
  if (Sum.WriteError == 0) Sum.WriteError = werr;
  StopWhenDone();
  return err;
}

int Scanner::Impl::Scan(int fd, const std::string& name) {
  std::uint64_t line = 1;
  bool eof = false;
  bool first = true;
  Chunk* c = Take();
  int err = 0;
  while (!Stop) {
    err = Fill(fd, c->Data.data(), c->Len, CHUNK_BYTES, eof);
    if (err != 0 || c->Len == 0) break;
    char* data = c->Data.data();
    const char* last = static_cast<const char*>(memrchr(data, '\n', c->Len));
    if (last == nullptr && !eof) {  // one line fills the chunk
      Drain();
      err = StreamLongLine(fd, c, name, line++, eof);
      if (err != 0) break;
      continue;
    }
    // The chunk takes every whole line; what follows the last `\n` moves
    // to the next chunk (at the end of the input it is a line of its own).
    const std::size_t whole = eof ? c->Len : static_cast<std::size_t>(last - data) + 1;
    Chunk* next = Take();
    next->Len = c->Len - whole;
    std::memcpy(next->Data.data(), data + whole, next->Len);
    c->Len = whole;
    c->Name = &name;
    c->FirstLine = line;
    // Line numbers are needed only where a line or a message shows one.
    if (Opt.LineNumbers || Opt.Strict) {
      line += static_cast<std::uint64_t>(std::count(data, data + whole, '\n'));
      if (eof && whole > 0 && data[whole - 1] != '\n') ++line;
    }
    Submit(c, first && eof);
    first = false;
    c = next;
    if (eof) break;
  }
  {
    std::unique_lock<std::mutex> held(Lock);
    Recycle(c);
  }
  Marker(name);
  Drain();
  return err;
}

Scanner::Scanner(std::vector<qvdomain::Pattern> patterns, const Options& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->Patterns = std::move(patterns);
  impl_->Opt = options;
  if (impl_->Opt.Threads == 0) impl_->Opt.Threads = 1;
}

Scanner::~Scanner() {
  {
    std::unique_lock<std::mutex> held(impl_->Lock);
    impl_->Closing = true;
  }
  impl_->Work.notify_all();
  for (std::thread& t : impl_->Workers) t.join();
}

int Scanner::Scan(int fd, const std::string& name) { return impl_->Scan(fd, name); }

bool Scanner::Stopped() const { return impl_->Stop; }

Totals Scanner::Finish() {
  impl_->Drain();
  std::unique_lock<std::mutex> held(impl_->Lock);
  return impl_->Sum;
}

}  // namespace qvgrep
