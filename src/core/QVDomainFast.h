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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <qvdomain/QVDomain.h>
#include "core/Bytes.h"
#include "core/QVDomainFold.h"

namespace qvdomain::detail {

// The longest repaired pattern, and the longest repaired name, a fast path takes.
inline constexpr std::size_t FAST_MAX_LEN = CHECKED_LEN - 1;

// The shapes with a fast verdict; T below is one or more non-empty literal
// labels joined by single dots.
enum class FastShape : std::uint8_t {
  None = 0,         // any other pattern: the matcher decides
  Exact = 1,        // T
  Star = 2,         // *.T
  ListStar = 3,     // [*].T
  List = 4,         // [a1|...|aj].T, each alternative a non-empty literal word
  Negated = 5,      // !w.T, w a non-empty literal word
  NegatedList = 6,  // ![a1|...|aj].T
};

// Where a string's `.` bytes and its other reserved bytes (NUL included)
// stand among its first n <= 32 bytes: bit i of Dots and of Others for byte i.
struct ByteMasks {
  std::uint32_t Dots;
  std::uint32_t Others;
};

#ifdef __SSE2__
// Bits of the bytes of a 16-byte block equal to `.`, and to another reserved byte.
[[gnu::always_inline]] inline ByteMasks BlockMasks(__m128i x) noexcept {
  const __m128i others = _mm_or_si128(
      _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), _mm_cmpeq_epi8(x, _mm_set1_epi8('*'))),
          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('!')), _mm_cmpeq_epi8(x, _mm_set1_epi8('[')))),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(']')), _mm_cmpeq_epi8(x, _mm_set1_epi8('|'))));
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')))),
          static_cast<std::uint32_t>(_mm_movemask_epi8(others))};
}

// Two blocks that overlap to cover bytes [0, n): one at 0, one ending at n.
inline ByteMasks PairMasks(ByteMasks front, ByteMasks back, std::size_t backAt) noexcept {
  return {front.Dots | back.Dots << backAt, front.Others | back.Others << backAt};
}
#endif

// The masks of s[0, n), n <= 32, read without a byte past s + n.
[[gnu::always_inline]] inline ByteMasks MasksOf(const char* s, std::size_t n) noexcept {
#ifdef __SSE2__
  if (n >= 16) {
    const ByteMasks front = BlockMasks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    if (n == 16) return front;
    const ByteMasks back = BlockMasks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
    return PairMasks(front, back, n - 16);
  }
  if (n >= 8) {
    // Bytes [0, 8) and [n - 8, n) in one block: the back half's bits move to n - 8.
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, s, 8);
    std::memcpy(&hi, s + n - 8, 8);
    const ByteMasks m = BlockMasks(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)));
    return PairMasks({m.Dots & 0xFFU, m.Others & 0xFFU}, {m.Dots >> 8, m.Others >> 8}, n - 8);
  }
#endif
  ByteMasks m{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '.')
      m.Dots |= 1U << i;
    else if (IsReserved(static_cast<unsigned char>(c)))
      m.Others |= 1U << i;
  }
  return m;
}

// Bits [0, n) of a mask, n <= 32.
constexpr std::uint32_t Below(std::size_t n) noexcept {
  return n >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << n) - 1;
}

// Whether s[from, to) is T: non-empty literal labels joined by single dots;
// m holds the masks of s up to at least `to`.
inline bool IsLiteralLabels(const ByteMasks& m, std::size_t from, std::size_t to) noexcept {
  if (from >= to) return false;
  const std::uint32_t span = Below(to) & ~Below(from);
  const std::uint32_t dots = m.Dots & span;
  const std::uint32_t edges = (std::uint32_t{1} << from) | (std::uint32_t{1} << (to - 1));
  return (m.Others & span) == 0 && (dots & edges) == 0 && (dots & dots >> 1) == 0;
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
  // Every shape ends with T's last character, a literal.
  if (n == 0 || n > FAST_MAX_LEN || IsReserved(static_cast<unsigned char>(p[n - 1]))) return FastShape::None;
  const ByteMasks m = MasksOf(p, n);
  if (p[0] == '*')
    return n > 2 && p[1] == '.' && IsLiteralLabels(m, 2, n) ? FastShape::Star : FastShape::None;
  // A negation's word or list, then `.T`.
  const std::size_t negated = p[0] == '!' && n > 1 ? 1 : 0;
  if (p[negated] == '[') {
    if (negated == 0 && n > 4 && p[1] == '*' && p[2] == ']' && p[3] == '.')
      return IsLiteralLabels(m, 4, n) ? FastShape::ListStar : FastShape::None;
    const std::size_t close = negated + ListClose(p + negated, n - negated);
    if (close == negated || close + 2 >= n || p[close + 1] != '.' || !IsLiteralLabels(m, close + 2, n))
      return FastShape::None;
    return negated != 0 ? FastShape::NegatedList : FastShape::List;
  }
  if (negated != 0) {
    const std::size_t dot = n > 1 ? static_cast<std::size_t>(__builtin_ctz(m.Dots | 1U << (n - 1))) : 0;
    return dot > 1 && dot + 1 < n && p[dot] == '.' && IsLiteralLabels(m, 1, dot) &&
                   IsLiteralLabels(m, dot + 1, n)
               ? FastShape::Negated
               : FastShape::None;
  }
  return IsLiteralLabels(m, 0, n) ? FastShape::Exact : FastShape::None;
}

// What the name's repair does to a name, found in one scan of its first 32
// bytes without a copy.
struct FastName {
  std::uint8_t Len;    // the repaired name's length, when Fast
  bool Cut;            // the repair (or a NUL byte) shortened the name as kept
  bool Fast;           // the repaired name has at most 31 characters
  std::uint32_t Dots;  // bit i: byte i of the repaired name is `.`
};

// The repair of the name, as the name scan makes it on the kept bytes. The
// scan examines min(kept length, 32) bytes in order and stops at the first
// of: a `.` at 0 (cuts everything), a `.` after a `.` (cuts at the first), a
// reserved byte other than `.` (cuts there, or at the `.` in front of it), a
// `.` as the last examined byte (cuts there). A NUL ends the kept bytes: it
// stops the scan as a reserved byte does, and cuts nothing that was kept
// unless a `.` stands before it (then the last examined byte). The masks give
// each stop at once; the earliest wins, and at one position the scan tests a
// first `.`, then a doubled one, then a last one. A name that nothing cuts
// within its first 32 bytes is 32 characters or more long, or kept whole.
[[gnu::always_inline]] inline FastName ScanName(std::string_view v) noexcept {
  const std::size_t examined = v.size() < CHECKED_LEN ? v.size() : CHECKED_LEN;
  if (examined == 0) return {0, false, true, 0};
  const ByteMasks m = MasksOf(v.data(), examined);
  const std::uint32_t others = m.Others;  // MasksOf sets no bit at or past `examined`
  const std::size_t stop = others != 0 ? static_cast<std::size_t>(__builtin_ctz(others)) : examined;
  const std::uint32_t dots = m.Dots & Below(stop);  // the dots the scan meets before its stop
  if ((dots & 1U) != 0) return {0, true, true, 0};
  if (const std::uint32_t doubled = dots & dots >> 1; doubled != 0) {
    const auto cut = static_cast<std::uint8_t>(__builtin_ctz(doubled));
    return {cut, true, true, dots & Below(cut)};
  }
  if (others != 0) {
    if (stop != 0 && (dots >> (stop - 1) & 1U) != 0)
      return {static_cast<std::uint8_t>(stop - 1), true, true, dots & Below(stop - 1)};
    return {static_cast<std::uint8_t>(stop), v[stop] != '\0', true, dots};
  }
  if ((dots >> (examined - 1) & 1U) != 0)
    return {static_cast<std::uint8_t>(examined - 1), true, true, dots & Below(examined - 1)};
  return {static_cast<std::uint8_t>(examined), false, examined <= FAST_MAX_LEN, dots};
}

// Whether n <= 32 bytes of a and b are equal: two loads of each that overlap
// to cover [0, n), so that no byte past a + n or b + n is read.
inline bool EqualShort(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t x[4];
    std::uint64_t y[4];
    const std::size_t back = n >= 16 ? n - 16 : n - 8;
    std::memcpy(x, a, 8);
    std::memcpy(y, b, 8);
    std::memcpy(x + 2, a + back, 8);
    std::memcpy(y + 2, b + back, 8);
    if (n < 16) return ((x[0] ^ y[0]) | (x[2] ^ y[2])) == 0;
    std::memcpy(x + 1, a + 8, 8);
    std::memcpy(y + 1, b + 8, 8);
    std::memcpy(x + 3, a + back + 8, 8);
    std::memcpy(y + 3, b + back + 8, 8);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
  }
  if (n >= 4) {
    std::uint32_t x[2];
    std::uint32_t y[2];
    std::memcpy(x, a, 4);
    std::memcpy(y, b, 4);
    std::memcpy(x + 1, a + n - 4, 4);
    std::memcpy(y + 1, b + n - 4, 4);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Whether n <= 32 bytes of a and b are equal, after folding both when fold is set.
inline bool SameBytes(const char* a, const char* b, std::size_t n, bool fold) noexcept {
  if (!fold) [[likely]]
    return EqualShort(a, b, n);
  for (std::size_t i = 0; i < n; ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// A repaired name of at most 31 characters, with where its dots stand.
struct ShortName {
  const char* Str;     // its bytes
  std::size_t Len;     // its length
  std::uint32_t Dots;  // bit i: Str[i] is `.`
};

// Where the first `.` of the name from `at` on stands, or the name's length.
inline std::size_t NextDot(const ShortName& n, std::size_t at) noexcept {
  const std::uint32_t after = n.Dots & ~Below(at);
  return after == 0 ? n.Len : static_cast<std::size_t>(__builtin_ctz(after));
}

// Where the first `.` of p[0, n) stands, or n.
inline std::size_t FirstDot(const char* p, std::size_t n) noexcept {
  const void* dot = n == 0 ? nullptr : std::memchr(p, '.', n);
  return dot == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(dot) - p);
}

// Where the list word that starts at p[at] ends: at the next `|` before
// `close`, or at `close`.
inline std::size_t WordEnd(const char* p, std::size_t at, std::size_t close) noexcept {
  std::size_t i = at;
  while (i < close && p[i] != '|') ++i;
  return i;
}

// The name is the pattern's T from `at` on: the last labels of the name are
// compared with T's labels as a literal label is (below, Exact).
inline bool RestIs(const ShortName& n, std::size_t at, const char* t, std::size_t tn, bool fold) noexcept {
  return n.Len - at == tn && SameBytes(n.Str + at, t, tn, fold);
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
inline bool ExactVerdict(const char* p, std::size_t pn, const ShortName& n, bool fold) noexcept {
  return n.Len == pn && SameBytes(n.Str, p, pn, fold);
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
// Both ways, a name that matches ends in `.T` after its first label, and the
// labels between are the ones absorbed: with T of one label, any; with more,
// none equal to T1 or a proper prefix of it (the first such label decides).
inline bool StarVerdict(const char* p, std::size_t pn, const ShortName& n, bool fold) noexcept {
  const char* t = p + 2;
  const std::size_t tn = pn - 2;
  if (n.Len < tn + 2) return false;
  const std::size_t at = n.Len - tn;  // where T must start
  if ((n.Dots >> (at - 1) & 1U) == 0 || !SameBytes(n.Str + at, t, tn, fold)) return false;
  std::size_t label = NextDot(n, 0) + 1;  // the label after the one the star takes
  if (label == at) return true;           // no label between
  const std::size_t t1 = FirstDot(t, tn);
  if (t1 == tn) return true;  // T of one label absorbs every label between
  for (; label < at; label = NextDot(n, label) + 1) {
    const std::size_t len = NextDot(n, label) - label;
    if (len <= t1 && SameBytes(n.Str + label, t, len, fold)) return false;  // T1 or a prefix of it, too early
  }
  return true;
}

// LIST_STAR, [*].T: the list star label (status LIST_STAR_STOP) sets
// MatchResult 1 on every character of the name's first label, and the `.`
// after it passes the separator chain's first test (the label is not EQUAL,
// so its length is not checked); a name of one label returns 0 at the
// name-over check. MatchResult 1 clears the mark at T1's pre-step, and T is
// compared as Exact compares it. Verdict: one first label, then exactly T.
inline bool ListStarVerdict(const char* p, std::size_t pn, const ShortName& n, bool fold) noexcept {
  const std::size_t first = NextDot(n, 0);
  return first < n.Len && RestIs(n, first + 1, p + 4, pn - 4, fold);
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
inline bool ListVerdict(const char* p, std::size_t pn, const ShortName& n, bool fold) noexcept {
  const std::size_t first = NextDot(n, 0);
  if (first == n.Len) return false;
  const std::size_t tn = n.Len - first - 1;  // T, when the name matches, stands at its end
  const std::size_t close = pn - tn - 2;     // and the list's `]` before `.T`
  if (tn + 4 > pn || p[close] != ']' || !SameBytes(n.Str + first + 1, p + close + 2, tn, fold)) return false;
  for (std::size_t at = 1;;) {
    const std::size_t len = WordEnd(p, at, close) - at;
    if (at + len == close) return first <= len && SameBytes(n.Str, p + at, first, fold);
    if (first == len && SameBytes(n.Str, p + at, len, fold)) return true;
    at += len + 1;
  }
}

// NEGATED, !w.T: the `!` puts ControlStartIdx on w's first character, and the
// `.` after w ends a label of status NEGATE_PARSE, whose match cycle starts
// with CycleState 0 and turns it 1 at the first name character that differs
// from the pattern byte at ControlStartIdx (a name label longer than w meets
// the `.` there). At the name's `.` the separator chain's first test holds
// when CycleState is 1 or ControlStartIdx is short of the `.` (the label
// differs from w), and goes on with MatchResult 1; a label equal to w falls to
// the chain's end and returns 0. A name of one label returns 0 at the
// name-over check. Then T is compared as Exact compares it. Verdict: at least
// two labels, the first not w, then exactly T.
inline bool NegatedVerdict(const char* p, std::size_t pn, const ShortName& n, bool fold) noexcept {
  const std::size_t first = NextDot(n, 0);
  if (first == n.Len) return false;
  const std::size_t wn = FirstDot(p, pn) - 1;  // w has no `.`: T follows the first one
  const std::size_t tn = pn - wn - 2;
  if (n.Len - first - 1 != tn || !SameBytes(n.Str + first + 1, p + wn + 2, tn, fold)) return false;
  return first != wn || !SameBytes(n.Str, p + 1, wn, fold);
}

// The pattern's byte at an 8-bit position as the matcher reads a pattern held
// NUL-padded to 256 bytes, folded when fold is set.
inline char PatternAt(const char* p, std::size_t pn, std::uint8_t i, bool fold) noexcept {
  const char c = i < pn ? p[i] : '\0';
  return fold ? FoldAscii(c) : c;
}

// Whether the name's first `len` characters equal the pattern's bytes from
// the 8-bit position `at` on, each position wrapping as ControlStartIdx does.
inline bool EqualFrom(const ShortName& n, std::size_t len, const char* p, std::size_t pn, std::uint8_t at,
                      bool fold) noexcept {
  for (std::size_t k = 0; k < len; ++k) {
    const char c = fold ? FoldAscii(n.Str[k]) : n.Str[k];
    if (c != PatternAt(p, pn, static_cast<std::uint8_t>(at + k), fold)) return false;
  }
  return true;
}

// NEGATED_LIST, ![a1|...|aj].T: the `[` after `!` puts ControlStartIdx on
// a1's first character (position 2). Each alternative before the last ends at
// `|` and is handed to a match cycle (status LIST_NEGATE_SEPARATOR), the last
// one with the `.` after `]` (status LIST_NEGATE_STOP, ControlStatus
// SEPARATOR); every cycle compares the name's first label (MARK_LIST_START
// saved its start) from ControlStartIdx on, starting with CycleState 0 and
// turning it 1 at a difference, ControlStartIdx moving on with each character.
// At the label's `.` (or end):
// - before the last: the negated-alternative test holds when CycleState is 1
//   or ControlStartIdx did not reach the `|` (ControlIdx): the name rewinds to
//   the label's start and ControlStartIdx moves on by one more. Otherwise the
//   chain's end returns 0.
// - the last: the separator chain's first test takes a label with CycleState
//   1; with CycleState 0 the negated-alternative test holds unless
//   ControlStartIdx + 1 is the `.` after `]`, and either goes on to T, which
//   is compared as Exact compares it; otherwise the chain's end returns 0.
// ControlStartIdx is not set again at an alternative's start: the next cycle
// starts where the last one left it, stepped back by one (the first
// comparison of a cycle, NegatedStepBack) when the byte two before it is `|`.
// That start depends on the length of the name's first label, so it is
// computed here as the matcher computes it, in 8 bits, and the comparison
// reads the pattern as the matcher does, NUL past its end. A name of one
// label returns 0: at the name-over check once the list's `.` is reached, or
// at an alternative it equals. Verdict: at least two labels, then exactly T,
// and no alternative's comparison found the label equal and used up.
inline bool NegatedListVerdict(const char* p, std::size_t pn, const ShortName& n, bool fold) noexcept {
  const std::size_t first = NextDot(n, 0);
  if (first == n.Len) return false;
  const std::size_t tn = n.Len - first - 1;
  const std::size_t close = pn - tn - 2;
  if (tn + 5 > pn || p[close] != ']' || !SameBytes(n.Str + first + 1, p + close + 2, tn, fold)) return false;
  std::uint8_t start = 2;  // ControlStartIdx at the first comparison of a1
  for (std::size_t at = 2;;) {
    const std::size_t end = WordEnd(p, at, close);  // the alternative's `|`, or the `]`
    const bool equal = EqualFrom(n, first, p, pn, start, fold);
    const auto after = static_cast<std::uint8_t>(start + first);
    if (end == close) return !equal || static_cast<std::uint8_t>(after + 1) != close + 1;
    if (equal && after == end) return false;
    const auto entry = static_cast<std::uint8_t>(after + 1);
    start = entry > 2 && PatternAt(p, pn, static_cast<std::uint8_t>(entry - 2), false) == '|'
                ? static_cast<std::uint8_t>(entry - 1)
                : entry;
    at = end + 1;
  }
}

// The verdict of a pattern of a fast shape on a repaired name of at most 31
// characters; an empty name matches nothing (the matcher returns 0 at once).
[[gnu::always_inline]] inline bool FastVerdict(FastShape shape, const char* p, std::size_t pn,
                                               const ShortName& n, bool fold) noexcept {
  if (n.Len == 0) return false;
  switch (shape) {
    case FastShape::Exact: return ExactVerdict(p, pn, n, fold);
    case FastShape::Star: return StarVerdict(p, pn, n, fold);
    case FastShape::ListStar: return ListStarVerdict(p, pn, n, fold);
    case FastShape::List: return ListVerdict(p, pn, n, fold);
    case FastShape::Negated: return NegatedVerdict(p, pn, n, fold);
    case FastShape::NegatedList: return NegatedListVerdict(p, pn, n, fold);
    case FastShape::None: break;
  }
  return false;
}

// The verdict through the matcher only, never a fast path: what the fast
// paths are held to.
bool FullMatches(std::string_view pattern, std::string_view name, unsigned flags) noexcept;

}  // namespace qvdomain::detail

#endif  // QVDOMAIN_FAST_H
