// The embedding calls: the program's sequence (repair the pattern, repair the
// name, match) on copies of const strings, quiet or traced to a callback.
#include <cstring>

#include "QVDomain.h"
#include "QVDomainSink.h"

namespace qvdomain {
namespace {

using detail::LineSink;
using detail::NullSink;

// A string as the program receives an argument: up to its first NUL, of which
// the first KEPT_LEN bytes are kept, NUL-terminated.
struct Kept {
  char Str[KEPT_LEN + 1];  // the kept bytes and a terminator
  std::uint8_t Len;        // how many bytes were kept

  explicit Kept(std::string_view s) noexcept {
    std::size_t n = s.size() < KEPT_LEN ? s.size() : KEPT_LEN;
    const void* nul = n == 0 ? nullptr : std::memchr(s.data(), '\0', n);
    if (nul != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(nul) - s.data());
    if (n != 0) std::memcpy(Str, s.data(), n);
    Str[n] = '\0';
    Len = static_cast<std::uint8_t>(n);
  }
  std::size_t Length() const noexcept { return std::strlen(Str); }
};

// Whether a repair left the kept bytes as they were. A repair never makes a
// string longer here (it is given the string's own length, as the program
// gives it), but closing a list rewrites a character in place.
bool SameBytes(const Kept& repaired, std::string_view original, std::size_t oldLen) {
  std::size_t len = repaired.Length();
  return len == oldLen && std::memcmp(repaired.Str, original.data(), len) == 0;
}

// The program's verdict on two prepared strings, traced to sink.
template <typename Sink>
bool Run(Sink& sink, Kept& pattern, Kept& name) {
  detail::Validate(sink, pattern.Str, VALIDATE_CONTROL, pattern.Len);
  detail::Validate(sink, name.Str, VALIDATE_MATCH, name.Len);
  return detail::Match(sink, pattern.Str, name.Str, std::strlen(pattern.Str)) != 0;
}

CheckResult Describe(const Kept& pattern, std::size_t patternLen, std::string_view patternIn,
                     const Kept& name, std::size_t nameLen, std::string_view nameIn, bool matched) {
  CheckResult r;
  r.Matched = matched;
  r.PatternRepaired = !SameBytes(pattern, patternIn, patternLen);
  r.NameRepaired = !SameBytes(name, nameIn, nameLen);
  r.RepairedPattern.assign(pattern.Str, pattern.Length());
  r.RepairedName.assign(name.Str, name.Length());
  r.PatternOverLimit = r.RepairedPattern.size() > CHECKED_LEN;
  r.NameOverLimit = r.RepairedName.size() > CHECKED_LEN;
  return r;
}

}  // namespace

bool Matches(std::string_view pattern, std::string_view name) noexcept {
  Kept p(pattern);
  Kept n(name);
  NullSink quiet;
  return Run(quiet, p, n);
}

CheckResult Check(std::string_view pattern, std::string_view name) {
  Kept p(pattern);
  Kept n(name);
  const std::size_t pl = p.Len;
  const std::size_t nl = n.Len;
  NullSink quiet;
  bool matched = Run(quiet, p, n);
  return Describe(p, pl, pattern, n, nl, name, matched);
}

Pattern::Pattern(std::string_view pattern) noexcept {
  Kept p(pattern);
  const std::size_t before = p.Len;
  NullSink quiet;
  detail::Validate(quiet, p.Str, VALIDATE_CONTROL, p.Len);
  length_ = static_cast<std::uint8_t>(p.Length());
  changed_ = !SameBytes(p, pattern, before);
  std::memcpy(repaired_, p.Str, length_ + 1u);
}

bool Pattern::Matches(std::string_view name) const noexcept {
  Kept n(name);
  NullSink quiet;
  detail::Validate(quiet, n.Str, VALIDATE_MATCH, n.Len);
  return detail::Match(quiet, repaired_, n.Str, length_) != 0;
}

Pattern::NameVerdict Pattern::Judge(std::string_view name) const noexcept {
  Kept n(name);
  const std::size_t before = n.Len;
  NullSink quiet;
  detail::Validate(quiet, n.Str, VALIDATE_MATCH, n.Len);
  // A name's repair only cuts it, so a changed name is a shorter one.
  const std::size_t after = n.Length();
  return {detail::Match(quiet, repaired_, n.Str, length_) != 0, after != before, after > CHECKED_LEN};
}

CheckResult Pattern::Check(std::string_view name) const {
  Kept n(name);
  const std::size_t before = n.Len;
  NullSink quiet;
  detail::Validate(quiet, n.Str, VALIDATE_MATCH, n.Len);
  bool matched = detail::Match(quiet, repaired_, n.Str, length_) != 0;
  CheckResult r;
  r.Matched = matched;
  r.PatternRepaired = changed_;
  r.NameRepaired = !SameBytes(n, name, before);
  r.RepairedPattern.assign(repaired_, length_);
  r.RepairedName.assign(n.Str, n.Length());
  r.PatternOverLimit = length_ > CHECKED_LEN;
  r.NameOverLimit = r.RepairedName.size() > CHECKED_LEN;
  return r;
}

bool Explain(std::string_view pattern, std::string_view name, TraceCallback callback, void* context) {
  Kept p(pattern);
  Kept n(name);
  LineSink sink{callback, context};
  bool matched = Run(sink, p, n);
  detail::Where none;
  sink.Puts(TracePhase::Verdict, none, matched ? "True" : "False");
  return matched;
}

std::string Trace(std::string_view pattern, std::string_view name) {
  std::string out;
  Explain(pattern, name, [&out](const TraceLine& line) { out.append(line.Text); });
  return out;
}

}  // namespace qvdomain
