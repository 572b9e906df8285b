// The verdicts of the commonest rule shapes, decided by comparisons instead
// of the matcher's cycles. Each one is the matcher's own verdict, argued below
// from the matcher's steps (QVDomainMatch.cpp), for exactly the inputs where
// the argument holds; every other input goes to the matcher. Not part of the
// installed interface.
//
// Where the argument holds: a repaired pattern of at most 31 characters, of
// one of the shapes below, and a repaired name of at most 31 characters.
// - The pattern: the control step reads min(length, 32) characters, so all of
//   a 31-character pattern, and the pattern-over check fires at its end.
// - The name: a repaired name shorter than 32 characters is empty or literal
//   labels joined by single dots (the repair cuts at the first reserved byte,
//   at a `.` first, doubled or last in the examined part). Its positions are
//   all below 31, so the loop's bound (MatchIdx <= 31) never ends the loop,
//   the `MatchIdx > 30` assignment of a literal run never fires, and every
//   character the matcher reads of it is a literal, a `.` between two labels,
//   or its terminating NUL.
// - Literal name characters never equal a pattern's `.`, `|`, `]` or NUL, so a
//   name label compared past the end of a pattern word always differs there.
// Case folding touches only letters, which are literals on both sides: it
// moves no cut and changes no shape, only which bytes compare equal.
#ifndef QVDOMAIN_FAST_H
#define QVDOMAIN_FAST_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <qvdomain/QVDomain.h>
#include "core/Bytes.h"
#include "core/QVDomainFold.h"

namespace qvdomain::detail {

// The longest repaired pattern, and the longest repaired name, a fast path takes.
inline constexpr std::size_t FAST_MAX_LEN = CHECKED_LEN - 1;

// The shapes with a fast verdict; T below is one or more non-empty literal
// labels joined by single dots.
enum class FastShape : std::uint8_t {
  None = 0,      // any other pattern: the matcher decides
  Exact = 1,     // T
  Star = 2,      // *.T
  ListStar = 3,  // [*].T
  List = 4,      // [a1|...|aj].T, each alternative a non-empty literal word
};

// Whether p[from, to) is T: non-empty literal labels joined by single dots.
inline bool IsLiteralLabels(const char* p, std::size_t from, std::size_t to) noexcept {
  if (from >= to) return false;
  bool inLabel = false;
  for (std::size_t i = from; i < to; ++i) {
    const char c = p[i];
    if (c == '.') {
      if (!inLabel) return false;  // an empty label
      inLabel = false;
    } else if (IsReserved(static_cast<unsigned char>(c))) {
      return false;
    } else {
      inLabel = true;
    }
  }
  return inLabel;  // no `.` at the end
}

// Where the `]` of a list `[a1|...|aj]` at the front of p[0, n) stands, or 0
// when the front of p is not such a list.
inline std::size_t ListClose(const char* p, std::size_t n) noexcept {
  bool inWord = false;
  for (std::size_t i = 1; i < n; ++i) {
    const char c = p[i];
    if (c == ']') return inWord ? i : 0;
    if (c == '|') {
      if (!inWord) return 0;  // an empty alternative
      inWord = false;
    } else if (IsReserved(static_cast<unsigned char>(c))) {
      return 0;
    } else {
      inWord = true;
    }
  }
  return 0;
}

// The shape of a pattern p[0, n). Called on repaired patterns; also on one not
// yet repaired, whose repair leaves a pattern of these shapes as it is: at
// each character the control scan's table takes the transition the shape
// spells (literal, `*`, `[`, `|`, `]`, `.` each to its status), and every
// room test it makes (`.`, `!`, `[`, `|` and a list's first characters need
// one to three characters behind them) holds because T, of at least one
// character, still follows; the scan examines all of the at most 31
// characters and stops at the examined length without a repair.
inline FastShape ShapeOf(const char* p, std::size_t n) noexcept {
  if (n == 0 || n > FAST_MAX_LEN) return FastShape::None;
  if (p[0] == '*') return n > 2 && p[1] == '.' && IsLiteralLabels(p, 2, n) ? FastShape::Star : FastShape::None;
  if (p[0] == '[') {
    if (n > 4 && p[1] == '*' && p[2] == ']' && p[3] == '.')
      return IsLiteralLabels(p, 4, n) ? FastShape::ListStar : FastShape::None;
    const std::size_t close = ListClose(p, n);
    return close != 0 && close + 2 < n && p[close + 1] == '.' && IsLiteralLabels(p, close + 2, n)
               ? FastShape::List
               : FastShape::None;
  }
  return IsLiteralLabels(p, 0, n) ? FastShape::Exact : FastShape::None;
}

// What the name's repair does to a name, found in one scan of its first 32
// bytes without a copy.
struct FastName {
  std::uint8_t Len;  // the repaired name's length, when Fast
  bool Cut;          // the repair (or a NUL byte) shortened the name as kept
  bool Fast;         // the repaired name has at most 31 characters
};

// The repair of the name, as the name scan makes it on the kept bytes: of
// min(kept length, 32) examined bytes, a reserved byte other than `.` cuts
// there, or at the `.` in front of it; a `.` first cuts everything, a second
// `.` in a row cuts at the first, and a `.` that is the last examined byte
// cuts there. A NUL byte ends the kept bytes, so a `.` right before it is the
// last examined byte. A name that nothing cuts within its first 32 bytes is
// 32 characters or more long, or kept whole when shorter.
inline FastName ScanName(std::string_view v) noexcept {
  const std::size_t examined = v.size() < CHECKED_LEN ? v.size() : CHECKED_LEN;
  bool afterDot = false;
  for (std::size_t i = 0; i < examined; ++i) {
    const char c = v[i];
    if (c == '\0') return {static_cast<std::uint8_t>(afterDot ? i - 1 : i), afterDot, true};
    if (c == '.') {
      if (i == 0 || afterDot) return {static_cast<std::uint8_t>(i == 0 ? 0 : i - 1), true, true};
      if (i + 1 == examined) return {static_cast<std::uint8_t>(i), true, true};
      afterDot = true;
    } else if (IsReserved(static_cast<unsigned char>(c))) {
      return {static_cast<std::uint8_t>(afterDot ? i - 1 : i), true, true};
    } else {
      afterDot = false;
    }
  }
  return {static_cast<std::uint8_t>(examined), false, examined <= FAST_MAX_LEN};
}

// Whether n bytes of a and b are equal, after folding both when fold is set.
inline bool SameBytes(const char* a, const char* b, std::size_t n, bool fold) noexcept {
  if (!fold) return n == 0 || std::memcmp(a, b, n) == 0;
  for (std::size_t i = 0; i < n; ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Where the first `.` of s[0, n) stands, or n.
inline std::size_t FirstDot(const char* s, std::size_t n) noexcept {
  const void* dot = n == 0 ? nullptr : std::memchr(s, '.', n);
  return dot == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(dot) - s);
}

// Where the list word that starts at p[at] ends: at the next `|` before
// `close`, or at `close`.
inline std::size_t WordEnd(const char* p, std::size_t at, std::size_t close) noexcept {
  const void* bar = std::memchr(p + at, '|', close - at);
  return bar == nullptr ? close : static_cast<std::size_t>(static_cast<const char*>(bar) - p);
}

// The name is the pattern's T from `at` on: the last labels of the name are
// compared with T's labels as a literal label is (below, Exact).
inline bool RestIs(const char* name, std::size_t n, std::size_t at, const char* t, std::size_t tn,
                   bool fold) noexcept {
  return n - at == tn && SameBytes(name + at, t, tn, fold);
}

// EXACT, T against a repaired name N: every label of T is a control label of
// status EQUAL, compared in a match cycle with the name label at MatchIdx, one
// character at a time against ControlStartIdx, which starts on the label's
// first character; a difference sets CycleState 0. At the name's `.` the
// separator chain's first test (ControlStatus SEPARATOR, CycleState 1) goes
// on only when ControlStartIdx reached the pattern's `.` (a shorter name label
// returns 0 there, a longer one met that `.` and differs); any other outcome
// falls to the chain's end and returns 0, since no list or star is pending.
// A name out of labels before the pattern's last one returns 0 at the
// name-over check (the pattern's next character is `.`); a name with more
// labels than T meets a `.` while ControlStatus is END, which returns 0. At
// the name's end under the last label, the name-over check returns 1 exactly
// when the label compared equal and to its end (ControlIdx ==
// ControlStartIdx). So the verdict is N == T.
inline bool ExactVerdict(const char* p, std::size_t pn, const char* name, std::size_t n, bool fold) noexcept {
  return n == pn && SameBytes(name, p, n, fold);
}

// STAR, *.T: the star label (status STAR) takes the name's first character
// run whatever it is, and the `.` after it passes the separator chain's first
// test with MatchResult 0; a name of one label returns 0 at the name-over
// check (the pattern's `.` follows). Then the pre-step of every control step
// of T1 sees MatchResult 0 after a star and sets MARK_STAR_CONTINUE, so the
// entry of T1's match cycle saves T1's start and the name position.
// - T of one label: T1 is the last label (ControlStatus END). A name label
//   followed by `.` fails the chain's first test (ControlStatus is not
//   SEPARATOR) and reaches the star-continue branch, which absorbs it and
//   compares T1 again from its start with the next label. At the name's end
//   the name-over check returns 1 when the last label equals T1 to its end,
//   and 0 otherwise (through the end chain). Verdict: at least two labels and
//   the last equals T1.
// - T of more labels: T1 ends at a `.` (ControlStatus SEPARATOR). A name label
//   equal to T1 passes the chain's first test with MatchResult 1, the next
//   pre-step clears the mark, and the rest is T compared as Exact compares it;
//   a proper prefix of T1 passes the first test and is refused there
//   (ControlStartIdx short of the `.`); any other label (CycleState 0) is
//   absorbed by the star-continue branch. A name that ends under T1 returns 0
//   at the name-over check (T1's `.` follows).
inline bool StarVerdict(const char* p, std::size_t pn, const char* name, std::size_t n, bool fold) noexcept {
  const char* t = p + 2;
  const std::size_t tn = pn - 2;
  const std::size_t t1 = FirstDot(t, tn);
  if (t1 == tn) return n >= tn + 2 && name[n - tn - 1] == '.' && SameBytes(name + n - tn, t, tn, fold);
  std::size_t at = FirstDot(name, n) + 1;  // the label after the one the star takes
  while (at < n) {
    const std::size_t len = FirstDot(name + at, n - at);
    if (at + len == n) return false;  // the name ends under T1
    if (len <= t1 && SameBytes(name + at, t, len, fold)) return len == t1 && RestIs(name, n, at, t, tn, fold);
    at += len + 1;
  }
  return false;
}

// LIST_STAR, [*].T: the list star label (status LIST_STAR_STOP) sets
// MatchResult 1 on every character of the name's first label, and the `.`
// after it passes the separator chain's first test (the label is not EQUAL,
// so its length is not checked); a name of one label returns 0 at the
// name-over check. MatchResult 1 clears the mark at T1's pre-step, and T is
// compared as Exact compares it. Verdict: one first label, then exactly T.
inline bool ListStarVerdict(const char* p, std::size_t pn, const char* name, std::size_t n, bool fold) noexcept {
  const std::size_t first = FirstDot(name, n);
  return first < n && RestIs(name, n, first + 1, p + 4, pn - 4, fold);
}

// LIST, [a1|...|aj].T: each alternative before the last ends at `|`, which
// hands it to a match cycle (status LIST_SEPARATOR) compared with the name's
// first label from the same position (MARK_LIST_START saved it). At the
// label's `.` (or the name's end) the list-alternative test holds when the
// label compared equal to the `|` (ControlIdx == ControlStartIdx): MatchResult
// becomes LIST_TRUE and the rest of the list is only parsed; otherwise the
// chain rewinds the name for the next alternative. The last alternative ends
// at `]` without a cycle; the `.` after it ends the list label (status
// LIST_STOP, ControlStatus SEPARATOR), and its match cycle compares the first
// label with aj: at the name's `.` the chain's first test (ControlStatus
// SEPARATOR, CycleState 1) holds for any label that compared equal, which is
// a prefix of aj (a longer one met the `]`), and the length test applies only
// to EQUAL labels. After an earlier alternative held, that cycle starts on the
// name's `.` itself and passes the same first test. A name of one label
// returns 0 at the name-over check when the list's `.` is reached. Then T is
// compared as Exact compares it. Verdict: the first label equals one of
// a1..a(j-1) or is a prefix of aj, then exactly T.
inline bool ListVerdict(const char* p, std::size_t pn, const char* name, std::size_t n, bool fold) noexcept {
  const std::size_t close = ListClose(p, pn);
  const std::size_t first = FirstDot(name, n);
  if (first == n || !RestIs(name, n, first + 1, p + close + 2, pn - close - 2, fold)) return false;
  for (std::size_t at = 1;;) {
    const std::size_t len = WordEnd(p, at, close) - at;
    if (at + len == close) return first <= len && SameBytes(name, p + at, first, fold);
    if (first == len && SameBytes(name, p + at, len, fold)) return true;
    at += len + 1;
  }
}

// The verdict of a pattern of a fast shape on a repaired name of at most 31
// characters; an empty name matches nothing (the matcher returns 0 at once).
inline bool FastVerdict(FastShape shape, const char* p, std::size_t pn, const char* name, std::size_t n,
                        bool fold) noexcept {
  if (n == 0) return false;
  switch (shape) {
    case FastShape::Exact: return ExactVerdict(p, pn, name, n, fold);
    case FastShape::Star: return StarVerdict(p, pn, name, n, fold);
    case FastShape::ListStar: return ListStarVerdict(p, pn, name, n, fold);
    case FastShape::List: return ListVerdict(p, pn, name, n, fold);
    case FastShape::None: break;
  }
  return false;
}

// The verdict through the matcher only, never a fast path: what the fast
// paths are held to.
bool FullMatches(std::string_view pattern, std::string_view name, unsigned flags) noexcept;

}  // namespace qvdomain::detail

#endif  // QVDOMAIN_FAST_H
