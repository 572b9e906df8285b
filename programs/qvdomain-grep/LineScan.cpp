// Lines are read in chunks of whole lines. Each chunk is judged by a worker
// (or by the reading thread, when one thread is asked for or the input fits
// in one chunk) into an output block of its own; blocks are written in the
// order of their chunks, so the output is the input's order whatever the
// number of threads. A line longer than a chunk is judged on its first bytes
// and streamed out as it is read. A block that outgrows its share is written
// out as soon as every block before it is, and the chunks in flight are
// capped, so input and output together stay within MEMORY_BUDGET whatever
// the options, the input's name or the number of threads. When the input
// pauses, the whole lines already read are judged and written before the
// next read waits.
#include "LineScan.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>

namespace qvdomain::grep {
namespace {

constexpr std::size_t CHUNK_BYTES = std::size_t{256} * 1024;    // a chunk's capacity
constexpr std::size_t MIN_OUT_BYTES = std::size_t{256} * 1024;  // the least share of output a chunk holds
constexpr std::size_t MIN_FILL_BYTES = std::size_t{16} * 1024;  // the least input read into a chunk
constexpr std::size_t VERDICT_BYTES = 256;                      // a line's bytes that can decide its verdict
constexpr std::size_t MEMORY_BUDGET = std::size_t{32} << 20;    // input and output buffered at most
constexpr std::uint64_t REFUSALS_SHOWN = 10;                    // refused names named per input
// Chunks waiting or being judged: two spare chunks (the one being filled and
// its successor) also fit the budget.
constexpr std::size_t MAX_IN_FLIGHT = MEMORY_BUDGET / (CHUNK_BYTES + MIN_OUT_BYTES) - 2;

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
  bool Selected;     // the line is written (or counted)
  bool Refused;      // --strict refuses the name
  bool Repaired;     // the repair changed the name
  bool OverLimit;    // the repaired name is longer than 32 characters
  std::size_t Rule;  // the first rule that matched, or PatternSet::npos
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
  std::size_t Produced = 0;           // bytes of output made, written out or not
  bool Done = false;                  // judged, ready to be written
  bool Binary = false;                // the input holds a NUL byte in this chunk or before it
  bool BinaryMatch = false;           // a line of a binary input was selected
};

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

struct Scanner::Impl {
  RuleList Rules;                        // a line is selected when any matches
  qvdomain::Pattern First{""};           // rule 0 (empty for no rule): judges the name's repair too
  std::size_t RuleBound = 0;             // the longest rule text, for --rule
  Options Opt;                           // as given, with the thread count capped
  std::size_t InFlightCap = 1;           // chunks queued, judged or waiting to be written, at most
  std::size_t OutBytes = MIN_OUT_BYTES;  // a chunk's share of output, written out once it is full
  std::atomic<std::size_t> FillBytes{CHUNK_BYTES};  // input read into a chunk, at most

  std::mutex Lock;                            // guards everything below but Sum and InputSelected
  std::condition_variable Work;               // a chunk waits for a worker, or the workers for the end
  std::condition_variable Progress;           // a chunk was written, or the writer's role freed
  std::deque<Chunk*> Queue;                   // chunks waiting for a worker
  std::deque<Chunk*> InOrder;                 // chunks not yet written, in input order
  std::vector<std::unique_ptr<Chunk>> Owned;  // every chunk made
  std::vector<Chunk*> Free;                   // chunks to reuse
  bool Writing = false;                       // a thread holds the writer's role
  bool Closing = false;                       // the workers are to end
  std::vector<std::thread> Workers;           // started at the first chunk worth sharing
  std::atomic<bool> Stop{false};              // a write failed, or -q has its line
  int WakeRead = -1;                          // readable once Stop is set: a waiting read gives up
  int WakeWrite = -1;                         // its other end
  std::atomic<bool> InputStop{false};         // the input being read needs no more lines (-m, -l, -L, binary)
  std::uint64_t LiveSelected = 0;  // lines selected in this input so far, judged on one thread (-m)
  bool InputIsBinary = false;      // the reader saw a NUL byte in this input

  // Touched only by the holder of the writer's role, or once every chunk is
  // written.
  Totals Sum;                       // totals of the written chunks
  std::uint64_t InputSelected = 0;  // selected lines of the input being written
  std::uint64_t InputRefused = 0;   // names of that input refused by --strict
  std::uint64_t RefusalsNamed = 0;  // of those, how many a message named
  bool InputDone = false;           // that input needs no more lines: the rest is dropped
  bool InputBinaryMatch = false;    // that input holds a NUL byte and a selected line

  // Whether one selected line is all an input needs to be told.
  bool SettledByOne() const { return Opt.Quiet || Opt.FilesWith || Opt.FilesWithout; }

  // Whether selected lines are written (not only counted or named).
  bool WritesLines() const { return !Opt.Quiet && !Opt.Count && !Opt.FilesWith && !Opt.FilesWithout; }

  // The one place a line's verdict is decided.
  LineVerdict Judge(const char* line, std::size_t len) const {
    // A `\r` before the end of the line is not part of the name.
    if (len > 0 && line[len - 1] == '\r') --len;
    // With -i the rules carry the case flag, and each folds the name.
    const std::string_view name(line, std::min(len, VERDICT_BYTES));
    const qvdomain::Pattern::NameVerdict v = First.Judge(name);
    // Rule 0 is judged with the name's repair; only when it fails is the set
    // asked, whose first match is then past rule 0, as a loop over the rules
    // would find it. One rule thus costs what Pattern::Judge costs.
    std::size_t rule = qvdomain::PatternSet::npos;
    if (v.Matched && Rules.Set.size() > 0)
      rule = 0;
    else if (Rules.Set.size() > 1)
      rule = Rules.Set.FirstMatch(name);
    LineVerdict r{false, false, v.Repaired, v.OverLimit, rule};
    if (Opt.Strict && (v.Repaired || v.OverLimit))
      r.Refused = true;
    else
      r.Selected = (rule != qvdomain::PatternSet::npos) != Opt.Invert;
    return r;
  }

  void Prefix(std::string& out, const std::string& name, std::uint64_t line, std::size_t rule) const {
    if (Opt.WithNames) {
      out += name;
      out += ':';
    }
    if (Opt.LineNumbers) {
      out += std::to_string(line);
      out += ':';
    }
    // --rule refuses -v, so a selected line always has its rule.
    if (Opt.ShowRule && rule < Rules.Texts.size()) {
      out += Rules.Texts[rule];
      out += '\t';
    }
  }

  // The most bytes Prefix can write before a line.
  std::size_t PrefixBound(const std::string& name) const {
    return (Opt.WithNames ? name.size() + 1 : 0) + (Opt.LineNumbers ? 21 : 0) +
           (Opt.ShowRule ? RuleBound + 1 : 0);
  }

  void Refusal(std::string& err, const std::string& name, std::uint64_t line, const LineVerdict& v) const {
    if (Opt.NoMessages) return;
    err += "qvdomain-grep: " + name + ":" + std::to_string(line) + ": name refused by --strict: ";
    err += v.Repaired ? "the repair changes it\n" : "longer than 32 characters\n";
  }

  // Makes room for `need` more bytes of output in c: what c holds is written
  // first when it would pass the chunk's share.
  void Room(Chunk& c, std::size_t need) {
    if (c.Out.size() + c.Err.size() + need > OutBytes && !(c.Out.empty() && c.Err.empty())) Flush(c, {});
  }

  // Writes one selected line into c's output, or straight out when the line
  // alone passes the chunk's share.
  void Emit(Chunk& c, const char* p, std::size_t len, std::uint64_t line, std::size_t rule) {
    const std::size_t need = PrefixBound(*c.Name) + len + 1;
    Room(c, need);
    if (need > OutBytes) {
      std::string head;
      Prefix(head, *c.Name, line, rule);
      c.Produced += head.size() + len + 1;
      Flush(c, {head, std::string_view(p, len), "\n"});
      return;
    }
    const std::size_t before = c.Out.size();
    Prefix(c.Out, *c.Name, line, rule);
    c.Out.append(p, len);
    c.Out += '\n';  // also after a last line that had none
    c.Produced += c.Out.size() - before;
    if (Opt.LineBuffered) Flush(c, {});
  }

  // Judges every line of a chunk into its output block.
  void Process(Chunk& c) {
    const char* p = c.Data.data();
    const char* end = p + c.Len;
    std::uint64_t line = c.FirstLine;
    while (p < end && !Stop.load(std::memory_order_relaxed) && !InputStop.load(std::memory_order_relaxed)) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* lineEnd = nl != nullptr ? nl : end;
      // In a binary input a NUL byte also ends a line, as grep reads one;
      // the line numbers still count the newlines.
      const char* nul =
          c.Binary ? static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(lineEnd - p)))
                   : nullptr;
      if (nul != nullptr) lineEnd = nul;
      const std::size_t len = static_cast<std::size_t>(lineEnd - p);
      const LineVerdict v = Judge(p, len);
      c.Counts.Repaired += v.Repaired;
      c.Counts.OverLimit += v.OverLimit;
      if (v.Refused) {
        // Past the first few of an input only the count is told.
        if (++c.Counts.Refused <= REFUSALS_SHOWN && !Opt.NoMessages) {
          Room(c, c.Name->size() + 100);
          Refusal(c.Err, *c.Name, line, v);
        }
      } else if (v.Selected) {
        ++c.Counts.Selected;
        // A binary input's lines are not written: one message says it matched.
        if (c.Binary && WritesLines()) {
          c.BinaryMatch = true;
          break;
        }
        // One selected line settles -q, -l and -L for the input.
        if (SettledByOne()) break;
        if (!Opt.Count) Emit(c, p, len, line, v.Rule);
        // -m judges on one thread, so the lines before this one are counted.
        if (Opt.MaxCount >= 0 && ++LiveSelected >= static_cast<std::uint64_t>(Opt.MaxCount)) {
          InputStop = true;
          break;
        }
      }
      if (nul != nullptr) {
        p = nul + 1;
        continue;
      }
      p = nl != nullptr ? nl + 1 : end;
      ++line;
    }
  }

  // Writes a chunk's stderr, then its stdout and the pieces given; the caller
  // holds the writer's role.
  void WriteOut(Chunk& c, std::initializer_list<std::string_view> pieces) {
    // What follows the line that settled an input was never to be read.
    if (InputDone) {
      c.Err.clear();
      c.Out.clear();
      return;
    }
    const std::size_t named = NamedRefusals(c.Err);
    if (named > 0 && WriteAll(STDERR_FILENO, c.Err.data(), named) != 0) {
      // stderr is past saving; the run goes on.
    }
    c.Err.clear();
    if (Sum.WriteError == 0 && !c.Out.empty())
      Sum.WriteError = WriteAll(STDOUT_FILENO, c.Out.data(), c.Out.size());
    c.Out.clear();
    for (std::string_view s : pieces)
      if (Sum.WriteError == 0) Sum.WriteError = WriteAll(STDOUT_FILENO, s.data(), s.size());
    StopWhenDone();
  }

  // Writes what c has produced so far (and the pieces given) once every
  // chunk before it is written; c stays in the order, to be finished.
  void Flush(Chunk& c, std::initializer_list<std::string_view> pieces) {
    std::unique_lock<std::mutex> held(Lock);
    Progress.wait(held, [&] { return !Writing && InOrder.front() == &c; });
    Writing = true;
    held.unlock();
    WriteOut(c, pieces);
    held.lock();
    Writing = false;
    Progress.notify_all();
  }

  // The bytes of err, refusal messages one a line, that keep the input's
  // named refusals within REFUSALS_SHOWN; counts them as named.
  std::size_t NamedRefusals(const std::string& err) {
    std::size_t keep = 0;
    while (keep < err.size() && RefusalsNamed < REFUSALS_SHOWN) {
      const std::size_t nl = err.find('\n', keep);
      keep = nl == std::string::npos ? err.size() : nl + 1;
      ++RefusalsNamed;
    }
    return keep;
  }

  // Writes one judged chunk; the caller holds the writer's role.
  void WriteChunk(Chunk& c) {
    WriteOut(c, {});
    if (!InputDone) {
      Adapt(c);
      Account(c.Counts);
      Settle(c.BinaryMatch);
    }
    if (c.EndOfInput) EndInput(*c.Name);
    StopWhenDone();
  }

  // Ends the input once what was written settles it: a binary input
  // matched, -l or -L has its line, or -m its count. The caller holds the
  // writer's role.
  void Settle(bool binaryMatch) {
    InputBinaryMatch = InputBinaryMatch || binaryMatch;
    const bool settled = InputSelected > 0 && (binaryMatch || Opt.FilesWith || Opt.FilesWithout);
    const bool enough = Opt.MaxCount >= 0 && InputSelected >= static_cast<std::uint64_t>(Opt.MaxCount);
    if (!settled && !enough) return;
    InputDone = true;
    // A read that waits gives up; the next input drains the byte.
    if (!InputStop.exchange(true) && WakeWrite >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(WakeWrite, "", 1);
    }
  }

  // What an input's end writes: its count, its name for -l or -L, that a
  // binary input matched, how many names --strict refused.
  void EndInput(const std::string& name) {
    std::string line;
    if (Opt.Quiet) {
      // -q writes nothing.
    } else if (Opt.FilesWith || Opt.FilesWithout) {
      if ((InputSelected > 0) == Opt.FilesWith) line = name + "\n";
    } else if (Opt.Count) {
      if (Opt.WithNames) line = name + ":";
      line += std::to_string(InputSelected) + "\n";
    }
    if (!line.empty() && Sum.WriteError == 0)
      Sum.WriteError = WriteAll(STDOUT_FILENO, line.data(), line.size());
    std::string err;
    if (InputBinaryMatch && WritesLines()) err = "qvdomain-grep: " + name + ": binary file matches\n";
    // Past the names told one by one, the count says how many there were.
    if (InputRefused > REFUSALS_SHOWN && !Opt.NoMessages)
      err += "qvdomain-grep: " + name + ": " + std::to_string(InputRefused) +
             (InputRefused == 1 ? " name" : " names") + " refused by --strict\n";
    if (!err.empty() && WriteAll(STDERR_FILENO, err.data(), err.size()) != 0) {
      // stderr is past saving; the run goes on.
    }
    InputSelected = 0;
    InputRefused = 0;
    RefusalsNamed = 0;
    InputDone = false;
    InputBinaryMatch = false;
  }

  // Sizes the next chunks so that their output fits their share: when each
  // line is written with a long prefix, a full chunk would make many shares
  // that only the chunk at the head of the order may write, one thread at a
  // time. Only how much is read at once changes, never what is judged.
  void Adapt(const Chunk& c) {
    if (c.Len == 0) return;
    // The input that makes seven eighths of a share, as this chunk went.
    const std::size_t fit = c.Produced == 0 ? CHUNK_BYTES : c.Len * (OutBytes / 8 * 7) / c.Produced;
    FillBytes.store(std::clamp(fit, MIN_FILL_BYTES, CHUNK_BYTES), std::memory_order_relaxed);
  }

  // Adds what was written to the totals.
  void Account(const Totals& t) {
    Sum.Selected += t.Selected;
    Sum.OverLimit += t.OverLimit;
    Sum.Repaired += t.Repaired;
    Sum.Refused += t.Refused;
    InputSelected += t.Selected;
    InputRefused += t.Refused;
  }

  // Scanning stops once a write failed, or -q has its line.
  void StopWhenDone() {
    if (Sum.WriteError == 0 && !(Opt.Quiet && Sum.Selected > 0)) return;
    // The first stop wakes a read that waits. One byte always fits the
    // empty pipe, so the write cannot fail.
    if (!Stop.exchange(true) && WakeWrite >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(WakeWrite, "", 1);
    }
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
    c->Produced = 0;
    c->Done = false;
    c->EndOfInput = false;
    c->Binary = false;
    c->BinaryMatch = false;
    Free.push_back(c);
  }

  Chunk* Take() {
    std::unique_lock<std::mutex> held(Lock);
    Progress.wait(held, [&] { return InOrder.size() < InFlightCap; });
    if (Free.empty()) {
      Owned.push_back(std::make_unique<Chunk>());
      Owned.back()->Data.resize(CHUNK_BYTES);
      Owned.back()->Out.reserve(OutBytes);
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
  // one thread or the chunk is too small to gain from more.
  void Submit(Chunk* c, bool small) {
    std::unique_lock<std::mutex> held(Lock);
    // In the order before it is judged: a chunk whose output outgrows its
    // share writes it once it heads the order.
    InOrder.push_back(c);
    if (Opt.Threads <= 1 || (small && Workers.empty())) {
      held.unlock();
      Process(*c);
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
    Chunk* c = Take();
    c->Name = &name;
    c->EndOfInput = true;
    Submit(c, true);
  }

  // Every chunk of the input before is written: its state starts afresh.
  void BeginInput() {
    InputStop = false;
    LiveSelected = 0;
    InputIsBinary = false;
    char drain[16];
    while (WakeRead >= 0 && !Stop && ::read(WakeRead, drain, sizeof drain) > 0) {
    }
  }

  int StreamLongLine(int fd, Chunk* c, const std::string& name, std::uint64_t line, bool& eof);
  int Scan(int fd, const std::string& name);
};

// A line that fills a whole chunk: judged on its first bytes, then written
// (when selected) as the rest of it is read. Every chunk before it has been
// written. On return c holds what was read behind the line's end.
int Scanner::Impl::StreamLongLine(int fd, Chunk* c, const std::string& name, std::uint64_t line, bool& eof) {
  const LineVerdict v = Judge(c->Data.data(), c->Len);
  Totals t;
  t.Repaired = v.Repaired;
  t.OverLimit = v.OverLimit;
  std::string head;
  const bool selected = !v.Refused && v.Selected;
  const bool binaryMatch = selected && InputIsBinary && WritesLines();
  const bool write = selected && WritesLines() && !binaryMatch;
  if (v.Refused) {
    t.Refused = 1;
    Refusal(head, name, line, v);
    const std::size_t named = NamedRefusals(head);
    if (named > 0) WriteAll(STDERR_FILENO, head.data(), named);
    head.clear();
  } else if (v.Selected) {
    t.Selected = 1;
    ++LiveSelected;
  }
  if (write) Prefix(head, name, line, v.Rule);
  int err = 0;
  int werr = write ? WriteAll(STDOUT_FILENO, head.data(), head.size()) : 0;
  // -q, -l, -L or a binary input has its line: the rest is never read.
  const bool done = selected && (SettledByOne() || binaryMatch);
  while (!done) {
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
    err = Fill(fd, WakeRead, data, c->Len, CHUNK_BYTES, eof, Pause::AnyBytes);
    if (err != 0 || (eof && c->Len == 0) || Stop || InputStop) break;
  }
  if (write && werr == 0) werr = WriteAll(STDOUT_FILENO, "\n", 1);
  std::unique_lock<std::mutex> held(Lock);
  Account(t);
  Settle(binaryMatch);
  if (Sum.WriteError == 0) Sum.WriteError = werr;
  StopWhenDone();
  return err;
}

int Scanner::Impl::Scan(int fd, const std::string& name) {
  std::uint64_t line = 1;
  bool eof = false;
  bool first = true;
  BeginInput();
  Chunk* c = Take();
  int err = 0;
  while (!Stop && !InputStop) {
    // When the input pauses, the whole lines read so far make the chunk:
    // they are judged and written while the next read waits.
    char* data = c->Data.data();
    err = Fill(fd, WakeRead, data, c->Len, FillBytes.load(std::memory_order_relaxed), eof, Pause::WholeLines);
    const char* last = static_cast<const char*>(memrchr(data, '\n', c->Len));
    // A smaller fill that holds no whole line reads on, up to a whole chunk.
    if (err == 0 && last == nullptr && !eof && !Stop && c->Len < CHUNK_BYTES) {
      err = Fill(fd, WakeRead, data, c->Len, CHUNK_BYTES, eof, Pause::WholeLines);
      last = static_cast<const char*>(memrchr(data, '\n', c->Len));
    }
    if (err != 0 || c->Len == 0 || Stop || InputStop) break;
    // A NUL byte makes the input binary from this chunk on.
    if (!InputIsBinary && !Opt.Text && std::memchr(data, '\0', c->Len) != nullptr) InputIsBinary = true;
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
    c->Binary = InputIsBinary;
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

Scanner::Scanner(RuleList rules, const Options& options) : impl_(std::make_unique<Impl>()) {
  impl_->Rules = std::move(rules);
  if (impl_->Rules.Set.size() > 0) impl_->First = impl_->Rules.Set.Rule(0);
  for (const std::string& t : impl_->Rules.Texts) impl_->RuleBound = std::max(impl_->RuleBound, t.size());
  impl_->Opt = options;
  // -m counts the selected lines as they are judged, in order.
  if (options.MaxCount >= 0) impl_->Opt.Threads = 1;
  // Threads past the cores only add chunks in flight.
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores != 0) impl_->Opt.Threads = std::min(impl_->Opt.Threads, cores);
  if (impl_->Opt.Threads == 0) impl_->Opt.Threads = 1;
  // Two chunks per thread keep every worker busy while the writer waits.
  impl_->InFlightCap = std::min(2 * std::size_t{impl_->Opt.Threads} + 1, MAX_IN_FLIGHT);
  // The budget shared among the chunks that can be alive: the fewer, the
  // larger each one's output may grow before a worker must wait for its
  // turn to write it (-n on short lines writes several times the input).
  impl_->OutBytes = std::max(MIN_OUT_BYTES, MEMORY_BUDGET / (impl_->InFlightCap + 2) - CHUNK_BYTES);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    impl_->WakeRead = wake[0];
    impl_->WakeWrite = wake[1];
  }
}

Scanner::~Scanner() {
  {
    std::unique_lock<std::mutex> held(impl_->Lock);
    impl_->Closing = true;
  }
  impl_->Work.notify_all();
  for (std::thread& t : impl_->Workers) t.join();
  if (impl_->WakeRead >= 0) ::close(impl_->WakeRead);
  if (impl_->WakeWrite >= 0) ::close(impl_->WakeWrite);
}

int Scanner::Scan(int fd, const std::string& name) { return impl_->Scan(fd, name); }

bool Scanner::Stopped() const { return impl_->Stop; }

Totals Scanner::Finish() {
  impl_->Drain();
  std::unique_lock<std::mutex> held(impl_->Lock);
  return impl_->Sum;
}

}  // namespace qvdomain::grep
