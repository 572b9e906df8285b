// The embedding calls: the program's sequence (repair the pattern, repair the
// name, match) on copies of const strings, quiet or traced to a callback.
#include <cstddef>
#include <cstring>

#include <qvdomain/QVDomain.h>
#include "core/Bytes.h"
#include "core/QVDomainFast.h"
#include "core/QVDomainFold.h"
#include "core/QVDomainPrepared.h"
#include "core/QVDomainSink.h"

namespace qvdomain {
namespace {

using detail::LineSink;
using detail::NullSink;

// The folding loop kept out of the quiet calls' own code, so that the
// default path, which never runs it, is laid out as it was without it.
[[gnu::noinline, gnu::cold]] void FoldOutOfLine(char* s, std::size_t n) noexcept { detail::FoldAscii(s, n); }

// A string as the program receives an argument: up to its first NUL, of which
// the first KEPT_LEN bytes are kept in str, NUL-padded; returns their number.
std::uint8_t Keep(char (&str)[KEPT_LEN + 1], std::string_view s) noexcept {
  const std::size_t n = detail::KeptLength(s);
  if (n != 0) std::memcpy(str, s.data(), n);
  // The matcher reads the padding as the end. (A length known only at run
  // time makes this a call of the C library's memset, which is faster here
  // than the string instruction a fixed 256 bytes would compile to.)
  std::memset(str + n, 0, sizeof str - n);
  return static_cast<std::uint8_t>(n);
}

// After the name's repair, which put its NUL at `cut` (or cut nothing): the
// bytes cut off go back to NUL; returns the new length.
std::uint8_t CutAt(char* str, std::uint8_t len, std::uint8_t cut) noexcept {
  if (cut == detail::NO_CUT) return len;
  std::memset(str + cut, 0, len - cut);
  return cut;
}

// A string as the program receives an argument: up to its first NUL, of which
// the first KEPT_LEN bytes are kept, NUL-terminated.
struct KeptString {
  char Str[KEPT_LEN + 1];  // the kept bytes and a terminator
  std::uint8_t Len;        // how many bytes were kept

  explicit KeptString(std::string_view s) noexcept : Len(Keep(Str, s)) {}
  // With IgnoreCase the kept bytes are folded, before any repair sees them.
  void Fold(bool fold) noexcept {
    if (fold) [[unlikely]]
      FoldOutOfLine(Str, Len);
  }
  std::size_t Length() const noexcept { return std::strlen(Str); }
  // After the name's repair, which put its NUL at `cut` (or cut nothing):
  // the bytes cut off go back to NUL; returns the new length.
  std::uint8_t Cut(std::uint8_t cut) noexcept { return CutAt(Str, Len, cut); }
  // After a repair: the bytes it cut off go back to NUL, so that the string
  // is NUL-padded again; returns the new length.
  std::uint8_t Repadded(std::size_t before) noexcept {
    const std::size_t after = Length();
    if (after < before) std::memset(Str + after, 0, before - after);
    return static_cast<std::uint8_t>(after);
  }
};

// Whether a repair left the kept bytes as they were (folded, when fold is
// set: folding is not a repair). A repair never makes a string longer here
// (it is given the string's own length, as the program gives it), but
// closing a list rewrites a character in place.
bool SameBytes(const KeptString& repaired, std::string_view original, std::size_t oldLen, bool fold) {
  const std::size_t len = repaired.Length();
  if (len != oldLen) return false;
  // An empty view may hold a null pointer, which memcmp must not be given.
  if (len == 0) return true;
  if (!fold) return std::memcmp(repaired.Str, original.data(), len) == 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (repaired.Str[i] != detail::FoldAscii(original[i])) return false;
  }
  return true;
}

bool Folds(unsigned flags) noexcept { return (flags & IgnoreCase) != 0; }

// A Pattern's mode byte: IgnoreCase in bit 0, the shape of its fast path above.
constexpr std::uint8_t MODE_FOLD = 1;
std::uint8_t Mode(bool fold, detail::FastShape shape) noexcept {
  return static_cast<std::uint8_t>((fold ? MODE_FOLD : 0) | static_cast<unsigned>(shape) << 1);
}
detail::FastShape ShapeOfMode(std::uint8_t mode) noexcept {
  return static_cast<detail::FastShape>(mode >> 1);
}

// Both strings of a call folded, out of the default path's code.
[[gnu::noinline, gnu::cold]] void FoldBoth(KeptString& pattern, KeptString& name) noexcept {
  detail::FoldAscii(pattern.Str, pattern.Len);
  detail::FoldAscii(name.Str, name.Len);
}

// The program's verdict on two prepared strings, traced to sink.
template <typename Sink>
bool Run(Sink& sink, KeptString& pattern, KeptString& name) {
  detail::Validate(sink, pattern.Str, VALIDATE_CONTROL, pattern.Len);
  detail::Validate(sink, name.Str, VALIDATE_MATCH, name.Len);
  return detail::Match(sink, pattern.Str, name.Str, std::strlen(pattern.Str)) != 0;
}

// The name repaired in place and matched against a repaired pattern held
// NUL-padded; returns the verdict and leaves n's new length in *after.
bool MatchName(const char* pattern, std::uint8_t patternLen, KeptString& n, std::uint8_t* after) noexcept {
  detail::PaddedNullSink quiet;
  *after = n.Cut(detail::RepairName<NullSink>(quiet, n.Str, n.Len));
  return detail::MatchPadded(quiet, pattern, patternLen, n.Str, *after, patternLen) != 0;
}

// The matcher on a name whose repair ScanName found to leave its first len
// bytes: those, NUL-padded (and folded with fold), as the repair leaves them.
[[gnu::noinline]] bool MatchScanned(const char* pattern, std::uint8_t patternLen, const char* name,
                                    std::uint8_t len, bool fold) noexcept {
  char str[KEPT_LEN + 1];
  if (len != 0) std::memcpy(str, name, len);
  std::memset(str + len, 0, sizeof str - len);
  if (fold) [[unlikely]]
    FoldOutOfLine(str, len);
  detail::PaddedNullSink quiet;
  return detail::MatchPadded(quiet, pattern, patternLen, str, len, patternLen) != 0;
}

// The program's verdict, quiet, with both strings kept NUL-padded.
bool RunQuiet(KeptString& pattern, KeptString& name) {
  NullSink quiet;
  detail::Validate(quiet, pattern.Str, VALIDATE_CONTROL, pattern.Len);
  const std::uint8_t p = pattern.Repadded(pattern.Len);
  std::uint8_t after = 0;
  return MatchName(pattern.Str, p, name, &after);
}

}  // namespace

bool detail::FullMatches(std::string_view pattern, std::string_view name, unsigned flags) noexcept {
  KeptString p(pattern);
  KeptString n(name);
  if (Folds(flags)) [[unlikely]]
    FoldBoth(p, n);
  return RunQuiet(p, n);
}

// The fast path where the pattern as given has a fast shape (its repair then
// leaves it as it is, see ShapeOf) or takes one once repaired, and the
// repaired name has at most 31 characters; the matcher otherwise.
bool Matches(std::string_view pattern, std::string_view name, unsigned flags) noexcept {
  const bool fold = Folds(flags);
  const detail::FastShape given = detail::ShapeOf(pattern.data(), pattern.size());
  if (given != detail::FastShape::None) {
    const detail::FastName n = detail::ScanName(name);
    if (n.Fast)
      return detail::FastVerdict(given, pattern.data(), pattern.size(), {name.data(), n.Len, n.Dots}, fold);
  }
  KeptString p(pattern);
  p.Fold(fold);
  NullSink quiet;
  detail::Validate(quiet, p.Str, VALIDATE_CONTROL, p.Len);
  const std::uint8_t repaired = p.Repadded(p.Len);
  // A pattern of a fast shape as given is one once repaired: its name was
  // scanned, and too long. Otherwise the scan gives the name's repair.
  if (given == detail::FastShape::None) {
    const detail::FastName n = detail::ScanName(name);
    if (n.Fast) {
      const detail::FastShape shape = detail::ShapeOf(p.Str, repaired);
      if (shape != detail::FastShape::None)
        return detail::FastVerdict(shape, p.Str, repaired, {name.data(), n.Len, n.Dots}, fold);
      return MatchScanned(p.Str, repaired, name.data(), n.Len, fold);
    }
  }
  KeptString kn(name);
  kn.Fold(fold);
  std::uint8_t after = 0;
  return MatchName(p.Str, repaired, kn, &after);
}

// The same repairs as a Pattern's, so the same result.
CheckResult Check(std::string_view pattern, std::string_view name, unsigned flags) {
  return Pattern(pattern, flags).Check(name);
}

Pattern::Pattern(std::string_view pattern, unsigned flags) noexcept {
  // The header promises a copy of 259 bytes; the shape shares IgnoreCase's byte.
  static_assert(sizeof(Pattern) == KEPT_LEN + 4 && sizeof(mode_) == 1,
                "Pattern's size is part of its interface");
  static_assert(offsetof(Pattern, length_) == KEPT_LEN + 1 && offsetof(Pattern, changed_) == KEPT_LEN + 2,
                "the inline accessors read these bytes");
  const bool fold = Folds(flags);
  KeptString p(pattern);
  p.Fold(fold);
  const std::size_t before = p.Len;
  NullSink quiet;
  detail::Validate(quiet, p.Str, VALIDATE_CONTROL, p.Len);
  length_ = p.Repadded(before);
  changed_ = !SameBytes(p, pattern, before, fold);
  std::memcpy(repaired_, p.Str, sizeof repaired_);  // NUL-padded, as the matcher reads it
  mode_ = Mode(fold, detail::ShapeOf(repaired_, length_));
}

// The name repaired and matched against the repaired pattern; the name's
// length as kept and after the repair in *lengths.
bool Pattern::MatchRepaired(std::string_view name, std::size_t* lengths) const noexcept {
  KeptString n(name);
  n.Fold((mode_ & MODE_FOLD) != 0);
  const std::uint8_t before = n.Len;
  std::uint8_t after = 0;
  const bool matched = MatchName(repaired_, length_, n, &after);
  if (lengths != nullptr) {
    lengths[0] = before;
    lengths[1] = after;
  }
  return matched;
}

// A pattern of a fast shape decides a name of at most 31 characters after
// its repair by comparisons, found without a copy of the name.
// Any other pattern gets the repaired name from the same scan: its first
// bytes, NUL-padded, which is what the name's repair leaves of it.
bool Pattern::Matches(std::string_view name) const noexcept {
  const detail::FastShape shape = ShapeOfMode(mode_);
  const bool fold = (mode_ & MODE_FOLD) != 0;
  if (shape != detail::FastShape::None) {
    const detail::FastName n = detail::ScanName(name);
    if (n.Fast) return detail::FastVerdict(shape, repaired_, length_, {name.data(), n.Len, n.Dots}, fold);
  } else if (const detail::FastName n = detail::ScanName(name); n.Fast) {
    return MatchScanned(repaired_, length_, name.data(), n.Len, fold);
  }
  return MatchRepaired(name, nullptr);
}

Pattern::NameVerdict Pattern::Judge(std::string_view name) const noexcept {
  const detail::FastShape shape = ShapeOfMode(mode_);
  const bool fold = (mode_ & MODE_FOLD) != 0;
  // A repaired name of at most 31 characters is within the limit.
  if (const detail::FastName n = detail::ScanName(name); n.Fast) {
    if (shape != detail::FastShape::None)
      return {detail::FastVerdict(shape, repaired_, length_, {name.data(), n.Len, n.Dots}, fold), n.Cut,
              false};
    return {MatchScanned(repaired_, length_, name.data(), n.Len, fold), n.Cut, false};
  }
  std::size_t lengths[2] = {0, 0};
  const bool matched = MatchRepaired(name, lengths);
  // A name's repair only cuts it, so a changed name is a shorter one.
  return {matched, lengths[1] != lengths[0], lengths[1] > CHECKED_LEN};
}

CheckResult Pattern::Check(std::string_view name) const {
  KeptString n(name);
  n.Fold((mode_ & MODE_FOLD) != 0);
  const std::uint8_t before = n.Len;
  std::uint8_t after = 0;
  CheckResult r;
  r.Matched = MatchName(repaired_, length_, n, &after);
  r.PatternRepaired = changed_;
  r.NameRepaired = after != before;  // a name's repair only cuts it
  r.RepairedPattern.assign(repaired_, length_);
  r.RepairedName.assign(n.Str, after);
  r.PatternOverLimit = length_ > CHECKED_LEN;
  r.NameOverLimit = r.RepairedName.size() > CHECKED_LEN;
  return r;
}

bool Explain(std::string_view pattern, std::string_view name, TraceCallback callback, void* context) {
  KeptString p(pattern);
  KeptString n(name);
  LineSink sink{callback, context};
  bool matched = Run(sink, p, n);
  detail::TracePositions none;
  sink.Puts(TracePhase::Verdict, none, matched ? "True" : "False");
  return matched;
}

std::string Trace(std::string_view pattern, std::string_view name) {
  std::string out;
  Explain(pattern, name, [&out](const TraceLine& line) { out.append(line.Text); });
  return out;
}

#define QVDOMAIN_STRINGIFY_(x) #x
#define QVDOMAIN_STRINGIFY(x) QVDOMAIN_STRINGIFY_(x)

const char* Version() noexcept {
  return QVDOMAIN_STRINGIFY(QVDOMAIN_VERSION_MAJOR) "." QVDOMAIN_STRINGIFY(
      QVDOMAIN_VERSION_MINOR) "." QVDOMAIN_STRINGIFY(QVDOMAIN_VERSION_PATCH);
}

// The two halves of MatchName: the name's repair once, then the matcher on
// each pattern, so a name against many patterns gets each one's verdict.
void detail::PrepareName(std::string_view name, PreparedName& out, bool fold) noexcept {
  const std::uint8_t kept = Keep(out.Str, name);
  if (fold) [[unlikely]]
    FoldOutOfLine(out.Str, kept);
  detail::NullSink quiet;
  out.Len = CutAt(out.Str, kept, detail::RepairName<NullSink>(quiet, out.Str, kept));
}

// A rule of a fast shape on a name repaired to at most 31 characters takes the
// fast path; both are repaired (and folded) already.
bool detail::MatchPrepared(const char* pattern, std::uint8_t patternLen, const PreparedName& name) noexcept {
  if (name.Len <= FAST_MAX_LEN) {
    const FastShape shape = ShapeOf(pattern, patternLen);
    if (shape != FastShape::None)
      return FastVerdict(shape, pattern, patternLen, {name.Str, name.Len, MasksOf(name.Str, name.Len).Dots},
                         false);
  }
  detail::PaddedNullSink quiet;
  return detail::MatchPadded(quiet, pattern, patternLen, name.Str, name.Len, patternLen) != 0;
}

}  // namespace qvdomain
