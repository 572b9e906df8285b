// Lines are read in chunks of whole lines. Each chunk's lines are taken by
// the policy on a worker (or on the reading thread, when one thread is asked
// for or the input fits in one chunk) into an output block of its own;
// blocks are written in the order of their chunks, so the output is the
// input's order whatever the number of threads. A line longer than a chunk
// is taken on its first bytes and streamed out as it is read, or, where the
// policy splits it, taken in pieces, each a chunk's line of its own. A block that
// outgrows its share is written out as soon as every block before it is,
// and the chunks in flight are capped, so input and output together stay
// within MEMORY_BUDGET whatever the policy writes, the input's name or the
// number of threads. When the input pauses, the whole lines already read are
// taken and written before the next read waits.
//
// Who touches what (each field below says which of these guards it):
//   [fixed]   set in the constructor, read-only after it.
//   [Lock]    only with Impl::Lock held.
//   [writer]  only by the holder of the writer's role: the thread that set
//             Impl::Writing (under Lock) and has not yet cleared it. One
//             thread holds it at a time, so these need no lock of their own.
//             The policy's writer hooks run only there.
//   [reader]  only by the thread that calls Scan.
//   [atomic]  an atomic, read anywhere.
// A block belongs to the thread that took it from Free (the reader, while it
// fills it), then to the thread that takes its lines, then (once Done is set
// under Lock) to the writer. Its output may be written before it is Done only
// through FlushBlock, which waits until the block heads InOrder and takes
// the writer's role. Rules:
//   1. Writing, InOrder, Queue, Free, Owned, Closing and Workers change only
//      under Lock; a thread waits for the writer's role on Progress.
//   2. No thread holds Lock while it writes, reads input or takes lines.
//   3. A block is written only by the writer, and only when it heads InOrder:
//      the output is in input order.
//   4. The reading thread streams a long line only after Drain (every block
//      before it written) and while holding the writer's role.
#include "OrderedPipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "CommandLine.h"

namespace qvdomain::grep {
namespace {

using qvdomain::cli::WriteAll;

constexpr std::size_t MIN_OUT_BYTES = std::size_t{256} * 1024;  // the least share of output a chunk holds
constexpr std::size_t MIN_FILL_BYTES = std::size_t{16} * 1024;  // the least input read into a chunk
// Chunks waiting or being taken: two spare chunks (the one being filled and
// its successor) also fit the budget.
constexpr std::size_t MAX_IN_FLIGHT = MEMORY_BUDGET / (CHUNK_BYTES + MIN_OUT_BYTES) - 2;

// How a fill may end before its buffer is full.
enum class Pause {
  WholeLines,  // also when no more input is ready and a whole line was read
  AnyBytes,    // also when no more input is ready and anything was read
};

// Polls fd for input, and wake (when it is not -1) for a stop; waits at
// most timeoutMs. Returns whether fd is ready, and sets woken when wake is.
bool Poll(int fd, int wake, int timeoutMs, bool& woken) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  int n;
  while ((n = ::poll(p, wake < 0 ? 1 : 2, timeoutMs)) < 0 && errno == EINTR) {
  }
  woken = wake >= 0 && p[1].revents != 0;
  // A descriptor that cannot be polled is read as it comes.
  return n < 0 || p[0].revents != 0;
}

// Fills buf from fd up to cap bytes, the end, a pause of the input as
// `pause` allows, or a byte on wake (the scan is stopping); returns errno or
// 0. A short read is the only sign that the input may be slower than we
// are, so only then is the input polled (a regular file reads whole chunks).
int Fill(int fd, int wake, char* buf, std::size_t& have, std::size_t cap, bool& eof, Pause pause) {
  std::size_t scanned = have;  // bytes already searched for a `\n`
  bool newline = false;        // a whole line was read
  bool woken = false;          // the scan is stopping
  bool ready = false;          // a read would not wait
  // Whole lines already held (those read behind a long line) go out when no
  // more input is ready, as if this fill had read them.
  if (pause == Pause::WholeLines && have > 0 && std::memchr(buf, '\n', have) != nullptr) {
    newline = true;
    ready = Poll(fd, -1, 0, woken);
    if (!ready) return 0;
  }
  while (have < cap) {
    // Waiting for input, also wait for a stop: -q must not wait for more
    // input once a worker found its line.
    if (!ready) {
      Poll(fd, wake, -1, woken);
      if (woken) return 0;
    }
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
    if (have == cap) break;
    ready = Poll(fd, -1, 0, woken);
    if (ready) continue;
    if (pause == Pause::WholeLines && !newline) {
      newline = std::memchr(buf + scanned, '\n', have - scanned) != nullptr;
      scanned = have;
    }
    if (pause == Pause::AnyBytes || newline) return 0;
  }
  return 0;
}

}  // namespace

struct OrderedPipeline::Impl {
  LinePolicy& Policy;                    // [fixed] what each line comes to
  PipelineOptions Opt;                   // [fixed] as given
  std::size_t InFlightCap = 1;           // [fixed] chunks queued, taken or waiting to be written, at most
  std::size_t OutBytes = MIN_OUT_BYTES;  // [fixed] a chunk's share of output, written out once it is full
  OrderedPipeline* Self = nullptr;       // [fixed] the owner, for the blocks

  std::atomic<std::size_t> FillBytes{CHUNK_BYTES};  // [atomic] input read into a chunk, at most (a size hint)
  std::atomic<bool> Stop{false};                    // [atomic] a write failed, or the policy's run is settled
  std::atomic<bool> InputStop{false};               // [atomic] the input being read needs no more lines
  int WakeRead = -1;   // [fixed] readable once Stop or InputStop is set: a waiting read gives up
  int WakeWrite = -1;  // [fixed] its other end

  std::mutex Lock;                                // guards every [Lock] field
  std::condition_variable Work;                   // a chunk waits for a worker, or the workers for the end
  std::condition_variable Progress;               // a chunk was written, or the writer's role freed
  std::deque<LineBlock*> Queue;                   // [Lock] chunks waiting for a worker
  std::deque<LineBlock*> InOrder;                 // [Lock] chunks not yet written, in input order
  std::vector<std::unique_ptr<LineBlock>> Owned;  // [Lock] every chunk made
  std::vector<LineBlock*> Free;                   // [Lock] chunks to reuse
  bool Writing = false;                           // [Lock] a thread holds the writer's role
  bool Closing = false;                           // [Lock] the workers are to end
  std::vector<std::thread> Workers;               // [Lock] started at the first chunk worth sharing

  int WriteError = 0;      // [writer] errno of the first failed write to stdout, or 0
  bool InputDone = false;  // [writer] the input being written needs no more lines: the rest is dropped

  bool InputIsBinary = false;  // [reader] the reader saw a NUL byte in this input

  Impl(LinePolicy& policy, const PipelineOptions& options) : Policy(policy), Opt(options) {}

  // Makes room for `need` more bytes of output in c: what c holds is written
  // first when it would pass the chunk's share.
  void Room(LineBlock& c, std::size_t need) {
    if (c.Out.size() + c.Err.size() + need > OutBytes && !(c.Out.empty() && c.Err.empty())) FlushBlock(c, {});
  }

  // Writes head, body and `\n` into c's output, or straight out when they
  // alone pass the chunk's share.
  void Emit(LineBlock& c, std::string_view head, std::string_view body) {
    const std::size_t need = head.size() + body.size() + 1;
    Room(c, need);
    c.Produced += need;
    if (need > OutBytes) {
      FlushBlock(c, {head, body, "\n"});
      return;
    }
    c.Out.append(head);
    c.Out.append(body);
    c.Out += '\n';  // also after a last line that had none
    if (Opt.LineBuffered) FlushBlock(c, {});
  }

  void Message(LineBlock& c, std::string_view text) {
    Room(c, text.size());
    c.Err.append(text);
  }

  // [writer] Writes a chunk's stderr, then its stdout and the pieces given.
  void WriteOut(LineBlock& c, std::initializer_list<std::string_view> pieces) {
    // What follows the line that settled an input was never to be read.
    if (InputDone) {
      c.Err.clear();
      c.Out.clear();
      return;
    }
    const std::size_t shown = Policy.MessageBytes(c.Err);
    if (shown > 0 && WriteAll(STDERR_FILENO, c.Err.data(), shown) != 0) {
      // stderr is past saving; the run goes on.
    }
    c.Err.clear();
    if (WriteError == 0 && !c.Out.empty()) WriteError = WriteAll(STDOUT_FILENO, c.Out.data(), c.Out.size());
    c.Out.clear();
    for (std::string_view s : pieces)
      if (WriteError == 0) WriteError = WriteAll(STDOUT_FILENO, s.data(), s.size());
    StopWhenDone();
  }

  // Takes the writer's role once no thread holds it and `turn` holds.
  template <typename Turn>
  void TakeWriterRole(Turn turn) {
    std::unique_lock<std::mutex> held(Lock);
    Progress.wait(held, [&] { return !Writing && turn(); });
    Writing = true;
  }

  void ReleaseWriterRole() {
    std::unique_lock<std::mutex> held(Lock);
    Writing = false;
    Progress.notify_all();
  }

  // Writes what c has produced so far (and the pieces given) once every
  // chunk before it is written; c stays in the order, to be finished.
  void FlushBlock(LineBlock& c, std::initializer_list<std::string_view> pieces) {
    TakeWriterRole([&] { return InOrder.front() == &c; });
    WriteOut(c, pieces);
    ReleaseWriterRole();
  }

  // [writer] Writes one chunk whose lines are taken.
  void WriteBlock(LineBlock& c) {
    WriteOut(c, {});
    if (!InputDone) {
      Adapt(c);
      if (Policy.BlockWritten(*c.Tally)) SettleInput();
    }
    if (c.EndOfInput) EndInput(*c.Name);
    StopWhenDone();
  }

  // [writer] The input needs no more lines: what follows is dropped, and a
  // read that waits gives up (the next input drains the byte).
  void SettleInput() {
    InputDone = true;
    if (!InputStop.exchange(true) && WakeWrite >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(WakeWrite, "", 1);
    }
  }

  // [writer] What an input's end writes.
  void EndInput(const std::string& name) {
    std::string out;
    std::string err;
    Policy.InputEnded(name, out, err);
    if (!out.empty() && WriteError == 0) WriteError = WriteAll(STDOUT_FILENO, out.data(), out.size());
    if (!err.empty() && WriteAll(STDERR_FILENO, err.data(), err.size()) != 0) {
      // stderr is past saving; the run goes on.
    }
    InputDone = false;
  }

  // [writer] Sizes the next chunks so that their output fits their share:
  // when each line is written with a long prefix, a full chunk would make
  // many shares that only the chunk at the head of the order may write, one
  // thread at a time. Only how much is read at once changes, never what is
  // taken.
  void Adapt(const LineBlock& c) {
    if (c.Len == 0) return;
    // The input that makes seven eighths of a share, as this chunk went.
    const std::size_t fit = c.Produced == 0 ? CHUNK_BYTES : c.Len * (OutBytes / 8 * 7) / c.Produced;
    FillBytes.store(std::clamp(fit, MIN_FILL_BYTES, CHUNK_BYTES), std::memory_order_relaxed);
  }

  // [writer] Scanning stops once a write failed, or the policy's run is settled.
  void StopWhenDone() {
    if (WriteError == 0 && !Policy.RunSettled()) return;
    // The first stop wakes a read that waits. One byte always fits the
    // empty pipe, so the write cannot fail.
    if (!Stop.exchange(true) && WakeWrite >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(WakeWrite, "", 1);
    }
  }

  // Writes every chunk at the head of the order whose lines are taken;
  // whoever finds the writer's role free takes it. Called with Lock held.
  void WriteReady(std::unique_lock<std::mutex>& held) {
    if (Writing) return;
    Writing = true;
    while (!InOrder.empty() && InOrder.front()->Done) {
      LineBlock* c = InOrder.front();
      InOrder.pop_front();
      held.unlock();
      WriteBlock(*c);
      held.lock();
      Recycle(c);
    }
    Writing = false;
    Progress.notify_all();
  }

  // Called with Lock held.
  void Recycle(LineBlock* c) {
    c->Len = 0;
    c->Out.clear();
    c->Err.clear();
    c->Tally->Clear();
    c->Produced = 0;
    c->Done = false;
    c->EndOfInput = false;
    c->IsBinary = false;
    c->Cut = false;
    c->ContinuesFrom = false;
    c->ContinuesTo = false;
    c->Before = '\n';
    Free.push_back(c);
  }

  // A free chunk, once fewer than InFlightCap are in the order.
  LineBlock* Take() {
    std::unique_lock<std::mutex> held(Lock);
    Progress.wait(held, [&] { return InOrder.size() < InFlightCap; });
    if (Free.empty()) {
      auto c = std::make_unique<LineBlock>();
      c->Owner = Self;
      c->Data = std::make_unique<char[]>(CHUNK_BYTES);
      c->Out.reserve(OutBytes);
      c->Tally = Policy.NewNotes();
      Free.push_back(c.get());
      Owned.push_back(std::move(c));
    }
    LineBlock* c = Free.back();
    Free.pop_back();
    return c;
  }

  // Has the policy take every line of a chunk into its output block.
  void TakeLines(LineBlock& c) {
    const char* p = c.Data.get();
    const char* end = p + c.Len;
    std::uint64_t line = c.FirstLine;
    while (p < end && !Stop.load(std::memory_order_relaxed) && !InputStop.load(std::memory_order_relaxed)) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* lineEnd = nl != nullptr ? nl : end;
      // In a binary input a NUL byte also ends a line, as grep reads one;
      // the line numbers still count the newlines.
      const char* nul =
          c.IsBinary ? static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(lineEnd - p)))
                     : nullptr;
      if (nul != nullptr) lineEnd = nul;
      const LineOutcome o = Policy.TakeLine(c, p, static_cast<std::size_t>(lineEnd - p), line);
      if (o == LineOutcome::BlockSettled) break;
      if (o == LineOutcome::InputEnough) {
        InputStop = true;
        break;
      }
      if (nul != nullptr) {
        p = nul + 1;
        continue;
      }
      p = nl != nullptr ? nl + 1 : end;
      ++line;
    }
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> held(Lock);
    for (;;) {
      Work.wait(held, [&] { return Closing || !Queue.empty(); });
      if (Queue.empty()) return;
      LineBlock* c = Queue.front();
      Queue.pop_front();
      held.unlock();
      TakeLines(*c);
      held.lock();
      c->Done = true;
      WriteReady(held);
    }
  }

  // Hands a filled chunk on: to the workers, or taken here when the run has
  // one thread or the chunk is too small to gain from more.
  void Submit(LineBlock* c, bool small) {
    std::unique_lock<std::mutex> held(Lock);
    // In the order before its lines are taken: a chunk whose output outgrows
    // its share writes it once it heads the order.
    InOrder.push_back(c);
    if (Opt.Threads <= 1 || (small && Workers.empty())) {
      held.unlock();
      TakeLines(*c);
      held.lock();
      c->Done = true;
      WriteReady(held);
      return;
    }
    if (Workers.empty())
      for (unsigned i = 0; i < Opt.Threads; ++i) Workers.emplace_back([this] { WorkerLoop(); });
    Queue.push_back(c);
    Work.notify_one();
  }

  // Waits until every submitted chunk is written, to its last byte.
  void Drain() {
    std::unique_lock<std::mutex> held(Lock);
    Progress.wait(held, [&] { return InOrder.empty() && !Writing; });
  }

  void Marker(const std::string& name) {
    LineBlock* c = Take();
    c->Name = &name;
    c->EndOfInput = true;
    Submit(c, true);
  }

  // [reader] Every chunk of the input before is written: its state starts afresh.
  void BeginInput() {
    InputStop = false;
    InputIsBinary = false;
    Policy.InputBegins();
    char drain[16];
    while (WakeRead >= 0 && !Stop && ::read(WakeRead, drain, sizeof drain) > 0) {
    }
  }

  // [reader] Keeps the first `keep` bytes of c as its lines, of the input
  // name from line on (the first one begun in the chunk before when
  // continues); what follows goes to the next chunk, returned.
  LineBlock* HandOn(LineBlock& c, std::size_t keep, const std::string& name, std::uint64_t line,
                    bool continues) {
    LineBlock* next = Take();
    next->Len = c.Len - keep;
    std::memcpy(next->Data.get(), c.Data.get() + keep, next->Len);
    c.Len = keep;
    c.Name = &name;
    c.FirstLine = line;
    c.IsBinary = InputIsBinary;
    c.ContinuesFrom = continues;
    next->Before = keep > 0 ? c.Data[keep - 1] : c.Before;
    return next;
  }

  int StreamLongLine(int fd, LineBlock* c, const std::string& name, std::uint64_t line, bool& eof);
  int SkipRestOfLine(int fd, LineBlock* c, bool& eof);
  int ReadAgain(int fd, off_t start, std::uint64_t len, char* buf, int& werr);
  // How far a long line has been read.
  struct LongLineRead {
    bool Gone = false;      // its first chunk is no longer in the chunk's room
    bool Ended = false;     // its end is read: the chunk holds what follows it
    std::uint64_t Len = 0;  // its bytes read so far
    int Err = 0;            // errno of a failed read, or 0
  };
  LongLinePlan ReadToVerdict(int fd, LineBlock* c, const LongLineHead& head, bool& eof, LongLineRead& read);
  int Scan(int fd, const std::string& name);
};

void LineBlock::Emit(std::string_view head, std::string_view body) { Owner->impl_->Emit(*this, head, body); }

void LineBlock::Message(std::string_view text) { Owner->impl_->Message(*this, text); }

// [reader] A line that fills a whole chunk: taken on its first bytes (and,
// when the policy asks, on more of it), then written (when the policy writes
// it) as the rest of it is read, or read again from its start for each copy
// once its first bytes are gone. Every chunk before it has been written, and
// the writer's role is held throughout. On return c holds what was read
// behind the line's end.
int OrderedPipeline::Impl::StreamLongLine(int fd, LineBlock* c, const std::string& name, std::uint64_t line,
                                          bool& eof) {
  TakeWriterRole([] { return true; });
  // A block written while the reader drained may have settled the input.
  if (InputDone) {
    ReleaseWriterRole();
    c->Len = 0;
    return 0;
  }
  // Only a regular file is read twice: where its line starts is known.
  off_t start = -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here >= static_cast<off_t>(c->Len)) start = here - static_cast<off_t>(c->Len);
  }
  const LongLineHead head{&name, c->Data.get(), c->Len, line, InputIsBinary, start >= 0};
  LongLinePlan plan = Policy.TakeLongLine(head, *c->Tally);
  char* data = c->Data.get();
  LongLineRead read;
  read.Len = c->Len;
  if (plan.More) plan = ReadToVerdict(fd, c, head, eof, read);
  int err = read.Err;
  bool& gone = read.Gone;
  const bool& ended = read.Ended;
  std::uint64_t& lineLen = read.Len;
  const std::size_t shown = Policy.MessageBytes(plan.Err);
  if (shown > 0) WriteAll(STDERR_FILENO, plan.Err.data(), shown);
  // Copies after the first, or every copy once the first bytes are gone,
  // are read again from the line's start.
  const bool write = plan.Write && !plan.Heads.empty() && (start >= 0 || (!gone && plan.Heads.size() == 1));
  const std::size_t streamed = write && !gone ? 1 : 0;  // copies written as the line is read
  int werr = streamed > 0 ? WriteAll(STDOUT_FILENO, plan.Heads[0].data(), plan.Heads[0].size()) : 0;
  while (plan.ReadRest && !ended) {
    char* nl = static_cast<char*>(std::memchr(data, '\n', c->Len));
    const std::size_t upto = nl != nullptr ? static_cast<std::size_t>(nl - data) : c->Len;
    if (streamed > 0 && werr == 0) werr = WriteAll(STDOUT_FILENO, data, upto);
    if (gone) lineLen += upto;
    gone = true;
    if (nl != nullptr) {
      std::memmove(data, nl + 1, c->Len - upto - 1);
      c->Len -= upto + 1;
      read.Ended = true;
      break;
    }
    c->Len = 0;
    if (eof || werr != 0) break;
    err = Fill(fd, WakeRead, data, c->Len, CHUNK_BYTES, eof, Pause::AnyBytes);
    if (err != 0 || (eof && c->Len == 0) || Stop || InputStop) break;
  }
  if (!plan.ReadRest) c->Len = 0;
  if (streamed > 0 && werr == 0) werr = WriteAll(STDOUT_FILENO, "\n", 1);
  if (write && streamed < plan.Heads.size() && werr == 0 && err == 0 && !Stop && !InputStop) {
    const off_t resume = ::lseek(fd, 0, SEEK_CUR) - static_cast<off_t>(c->Len);
    for (std::size_t k = streamed; k < plan.Heads.size() && werr == 0 && err == 0; ++k) {
      werr = WriteAll(STDOUT_FILENO, plan.Heads[k].data(), plan.Heads[k].size());
      if (werr == 0) err = ReadAgain(fd, start, lineLen, data, werr);
      if (werr == 0 && err == 0) werr = WriteAll(STDOUT_FILENO, "\n", 1);
    }
    // Reading goes on behind the line, from the file itself.
    if (err == 0 && ::lseek(fd, resume, SEEK_SET) < 0) err = errno;
    c->Len = 0;
    eof = false;
  }
  if (Policy.BlockWritten(*c->Tally)) SettleInput();
  c->Tally->Clear();
  if (WriteError == 0) WriteError = werr;
  StopWhenDone();
  ReleaseWriterRole();
  return err;
}

// [reader] Reads on into a long line whose verdict needs more than its first
// chunk, handing each piece to the policy, until its plan asks for no more
// or the line ends; returns that plan. A stop or a read error abandons the
// line unjudged.
LongLinePlan OrderedPipeline::Impl::ReadToVerdict(int fd, LineBlock* c, const LongLineHead& head, bool& eof,
                                                  LongLineRead& read) {
  char* data = c->Data.get();
  LongLinePlan plan;
  plan.More = true;
  while (plan.More) {
    read.Gone = true;
    c->Len = 0;
    if (!eof) read.Err = Fill(fd, WakeRead, data, c->Len, CHUNK_BYTES, eof, Pause::AnyBytes);
    if (read.Err != 0 || Stop || InputStop) {
      plan = LongLinePlan{};
      plan.ReadRest = false;
      return plan;
    }
    char* nl = static_cast<char*>(std::memchr(data, '\n', c->Len));
    const std::size_t upto = nl != nullptr ? static_cast<std::size_t>(nl - data) : c->Len;
    plan = Policy.LongLineMore(head, data, upto, nl != nullptr || eof, *c->Tally);
    read.Len += upto;
    if (nl != nullptr) {
      std::memmove(data, nl + 1, c->Len - upto - 1);
      c->Len -= upto + 1;
      read.Ended = true;
    } else {
      c->Len = 0;
      read.Ended = eof;
    }
    if (read.Ended) plan.More = false;
  }
  return plan;
}

// [reader] Writes len bytes of the regular file fd from offset start on
// stdout, read through buf (a chunk's room); returns the errno of a failed
// read (a file that shrank reads as EIO), or 0; werr gets that of a write.
int OrderedPipeline::Impl::ReadAgain(int fd, off_t start, std::uint64_t len, char* buf, int& werr) {
  if (::lseek(fd, start, SEEK_SET) < 0) return errno;
  while (len > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, CHUNK_BYTES));
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    werr = WriteAll(STDOUT_FILENO, buf, static_cast<std::size_t>(n));
    if (werr != 0) return 0;
    len -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

// [reader] Reads on past the end of the line whose first chunk was taken;
// on return c holds what was read behind the line's end.
int OrderedPipeline::Impl::SkipRestOfLine(int fd, LineBlock* c, bool& eof) {
  c->Len = 0;
  for (;;) {
    const int err = Fill(fd, WakeRead, c->Data.get(), c->Len, CHUNK_BYTES, eof, Pause::AnyBytes);
    char* data = c->Data.get();
    char* nl = static_cast<char*>(std::memchr(data, '\n', c->Len));
    if (nl != nullptr) {
      const std::size_t rest = c->Len - static_cast<std::size_t>(nl + 1 - data);
      std::memmove(data, nl + 1, rest);
      c->Len = rest;
      return err;
    }
    c->Len = 0;
    if (err != 0 || eof || Stop || InputStop) return err;
  }
}

int OrderedPipeline::Impl::Scan(int fd, const std::string& name) {
  std::uint64_t line = 1;
  bool eof = false;
  bool first = true;
  bool continuing = false;  // the chunk's first line began in a piece before
  BeginInput();
  LineBlock* c = Take();
  int err = 0;
  while (!Stop && !InputStop) {
    // When the input pauses, the whole lines read so far make the chunk:
    // they are taken and written while the next read waits.
    char* data = c->Data.get();
    err = Fill(fd, WakeRead, data, c->Len, FillBytes.load(std::memory_order_relaxed), eof, Pause::WholeLines);
    const char* last = static_cast<const char*>(memrchr(data, '\n', c->Len));
    // A smaller fill that holds no whole line reads on, up to a whole chunk.
    if (err == 0 && last == nullptr && !eof && !Stop && c->Len < CHUNK_BYTES) {
      err = Fill(fd, WakeRead, data, c->Len, CHUNK_BYTES, eof, Pause::WholeLines);
      last = static_cast<const char*>(memrchr(data, '\n', c->Len));
    }
    if (err != 0 || c->Len == 0 || Stop || InputStop) break;
    // A NUL byte makes the input binary from this chunk on.
    if (!InputIsBinary && Opt.SplitBinary && std::memchr(data, '\0', c->Len) != nullptr) InputIsBinary = true;
    // One line fills the chunk: where the policy splits it, its first piece
    // goes as a line of its own, and the rest of the chunk opens the next.
    const std::size_t piece = last == nullptr && !eof ? Policy.LongLineSplit(data, c->Len) : 0;
    if (piece > 0 && piece <= c->Len) {
      LineBlock* next = HandOn(*c, piece, name, line, continuing);
      c->ContinuesTo = true;
      continuing = true;
      Submit(c, false);
      first = false;
      c = next;
      continue;
    }
    if (last == nullptr && !eof && Policy.TakesLongLineHead()) {
      // One line fills the chunk: its first chunk is taken as the line.
      c->Name = &name;
      c->FirstLine = line++;
      c->IsBinary = InputIsBinary;
      c->Cut = true;
      c->ContinuesFrom = continuing;
      continuing = false;
      Submit(c, false);
      first = false;
      c = Take();
      err = SkipRestOfLine(fd, c, eof);
      if (err != 0 || (eof && c->Len == 0)) break;
      continue;
    }
    if (last == nullptr && !eof) {  // one line fills the chunk
      Drain();
      err = StreamLongLine(fd, c, name, line++, eof);
      if (err != 0) break;
      continue;
    }
    // The chunk takes every whole line; what follows the last `\n` moves
    // to the next chunk (at the end of the input it is a line of its own).
    const std::size_t whole = eof ? c->Len : static_cast<std::size_t>(last - data) + 1;
    LineBlock* next = HandOn(*c, whole, name, line, continuing);
    continuing = false;
    // Line numbers are needed only where a line or a message shows one.
    if (Opt.CountLines) {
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

OrderedPipeline::OrderedPipeline(LinePolicy& policy, const PipelineOptions& options)
    : impl_(std::make_unique<Impl>(policy, options)) {
  Impl& p = *impl_;
  p.Self = this;
  if (p.Opt.Threads == 0) p.Opt.Threads = 1;
  // Two chunks per thread keep every worker busy while the writer waits.
  p.InFlightCap = std::min(2 * std::size_t{p.Opt.Threads} + 1, MAX_IN_FLIGHT);
  // The budget shared among the chunks that can be alive: the fewer, the
  // larger each one's output may grow before a worker must wait for its
  // turn to write it (-n on short lines writes several times the input).
  p.OutBytes = std::max(MIN_OUT_BYTES, MEMORY_BUDGET / (p.InFlightCap + 2) - CHUNK_BYTES);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    p.WakeRead = wake[0];
    p.WakeWrite = wake[1];
  }
}

OrderedPipeline::~OrderedPipeline() {
  {
    std::unique_lock<std::mutex> held(impl_->Lock);
    impl_->Closing = true;
  }
  impl_->Work.notify_all();
  for (std::thread& t : impl_->Workers) t.join();
  if (impl_->WakeRead >= 0) ::close(impl_->WakeRead);
  if (impl_->WakeWrite >= 0) ::close(impl_->WakeWrite);
}

int OrderedPipeline::Scan(int fd, const std::string& name) { return impl_->Scan(fd, name); }

bool OrderedPipeline::Stopped() const { return impl_->Stop; }

void OrderedPipeline::WriteAfterAll(std::string_view text) {
  impl_->Drain();
  impl_->TakeWriterRole([] { return true; });
  if (impl_->WriteError == 0) impl_->WriteError = WriteAll(STDOUT_FILENO, text.data(), text.size());
  impl_->ReleaseWriterRole();
}

int OrderedPipeline::Finish() {
  impl_->Drain();
  impl_->TakeWriterRole([] { return true; });
  const int err = impl_->WriteError;
  impl_->ReleaseWriterRole();
  return err;
}

}  // namespace qvdomain::grep
