// The keys of a rule and the table that holds them.
//
// Every key below is a necessary condition: a name that lacks a rule's key is
// one the matcher rejects, so leaving the rule out of that name's lookup
// changes no answer. Each argument rests on the matcher's steps
// (src/core/QVDomainMatch.cpp), named as they are there, and says where it stops
// holding; a rule for which none holds is checked on every name.
#include "set/Index.h"

#include <algorithm>
#include <cstring>

#include <qvdomain/QVDomain.h>

namespace qvdomain::detail {
namespace {

// The bytes the control step treats as anything but a literal character.
bool IsPatternByte(unsigned char c) {
  return c == '\0' || c == '.' || c == '*' || c == '!' || c == '[' || c == ']' || c == '|';
}

// One `.`-separated piece of the parsed part of a repaired rule.
struct Segment {
  std::uint8_t Begin;  // its first byte
  std::uint8_t End;    // one past its last byte: a `.`, or the end of the parsed part
  bool Literal;        // nonempty, of literal characters only
  bool Dotted;         // a `.` ends it inside the parsed part
};

// What the scan of the parsed part found.
struct Scan {
  Segment Pieces[DOMAIN_MAX_LEN + 1];  // the segments, in order
  std::size_t Count;                   // how many
  bool DotInList;                      // a `.` stands inside an open list
  bool AllLiteral;                     // no byte but literal characters and `.`
};

Scan ScanParsed(std::string_view parsed) {
  Scan s{};
  s.AllLiteral = true;
  bool inList = false;
  std::size_t begin = 0;
  bool literal = true;
  for (std::size_t i = 0; i <= parsed.size(); ++i) {
    const bool end = i == parsed.size();
    const unsigned char c = end ? 0 : static_cast<unsigned char>(parsed[i]);
    if (end || c == '.') {
      if (!end && inList) s.DotInList = true;
      s.Pieces[s.Count++] = {static_cast<std::uint8_t>(begin), static_cast<std::uint8_t>(i),
                             literal && i > begin, !end};
      begin = i + 1;
      literal = true;
      continue;
    }
    if (c == '[') inList = true;
    if (c == ']') inList = false;
    if (IsPatternByte(c)) {
      literal = false;
      s.AllLiteral = false;
    }
  }
  return s;
}

// The longest run of literal segments that a `.` ends, each inside the
// parsed part; its first segment and how many, or a count of 0.
std::pair<std::size_t, std::size_t> LongestRun(const Scan& s) {
  std::size_t bestFirst = 0, bestCount = 0, bestBytes = 0;
  for (std::size_t i = 0; i < s.Count;) {
    if (!s.Pieces[i].Literal || !s.Pieces[i].Dotted) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.Count && s.Pieces[j].Literal && s.Pieces[j].Dotted) ++j;
    const std::size_t bytes = s.Pieces[j - 1].End + 1u - s.Pieces[i].Begin;
    if (bytes >= bestBytes) {  // the later of equal runs: nearer the name's domain
      bestFirst = i;
      bestCount = j - i;
      bestBytes = bytes;
    }
    i = j;
  }
  return {bestFirst, bestCount};
}

// Exact and Prefix: rules of literal labels only.
//
// A rule of literal labels only, shorter than 32 characters,
// accepts exactly the name equal to it. Each label is an EQUAL label; the
// match step compares it one name character per cycle from its first
// character (EqualRun), and a difference leaves CycleState 0 for the label.
// A label that a `.` ends holds only when the name's `.` comes with
// CycleState 1 exactly at the pattern's `.` (SeparatorChain: TRUE SEPARATOR,
// and "a proper prefix of the literal" returns 0); a longer name label
// meets the pattern's `.` as a difference. No star came before, so no label
// is retried on a later name label (PendingMark stays MARK_NONE) and a
// failed label returns 0. The last label is handed over at the pattern's
// NUL (ControlAtTerminator) and holds only when the name ends with
// ControlIdx == ControlStartIdx (NameOverCheck), that is the name's last
// label equals it; a longer one meets the pattern's NUL padding as a
// difference. The loop's exit after name index 31 returns MatchResult,
// which EqualRun sets to 1 only at index 31 and beyond with no difference
// so far: the pattern's NUL, at index 31 at most, has been compared by then
// and differed. So this stops holding at 32 characters
// (`abcdefghijklmnopqrstuvwxyz012345` accepts the same then `xyz`).
//
// And a rule of literal labels of 32 characters or more accepts only
// names whose first 32 characters are its own. Its labels that a `.` ends
// inside the parsed part hold as under Run below, on the name's first
// labels in order (no star: each starts where the last ended). The label
// that reaches the 32nd character is handed over at ControlIdx 32 with END
// (PatternOverCheck) and compared from the same name position as its start
// in the rule: it holds either when the name ends with ControlStartIdx at
// 32 (NameOverCheck), a name of exactly the rule's first 32 characters, or
// when the loop ends after name index 31 with MatchResult 1, which EqualRun
// sets only with no difference up to index 31. Either way the name's first
// 32 characters are the rule's, and a shorter name is never accepted.
Derivation LiteralKey(std::string_view repaired) {
  if (repaired.size() < DOMAIN_MAX_LEN)
    return {Reach::Keyed, KeyKind::Exact, 0, static_cast<std::uint8_t>(repaired.size())};
  return {Reach::Keyed, KeyKind::Prefix, 0, static_cast<std::uint8_t>(DOMAIN_MAX_LEN)};
}

// Run: consecutive literal labels, each ended by a `.` inside the parsed
// part, appear in every accepted name as consecutive whole labels that the
// name's start or a `.` precedes, each with its `.`. While such a label is
// under comparison ControlIdx stands on its `.`, below ControlLen, so the
// loop cannot end (it runs while ControlIdx < ControlLen) and ControlStatus
// is SEPARATOR, never END: none of the steps that return 1 can (they need
// END, the pattern's end at ControlIdx, or a final star, list star or
// negation; the lookahead returns 1 only when its label is the pattern's
// last or its word meets the pattern's end, and a `.` follows this label).
// A name that ends there returns 0 (NameOverCheck sees the `.`). So the
// call goes on only past this label, through TRUE SEPARATOR with
// CycleState 1 and ControlStartIdx on the `.`: every name character of the
// label compared equal (EqualRun) and the name's `.` came right at the
// end. The comparison starts at a name label's first character: at index
// 0, after a `.` that a step stepped over, or where a star restarts the
// label on the next name label (SeparatorChainFalse). The next label
// follows with PendingMark MARK_NONE (MatchResult is 1), so it must hold
// on the next name label. This holds for names of any length, and stops
// at the parsed part's end: a label that reaches the 32nd character is
// handed over with END and compared only as far as the name's index 31
// (`abcdefghijklmnopqrstuvwxyz0123456789.com` accepts
// `abcdefghijklmnopqrstuvwxyz012345.xyz`), hence "ended inside the parsed
// part". The last label never qualifies: it ends at the pattern's end.
bool RunKey(const Scan& s, Derivation& out) {
  const auto [first, count] = LongestRun(s);
  if (count == 0) return false;
  const std::uint8_t begin = s.Pieces[first].Begin;
  const std::uint8_t end = static_cast<std::uint8_t>(s.Pieces[first + count - 1].End + 1);  // with its `.`
  out = {Reach::Keyed, KeyKind::Run, begin, static_cast<std::uint8_t>(end - begin)};
  return true;
}

// LastLabel: a literal last label of a rule of at most 32 characters is
// the last label of every accepted name shorter than 32 characters. Such a
// name is compared up to its NUL, at index 31 at most, before the loop
// could end (the loop runs while MatchIdx <= 31), so a verdict comes from
// a step: before the last label none returns 1 (as for Run), and during it
// (an EQUAL label with ControlStatus END, handed over at the NUL or at
// ControlIdx 32) only NameOverCheck does, with CycleState 1 and
// ControlStartIdx at the label's end: the name label under comparison
// equals it and the name ends there. A `.` in the name during the
// comparison fails the label or lets a star restart it on the next name
// label (SeparatorChainFalse), so the label that holds is the name's last.
// EqualRun's MatchResult = 1 needs name index 31, absent from such a name.
// It stops holding for names of 32 characters or more (`*.ba` accepts 30
// `q` then `.b`; `*.abc` accepts 24 `q` then `.b.co.ab`) and for rules
// longer than 32, whose last label the parsed part cuts
// (`[aaaaaaaaaaaaaaaaaaaaaaaa|b].c.com` accepts `b.c.c`).
void LastLabelKey(std::string_view repaired, const Scan& s, Derivation& out) {
  const Segment& last = s.Pieces[s.Count - 1];
  if (repaired.size() > DOMAIN_MAX_LEN || !last.Literal || last.Dotted) return;
  out = {Reach::KeyedWhenShort, KeyKind::LastLabel, last.Begin,
         static_cast<std::uint8_t>(last.End - last.Begin)};
}

bool AllLabelsLiteral(const Scan& s) {
  bool literal = s.AllLiteral;
  for (std::size_t i = 0; i < s.Count; ++i) literal = literal && s.Pieces[i].Literal;
  return literal;
}

}  // namespace

Derivation DeriveKey(std::string_view repaired) noexcept {
  // The matcher returns 0 at once for an empty pattern (Match: ControlLen 0).
  if (repaired.empty()) return {Reach::Never, KeyKind::Exact, 0, 0};
  // The control step reads only the first ControlLen = min(length, 32)
  // characters; keys come from them alone.
  const std::string_view parsed = repaired.substr(0, std::min<std::size_t>(repaired.size(), DOMAIN_MAX_LEN));
  const Scan s = ScanParsed(parsed);
  // A `.` inside an open list is where the control step rejects (ControlAtDot
  // accepts no list status but the closed ones); rather than argue what such
  // a rule accepts before it gets there, it is checked on every name.
  if (s.DotInList) return {Reach::Always, KeyKind::Exact, 0, 0};
  if (AllLabelsLiteral(s)) return LiteralKey(repaired);
  Derivation d{Reach::Always, KeyKind::Exact, 0, 0};
  if (!RunKey(s, d)) LastLabelKey(repaired, s, d);  // d stays Always when neither serves
  return d;
}

// Eight bytes at a time: one multiplication per eight bytes, not per byte.
std::uint64_t HashBytes(const char* p, std::size_t n) noexcept {
  std::uint64_t h = HashSeed(n);
  for (; n >= 8; p += 8, n -= 8) h = HashWord(h, Load8(p));
  std::uint64_t tail = 0;
  if (n != 0) std::memcpy(&tail, p, n);
  return HashEnd(h, tail);
}

std::uint64_t HashKey(KeyKind kind, std::string_view key) noexcept {
  if (kind != KeyKind::Run) return Mix(HashBytes(key.data(), key.size()) + static_cast<std::uint8_t>(kind));
  // A run: each label without its `.`, folded in order.
  std::uint64_t h = RunSeed();
  for (std::size_t start = 0; start < key.size();) {
    std::size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) dot = key.size();
    h = RunAdd(h, HashBytes(key.data() + start, dot - start));
    start = dot + 1;
  }
  return h;
}

void KeyTable::Build(std::vector<KeyRecord>& records, const char* text) {
  text_ = text;
  auto bytes = [text](const KeyRecord& r) { return std::string_view(text + r.Text, r.Length); };
  std::sort(records.begin(), records.end(), [&bytes](const KeyRecord& a, const KeyRecord& b) {
    if (a.Hash != b.Hash) return a.Hash < b.Hash;
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    const int order = bytes(a).compare(bytes(b));
    if (order != 0) return order < 0;
    return a.Rule < b.Rule;
  });
  std::size_t keys = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (i == 0 || records[i].Hash != records[i - 1].Hash || records[i].Kind != records[i - 1].Kind ||
        bytes(records[i]) != bytes(records[i - 1]))
      ++keys;
  std::size_t capacity = 16;
  while (capacity * 3 < keys * 4) capacity *= 2;  // at most three quarters full
  slots_.assign(capacity, Slot{0, 0, 0, 0, 0, KeyKind::Exact});
  mask_ = capacity - 1;
  postings_.clear();
  postings_.reserve(records.size());
  kinds_ = 0;
  runLengths_ = 0;
  for (const KeyRecord& r : records) {
    kinds_ |= 1U << static_cast<unsigned>(r.Kind);
    if (r.Kind == KeyKind::Run) runLengths_ |= std::uint64_t{1} << r.Length;
  }
  for (std::size_t i = 0; i < records.size();) {
    std::size_t j = i;
    while (j < records.size() && records[j].Hash == records[i].Hash && records[j].Kind == records[i].Kind &&
           bytes(records[j]) == bytes(records[i]))
      postings_.push_back(records[j++].Rule);
    std::uint64_t at = records[i].Hash & mask_;
    while (slots_[at].Count != 0) at = (at + 1) & mask_;
    slots_[at] = {records[i].Hash,
                  records[i].Text,
                  static_cast<std::uint32_t>(postings_.size() - (j - i)),
                  static_cast<std::uint32_t>(j - i),
                  records[i].Length,
                  records[i].Kind};
    i = j;
  }
}

KeyTable::Postings KeyTable::Find(KeyKind kind, const char* key, std::size_t length,
                                  std::uint64_t hash) const noexcept {
  if (slots_.empty()) return {nullptr, nullptr};
  for (std::uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    if (slot.Count == 0) return {nullptr, nullptr};
    if (slot.Hash == hash && slot.Kind == kind && slot.Length == length &&
        std::memcmp(text_ + slot.Text, key, length) == 0) {
      const std::uint32_t* begin = postings_.data() + slot.Begin;
      return {begin, begin + slot.Count};
    }
  }
}

std::size_t KeyTable::Bytes() const noexcept {
  return slots_.capacity() * sizeof(Slot) + postings_.capacity() * sizeof(std::uint32_t);
}

}  // namespace qvdomain::detail
