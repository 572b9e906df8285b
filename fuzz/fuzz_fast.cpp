// The rule shapes decided by comparisons, held to the matcher. The first
// byte chooses IgnoreCase, a shape to build the pattern in, and whether the
// name is drawn over the pattern's own bytes; the second gives the pattern's
// length. Pattern and name are any bytes, NUL included, each in a heap block
// of exactly its size, so a read past either is a sanitizer report.
#include <qvdomain/QVDomain.h>
#include "core/QVDomainFast.h"
#include "core/QVDomainPrepared.h"
#include "fuzz_common.h"

#include <memory>
#include <string>
#include <string_view>

namespace {

// A pattern of a shape: its front, then bytes drawn from a few literals, `.`
// and (for a list) `|` and `]`, with the byte itself where it is 0xF0 or above.
std::string Shaped(unsigned shape, std::string_view bytes) {
  static const char* const FRONTS[] = {"", "*.", "[*].", "["};
  const std::string_view alphabet = shape == 3 ? "abAB.x|]" : "abAB.x";
  std::string out = FRONTS[shape];
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    out += u >= 0xF0 ? b : alphabet[u % alphabet.size()];
  }
  return out;
}

// A name over the pattern's bytes, `.`, `q` and a reserved byte now and then.
std::string Drawn(std::string_view pattern, std::string_view bytes) {
  std::string alphabet = ".q";
  for (const char c : pattern)
    if (alphabet.find(c) == std::string::npos) alphabet += c;
  std::string out;
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    out += u >= 0xF8 ? "\0*![]|.."[u - 0xF8] : alphabet[u % alphabet.size()];
  }
  return out;
}

// The bytes of s in a heap block of exactly their size.
struct Exact {
  std::unique_ptr<char[]> Bytes;
  std::string_view View;
  explicit Exact(const std::string& s) : Bytes(std::make_unique<char[]>(s.size())) {
    s.copy(Bytes.get(), s.size());
    View = std::string_view(Bytes.get(), s.size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned choice = data[0];
  std::size_t patternLen = data[1];
  data += 2;
  size -= 2;
  if (patternLen > size) patternLen = size;
  const std::string_view patternBytes(reinterpret_cast<const char*>(data), patternLen);
  const std::string_view nameBytes(reinterpret_cast<const char*>(data) + patternLen, size - patternLen);
  const unsigned flags = (choice & 1U) != 0 ? static_cast<unsigned>(qvdomain::IgnoreCase) : 0U;
  const unsigned shape = choice >> 1 & 7U;
  const std::string pattern = shape < 4 ? Shaped(shape, patternBytes) : std::string(patternBytes);
  const std::string name = (choice & 16U) != 0 ? Drawn(pattern, nameBytes) : std::string(nameBytes);
  const Exact p(pattern);
  const Exact n(name);

  const bool full = qvdomain::detail::FullMatches(p.View, n.View, flags);
  const qvdomain::Pattern built(p.View, flags);
  if (built.Matches(n.View) != full) fuzz::Fail("Pattern::Matches differs from the matcher");
  if (qvdomain::Matches(p.View, n.View, flags) != full) fuzz::Fail("Matches differs from the matcher");
  const qvdomain::Pattern::NameVerdict judged = built.Judge(n.View);
  const qvdomain::CheckResult check = built.Check(n.View);
  if (judged.Matched != full || check.Matched != full) fuzz::Fail("Judge or Check differs from the matcher");
  if (judged.Repaired != check.NameRepaired || judged.OverLimit != check.NameOverLimit)
    fuzz::Fail("Judge reports another repair than Check");
  qvdomain::detail::PreparedName prepared{};
  qvdomain::detail::PrepareName(n.View, prepared, flags != 0);
  char padded[qvdomain::KEPT_LEN + 1] = {};
  const std::string_view repaired = built.Repaired();
  repaired.copy(padded, repaired.size());
  if (qvdomain::detail::MatchPrepared(padded, static_cast<std::uint8_t>(repaired.size()), prepared) != full)
    fuzz::Fail("MatchPrepared differs from the matcher");
  return 0;
}
