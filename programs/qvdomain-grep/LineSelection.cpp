// Each line's name is judged by the first rule with the name's repair, then
// by the rule set; what a selected line writes is made here, and the
// pipeline writes it in its place. Who touches what: the [fixed] fields are
// read-only once the policy is made; [taking] ones belong to the thread that
// takes a block's lines, which is the reading thread itself whenever they
// are used (-m runs on one thread); [writer] ones are touched only in the
// pipeline's writer hooks, by the holder of the writer's role.
#include "LineSelection.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "OrderedPipeline.h"

namespace qvdomain::grep {
namespace {

constexpr std::size_t VERDICT_BYTES = 256;    // a line's bytes that can decide its verdict
constexpr std::uint64_t REFUSALS_SHOWN = 10;  // refused names named per input

// What one line comes to.
struct LineVerdict {
  bool Selected;     // the line is written (or counted)
  bool Refused;      // --strict refuses the name
  bool Repaired;     // the repair changed the name
  bool OverLimit;    // the repaired name is longer than 32 characters
  std::size_t Rule;  // the first rule that matched, or PatternSet::npos
};

// A block's share of the totals, and what its lines need of the writer.
class SelectionNotes final : public BlockNotes {
 public:
  Totals Counts;             // this block's share of the totals
  bool BinaryMatch = false;  // a line of a binary input was selected
  std::string Head;          // scratch for a line's prefix, kept to spare its allocation

  void Clear() override {
    Counts = Totals{};
    BinaryMatch = false;
  }
};

class SelectionPolicy final : public LinePolicy {
 public:
  SelectionPolicy(RuleList rules, const Options& options) : Rules(std::move(rules)), Opt(options) {
    if (Rules.Set.size() > 0) First = Rules.Set.Rule(0);
  }

  std::unique_ptr<BlockNotes> NewNotes() const override { return std::make_unique<SelectionNotes>(); }

  LineOutcome TakeLine(LineBlock& b, const char* p, std::size_t len, std::uint64_t line) override {
    auto& notes = static_cast<SelectionNotes&>(b.Notes());
    const LineVerdict v = Decide(p, len);
    notes.Counts.Repaired += v.Repaired;
    notes.Counts.OverLimit += v.OverLimit;
    if (v.Refused) {
      // Past the first few of an input only the count is told.
      if (++notes.Counts.Refused <= REFUSALS_SHOWN && !Opt.NoMessages)
        b.Message(Refusal(b.InputName(), line, v));
      return LineOutcome::NextLine;
    }
    if (!v.Selected) return LineOutcome::NextLine;
    ++notes.Counts.Selected;
    // A binary input's lines are not written: one message says it matched.
    if (b.Binary() && WritesLines()) {
      notes.BinaryMatch = true;
      return LineOutcome::BlockSettled;
    }
    // One selected line settles -q, -l and -L for the input.
    if (SettledByOne()) return LineOutcome::BlockSettled;
    if (!Opt.Count) {
      notes.Head.clear();
      Prefix(notes.Head, b.InputName(), line, v.Rule);
      b.Emit(notes.Head, std::string_view(p, len));
    }
    // -m takes lines on one thread, so the lines before this one are counted.
    if (Opt.MaxCount >= 0 && ++LiveSelected >= static_cast<std::uint64_t>(Opt.MaxCount))
      return LineOutcome::InputEnough;
    return LineOutcome::NextLine;
  }

  LongLinePlan TakeLongLine(const LongLineHead& head, BlockNotes& notes) override {
    auto& n = static_cast<SelectionNotes&>(notes);
    const LineVerdict v = Decide(head.Data, head.Len);
    n.Counts.Repaired = v.Repaired;
    n.Counts.OverLimit = v.OverLimit;
    LongLinePlan plan;
    const bool selected = !v.Refused && v.Selected;
    n.BinaryMatch = selected && head.Binary && WritesLines();
    plan.Write = selected && WritesLines() && !n.BinaryMatch;
    if (v.Refused) {
      n.Counts.Refused = 1;
      if (!Opt.NoMessages) plan.Err = Refusal(*head.Name, head.Line, v);
    } else if (v.Selected) {
      n.Counts.Selected = 1;
      ++LiveSelected;
    }
    if (plan.Write) Prefix(plan.Head, *head.Name, head.Line, v.Rule);
    // -q, -l, -L or a binary input has its line: the rest is never read.
    plan.ReadRest = !(selected && (SettledByOne() || n.BinaryMatch));
    return plan;
  }

  void InputBegins() override { LiveSelected = 0; }

  // The bytes of err, refusal messages one a line, that keep the input's
  // named refusals within REFUSALS_SHOWN; counts them as named.
  std::size_t MessageBytes(const std::string& err) override {
    std::size_t keep = 0;
    while (keep < err.size() && RefusalsNamed < REFUSALS_SHOWN) {
      const std::size_t nl = err.find('\n', keep);
      keep = nl == std::string::npos ? err.size() : nl + 1;
      ++RefusalsNamed;
    }
    return keep;
  }

  // Adds what was written to the totals; the input is settled once a binary
  // input matched, -l or -L has its line, or -m its count.
  bool BlockWritten(const BlockNotes& notes) override {
    const auto& n = static_cast<const SelectionNotes&>(notes);
    const Totals& t = n.Counts;
    Sum.Selected += t.Selected;
    Sum.OverLimit += t.OverLimit;
    Sum.Repaired += t.Repaired;
    Sum.Refused += t.Refused;
    InputSelected += t.Selected;
    InputRefused += t.Refused;
    InputBinaryMatch = InputBinaryMatch || n.BinaryMatch;
    const bool settled = InputSelected > 0 && (n.BinaryMatch || Opt.FilesWith || Opt.FilesWithout);
    const bool enough = Opt.MaxCount >= 0 && InputSelected >= static_cast<std::uint64_t>(Opt.MaxCount);
    return settled || enough;
  }

  // What an input's end writes: its count, its name for -l or -L, that a
  // binary input matched, how many names --strict refused.
  void InputEnded(const std::string& name, std::string& out, std::string& err) override {
    if (Opt.Quiet) {
      // -q writes nothing.
    } else if (Opt.FilesWith || Opt.FilesWithout) {
      if ((InputSelected > 0) == Opt.FilesWith) out = name + "\n";
    } else if (Opt.Count) {
      if (Opt.WithNames) out = name + ":";
      out += std::to_string(InputSelected) + "\n";
    }
    if (InputBinaryMatch && WritesLines()) err = "qvdomain-grep: " + name + ": binary file matches\n";
    // Past the names told one by one, the count says how many there were.
    if (InputRefused > REFUSALS_SHOWN && !Opt.NoMessages)
      err += "qvdomain-grep: " + name + ": " + std::to_string(InputRefused) +
             (InputRefused == 1 ? " name" : " names") + " refused by --strict\n";
    InputSelected = 0;
    InputRefused = 0;
    RefusalsNamed = 0;
    InputBinaryMatch = false;
  }

  bool RunSettled() const override { return Opt.Quiet && Sum.Selected > 0; }

  // [writer] The totals of every line written; read once all is written.
  Totals Sum;

 private:
  // Whether one selected line is all an input needs to be told.
  bool SettledByOne() const { return Opt.Quiet || Opt.FilesWith || Opt.FilesWithout; }

  // Whether selected lines are written (not only counted or named).
  bool WritesLines() const { return !Opt.Quiet && !Opt.Count && !Opt.FilesWith && !Opt.FilesWithout; }

  // The one place a line's verdict is decided.
  LineVerdict Decide(const char* line, std::size_t len) const {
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

  std::string Refusal(const std::string& name, std::uint64_t line, const LineVerdict& v) const {
    return "qvdomain-grep: " + name + ":" + std::to_string(line) + ": name refused by --strict: " +
           (v.Repaired ? "the repair changes it\n" : "longer than 32 characters\n");
  }

  const RuleList Rules;             // [fixed] a line is selected when any matches
  qvdomain::Pattern First{""};      // [fixed] rule 0 (empty for no rule): judges the name's repair too
  const Options Opt;                // [fixed] as given
  std::uint64_t LiveSelected = 0;   // [taking] lines selected in this input so far (-m)
  std::uint64_t InputSelected = 0;  // [writer] selected lines of the input being written
  std::uint64_t InputRefused = 0;   // [writer] names of that input refused by --strict
  std::uint64_t RefusalsNamed = 0;  // [writer] of those, how many a message named
  bool InputBinaryMatch = false;    // [writer] that input holds a NUL byte and a selected line
};

// The pipeline's options for these: -m counts the selected lines as they
// are judged, in order, so it runs on one thread; threads past the cores
// only add chunks in flight.
PipelineOptions PipelineFor(const Options& o) {
  PipelineOptions p;
  p.Threads = o.MaxCount >= 0 ? 1 : o.Threads;
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores != 0) p.Threads = std::min(p.Threads, cores);
  if (p.Threads == 0) p.Threads = 1;
  p.LineBuffered = o.LineBuffered;
  p.SplitBinary = !o.Text;
  p.CountLines = o.LineNumbers || o.Strict;
  return p;
}

}  // namespace

struct Scanner::Impl {
  SelectionPolicy Policy;   // what each line comes to
  OrderedPipeline Reading;  // the reading, the threads and the ordered writer

  Impl(RuleList rules, const Options& options)
      : Policy(std::move(rules), options), Reading(Policy, PipelineFor(options)) {}
};

Scanner::Scanner(RuleList rules, const Options& options)
    : impl_(std::make_unique<Impl>(std::move(rules), options)) {}

Scanner::~Scanner() = default;

int Scanner::Scan(int fd, const std::string& name) { return impl_->Reading.Scan(fd, name); }

bool Scanner::Stopped() const { return impl_->Reading.Stopped(); }

Totals Scanner::Finish() {
  const int err = impl_->Reading.Finish({});
  Totals t = impl_->Policy.Sum;
  t.WriteError = err;
  return t;
}

}  // namespace qvdomain::grep
