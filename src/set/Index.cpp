// The keys of a rule and the table that holds them.
//
// Every key below is a necessary condition: a name that carries none of a
// rule's keys on its side is one the matcher rejects, so leaving the rule out
// of that name's lookup changes no answer. Each argument rests on the
// matcher's steps (src/core/QVDomainMatch.cpp), named as they are there, and
// says where it stops holding; a rule for which none holds is checked on
// every name of that side.
//
// Terms. The parsed part is the first ControlLen = min(length, 32) bytes of
// the repaired rule: the control step reads no other. A label of it is
// dotted when a `.` inside the parsed part ends it. A short name has at most
// 31 characters after its repair; its every character was checked by the
// repair (no empty label, no pattern byte), and the loop's exit after name
// index 31 (RunMatch) never comes, so every verdict comes from a step. A long
// name has 32 or more; past its 32nd character it is not checked.
#include "set/Index.h"

#include "core/Bytes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

namespace qvdomain::detail {
namespace {

enum class LabelKind : std::uint8_t {
  Literal,   // literal characters only
  List,      // `[`, literal alternatives separated by `|`, `]`
  Star,      // `*`
  ListStar,  // `[*]`
  Negation,  // `!` and a word or a list
  Cut,       // the last label, broken off by the end of the parsed part (an open list)
};

// One `.`-separated label of the parsed part.
struct Label {
  LabelKind Kind;      // what it is
  std::uint8_t Begin;  // its first byte; for a list, the first byte of its first alternative
  std::uint8_t End;    // one past its last byte; for a list, its `]`
  bool Dotted;         // a `.` inside the parsed part ends it
};

// The labels of the parsed part, or none when it is not one the steps below
// argue about (then every name reaches the rule).
struct Parsed {
  Label Labels[DOMAIN_MAX_LEN / 2 + 1];  // in order
  std::size_t Count = 0;                 // how many
  bool Known = false;                    // every label is of a kind above
};

bool AllLiteral(std::string_view s) {
  for (const char c : s)
    if (IsReserved(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

// Whether s (a list's inside) is alternatives of literal characters, each nonempty.
bool IsAlternatives(std::string_view s) {
  if (s.empty() || s.front() == '|' || s.back() == '|') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '|') {
      if (s[i + 1] == '|') return false;
    } else if (IsReserved(c)) {
      return false;
    }
  }
  return true;
}

Label Classify(std::string_view parsed, std::size_t b, std::size_t e, bool dotted, bool last) {
  const std::string_view s = parsed.substr(b, e - b);
  const auto at = [&](std::size_t off) { return static_cast<std::uint8_t>(off); };
  if (s == "*") return {LabelKind::Star, at(b), at(e), dotted};
  if (s == "[*]") return {LabelKind::ListStar, at(b), at(e), dotted};
  if (AllLiteral(s)) return {LabelKind::Literal, at(b), at(e), dotted};
  if (s.size() >= 3 && s.front() == '[' && s.back() == ']' && IsAlternatives(s.substr(1, s.size() - 2)))
    return {LabelKind::List, at(b + 1), at(e - 1), dotted};
  if (s.size() >= 2 && s.front() == '!' && (AllLiteral(s.substr(1)) || s[1] == '['))
    return {LabelKind::Negation, at(b), at(e), dotted};
  // Only the last label may be broken off by the end of the parsed part.
  if (last) return {LabelKind::Cut, at(b), at(e), dotted};
  return {LabelKind::Cut, 0, 0, false};
}

Parsed Parse(std::string_view parsed) {
  Parsed p;
  std::size_t begin = 0;
  bool inList = false;
  for (std::size_t i = 0; i <= parsed.size(); ++i) {
    const bool end = i == parsed.size();
    const char c = end ? '\0' : parsed[i];
    if (c == '[') inList = true;
    if (c == ']') inList = false;
    if (!end && c != '.') continue;
    // A `.` inside an open list is where the control step rejects
    // (ControlAtDot accepts no list status but the closed ones); rather
    // than argue what such a rule accepts before it gets there, it is
    // checked on every name.
    if (!end && inList) return p;
    if (i == begin) return p;  // an empty label: the repair leaves none
    const Label l = Classify(parsed, begin, i, !end, end);
    if (l.Kind == LabelKind::Cut && !end) return p;  // a broken label inside: not argued
    p.Labels[p.Count++] = l;
    begin = i + 1;
  }
  p.Known = true;
  return p;
}

// A small set of key strings, built label by label.
struct Strings {
  std::size_t Count = 0;                 // how many
  std::uint8_t Length[MAX_KEYS] = {};    // each one's length
  char Bytes[MAX_KEYS][DOMAIN_MAX_LEN];  // each one's bytes
};

// The name labels that a label accepts where `.` follows it ("dotted") or
// where the rule ends, as listed beside each kind below; false for a kind
// that stands for no fixed set of words.
//
// A literal label accepts exactly its word: EqualRun compares each name
// character with the next control character, a difference (the name label
// longer: the `.` or `]` or NUL after the word) leaves CycleState 0; at a
// `.` the separator chain passes it only with CycleState 1 and the word used
// up (TRUE SEPARATOR returns 0 for a proper prefix), and at the end of the
// name rule (a) of NameOverCheck wants ControlStartIdx = ControlIdx, the
// word used up.
//
// A list not right after a star (so PendingMark is MARK_LIST_START at its
// entries, never MARK_STAR_CONTINUE, and no failed alternative is retried on
// a later name label): each alternative before the last is entered at its
// `|` and holds only used up exactly (ListAlternativeTrue, at a `.` or at
// the name's end); a failing one rewinds to RetryMatchIdx for the next
// (SEPARATOR LIST SEPARATOR FALSE, NULL LIST SEPARATOR FALSE). The last one
// is entered at the list's end. When a `.` follows, TRUE SEPARATOR passes it
// with CycleState 1 and no used-up test: every proper prefix of the last
// word holds too ('[a|bc].d' accepts 'b.d'), nonempty since the labels
// keyed here start inside the checked part of a name (the heads below, the
// short names of the tails). When the list ends the rule, the end chain
// wants the last word used up (NULL LIST SEPARATOR/STOP TRUE), and a
// separator there ends the call with 0 (LIST SEPARATOR/STOP TRUE with the
// pattern over); an earlier word that matched the name's last label returns
// 17 through rule (b). So: the words, and with a `.` after, the prefixes of
// the last word.
//
// A list right after a star that ends the rule: PendingMark is
// MARK_STAR_CONTINUE at each entry (the pre-step sets it at every character
// of the list up to its first `|`, and MatchResult stays 0 or 17 after), so
// a failing last alternative restarts on the next name label (FALSE
// SEPARATOR BUT STAR), one that holds at a `.` meets LIST SEPARATOR/STOP
// TRUE with the pattern over and returns 0, and an earlier one that holds at
// a `.` leaves the name's cursor on the `.`, where the entry at the list's
// end fails the used-up test and restarts from the terminator, which no name
// character equals. What holds is a word used up at the name's end: the
// name's last label is one of the words. ('*.[a|b]' accepts 'x.y.b'.)
//
// A list right after a star that a `.` follows: its every entry has
// PendingMark MARK_STAR_CONTINUE as above (MatchResult stays 0 or 17 through
// its characters), and it hands the name over to the next label only at a
// name `.`, in one of two ways. An alternative before the last that holds
// used up exactly at a `.` (ListAlternativeTrue, LIST SEPARATOR/STOP TRUE:
// the pattern goes on) sets MatchResult 17 and leaves the name's cursor on
// that `.`, where the entry at the list's end meets TRUE SEPARATOR at once
// (ControlStatus SEPARATOR, CycleState 1 after the entry): the name label
// was that word. Otherwise the last alternative is compared from the same
// name label (a failing earlier one rewinds to RetryMatchIdx) and TRUE
// SEPARATOR passes it at the name's `.` with CycleState 1 and no used-up
// test: the name label is a prefix of the last word, nonempty in a short
// name. A last alternative that fails at a `.` restarts on the next name
// label (FALSE SEPARATOR BUT STAR, back to the last alternative's start),
// where the same holds; at the name's end the pattern goes on, and the end
// chain or rule (c) of NameOverCheck returns 0. So the name label before the
// next label's is one of the words or a prefix of the last one: the same
// strings as for a list not after a star that a `.` follows.
bool Alternatives(std::string_view parsed, const Label& l, bool ruleEnd, Strings& out) {
  out.Count = 0;
  const auto add = [&out](std::string_view w) {
    for (std::size_t i = 0; i < out.Count; ++i)
      if (std::string_view(out.Bytes[i], out.Length[i]) == w) return true;
    if (out.Count == MAX_KEYS) return false;
    std::memcpy(out.Bytes[out.Count], w.data(), w.size());
    out.Length[out.Count++] = static_cast<std::uint8_t>(w.size());
    return true;
  };
  const std::string_view body = parsed.substr(l.Begin, l.End - l.Begin);
  if (l.Kind == LabelKind::Literal) return add(body);
  if (l.Kind != LabelKind::List) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = body.find('|', start);
    const std::string_view word = body.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (bar == std::string_view::npos) {
      // With a `.` after, a star before or not, the prefixes of the last word hold too.
      if (!ruleEnd)
        for (std::size_t n = 1; n < word.size(); ++n)
          if (!add(word.substr(0, n))) return false;
      return add(word);
    }
    if (!add(word)) return false;
    start = bar + 1;
  }
}

// out := {a + sep + b} for a in front, b in back; false when there would be
// too many, or one longer than 32 bytes (no such key is in a short name,
// nor among a long name's first 32 characters).
bool Join(const Strings& front, std::string_view sep, const Strings& back, Strings& out) {
  if (front.Count * back.Count > MAX_KEYS) return false;
  out.Count = 0;
  for (std::size_t i = 0; i < front.Count; ++i)
    for (std::size_t j = 0; j < back.Count; ++j) {
      const std::size_t a = front.Length[i], b = back.Length[j];
      const std::size_t s = a == 0 || b == 0 ? 0 : sep.size();
      if (a + s + b > DOMAIN_MAX_LEN) return false;
      char* p = out.Bytes[out.Count];
      std::memcpy(p, front.Bytes[i], a);
      std::memcpy(p + a, sep.data(), s);
      std::memcpy(p + a + s, back.Bytes[j], b);
      out.Length[out.Count++] = static_cast<std::uint8_t>(a + s + b);
    }
  return true;
}

// s := {""}, the start of a join.
void One(Strings& s) {
  s.Count = 1;
  s.Length[0] = 0;
}

// out := s, the strings held only (a copy of the whole is 1 KB).
void Copy(const Strings& s, Strings& out) {
  out.Count = s.Count;
  for (std::size_t i = 0; i < s.Count; ++i) {
    out.Length[i] = s.Length[i];
    std::memcpy(out.Bytes[i], s.Bytes[i], s.Length[i]);
  }
}

void Add(KeySet& k, KeyKind kind, const char* bytes, std::size_t length) {
  k.Reached = Reach::Keyed;
  k.Kind[k.Count] = kind;
  std::memcpy(k.Bytes[k.Count], bytes, length);
  k.Length[k.Count++] = static_cast<std::uint8_t>(length);
}

void Set(KeySet& k, KeyKind kind, const Strings& s) {
  k.Count = 0;
  for (std::size_t i = 0; i < s.Count; ++i) Add(k, kind, s.Bytes[i], s.Length[i]);
}

// Exact and Tail, for short names: from the rule's last label backwards,
// each label's words (Alternatives) joined, as long as the labels are
// literals or lists. The last label is compared with the name's last label
// (a short name is over only at a step, and at its end only rule (a), rule
// (b) after a list, and the end chain give 1; none at a `.`, where the
// pattern goes on or a separator after the pattern's end returns 0), and
// each label before it holds on the name label before: a dotted label holds
// only through its `.` (the separator chain), after which the next label
// starts on the next name label, and a label that held sets MatchResult 1,
// so PendingMark is MARK_NONE at the next entry and nothing is retried on a
// later name label. The last label may be broken off by the parsed part's
// end (a rule of more than 32 bytes): for a short name rule (a) still wants
// ControlStartIdx = ControlIdx = 32, the name label equal to the part kept.
// So the name ends in one of the joined strings, as whole labels. When
// every label of the rule is taken, that is the whole name (Exact); when the
// walk stops at a star (having taken the label right after it), a list star
// or a negation, that label takes at least one name label before (each holds only at
// a `.` of the name or ends the call: TRUE SEPARATOR, the lookahead's hand
// back onto a `.`, or rule (c) of NameOverCheck returning 0 at the name's
// end while the pattern goes on), so the string follows a `.` (Tail).
// Past 31 characters none of this holds: the loop's exit returns 1 with a
// last label compared up to name index 31 only ('*.ba' accepts 30 'q' and
// '.b'), and a trailing `.` kept past the 32nd character passes rule (b)
// before the last label is compared.
void ShortKeys(std::string_view parsed, const Parsed& p, KeySet& k) {
  Strings first, second, words;
  Strings* tail = &first;  // the labels walked so far, joined
  Strings* joined = &second;
  One(*tail);
  std::size_t taken = 0;
  for (std::size_t i = p.Count; i-- > 0;) {
    const bool afterStar = i > 0 && p.Labels[i - 1].Kind == LabelKind::Star;
    const bool last = i + 1 == p.Count;
    if (!Alternatives(parsed, p.Labels[i], last, words)) break;
    if (!Join(words, ".", *tail, *joined)) break;
    std::swap(tail, joined);
    ++taken;
    if (afterStar) break;  // the star before takes the labels before
  }
  if (taken == 0) return;
  // Rest: the walk stopped at a first label `!word`. It is compared from
  // name index 0 (no star before it, so no lookahead and no label restarted
  // on a later name label), and the name's first `.` ends it there: TRUE
  // SEPARATOR passes the `.` (ControlStatus SEPARATOR with CycleState 1, or
  // LabelStatus NEGATE_PARSE with ControlIdx past ControlStartIdx), sets
  // MatchResult 1 (so PendingMark is MARK_NONE at the next entry) and the
  // next label starts on the next name label; otherwise nothing of the
  // separator chain holds and FALSE SEPARATOR returns 0. A name without a
  // `.` is over while the pattern goes on with a `.` (rule (c)). So the
  // labels walked above start right after the name's first `.`: the name
  // after its first label is one of the joined strings.
  const bool rest = taken + 1 == p.Count && p.Labels[0].Kind == LabelKind::Negation &&
                    parsed[p.Labels[0].Begin + 1U] != '[';
  Set(k, taken == p.Count ? KeyKind::Exact : rest ? KeyKind::Rest : KeyKind::Tail, *tail);
}

// Heads, for names of any length: from the rule's first label, each dotted
// label's words with its `.`, as long as the labels are literals or lists
// (none after a star, so none is retried on a later name label). Each holds
// only through its `.`, in a separator chain (TRUE SEPARATOR, or LIST
// SEPARATOR/STOP TRUE and then TRUE SEPARATOR at the list's end, on the same
// `.`), and meanwhile no step returns 1: ControlIdx rests on the label's `.`
// or `|`, below ControlLen, so the loop cannot end and ControlStatus is not
// END (rule (a), the final star or list star, the end chain's returns of 1
// all want the pattern over, and no lookahead runs without a star). The
// first label starts at the name's first character and each next one right
// after the name's `.`, so the name starts with one of the joined strings.
// All of them lie within the name's first 32 characters (the words are no
// longer than the rule's own bytes), where every label is nonempty.
// Returns how many labels it took; out holds their joined words.
std::size_t Heads(std::string_view parsed, const Parsed& p, std::size_t upTo, Strings& out) {
  Strings scratch, words, dotted;
  Strings* head = &out;  // the labels taken so far, joined
  Strings* joined = &scratch;
  One(*head);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < upTo; ++i) {
    if (!p.Labels[i].Dotted || !Alternatives(parsed, p.Labels[i], false, words)) break;
    dotted.Count = words.Count;
    for (std::size_t w = 0; w < words.Count; ++w) {
      // A dotted label's word ends before its `.`, at index 31 at most.
      std::memcpy(dotted.Bytes[w], words.Bytes[w], words.Length[w]);
      dotted.Bytes[w][words.Length[w]] = '.';
      dotted.Length[w] = static_cast<std::uint8_t>(words.Length[w] + 1);
    }
    if (!Join(*head, "", dotted, *joined)) break;
    std::swap(head, joined);
    ++taken;
  }
  if (head != &out) Copy(*head, out);
  return taken;
}

// Run, for names of any length: the longest run of dotted literal labels.
// Each holds only through its `.` as for the heads, and meanwhile no step
// returns 1 (ControlIdx rests on its `.`, below ControlLen; the lookahead
// returns 1 only when its negation is the pattern's last label or meets the
// pattern's end, and a `.` follows this label). The comparison starts at a
// name label's first character: at index 0, after a `.` that a step
// stepped over, where a star restarts the label on the next name label
// (FALSE SEPARATOR BUT STAR), or where the lookahead hands back after a
// `.`; the next label follows with PendingMark MARK_NONE (MatchResult 1),
// on the next name label. So the name holds the run as whole labels, each
// with its `.`, at its start or after a `.`. It stops at the parsed part's
// end: a label that reaches the 32nd byte is handed over with END and
// compared only as far as name index 31, hence "dotted".
bool LongestRun(std::string_view parsed, const Parsed& p, Strings& out) {
  std::size_t best = 0, bestFirst = 0, bestLast = 0;
  for (std::size_t i = 0; i < p.Count;) {
    if (p.Labels[i].Kind != LabelKind::Literal || !p.Labels[i].Dotted) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < p.Count && p.Labels[j].Kind == LabelKind::Literal && p.Labels[j].Dotted) ++j;
    const std::size_t bytes = p.Labels[j - 1].End + 1U - p.Labels[i].Begin;
    if (bytes >= best) {  // the later of equal runs: nearer the name's domain
      best = bytes;
      bestFirst = p.Labels[i].Begin;
      bestLast = p.Labels[j - 1].End + 1U;
    }
    i = j;
  }
  if (best == 0) return false;
  out.Count = 1;
  out.Length[0] = static_cast<std::uint8_t>(bestLast - bestFirst);
  std::memcpy(out.Bytes[0], parsed.data() + bestFirst, bestLast - bestFirst);
  return true;
}

// Prefix, for long names, of rules of literals and lists only whose last
// label is a literal: the labels before the last hold on the name's first
// labels as for the heads, so the last one is compared from name position
// q = the head's length (at most its offset s in the rule, 31 at most). A
// long name is over only past index 31, so the last label's comparison
// reaches index 31: at a name `.` before it the label fails (FALSE
// SEPARATOR: no star before, the pattern over) and the end of a name of 32
// or more comes later. It holds only with CycleState 1 all the way: the
// loop's exit returns MatchResult, which EqualRun sets to 1 at index 31
// only with no difference so far, and rule (a) at the name's end wants
// ControlStartIdx at ControlIdx = 32, every character equal. So name
// positions q to 31 equal the rule's bytes s to s + 31 - q, read past the
// parsed part as the matcher reads them; where those run past the rule's
// end or hold a pattern byte, no checked name character equals them and no
// long name is accepted through that head.
void Prefixes(std::string_view repaired, std::string_view parsed, const Parsed& p, KeySet& k) {
  Strings heads;
  if (Heads(parsed, p, p.Count - 1, heads) != p.Count - 1) return;
  const std::size_t s = p.Labels[p.Count - 1].Begin;
  k.Reached = Reach::Never;
  k.Count = 0;
  for (std::size_t h = 0; h < heads.Count; ++h) {
    const std::size_t q = heads.Length[h];
    const std::size_t need = DOMAIN_MAX_LEN - q;
    if (s + need > repaired.size()) continue;
    bool literal = true;
    for (std::size_t i = s; i < s + need; ++i)
      literal = literal && !IsReserved(static_cast<unsigned char>(repaired[i]));
    if (!literal) continue;
    char key[DOMAIN_MAX_LEN];
    std::memcpy(key, heads.Bytes[h], q);
    std::memcpy(key + q, repaired.data() + s, need);
    Add(k, KeyKind::Prefix, key, DOMAIN_MAX_LEN);
  }
}

// Whether a negation label is `!word` or `![alternatives]`, a list closed
// in the parsed part.
bool WellFormedNegation(std::string_view parsed, const Label& l) {
  const std::string_view s = parsed.substr(l.Begin, l.End - l.Begin);
  if (s[1] != '[') return true;  // Classify saw a word after the `!`
  return s.size() >= 4 && s.back() == ']' && IsAlternatives(s.substr(2, s.size() - 3));
}

// Rest, for long names, of rules whose first label is a negation (`!word`
// or a negated list) and whose other labels in the parsed part are literals.
// Let d be the name's first `.`, at most 30. The first label is compared
// from name index 0 (no star before it: PendingMark is never
// MARK_STAR_CONTINUE, no lookahead runs), and within index 30 no step of it
// returns 1 (the name is not over, ControlIdx rests on a `|` or `.` below
// ControlLen so the loop goes on, and no branch of a negated comparison
// returns). At the name's `.` it either passes or ends the call with 0:
// `!word` by TRUE SEPARATOR (LabelStatus NEGATE_PARSE with ControlIdx past
// ControlStartIdx, or ControlStatus SEPARATOR with CycleState 1), which
// steps past the `.`; each alternative of a negated list before the last by
// SEPARATOR LIST SEPARATOR/STOP TRUE, back to the same name label
// (RetryMatchIdx), and the last one by the same step past the `.`; anything
// else meets FALSE SEPARATOR (no star pending) and returns 0. So the rule's
// second label, at offset b, is compared from name index d + 1. A dotted
// literal holds only equal through its `.` and exactly used up (as for the
// heads; past name index 31 too, where the loop goes on since ControlIdx
// rests below ControlLen, and a name that ends there meets rule (c)). The
// last label of the parsed part reaches its 32nd byte or the rule's end, and
// is compared character by character (EqualRun) from its entry on; a name
// `.` among them meets FALSE SEPARATOR (ControlStatus END, no star pending),
// and the loop's exit after index 31 returns MatchResult, which EqualRun sets
// to 1 only with no difference since the entry (rule (a) and rule (b) want
// the name's end, past index 31 for a long name, where the loop has ended
// once the pattern is parsed). So every name character from d + 1 to index
// 31 equals the rule's byte at the same distance from b, read as the matcher
// reads it (NUL past the rule's end, and past the parsed part any byte,
// which a name character there equals only when it is a literal one: a
// reserved byte there, or the rule's end, means no long name with that d is
// accepted). The key is the first min(12, 31 - d) of those bytes; its
// length names d for the short ones, and for d up to 19 it is the rule's 12
// bytes from b. Fewer than 4 bytes tell few rules apart: a long name whose
// first `.` lies past index 27 (REST_LAST_DOT), or that has none in its
// first 32 characters, looks up the runs of whole labels (kind FarRun),
// where the rule carries its longest run of dotted literals (as for LongRun
// below, whose argument holds for every long name). A rule without one
// carries instead the keys of 1 to 3 bytes (a first `.` at 30 to 28) and
// the empty key, which a name looks up whose first `.` lies past 30 or that
// has none.
bool NegationRest(std::string_view repaired, std::string_view parsed, const Parsed& p, KeySet& k) {
  if (p.Count < 2 || p.Labels[0].Kind != LabelKind::Negation || !WellFormedNegation(parsed, p.Labels[0]))
    return false;
  for (std::size_t i = 1; i < p.Count; ++i)
    if (p.Labels[i].Kind != LabelKind::Literal) return false;
  const std::size_t b = p.Labels[1].Begin;
  k.Reached = Reach::Keyed;
  k.Count = 0;
  Strings run;
  const bool hasRun = LongestRun(parsed, p, run);
  if (hasRun)
    Add(k, KeyKind::FarRun, run.Bytes[0], run.Length[0]);
  else
    Add(k, KeyKind::LongRest, "", 0);
  for (std::size_t n = 1; n <= REST_KEY_LEN; ++n) {
    const std::size_t at = b + n - 1;
    if (at >= repaired.size()) break;
    // In the parsed part the labels are literals: their bytes and `.`s.
    if (at >= CHECKED_LEN && IsReserved(static_cast<unsigned char>(repaired[at]))) break;
    if (!hasRun || n >= CHECKED_LEN - 1 - REST_LAST_DOT) Add(k, KeyKind::LongRest, repaired.data() + b, n);
  }
  return true;
}

// Runs after a list after a star, for long names, of rules without a
// negation: a list L right after a star, dotted, and the dotted literal
// labels right after it. L hands the name over to the next label only at a
// name `.`, as the alternatives above say for a list after a star that a
// `.` follows, with the name label before that `.` one of L's words or a
// prefix of its last word; past a long name's 32nd character labels are not
// checked, and an empty one passes too (the last alternative entered on the
// `.` meets TRUE SEPARATOR at once). L is entered at a name label's start
// (after the star's TRUE SEPARATOR, or where FALSE SEPARATOR BUT STAR
// restarts it past a `.`). The literals after hold each only through its
// `.`, exactly, as for the runs below; meanwhile no step returns 1
// (ControlIdx rests on a `|` or `.` below ControlLen, no lookahead runs
// without a negation, and LIST SEPARATOR/STOP TRUE at the name's end returns
// 1 only with the pattern over). So the name holds, from a label's start,
// X + `.` + the literals with their `.`s, X a word, a prefix of the last
// word, or empty: a run of whole labels, as the runs are looked up.
bool ListAfterStarRuns(std::string_view parsed, const Parsed& p, KeySet& k) {
  for (std::size_t i = 0; i < p.Count; ++i)
    if (p.Labels[i].Kind == LabelKind::Negation) return false;
  for (std::size_t i = 1; i < p.Count; ++i) {
    const Label& l = p.Labels[i];
    if (l.Kind != LabelKind::List || p.Labels[i - 1].Kind != LabelKind::Star || !l.Dotted) continue;
    Strings words;
    if (!Alternatives(parsed, l, false, words)) return false;
    if (words.Count == MAX_KEYS) return false;
    words.Length[words.Count++] = 0;  // an empty label, past the 32nd character
    std::size_t j = i + 1;
    while (j < p.Count && p.Labels[j].Kind == LabelKind::Literal && p.Labels[j].Dotted) ++j;
    // The `.` after L, then the literals with their `.`s.
    const std::size_t from = l.End + 1U;  // l.End is the list's `]`
    const std::size_t to = j > i + 1 ? p.Labels[j - 1].End + 1U : from + 1U;
    const std::string_view after = parsed.substr(from, to - from);
    k.Reached = Reach::Keyed;
    k.Count = 0;
    for (std::size_t w = 0; w < words.Count; ++w) {
      if (words.Length[w] + after.size() > CHECKED_LEN) return false;
      char key[DOMAIN_MAX_LEN];
      std::memcpy(key, words.Bytes[w], words.Length[w]);
      std::memcpy(key + words.Length[w], after.data(), after.size());
      Add(k, KeyKind::LongRun, key, words.Length[w] + after.size());
    }
    return true;
  }
  return false;
}

bool LiteralsAndLists(const Parsed& p) {
  for (std::size_t i = 0; i < p.Count; ++i)
    if (p.Labels[i].Kind != LabelKind::Literal && p.Labels[i].Kind != LabelKind::List) return false;
  return true;
}

std::atomic<bool> fixedKey{false};
HashKey fixedValue{0, 0};
std::atomic<std::uint64_t> keyCounter{0};

}  // namespace

void DeriveKeys(std::string_view repaired, RuleKeys& out) noexcept {
  // Only what is read is reset: the bytes of keys past Count are never read,
  // and clearing them (2 KB a rule) cost a fifth of a build.
  for (KeySet* k : {&out.Short, &out.Long}) {
    k->Reached = Reach::Always;
    k->Count = 0;
  }
  // The matcher returns 0 at once for an empty pattern (Match: ControlLen 0).
  if (repaired.empty()) {
    out.Short.Reached = out.Long.Reached = Reach::Never;
    return;
  }
  const std::string_view parsed = repaired.substr(0, std::min<std::size_t>(repaired.size(), DOMAIN_MAX_LEN));
  const Parsed p = Parse(parsed);
  if (!p.Known) return;  // both sides stay Always
  Strings s;
  ShortKeys(parsed, p, out.Short);
  if (out.Short.Reached == Reach::Always) {
    if (Heads(parsed, p, p.Count, s) != 0)
      Set(out.Short, KeyKind::ShortHead, s);
    else if (LongestRun(parsed, p, s))
      Set(out.Short, KeyKind::ShortRun, s);
  }
  // A key of 32 bytes or more is in no short name.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.Short.Count; ++i)
    if (out.Short.Length[i] < DOMAIN_MAX_LEN) {
      std::memmove(out.Short.Bytes[kept], out.Short.Bytes[i], out.Short.Length[i]);
      out.Short.Kind[kept] = out.Short.Kind[i];
      out.Short.Length[kept++] = out.Short.Length[i];
    }
  if (out.Short.Reached == Reach::Keyed && kept == 0) out.Short.Reached = Reach::Never;
  out.Short.Count = static_cast<std::uint8_t>(kept);

  const Label& last = p.Labels[p.Count - 1];
  if (LiteralsAndLists(p) && last.Kind == LabelKind::Literal) {
    Prefixes(repaired, parsed, p, out.Long);
    if (out.Long.Reached != Reach::Always) return;
  }
  // Never, for long names, for rules of literals and lists only whose parsed
  // part ends with a list (closed in the rule, or by the repair at index 31).
  // No star, negation or list star: PendingMark is never MARK_STAR_CONTINUE
  // and no lookahead runs. The labels before the list hold, as for the heads,
  // each only through its `.`, so the list is entered at the start of a name
  // label, at name index q, with q at most the list's `[` offset (a head word
  // is no longer than its label in the rule), and each alternative is compared
  // from q (RetryMatchIdx), after ControlAtOpen and each entry left
  // MatchResult 0. A long name has no NUL, and no byte the language reserves
  // but `.`, in its first 32 characters. Then no step gives 1:
  // - The loop's exit (name index past 31, the pattern parsed) returns
  //   MatchResult. Only EqualRun at name index 31 with CycleState 1 sets it to
  //   1: one pass comparing name positions q to 31 equal to the rule's bytes
  //   from an alternative's start a > q on, a range that reaches the `|` or
  //   `]` after the alternative (at index 31 at most), which no checked name
  //   character equals. An alternative used up at a name `.` sets 17 (LIST
  //   SEPARATOR/STOP TRUE), but the entry that follows resets MatchResult, and
  //   the name's cursor stays on that `.`, where the pattern is over and
  //   nothing of the separator chain holds (FALSE SEPARATOR returns 0); the
  //   last alternative used up at a `.` returns 0 at once (the pattern over).
  // - At the name's end (index 32 or later): while an alternative before the
  //   last is compared, ControlStatus is not END, so rules (a) and (b) of
  //   NameOverCheck do not apply, and the end chain holds only for a name
  //   whose rest from q is the alternative, so a name of the heads' words and
  //   one alternative, shorter than the parsed part: not a long name. With
  //   the last alternative the pattern is parsed, and the loop ends at name
  //   index 32 before the name-over check could see the name's end.
  if (LiteralsAndLists(p) && last.Kind == LabelKind::List) {
    out.Long.Reached = Reach::Never;
    return;
  }
  if (Heads(parsed, p, p.Count, s) != 0) {
    Set(out.Long, KeyKind::LongHead, s);
    return;
  }
  if (NegationRest(repaired, parsed, p, out.Long)) return;
  // A key set left half made is started again below.
  if (ListAfterStarRuns(parsed, p, out.Long)) return;
  out.Long.Reached = Reach::Always;
  out.Long.Count = 0;
  if (LongestRun(parsed, p, s)) Set(out.Long, KeyKind::LongRun, s);
}

HashKey NewHashKey() noexcept {
  if (fixedKey.load(std::memory_order_acquire)) return fixedValue;
  std::uint64_t a = 0, b = 0;
  try {
    std::random_device device;
    a = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    b = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No entropy source: the clock, an address and a counter still differ
    // from set to set and from run to run.
  }
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t count = keyCounter.fetch_add(1, std::memory_order_relaxed);
  const HashKey mix{now ^ reinterpret_cast<std::uintptr_t>(&count), count * 0x9e3779b97f4a7c15ULL};
  return {a ^ SipHash13(mix, "qvdomain-key-0", 14, false), b ^ SipHash13(mix, "qvdomain-key-1", 14, false)};
}

void FixHashKeyForTesting(bool on, HashKey fixed) noexcept {
  fixedValue = fixed;
  fixedKey.store(on, std::memory_order_release);
}

void SortRecords(std::vector<KeyRecord>& records) {
  const auto before = [](const KeyRecord& a, const KeyRecord& b) {
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.Rule < b.Rule;
  };
  // About two records a bucket; few records are sorted as they are.
  unsigned bits = 0;
  while (bits < 24 && (std::size_t{2} << bits) < records.size()) ++bits;
  if (bits < 4) {
    std::sort(records.begin(), records.end(), before);
    return;
  }
  // Buckets by the hash's top bits are in the order of the hashes: every
  // record of a bucket sorts before every record of a later one, so sorting
  // each bucket on its own gives the order of the full sort.
  const unsigned shift = 64 - bits;
  std::vector<std::uint32_t> start((std::size_t{1} << bits) + 1, 0);
  for (const KeyRecord& r : records) ++start[(r.Hash >> shift) + 1];
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  std::vector<KeyRecord> sorted(records.size());
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  for (const KeyRecord& r : records) sorted[next[r.Hash >> shift]++] = r;
  for (std::size_t b = 0; b + 1 < start.size(); ++b) {
    KeyRecord* first = sorted.data() + start[b];
    KeyRecord* last = sorted.data() + start[b + 1];
    // A key many rules share fills one bucket: the full sort for it.
    if (last - first > 16) {
      std::sort(first, last, before);
      continue;
    }
    // Insertion sort: a bucket holds two records on average.
    for (KeyRecord* i = first + 1; i < last; ++i) {
      const KeyRecord r = *i;
      KeyRecord* j = i;
      for (; j > first && before(r, j[-1]); --j) *j = j[-1];
      *j = r;
    }
  }
  records.swap(sorted);
}

std::size_t KeyTable::Build(std::vector<KeyRecord>& records) {
  SortRecords(records);
  records.erase(std::unique(records.begin(), records.end(),
                            [](const KeyRecord& a, const KeyRecord& b) {
                              return a.Hash == b.Hash && a.Rule == b.Rule;
                            }),
                records.end());
  keys_ = 0;
  std::size_t listed = 0;  // records of keys that more than one rule carries: the postings
  for (std::size_t i = 0; i < records.size();) {
    std::size_t j = i + 1;
    while (j < records.size() && records[j].Hash == records[i].Hash) ++j;
    ++keys_;
    if (j - i > 1) listed += j - i;
    i = j;
  }
  slots_.clear();
  postings_.clear();
  filter_.clear();
  mask_ = 0;
  if (keys_ == 0) return 0;
  std::size_t capacity = 16;
  while (capacity * 3 < keys_ * 4) capacity *= 2;  // at most three quarters full
  slots_.assign(capacity, Slot{0, 0, 0});
  mask_ = capacity - 1;
  // About 16 filter bits a key: a miss passes the filter once in 16.
  std::size_t bits = 64;
  while (bits < keys_ * 16) bits *= 2;
  filter_.assign(bits / 64, 0);
  filterMask_ = bits - 1;
  postings_.reserve(listed);
  std::size_t probes = 0;
  for (std::size_t i = 0; i < records.size();) {
    std::size_t j = i;
    while (j < records.size() && records[j].Hash == records[i].Hash) ++j;
    std::uint32_t begin = records[i].Rule;
    if (j - i > 1) {
      begin = static_cast<std::uint32_t>(postings_.size());
      for (std::size_t k = i; k < j; ++k) postings_.push_back(records[k].Rule);
    }
    const std::uint64_t hash = records[i].Hash;
    std::uint64_t at = hash & mask_;
    for (++probes; slots_[at].Count != 0; ++probes) at = (at + 1) & mask_;
    slots_[at] = {hash, begin, static_cast<std::uint32_t>(j - i)};
    const std::uint64_t bit = (hash >> 32) & filterMask_;
    filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    i = j;
  }
  return probes;
}

std::size_t KeyTable::Bytes() const noexcept {
  return slots_.capacity() * sizeof(Slot) + postings_.capacity() * sizeof(std::uint32_t) +
         filter_.capacity() * sizeof(std::uint64_t);
}

}  // namespace qvdomain::detail
