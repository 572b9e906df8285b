// Each line's name is judged by the rule set, which repairs it once for its
// first match and its status; what a selected line writes is made here, and the
// pipeline writes it in its place. Who touches what: the [fixed] fields are
// read-only once the policy is made; [taking] ones belong to the thread that
// takes a block's lines, which is the reading thread itself whenever they
// are used (-m runs on one thread); [writer] ones are touched only in the
// pipeline's writer hooks, by the holder of the writer's role.
#include "LineSelection.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include <qvdomain/QVDomainRules.h>

#include "CommandLine.h"
#include "OrderedPipeline.h"

namespace qvdomain::grep {
namespace {

constexpr std::size_t VERDICT_BYTES = 256;    // a line's bytes that can decide its verdict
constexpr std::uint64_t REFUSALS_SHOWN = 10;  // refused names named per input

// What one name comes to.
struct LineVerdict {
  bool Selected;          // the name is selected (its line written or counted)
  bool Refused;           // --strict refuses the name
  bool Repaired;          // the repair changed the name
  bool OverLimit;         // the repaired name is longer than 32 characters
  std::size_t Rule;       // the first rule that matched, or PatternSet::npos
  std::string_view Name;  // the bytes the rules were given
};

// The bytes a name of -o is made of: ASCII letters, digits, '-', '_' and '.'.
struct NameBytes {
  bool Of[256] = {};  // whether each byte value may be part of a name
  constexpr NameBytes() {
    for (int c = 0; c < 256; ++c)
      Of[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
  }
};
constexpr NameBytes NAME_BYTES;

// Field n (1-based) of text: split at each sep, or (sep 0) at runs of blanks
// and tabs, blanks at the ends ignored as awk ignores them. False when text
// has fewer fields.
bool FieldOf(std::string_view text, std::size_t n, char sep, std::string_view& field) {
  std::size_t at = 0;
  if (sep != 0) {
    for (std::size_t k = 1; k < n; ++k) {
      at = text.find(sep, at);
      if (at == std::string_view::npos) return false;
      ++at;
    }
    field = text.substr(at, text.find(sep, at) - at);
    return true;
  }
  constexpr std::string_view BLANKS = " \t";
  for (std::size_t k = 1;; ++k) {
    at = text.find_first_not_of(BLANKS, at);
    if (at == std::string_view::npos) return false;
    const std::size_t end = std::min(text.find_first_of(BLANKS, at), text.size());
    if (k == n) {
      field = text.substr(at, end - at);
      return true;
    }
    at = end;
  }
}

// Field n of a line read in pieces: its first VERDICT_BYTES (or the whole
// field, when shorter), as FieldOf finds it in the whole line. A `\r` is
// held back until a byte follows it: the one that ends the line is not
// part of it.
struct FieldSeek {
  std::size_t Begun = 0;  // fields begun so far
  bool InField = false;   // the last byte was part of a field (fields split at blanks)
  bool Pending = false;   // a `\r` not yet taken
  bool Found = false;     // field n has begun: its bytes are in Bytes
  bool Decided = false;   // field n has ended, or Bytes holds VERDICT_BYTES of it
  std::string Bytes;      // field n's first bytes

  void Feed(const char* p, std::size_t len, std::size_t n, char sep) {
    for (std::size_t i = 0; i < len && !Decided; ++i) {
      if (Pending) {
        Pending = false;
        Take('\r', n, sep);
        if (Decided) return;
      }
      if (p[i] == '\r')
        Pending = true;
      else
        Take(p[i], n, sep);
    }
  }

 private:
  void Take(char c, std::size_t n, char sep) {
    if (Begun == 0 && sep != 0) Start(n);
    const bool between = sep != 0 ? c == sep : (c == ' ' || c == '\t');
    if (between) {
      InField = false;
      if (Found) {
        Decided = true;
        return;
      }
      if (sep != 0) Start(n);
      return;
    }
    if (sep == 0 && !InField) Start(n);
    InField = true;
    if (!Found) return;
    Bytes += c;
    if (Bytes.size() >= VERDICT_BYTES) Decided = true;
  }
  void Start(std::size_t n) {
    if (++Begun == n) Found = true;
  }
};

// A block's share of the totals, and what its lines need of the writer.
class SelectionNotes final : public BlockNotes {
 public:
  Totals Counts;                          // this block's share of the totals
  bool BinaryMatch = false;               // a line of a binary input was selected
  std::vector<std::uint32_t> FirstRules;  // --rule-counts: the first rule of each selected name, lately
  std::vector<std::pair<std::uint32_t, std::uint64_t>>
      RuleTally;                     // --rule-counts: earlier ones, a count a rule
  std::string Head;                  // scratch for a line's prefix, kept to spare its allocation
  std::vector<std::size_t> Matched;  // scratch for --all-rules
  // A line split into pieces (-o on a line longer than a block) is one line
  // to -c and -m: the writer counts it once whatever its pieces say.
  bool FirstPiece = false;          // the block's first line is a piece of a line begun before
  bool FirstPieceSelected = false;  // and holds a selected name
  bool LastGoesOn = false;          // the block's last line goes on in the next block
  bool LastPieceSelected = false;   // and holds a selected name
  bool OnlyPiece = false;           // the first line is the last: the block is one piece of a line

  void Clear() override {
    Counts = Totals{};
    BinaryMatch = false;
    FirstPiece = false;
    FirstPieceSelected = false;
    LastGoesOn = false;
    LastPieceSelected = false;
    OnlyPiece = false;
    FirstRules.clear();
    RuleTally.clear();
  }

  // --rule-counts: notes that rule was the first to accept a name. Past
  // FIRST_RULES_HELD names the list is folded into the tally, so that a
  // block's notes stay small however many names its lines hold.
  void NoteFirstRule(std::size_t rule) {
    constexpr std::size_t FIRST_RULES_HELD = 4096;
    FirstRules.push_back(static_cast<std::uint32_t>(rule));
    if (FirstRules.size() < FIRST_RULES_HELD) return;
    std::sort(FirstRules.begin(), FirstRules.end());
    std::vector<std::pair<std::uint32_t, std::uint64_t>> merged;
    auto t = RuleTally.begin();
    for (std::size_t i = 0; i < FirstRules.size();) {
      std::size_t j = i;
      while (j < FirstRules.size() && FirstRules[j] == FirstRules[i]) ++j;
      for (; t != RuleTally.end() && t->first < FirstRules[i]; ++t) merged.push_back(*t);
      std::uint64_t n = j - i;
      if (t != RuleTally.end() && t->first == FirstRules[i]) n += (t++)->second;
      merged.emplace_back(FirstRules[i], n);
      i = j;
    }
    merged.insert(merged.end(), t, RuleTally.end());
    RuleTally.swap(merged);
    FirstRules.clear();
  }
};

class SelectionPolicy final : public LinePolicy {
 public:
  SelectionPolicy(RuleList rules, const Options& options) : Rules(std::move(rules)), Opt(options) {
    if (Rules.Set.size() > 0) First = Rules.Set.Rule(0);
    // Past rule 0 the set is asked only when a later rule may differ from it:
    // a rule whose repaired form is rule 0's (the flags are the set's, one
    // for all) gives rule 0's verdict on every name, so a list that holds
    // only copies of rule 0 is decided by rule 0 alone. The search stops at
    // the first rule that differs, which for most lists is rule 1.
    for (std::size_t i = 1; i < Rules.Set.size() && CopiesOfFirst; ++i)
      CopiesOfFirst = Rules.Set.Rule(i).Repaired() == First.Repaired();
    if (Opt.RuleCounts) RuleCounts.assign(Rules.Set.size(), 0);
  }

  std::unique_ptr<BlockNotes> NewNotes() const override { return std::make_unique<SelectionNotes>(); }

  LineOutcome TakeLine(LineBlock& b, const char* p, std::size_t len, std::uint64_t line) override {
    std::string_view text(p, len);
    // A `\r` before the end of the line is not part of the line's names: not
    // of the whole line's name, nor a field of its own. The end of a cut
    // chunk is not the line's end.
    const bool cut = b.LineCut(p + len);
    const bool continues = b.LineContinues(p);
    const bool goesOn = b.LineGoesOn(p + len);
    if (len > 0 && p[len - 1] == '\r' && !cut && !goesOn) text.remove_suffix(1);
    // A line without the field has no name: neither selected nor refused.
    // A cut line (-o with --field) is judged on its first block only: when
    // the field is not there or runs into the cut, the run says the line
    // was judged in part.
    if (Opt.Field > 0 && !FieldOf(text, Opt.Field, Opt.FieldSeparator, text)) {
      if (cut) ++static_cast<SelectionNotes&>(b.Notes()).Counts.HeadOnly;
      return LineOutcome::NextLine;
    }
    if (cut && text.data() + text.size() == p + len)
      ++static_cast<SelectionNotes&>(b.Notes()).Counts.HeadOnly;
    LineOutcome o = LineOutcome::NextLine;
    // A piece that begins inside a run of name bytes begun before holds the
    // tail of a name judged where the run began.
    const bool inRun = continues && NAME_BYTES.Of[static_cast<unsigned char>(b.ByteBefore())];
    const bool selected = Opt.OnlyMatching ? TakeNames(b, text, cut, goesOn, inRun, line, o)
                                           : TakeName(b, text, std::string_view(p, len), line, o);
    auto& notes = static_cast<SelectionNotes&>(b.Notes());
    if (continues) {
      notes.FirstPiece = true;
      notes.FirstPieceSelected = selected;
    }
    if (goesOn) {
      notes.LastGoesOn = true;
      notes.LastPieceSelected = selected;
      notes.OnlyPiece = continues;
    }
    if (o != LineOutcome::NextLine || Opt.MaxCount < 0) return o;
    // -m takes lines on one thread, so the lines before this one are
    // counted. A line in pieces counts once, at its first selected piece;
    // once the count is reached, the line's pieces are still taken to its end.
    const bool counted = continues && LivePieceCounted;
    LivePieceCounted = goesOn && (counted || selected);
    if (!selected && !counted) return LineOutcome::NextLine;
    if (!counted) ++LiveSelected;
    if (LiveSelected < static_cast<std::uint64_t>(Opt.MaxCount) || goesOn) return LineOutcome::NextLine;
    return LineOutcome::InputEnough;
  }

  // -o on a line longer than a block: a name holds no byte but NAME_BYTES,
  // so a cut after the last other byte of the block leaves every name whole
  // in one piece, and the names of the pieces are the names of the line. A
  // block of name bytes only is a piece of its own: a name of 256 KiB or
  // more, judged on its first bytes in the piece where it begins, its tail
  // skipped in the pieces after (LineBlock::ByteBefore tells them).
  // --field counts the fields from the line's start: its lines are not cut.
  std::size_t LongLineSplit(const char* data, std::size_t len) const override {
    if (!Opt.OnlyMatching || Opt.Field > 0) return 0;
    for (std::size_t i = len; i > 0; --i)
      if (!NAME_BYTES.Of[static_cast<unsigned char>(data[i - 1])]) return i;
    return len;
  }

  // -o with --field takes a long line's first chunk as the line.
  bool TakesLongLineHead() const override { return Opt.OnlyMatching; }

  // A long line's name: the whole line, judged on its first bytes, or its
  // field, sought on as far as the line goes.
  LongLinePlan TakeLongLine(const LongLineHead& head, BlockNotes& notes) override {
    if (Opt.Field == 0) return JudgeLongLine(head, std::string_view(head.Data, head.Len), false, notes);
    Seek = FieldSeek{};
    Seek.Feed(head.Data, head.Len, Opt.Field, Opt.FieldSeparator);
    if (Seek.Decided) return JudgeLongLine(head, Seek.Bytes, false, notes);
    LongLinePlan plan;
    plan.More = true;
    return plan;
  }

  LongLinePlan LongLineMore(const LongLineHead& head, const char* data, std::size_t len, bool ends,
                            BlockNotes& notes) override {
    Seek.Feed(data, len, Opt.Field, Opt.FieldSeparator);
    LongLinePlan plan;
    if (!Seek.Decided && !ends) {
      plan.More = true;
      return plan;
    }
    // A line without the field has no name: neither selected nor refused.
    if (!Seek.Found) return plan;
    return JudgeLongLine(head, Seek.Bytes, true, notes);
  }

  void InputBegins() override {
    LiveSelected = 0;
    LivePieceCounted = false;
  }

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
    // A line in pieces was counted by each piece that holds a selected name;
    // it is one selected line. What goes on to the next block is whether a
    // piece of the line it ends in was selected, this block's or, when the
    // block is one piece of it, one before.
    std::uint64_t selected = t.Selected;
    if (n.FirstPiece && n.FirstPieceSelected && PieceSelected && selected > 0) --selected;
    PieceSelected = n.LastGoesOn && ((n.OnlyPiece && PieceSelected) || n.LastPieceSelected);
    Sum.Selected += selected;
    Sum.OverLimit += t.OverLimit;
    Sum.Repaired += t.Repaired;
    Sum.Refused += t.Refused;
    Sum.HeadOnly += t.HeadOnly;
    Sum.Unwritten += t.Unwritten;
    InputSelected += selected;
    InputRefused += t.Refused;
    InputBinaryMatch = InputBinaryMatch || n.BinaryMatch;
    for (const std::uint32_t r : n.FirstRules) ++RuleCounts[r];
    for (const auto& [rule, count] : n.RuleTally) RuleCounts[rule] += count;
    const bool settled = InputSelected > 0 && (n.BinaryMatch || Opt.FilesWith || Opt.FilesWithout);
    // -m's last line is written to its end, all its pieces.
    const bool enough =
        Opt.MaxCount >= 0 && InputSelected >= static_cast<std::uint64_t>(Opt.MaxCount) && !n.LastGoesOn;
    return settled || enough;
  }

  // What an input's end writes: its count, its name for -l or -L, that a
  // binary input matched, how many names --strict refused.
  void InputEnded(const std::string& name, std::string& out, std::string& err) override {
    if (Opt.Quiet || Opt.RuleCounts) {
      // -q writes nothing; --rule-counts writes after all inputs.
    } else if (Opt.FilesWith || Opt.FilesWithout) {
      if ((InputSelected > 0) == Opt.FilesWith) out = name + "\n";
    } else if (Opt.Count) {
      if (Opt.WithNames) out = name + ":";
      out += std::to_string(InputSelected) + "\n";
    }
    if (InputBinaryMatch && WritesLines()) err = cli::Message(name + ": binary file matches");
    // Past the names told one by one, the count says how many there were.
    if (InputRefused > REFUSALS_SHOWN && !Opt.NoMessages)
      err += cli::Message(name + ": " + std::to_string(InputRefused) +
                          (InputRefused == 1 ? " name" : " names") + " refused by --strict");
    InputSelected = 0;
    InputRefused = 0;
    RefusalsNamed = 0;
    PieceSelected = false;
    InputBinaryMatch = false;
  }

  bool RunSettled() const override { return Opt.Quiet && Sum.Selected > 0; }

  // --rule-counts, once every input is written: COUNT<TAB>WHERE<TAB>RULE a
  // rule, in rule order, handed to write in pieces of about 64 KiB.
  template <typename Write>
  void WriteRuleCounts(Write write) const {
    std::string out;
    for (std::size_t i = 0; i < RuleCounts.size(); ++i) {
      out += std::to_string(RuleCounts[i]);
      out += '\t';
      out += Rules.Where[i];
      out += '\t';
      out += Rules.Texts[i];
      out += '\n';
      if (out.size() >= 65536) {
        write(out);
        out.clear();
      }
    }
    if (!out.empty()) write(out);
  }

  // [writer] The totals of every line written; read once all is written.
  Totals Sum;

 private:
  // What a long line comes to, its name judged: written once after its
  // rule, or once after each rule that accepts it (--all-rules). Once its
  // first bytes are gone (gone), or for a second copy, the line is read
  // again from its start; an input that cannot be read again gets what can
  // be written whole (the first copy, when the line was not gone), and the
  // run tells of the line not written.
  LongLinePlan JudgeLongLine(const LongLineHead& head, std::string_view text, bool gone, BlockNotes& notes) {
    auto& n = static_cast<SelectionNotes&>(notes);
    LongLinePlan plan;
    const LineVerdict v = Decide(text);
    n.Counts.Repaired = v.Repaired;
    n.Counts.OverLimit = v.OverLimit;
    const bool selected = !v.Refused && v.Selected;
    n.BinaryMatch = selected && head.Binary && WritesLines();
    plan.Write = selected && WritesLines() && !n.BinaryMatch;
    if (v.Refused) {
      n.Counts.Refused = 1;
      if (!Opt.NoMessages) plan.Err = Refusal(*head.Name, head.Line, v);
    } else if (v.Selected) {
      n.Counts.Selected = 1;
      ++LiveSelected;
      if (Opt.RuleCounts) n.NoteFirstRule(v.Rule);
    }
    if (plan.Write) {
      if (Opt.AllRules) {
        n.Matched.clear();
        Rules.Set.AllMatches(v.Name, n.Matched);
      } else {
        n.Matched.assign(1, v.Rule);
      }
      for (const std::size_t r : n.Matched) {
        plan.Heads.emplace_back();
        Prefix(plan.Heads.back(), *head.Name, head.Line, r);
      }
      if (!head.Rereadable && (gone || plan.Heads.size() > 1)) {
        n.Counts.Unwritten = 1;
        plan.Heads.resize(gone ? 0 : 1);
        plan.Write = !plan.Heads.empty();
      }
    }
    // -q, -l, -L or a binary input has its line: the rest is never read.
    plan.ReadRest = !(selected && (SettledByOne() || n.BinaryMatch));
    return plan;
  }

  // Whether one selected line is all an input needs to be told.
  bool SettledByOne() const { return Opt.Quiet || Opt.FilesWith || Opt.FilesWithout; }

  // Whether selected lines are written (not only counted or named).
  bool WritesLines() const {
    return !Opt.Quiet && !Opt.Count && !Opt.FilesWith && !Opt.FilesWithout && !Opt.RuleCounts;
  }

  // Judges name (the line's, or its field) and writes body for it, the line
  // as read; returns whether the line is selected, o saying what then.
  bool TakeName(LineBlock& b, std::string_view name, std::string_view body, std::uint64_t line,
                LineOutcome& o) {
    auto& notes = static_cast<SelectionNotes&>(b.Notes());
    const LineVerdict v = Decide(name);
    if (!Tally(b, v, line)) return false;
    ++notes.Counts.Selected;
    o = Settles(b);
    if (o == LineOutcome::NextLine) Write(b, v, body, line);
    return true;
  }

  // -o: judges each name of text and writes each selected one alone; a name
  // that runs into the cut end of a long line's first chunk is not whole,
  // so not judged. Returns whether the line is selected.
  bool TakeNames(LineBlock& b, std::string_view text, bool cut, bool goesOn, bool inRun, std::uint64_t line,
                 LineOutcome& o) {
    auto& notes = static_cast<SelectionNotes&>(b.Notes());
    bool selected = false;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    std::size_t at = 0;
    if (inRun)
      while (at < len && NAME_BYTES.Of[t[at]]) ++at;
    while (at < len) {
      while (at < len && !NAME_BYTES.Of[t[at]]) ++at;
      std::size_t end = at;
      while (end < len && NAME_BYTES.Of[t[end]]) ++end;
      if (end == len && cut) break;
      if (end == len && end > at && goesOn) {
        // A run that fills the piece and goes on (LongLineSplit): a name of
        // 256 KiB or more, whose first VERDICT_BYTES decide its verdict.
        if (!TakeGiantName(b, text.substr(at), line, selected, o)) return true;
        break;
      }
      // The dots at a run's ends are not part of the name.
      std::size_t first = at;
      std::size_t last = end;
      while (first < last && t[first] == '.') ++first;
      while (last > first && t[last - 1] == '.') --last;
      at = end;
      if (first == last) continue;
      const LineVerdict v = Decide(text.substr(first, last - first));
      if (!Tally(b, v, line)) continue;
      if (!selected) {
        selected = true;
        ++notes.Counts.Selected;
        o = Settles(b);
        if (o != LineOutcome::NextLine) return true;
      }
      Write(b, v, text.substr(first, last - first), line);
    }
    return selected;
  }

  // -o: a name of 256 KiB or more, at the start of run (its line's piece,
  // all name bytes). Judged on its first bytes, counted as any name, it is
  // too long to be written alone: the run tells of it. False once the line
  // settles its block.
  bool TakeGiantName(LineBlock& b, std::string_view run, std::uint64_t line, bool& selected, LineOutcome& o) {
    auto& notes = static_cast<SelectionNotes&>(b.Notes());
    const std::size_t first = std::min(run.find_first_not_of('.'), run.size());
    // The dots at the name's end are not part of it: its first bytes are
    // the run's only when a byte past them is not a dot. A run of dots
    // that long (or at its start) leaves the name's first bytes unseen.
    const std::size_t lastName = run.find_last_not_of('.');
    if (first == run.size() || lastName + 1 < first + VERDICT_BYTES) {
      ++notes.Counts.HeadOnly;
      return true;
    }
    const LineVerdict v = Decide(run.substr(first));
    if (!Tally(b, v, line)) return true;
    if (!selected) {
      selected = true;
      ++notes.Counts.Selected;
      o = Settles(b);
      if (o != LineOutcome::NextLine) return false;
    }
    if (Opt.RuleCounts)
      notes.NoteFirstRule(v.Rule);
    else if (!Opt.Count)
      ++notes.Counts.Unwritten;
    return true;
  }

  // Adds a name's verdict to the block's totals, tells a refused name;
  // returns whether the name is selected.
  bool Tally(LineBlock& b, const LineVerdict& v, std::uint64_t line) const {
    auto& notes = static_cast<SelectionNotes&>(b.Notes());
    notes.Counts.Repaired += v.Repaired;
    notes.Counts.OverLimit += v.OverLimit;
    if (v.Refused) {
      // Past the first few of an input only the count is told.
      if (++notes.Counts.Refused <= REFUSALS_SHOWN && !Opt.NoMessages)
        b.Message(Refusal(b.InputName(), line, v));
      return false;
    }
    return v.Selected;
  }

  // What the first selected name of a line settles.
  LineOutcome Settles(LineBlock& b) const {
    // A binary input's lines are not written: one message says it matched.
    if (b.Binary() && WritesLines()) {
      static_cast<SelectionNotes&>(b.Notes()).BinaryMatch = true;
      return LineOutcome::BlockSettled;
    }
    // One selected line settles -q, -l and -L for the input.
    if (SettledByOne()) return LineOutcome::BlockSettled;
    return LineOutcome::NextLine;
  }

  // Writes body for a selected name: once after its first rule, once after
  // each rule that accepts it (--all-rules), or not at all (-c, --rule-counts).
  void Write(LineBlock& b, const LineVerdict& v, std::string_view body, std::uint64_t line) const {
    auto& notes = static_cast<SelectionNotes&>(b.Notes());
    if (Opt.RuleCounts) {
      notes.NoteFirstRule(v.Rule);
      return;
    }
    if (Opt.Count) return;
    if (!Opt.AllRules) {
      notes.Head.clear();
      Prefix(notes.Head, b.InputName(), line, v.Rule);
      b.Emit(notes.Head, body);
      return;
    }
    notes.Matched.clear();
    Rules.Set.AllMatches(v.Name, notes.Matched);
    for (const std::size_t r : notes.Matched) {
      notes.Head.clear();
      Prefix(notes.Head, b.InputName(), line, r);
      b.Emit(notes.Head, body);
    }
  }

  // The one place a name's verdict is decided.
  LineVerdict Decide(std::string_view text) const {
    // With -i the rules carry the case flag, and each folds the name.
    const std::string_view name = text.substr(0, std::min(text.size(), VERDICT_BYTES));
    // The set repairs the name once and tells its status with its first
    // match. A list of copies of rule 0 is decided by rule 0 alone, whose
    // Judge tells the same status.
    qvdomain::NameMatch m{qvdomain::PatternSet::npos, {false, false}};
    if (CopiesOfFirst) {
      const qvdomain::Pattern::NameVerdict v = First.Judge(name);
      m = {v.Matched && Rules.Set.size() > 0 ? 0 : qvdomain::PatternSet::npos, {v.Repaired, v.OverLimit}};
    } else {
      m = qvdomain::FirstMatchOf(Rules.Set, name);
    }
    const std::size_t rule = m.Rule;
    LineVerdict r{false, false, m.Status.Repaired, m.Status.Cut, rule, name};
    if (Opt.Strict && (r.Repaired || r.OverLimit))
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
    if ((Opt.ShowRule || Opt.AllRules) && rule < Rules.Texts.size()) {
      out += Rules.Texts[rule];
      out += '\t';
    }
  }

  std::string Refusal(const std::string& name, std::uint64_t line, const LineVerdict& v) const {
    return cli::Message(name + ":" + std::to_string(line) + ": name refused by --strict: " +
                        (v.Repaired ? "the repair changes it" : "longer than 32 characters"));
  }

  const RuleList Rules;                   // [fixed] a line is selected when any matches
  qvdomain::Pattern First{""};            // [fixed] rule 0 (empty for no rule): judges lists of its copies
  bool CopiesOfFirst = true;              // [fixed] every rule is rule 0 again after the repair
  const Options Opt;                      // [fixed] as given
  std::uint64_t LiveSelected = 0;         // [taking] lines selected in this input so far (-m)
  bool LivePieceCounted = false;          // [taking] the line in pieces being taken is counted (-m)
  FieldSeek Seek;                         // [reader] the field of the long line being taken
  bool PieceSelected = false;             // [writer] a piece of the line in pieces being written was selected
  std::uint64_t InputSelected = 0;        // [writer] selected lines of the input being written
  std::uint64_t InputRefused = 0;         // [writer] names of that input refused by --strict
  std::uint64_t RefusalsNamed = 0;        // [writer] of those, how many a message named
  bool InputBinaryMatch = false;          // [writer] that input holds a NUL byte and a selected line
  std::vector<std::uint64_t> RuleCounts;  // [writer] --rule-counts: names each rule was the first to accept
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
  Options Opt;              // as given
  SelectionPolicy Policy;   // what each line comes to
  OrderedPipeline Reading;  // the reading, the threads and the ordered writer

  Impl(RuleList rules, const Options& options)
      : Opt(options), Policy(std::move(rules), options), Reading(Policy, PipelineFor(options)) {}
};

Scanner::Scanner(RuleList rules, const Options& options)
    : impl_(std::make_unique<Impl>(std::move(rules), options)) {}

Scanner::~Scanner() = default;

int Scanner::Scan(int fd, const std::string& name) { return impl_->Reading.Scan(fd, name); }

bool Scanner::Stopped() const { return impl_->Reading.Stopped(); }

Totals Scanner::Finish() {
  // Every block is written before the counts are read.
  impl_->Reading.Finish();
  if (impl_->Opt.RuleCounts)
    impl_->Policy.WriteRuleCounts([&](std::string_view text) { impl_->Reading.WriteAfterAll(text); });
  const int err = impl_->Reading.Finish();
  Totals t = impl_->Policy.Sum;
  t.WriteError = err;
  return t;
}

}  // namespace qvdomain::grep
