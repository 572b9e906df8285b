// The exact decision: a breadth-first search over name prefixes, shortest
// first, beside the plain reading's automaton. A prefix's children are "the
// name ends", `.`, and one byte of each class (each label byte of the
// pattern, one foreign byte). Each child is run through the library's own
// matcher (detail::MatchRead, which asks for each name byte as it reads it)
// up to its first read past the prefix; two prefixes of one length are
// merged when that read finds the matcher in the same state, with the same
// bytes left to be read again and the plain reading in the same state. Every
// verdict the search reports is the program's own (Pattern::Matches) and the
// plain reading's own (PlainMatches), on a concrete name.
//
// Why it is exhaustive, for a pattern whose repaired form and plain reading
// hold at most 32 characters and whose repaired form has no `*` before a `!`:
//
// (1) The lookahead never runs: it runs only at the entry of a negated label
//     with MARK_STAR_CONTINUE pending, which a control step sets only after a
//     star label has ended (LabelStatus == DOMAIN_STATUS_STAR), so after a
//     `*` of the pattern. Every other read of the name is NameAt(MatchIdx)
//     (the match step) or NameAt(MatchIdx + 1) (the run of ordinary
//     characters); the search checks that each first read past a prefix is
//     one of the two, at the prefix's length, and gives up otherwise.
// (2) The name's length: besides NameAt, MatchLen is compared only with
//     MatchIdx (the name-over check, the control step's run) and MatchIdx + 1
//     (the run of ordinary characters). Until the first read past a prefix p,
//     MatchIdx stays at most |p| (it moves on only past a byte it read, or
//     back), so every comparison says "longer" for every name longer than p:
//     the run up to that read is the same for all of them, and the search runs
//     it with MatchLen = 255.
// (3) The name's repair changes a valid name only when its 32nd character is
//     `.` (MatchScan cuts at a `.` that ends the 32 characters it examines;
//     a valid name has no other cut), to its first 31: the program's verdict
//     is then the one on those 31, and only the plain reading goes on. A name
//     longer than 255 is kept as its first 255 bytes: past them, too, only
//     the plain reading goes on. (A run that ends before its first read past
//     p has one verdict for every longer name, except at |p| = 31, where the
//     cut name is p itself.)
// (4) Byte classes: the matcher compares a name byte only with pattern bytes
//     (ControlAt, NUL past the pattern) and with the special bytes; the repair
//     and the plain reading tell only the special bytes and the words' bytes.
//     Two label bytes that the pattern holds neither of act alike everywhere.
// (5) The bytes read again: MatchIdx moves back only to RetryMatchIdx (a
//     list's next alternative, a negated list's next alternative), which is
//     only ever set to MatchIdx; so every later read is at or after
//     min(MatchIdx, RetryMatchIdx). RetryMatchIdx is read only at a match step
//     with ControlStatus == DOMAIN_STATUS_LIST_SEPARATOR or LabelStatus ==
//     DOMAIN_STATUS_LIST_NEGATE_SEPARATOR; both come only from a `|` inside a
//     list, after the `[` whose first entry sets RetryMatchIdx (that entry has
//     MARK_LIST_START pending, or MARK_STAR_CONTINUE, which writes it too for a
//     label that is not negated, and by (1) no negated one follows a star). So
//     while neither holds and the control step is not inside a list, the
//     value is dead: the search keys it as 0 and keeps no bytes.
// (6) A label of bytes read again matters only through where it first
//     differs from the pattern text from each start: a match step compares a
//     label's bytes in one run from its first byte (entries and rewinds are
//     at a label's start, a `.` or the end), each byte with the pattern
//     character one further on; a literal or list comparison that has failed
//     stays false, and a negated one that has found its difference changes
//     only at positions past the pattern's end, where every byte differs from
//     NUL. So each such label is kept as its length and, for each start, its
//     agreement with the pattern from there.
// (7) Dead fields stay in the key (a weaker merge, never a wrong one), except
//     MatchLen, which the search always sets to 255 before the read.
// The plain reading's state: which of its labels may start at the current
// name label (a bit each), which words the label so far is a prefix of, and
// its length while that matters; PlainMatches decides every verdict, and the
// search gives up if the automaton ever disagrees with it.
#include "lint/Exact.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Bytes.h"
#include "core/QVDomainSink.h"

namespace qvdomain::lint {
namespace {

using u8 = std::uint8_t;
using Fields = u8[detail::NameReaderSink::FIELDS];

// Indices into the matcher's fields, in MatchState's order.
enum Field : std::size_t {
  F_LABEL_STATUS = 0,
  F_CONTROL_STATUS = 2,
  F_MATCH_IDX = 6,
  F_RETRY_MATCH_IDX = 7,
  F_MATCH_LEN = 14,
};

// The plain reading as an automaton over name bytes.
struct Plain {
  const PlainPattern& P;
  std::vector<std::string> Words;      // every distinct word
  std::vector<std::uint64_t> LabelOf;  // per pattern label, its words as bits of Words
  std::uint64_t All = 0;               // every word

  struct State {
    std::uint64_t Reach = 1;   // bit i: pattern label i may take the current name label
    std::uint64_t Prefix = 0;  // the words the current label so far is a prefix of
    u8 Len = 0;                // its length while Prefix is not empty, else 0 or 1
    void Append(std::string& key) const {
      key.append(reinterpret_cast<const char*>(&Reach), sizeof Reach);
      key.append(reinterpret_cast<const char*>(&Prefix), sizeof Prefix);
      key.push_back(static_cast<char>(Len));
    }
  };

  explicit Plain(const PlainPattern& p) : P(p) {
    for (const PlainLabel& l : p) {
      std::uint64_t bits = 0;
      for (const std::string& w : l.Words) {
        std::size_t i = 0;
        while (i < Words.size() && Words[i] != w) ++i;
        if (i == Words.size()) Words.push_back(w);
        bits |= std::uint64_t{1} << i;
      }
      LabelOf.push_back(bits);
    }
    All = Words.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << Words.size()) - 1;
  }

  State Start() const { return {1, All, 0}; }

  State Byte(State s, char c) const {
    std::uint64_t keep = 0;
    for (std::size_t i = 0; i < Words.size(); ++i)
      if ((s.Prefix >> i & 1) != 0 && Words[i].size() > s.Len && Words[i][s.Len] == c)
        keep |= std::uint64_t{1} << i;
    // Without a word left, only that the label is not empty matters.
    s.Len = keep != 0 ? static_cast<u8>(s.Len + 1) : 1;
    s.Prefix = keep;
    return s;
  }

  // The labels that may start after the current one ends.
  std::uint64_t Next(const State& s) const {
    std::uint64_t equal = 0;
    for (std::size_t i = 0; i < Words.size(); ++i)
      if ((s.Prefix >> i & 1) != 0 && Words[i].size() == s.Len) equal |= std::uint64_t{1} << i;
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < P.size(); ++i) {
      if ((s.Reach >> i & 1) == 0) continue;
      bool takes = false;
      switch (P[i].Kind) {
        case LabelKind::Literal:
        case LabelKind::List: takes = (LabelOf[i] & equal) != 0; break;
        case LabelKind::Negation:
        case LabelKind::NegatedList: takes = (LabelOf[i] & equal) == 0; break;
        case LabelKind::Star:
          next |= std::uint64_t{1} << i;
          takes = true;
          break;  // it may take more
        case LabelKind::ListStar: takes = true; break;
      }
      if (takes) next |= std::uint64_t{1} << (i + 1);
    }
    return next;
  }

  State Dot(const State& s) const { return {Next(s), All, 0}; }
  bool Accepts(const State& s) const { return (Next(s) >> P.size() & 1) != 0; }
};

// The reader the matcher asks for each name byte: the prefix's bytes, and at
// the first read past them the matcher's fields; NUL from there on (the run's
// verdict is then of no use).
struct Reader {
  const std::string* Name = nullptr;
  bool Snapped = false;
  bool Odd = false;  // a first read past the prefix that (1) rules out
  u8 Site = 0;       // 0: NameAt(MatchIdx), 1: NameAt(MatchIdx + 1)
  u8 At[detail::NameReaderSink::FIELDS] = {};

  static int Read(void* context, const Fields& fields, u8 idx) {
    Reader& r = *static_cast<Reader*>(context);
    if (idx < r.Name->size()) return static_cast<unsigned char>((*r.Name)[idx]);
    if (r.Snapped) return 0;
    r.Snapped = true;
    std::memcpy(r.At, fields, sizeof r.At);
    if (idx != r.Name->size()) r.Odd = true;
    if (fields[F_MATCH_IDX] == idx)
      r.Site = 0;
    else if (static_cast<unsigned>(fields[F_MATCH_IDX]) + 1 == idx)
      r.Site = 1;
    else
      r.Odd = true;
    return 0;
  }
};

bool InsideList(u8 status) {
  switch (status) {
    case DOMAIN_STATUS_LIST_START:
    case DOMAIN_STATUS_LIST_PARSE:
    case DOMAIN_STATUS_LIST_SEPARATOR:
    case DOMAIN_STATUS_LIST_NEGATE_START:
    case DOMAIN_STATUS_LIST_NEGATE_PARSE:
    case DOMAIN_STATUS_LIST_NEGATE_SEPARATOR: return true;
    default: return false;
  }
}

struct Search {
  const qvdomain::Pattern& Program;
  const PlainPattern& PlainForm;
  Plain Auto;
  std::string Text;     // the repaired pattern, as the matcher reads it
  std::string Classes;  // one byte of each class
  std::size_t MaxStates;
  ExactDecision Out;
  bool Failed = false;

  struct Node {
    std::string Name;
    Plain::State P;
    bool Frozen = false;  // the program's verdict is settled: only the plain reading goes on
    bool Verdict = false;
  };

  std::vector<Node> Layer;                                // this length's nodes
  std::unordered_map<std::string, std::size_t> NextKeys;  // the next length's live keys
  std::vector<Node> NextLayer;
  std::unordered_set<std::string> FrozenKeys;  // every length's: their future does not depend on it

  // The length of the agreement of label bytes with the pattern text from
  // `from` on, up to the pattern's end (past it every byte differs from NUL).
  std::size_t Agreement(std::string_view label, std::size_t from) const {
    std::size_t j = 0;
    while (j < label.size() && from + j < Text.size() && label[j] == Text[from + j]) ++j;
    return j;
  }

  // The bytes from `w` on, as (6) keeps them: each label's length and its
  // agreement from each start, `.` between them.
  void AppendWindow(std::string& key, const std::string& name, std::size_t w) const {
    while (w < name.size()) {
      std::size_t end = name.find('.', w);
      if (end == std::string::npos) end = name.size();
      const std::string_view label(name.data() + w, end - w);
      key.push_back(static_cast<char>(label.size()));
      for (std::size_t s = 0; s < Text.size(); ++s) key.push_back(static_cast<char>(Agreement(label, s)));
      key.push_back('.');
      w = end + 1;
    }
  }

  void Record(const std::string& name, bool program, const Plain::State& p) {
    const bool plain = PlainMatches(PlainForm, name);
    if (plain != Auto.Accepts(p)) Failed = true;  // the automaton is wrong: give up
    if (program == plain) return;
    const int d = program ? 1 : 0;
    if (!Out.Found[d]) {
      Out.Found[d] = true;
      Out.Example[d] = name;
    }
  }

  void AddFrozen(std::string name, const Plain::State& p, bool verdict) {
    std::string key(1, verdict ? '1' : '0');
    p.Append(key);
    if (!FrozenKeys.insert(std::move(key)).second) return;
    NextLayer.push_back({std::move(name), p, true, verdict});
  }

  void AddLive(std::string name, const Plain::State& p) {
    Reader reader;
    reader.Name = &name;
    detail::NameReaderSink sink;
    sink.Read = &Reader::Read;
    sink.Context = &reader;
    const u8 v = detail::MatchRead(sink, Text.data(), static_cast<u8>(Text.size()), 255, Text.size());
    if (reader.Odd) {
      Failed = true;
      return;
    }
    std::string key;
    if (!reader.Snapped) {
      // Decided before reading past the name: one verdict for every longer
      // name, by (2), except at 31, by (3).
      if (name.size() != qvdomain::CHECKED_LEN - 1) {
        AddFrozen(std::move(name), p, v != 0);
        return;
      }
      key = v != 0 ? "E1" : "E0";
    } else {
      u8* f = reader.At;
      const bool live = InsideList(f[F_CONTROL_STATUS]) ||
                        f[F_CONTROL_STATUS] == DOMAIN_STATUS_LIST_SEPARATOR ||
                        f[F_LABEL_STATUS] == DOMAIN_STATUS_LIST_SEPARATOR ||
                        f[F_LABEL_STATUS] == DOMAIN_STATUS_LIST_NEGATE_SEPARATOR;
      if (!live) f[F_RETRY_MATCH_IDX] = 0;
      f[F_MATCH_LEN] = 0;
      key.push_back(static_cast<char>('S' + reader.Site));
      key.append(reinterpret_cast<const char*>(f), sizeof reader.At);
      if (live) AppendWindow(key, name, std::min<std::size_t>(f[F_RETRY_MATCH_IDX], name.size()));
    }
    p.Append(key);
    auto [entry, fresh] = NextKeys.try_emplace(std::move(key), NextLayer.size());
    if (fresh) NextLayer.push_back({std::move(name), p, false, false});
  }

  void Expand(const Node& n) {
    const bool canEnd = !n.Name.empty() && n.Name.back() != '.';
    if (canEnd) Record(n.Name, n.Frozen ? n.Verdict : Program.Matches(n.Name), n.P);
    // The directions a longer name may still show: none once the plain
    // reading's labels are all spent (it rejects every longer name) but the
    // program's acceptance, and with a settled verdict only its own. A node
    // whose directions are all found already has nothing left to show.
    const bool plainDead = n.P.Reach == 0;
    const bool may[2] = {!plainDead && (!n.Frozen || !n.Verdict), !n.Frozen || n.Verdict};
    if ((!may[0] || Out.Found[0]) && (!may[1] || Out.Found[1])) return;
    auto child = [&](char c) {
      std::string name = n.Name + c;
      const Plain::State p = c == '.' ? Auto.Dot(n.P) : Auto.Byte(n.P, c);
      if (n.Frozen) {
        AddFrozen(std::move(name), p, n.Verdict);
      } else if (c == '.' && n.Name.size() == qvdomain::CHECKED_LEN - 1) {
        AddFrozen(std::move(name), p, Program.Matches(n.Name));  // (3): the cut
      } else if (name.size() == qvdomain::KEPT_LEN) {
        const bool v = Program.Matches(name);  // (3): the first 255 bytes
        AddFrozen(std::move(name), p, v);
      } else {
        AddLive(std::move(name), p);
      }
    };
    if (canEnd) child('.');
    for (char c : Classes) child(c);
  }

  bool Run() {
    Layer.push_back({std::string(), Auto.Start(), false, false});
    std::size_t stored = 1;
    while (!Layer.empty() && !(Out.Found[0] && Out.Found[1])) {
      for (const Node& n : Layer) {
        Expand(n);
        if (Failed) {
          Out.Outcome = ExactDecision::Status::Unmodelled;
          return false;
        }
      }
      stored += NextLayer.size();
      if (stored > MaxStates) {
        Out.Outcome = ExactDecision::Status::StateBound;
        return false;
      }
      Layer.swap(NextLayer);
      NextLayer.clear();
      NextKeys.clear();
    }
    Out.States = stored;
    return true;
  }
};

}  // namespace

bool DecidedExactly(std::string_view repaired, std::string_view read) {
  if (repaired.empty() || repaired.size() > qvdomain::CHECKED_LEN || read.size() > qvdomain::CHECKED_LEN)
    return false;
  const std::size_t star = repaired.find('*');
  return star == std::string_view::npos || repaired.find('!', star) == std::string_view::npos;
}

std::optional<ExactDecision> DecideExactly(const qvdomain::Pattern& program, const PlainPattern& plain,
                                           std::string_view read, char foreign, std::size_t maxStates) {
  const std::string_view repaired = program.Repaired();
  if (!DecidedExactly(repaired, read) || plain.size() >= 63 || plain.empty()) return std::nullopt;
  Search s{program, plain, Plain(plain), std::string(repaired), {}, maxStates, {}, false, {}, {}, {}, {}};
  if (s.Auto.Words.size() > 64) return std::nullopt;
  std::string bytes = std::string(repaired) + std::string(read);
  for (char c : bytes)
    if (!detail::IsReserved(static_cast<unsigned char>(c)) && s.Classes.find(c) == std::string::npos)
      s.Classes.push_back(c);
  if (detail::IsReserved(static_cast<unsigned char>(foreign)) || s.Classes.find(foreign) != std::string::npos)
    return std::nullopt;
  s.Classes.push_back(foreign);
  if (!s.Run()) {
    ExactDecision none;
    none.Outcome = s.Out.Outcome;
    return none;
  }
  return s.Out;
}

}  // namespace qvdomain::lint
