// The ordered parallel pipeline under qvdomain-grep: reads an input in
// chunks of whole lines, has each chunk's lines taken by a LinePolicy on one
// thread or several into an output block of its own, and writes the blocks
// in input order through one writer. At most MEMORY_BUDGET bytes of input and
// output are held at once, whatever the policy writes and the number of
// threads; when the input pauses, the lines already read are taken and
// written before the next read waits. The pipeline knows nothing of patterns:
// what a line comes to is the policy's to say.
#ifndef QVDOMAIN_GREP_ORDEREDPIPELINE_H
#define QVDOMAIN_GREP_ORDEREDPIPELINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvdomain::grep {

inline constexpr std::size_t CHUNK_BYTES =
    std::size_t{256} * 1024;  // a chunk's capacity: longer lines stream
inline constexpr std::size_t MEMORY_BUDGET = std::size_t{32} << 20;  // input and output buffered at most

class OrderedPipeline;

// What a policy adds up while taking the lines of one block; handed back to
// it once the block is written. Each policy derives its own.
class BlockNotes {
 public:
  virtual ~BlockNotes() = default;
  // Empties the notes for the block's next use.
  virtual void Clear() = 0;
};

// One chunk of whole lines of one input, as the policy sees it while taking
// its lines: what it writes goes into the block's output, which leaves in
// input order. Only the thread taking the block's lines calls these.
class LineBlock {
 public:
  // The input's name, as given to Scan.
  const std::string& InputName() const { return *Name; }
  // Whether the input held a NUL byte in this block or before it.
  bool Binary() const { return IsBinary; }
  // The policy's notes for this block.
  BlockNotes& Notes() const { return *Tally; }
  // Whether the line ending at end is cut: it is the first block of a line
  // longer than a chunk, whose rest is skipped (see LinePolicy::TakesLongLineHead).
  bool LineCut(const char* end) const { return Cut && end == Data.get() + Len; }
  // Whether the line starting at start began in the block before (a line
  // the policy splits, see LinePolicy::LongLineSplit).
  bool LineContinues(const char* start) const { return ContinuesFrom && start == Data.get(); }
  // Whether the line ending at end goes on in the next block.
  bool LineGoesOn(const char* end) const { return ContinuesTo && end == Data.get() + Len; }
  // The byte of the line before this block's first byte, when its first
  // line began in the block before (LineContinues).
  char ByteBefore() const { return Before; }
  // Writes head, body and a `\n` on stdout, in this block's place.
  void Emit(std::string_view head, std::string_view body);
  // Writes text on stderr, in this block's place.
  void Message(std::string_view text);

 private:
  friend class OrderedPipeline;
  OrderedPipeline* Owner = nullptr;   // the pipeline that made the block
  std::unique_ptr<char[]> Data;       // the lines' bytes, CHUNK_BYTES of room
  std::size_t Len = 0;                // bytes of Data in use
  std::uint64_t FirstLine = 0;        // number of the first line
  const std::string* Name = nullptr;  // the input's name
  bool EndOfInput = false;            // a marker: the input ends here
  std::string Out;                    // what goes to stdout
  std::string Err;                    // what goes to stderr
  std::size_t Produced = 0;           // bytes of stdout made, written out or not
  bool Done = false;                  // its lines are taken: ready to be written
  bool IsBinary = false;              // the input holds a NUL byte in this block or before it
  bool Cut = false;                   // the block is the first part of one long line, whose rest is skipped
  bool ContinuesFrom = false;         // its first line began in the block before
  bool ContinuesTo = false;           // its last line goes on in the next block
  char Before = '\n';                 // the byte before its first, when ContinuesFrom
  std::unique_ptr<BlockNotes> Tally;  // the policy's notes
};

// What taking one line asks of the pipeline.
enum class LineOutcome {
  NextLine,      // go on with the next line
  BlockSettled,  // the block's later lines need not be taken (the writer settles the input)
  InputEnough,   // nothing more of this input is to be read
};

// A line longer than a chunk: taken on its first bytes, then (when the policy
// writes it) streamed out whole as the rest is read.
struct LongLineHead {
  const std::string* Name;  // the input's name
  const char* Data;         // the line's first bytes (no `\n` among them)
  std::size_t Len;          // how many
  std::uint64_t Line;       // its line number (when counted)
  bool Binary;              // the input held a NUL byte up to here
  bool Rereadable;          // the input is a regular file: the line can be read again from its start
};

// What the policy makes of a long line.
struct LongLinePlan {
  bool More = false;     // the verdict needs more of the line: LongLineMore is handed the rest
  bool Write = false;    // the line goes to stdout whole, once after each of Heads
  bool ReadRest = true;  // the rest of the line (and of the input) is read; false once the line settles it
  std::vector<std::string>
      Heads;        // written before each copy of the line (more than one: the line is read again)
  std::string Err;  // written on stderr, before anything else
};

// What a line policy must provide. Lock rules: TakeLine and TakeLongLine
// run on the thread that takes a block (a worker, or the reading thread);
// everything marked "writer" runs only in the holder of the writer's role,
// one thread at a time, in input order, and may touch the policy's writer
// state without a lock.
class LinePolicy {
 public:
  virtual ~LinePolicy() = default;
  // A new, empty set of notes for a block.
  virtual std::unique_ptr<BlockNotes> NewNotes() const = 0;
  // Takes one line (len bytes at p, without its `\n`) into block b.
  virtual LineOutcome TakeLine(LineBlock& b, const char* p, std::size_t len, std::uint64_t line) = 0;
  // Whether a line longer than a chunk is taken as a line of its first
  // chunk (LineBlock::LineCut tells it), its rest skipped; otherwise it
  // goes to TakeLongLine.
  virtual bool TakesLongLineHead() const = 0;
  // Where a line longer than a chunk may be split, each piece then taken as
  // a line of its own (LineBlock::LineContinues and LineGoesOn tell them):
  // the length of the first piece of the len bytes at data, or 0 when they
  // may not be split (the line then goes as TakesLongLineHead says).
  virtual std::size_t LongLineSplit(const char* data, std::size_t len) const = 0;
  // Takes a line longer than a chunk on its first bytes, noting into notes.
  // The reading thread holds the writer's role meanwhile.
  virtual LongLinePlan TakeLongLine(const LongLineHead& head, BlockNotes& notes) = 0;
  // After a plan that asks for More: the next len bytes of the line (ends:
  // the line ends after them), until a plan asks for no more. The line's
  // first bytes are then gone: its copies are written by reading it again
  // (LongLineHead::Rereadable).
  virtual LongLinePlan LongLineMore(const LongLineHead& head, const char* data, std::size_t len, bool ends,
                                    BlockNotes& notes) = 0;
  // The reading thread, before an input's first byte is read.
  virtual void InputBegins() = 0;
  // Writer: the first bytes of err (messages one a line) to write.
  virtual std::size_t MessageBytes(const std::string& err) = 0;
  // Writer: a block of the input is written; true when its input needs no
  // more lines (what follows is dropped, the reading of it stops).
  virtual bool BlockWritten(const BlockNotes& notes) = 0;
  // Writer: the input has ended; out and err receive what its end writes.
  virtual void InputEnded(const std::string& name, std::string& out, std::string& err) = 0;
  // Writer: the run needs no more input (-q has its line).
  virtual bool RunSettled() const = 0;
};

struct PipelineOptions {
  unsigned Threads = 1;       // threads that take blocks; capped at the cores by the caller
  bool LineBuffered = false;  // write each emitted line as soon as it is made
  bool SplitBinary = true;    // in an input holding a NUL byte, a NUL also ends a line (grep without -a)
  bool CountLines = false;    // number the lines (only when something shows the number)
};

class OrderedPipeline {
 public:
  OrderedPipeline(LinePolicy& policy, const PipelineOptions& options);
  ~OrderedPipeline();
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // Reads fd to its end; name is handed to the policy. Returns the errno of
  // a read error (the input is then abandoned), or 0.
  int Scan(int fd, const std::string& name);
  // Whether scanning should stop: a write failed, or the policy's run is settled.
  bool Stopped() const;
  // Waits until everything is written, then writes text after it.
  void WriteAfterAll(std::string_view text);
  // Waits until everything is written; returns the errno of the first
  // failed write to stdout, or 0.
  int Finish();

 private:
  friend class LineBlock;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvdomain::grep

#endif
