// qvdomain-serve's parsers of what peers send. The input's first byte picks
// the request limit (its low two bits), the map of the Squid lines (bit 2)
// and the seed of the cut into chunks (the rest); the other bytes are what a
// peer sends, read as both protocols:
// - socketmap: the bytes go through the service's AnswerRequests (its
//   framing and answers, as its loop calls them) in one chunk, byte by byte
//   and in chunks of random sizes, as the loop reads them, sometimes held
//   back by a limit on the answers waiting (answers until a broken netstring,
//   which is answered PERM and ends the stream). The three replies must be the same,
//   each a canonical netstring of at most the largest answer, and equal to
//   what a plain reading of the stream gives: OK with the RESULT of the
//   map's first rule that a Pattern of it matches, NOTFOUND, or PERM.
//   Socketmap keys holding '@' are asked by their domain, but in the map
//   "whole".
// - Squid: the bytes cut at newlines, each line answered with and without
//   channels; each answer is one line, led by the line's channel when it has
//   one, and is the OK tag= or ERR of the same plain loop, or BH. The
//   service's own line splitter (SquidLines), fed the bytes in chunks of
//   random sizes, must answer as the lines cut here are answered one by one.
// Every line is also quoted by SquidValue and written by Printable, whose
// outputs must read back as their input.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "Log.h"
#include "Maps.h"
#include "Protocol.h"
#include "Squid.h"
#include "fuzz_common.h"

namespace serve = qvdomain::serve;

namespace {

struct Rule {
  std::string Pattern;  // as in the map file
  std::string Result;   // as the map answers it
};

// A result of the largest size, with bytes that must be quoted.
std::string LongResult() {
  std::string r;
  while (r.size() < serve::MAX_RESULT) r += "a\"b\\c d\t";
  r.resize(serve::MAX_RESULT - 1);
  return r + "z";
}

const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      {"*.bad.example", "REJECT listed as bad"},
      {"www.example.com", "OK"},
      {"[a|bc].example.org", "TAG\t two words"},
      {"*.example.org", "OTHER"},
      {"![dev|test].example.net", "say \"hi\" back\\slash"},
      {"mail.Example.NET", "REJECT listed as bad"},
      {"*.long.test", LongResult()},
      {"*.\xc3\xa9.test", "\x7f\x01odd\xff"},
      {"a", "single"},
      {"*.com", "a=b,c"},
  };
  return rules;
}

// What the service answers from, read by LoadMap from a file of the rules:
// "hosts" as written, "folded" with IgnoreCase.
struct Maps {
  serve::Snapshot Snap;                   // both maps
  std::vector<qvdomain::Pattern> Exact;   // the plain loop of "hosts"
  std::vector<qvdomain::Pattern> Folded;  // the plain loop of "folded"
};

std::shared_ptr<const serve::Map> Load(const std::string& file, const char* name, unsigned flags,
                                       bool whole = false) {
  std::vector<std::string> errors;
  auto map = serve::LoadMap({name, file, whole}, flags, &errors);
  if (map == nullptr) fuzz::Fail("the fixed map does not load");
  return map;
}

const Maps& TheMaps() {
  static const Maps maps = [] {
    char path[] = "/tmp/qvdomain-fuzz-serve.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    std::string text = "# the first matching rule answers\n";
    for (const Rule& r : Rules()) text += r.Pattern + (r.Result == "OK" ? "" : "\t" + r.Result) + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
    Maps m;
    m.Snap.Maps.push_back(Load(path, "hosts", 0));
    m.Snap.Maps.push_back(Load(path, "folded", qvdomain::IgnoreCase));
    m.Snap.Maps.push_back(Load(path, "whole", 0, true));
    unlink(path);
    for (const Rule& r : Rules()) {
      m.Exact.emplace_back(r.Pattern);
      m.Folded.emplace_back(r.Pattern, qvdomain::IgnoreCase);
    }
    return m;
  }();
  return maps;
}

// What the rules are asked about for a key: for an address (a key holding
// '@', unless read whole) the part after its last '@', nothing when that is
// empty; else the key.
std::optional<std::string_view> Asked(std::string_view key, bool whole) {
  const std::size_t at = key.rfind('@');
  if (whole || at == std::string_view::npos) return key;
  if (at + 1 == key.size()) return std::nullopt;
  return key.substr(at + 1);
}

// The plain loop: the result of the first rule whose pattern matches name.
std::optional<std::string> FirstResult(const std::vector<qvdomain::Pattern>& loop, std::string_view name) {
  for (std::size_t i = 0; i < loop.size(); ++i)
    if (loop[i].Matches(name)) return Rules()[i].Result;
  return std::nullopt;
}

// The largest payload of an answer: "OK " and the longest result.
constexpr std::size_t MAX_ANSWER = 3 + serve::MAX_RESULT;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---- Socketmap ----

// The answers to a stream delivered in the given chunks, each read answered
// by the service's own AnswerRequests as its loop calls it; every few reads
// with a small limit on the answers waiting, whose held requests are
// answered on the next read, as the loop does once the client has read.
std::string ServeChunks(const std::vector<std::string_view>& chunks, std::size_t limit) {
  const serve::Snapshot& snap = TheMaps().Snap;
  std::string in;
  std::string out;
  std::size_t reads = 0;
  for (const std::string_view chunk : chunks) {
    in.append(chunk);
    const std::size_t outLimit = ++reads % 3 == 0 ? out.size() + 1 : SIZE_MAX;
    const serve::Answered a = serve::AnswerRequests(snap, in, limit, false, outLimit, &out);
    if (a.Used > in.size()) fuzz::Fail("more bytes used than given");
    if (a.Held && a.Used == in.size()) fuzz::Fail("held with nothing left");
    if (a.Broken != nullptr) return out;
    in.erase(0, a.Used);
  }
  // What was held is answered once the answers are read.
  for (;;) {
    const serve::Answered a = serve::AnswerRequests(snap, in, limit, false, SIZE_MAX, &out);
    if (a.Held) fuzz::Fail("held without a limit");
    if (a.Broken != nullptr || a.Used == 0) return out;
    in.erase(0, a.Used);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The answers, read back as netstrings: each canonical (no leading zero),
// their payloads in order.
std::vector<std::string> SplitReplies(std::string_view out) {
  std::vector<std::string> replies;
  while (!out.empty()) {
    std::size_t i = 0;
    std::size_t length = 0;
    for (; i < out.size() && IsDigit(out[i]) && i < 8; ++i) length = length * 10 + (out[i] - '0');
    if (i == 0 || (out[0] == '0' && i > 1) || i == out.size() || out[i] != ':')
      fuzz::Fail("an answer whose length is not a netstring's");
    if (out.size() < i + 1 + length + 1 || out[i + 1 + length] != ',')
      fuzz::Fail("an answer that is not a whole netstring");
    replies.emplace_back(out.substr(i + 1, length));
    out.remove_prefix(i + 1 + length + 1);
  }
  return replies;
}

// What the answer to one request's content must be; for a PERM answer only
// its first word.
std::string ExpectedAnswer(std::string_view request) {
  const std::size_t blank = request.find(' ');
  if (request.find('\0') != std::string_view::npos || blank == std::string_view::npos) return "PERM ";
  const std::string_view name = request.substr(0, blank);
  const std::string_view key = request.substr(blank + 1);
  const Maps& maps = TheMaps();
  std::optional<std::string> result;
  const std::optional<std::string_view> asked = Asked(key, name == "whole");
  if (name == "hosts" || name == "whole") {
    if (asked) result = FirstResult(maps.Exact, *asked);
  } else if (name == "folded") {
    if (asked) result = FirstResult(maps.Folded, *asked);
  } else {
    return "PERM ";
  }
  return result ? "OK " + *result : "NOTFOUND ";
}

// The plain reading of a stream: a decimal length of at most ten digits (a
// longer or larger one refused as soon as it shows), ':', that many bytes,
// ','. A stream that breaks is answered PERM, then ends.
std::vector<std::string> ExpectedReplies(std::string_view in, std::size_t limit) {
  std::vector<std::string> replies;
  while (!in.empty()) {
    std::size_t digits = 0;
    std::size_t length = 0;
    bool tooLong = false;
    while (digits < in.size() && digits < 10 && IsDigit(in[digits]) && !tooLong) {
      length = length * 10 + (in[digits++] - '0');
      tooLong = length > limit;
    }
    if (tooLong) {
      replies.emplace_back("PERM request too long");
      break;
    }
    if (digits == in.size()) break;
    if (digits == 0 || in[digits] != ':') {
      replies.emplace_back("PERM malformed request");
      break;
    }
    if (in.size() < digits + 1 + length + 1) break;
    if (in[digits + 1 + length] != ',') {
      replies.emplace_back("PERM malformed request");
      break;
    }
    replies.push_back(ExpectedAnswer(in.substr(digits + 1, length)));
    in.remove_prefix(digits + 1 + length + 1);
  }
  return replies;
}

void CheckSocketmap(std::string_view in, std::size_t limit, std::uint32_t seed) {
  const std::string whole = ServeChunks({in}, limit);
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
  if (ServeChunks(bytes, limit) != whole) fuzz::Fail("byte by byte answered otherwise than in one chunk");
  std::vector<std::string_view> chunks;
  for (std::size_t i = 0; i < in.size();) {
    seed = seed * 1103515245U + 12345U;
    const std::size_t n = 1 + (seed >> 16) % 97;
    chunks.push_back(in.substr(i, n));
    i += n;
  }
  if (ServeChunks(chunks, limit) != whole) fuzz::Fail("chunks answered otherwise than one chunk");

  const std::vector<std::string> got = SplitReplies(whole);
  const std::vector<std::string> expected = ExpectedReplies(in, limit);
  if (got.size() != expected.size()) fuzz::Fail("not one answer a request");
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string& g = got[i];
    if (g.size() > MAX_ANSWER) fuzz::Fail("an answer past the largest");
    if (!StartsWith(g, "OK ") && !StartsWith(g, "NOTFOUND ") && !StartsWith(g, "TEMP ") &&
        !StartsWith(g, "PERM "))
      fuzz::Fail("an answer that is not OK, NOTFOUND, TEMP or PERM");
    if (StartsWith(expected[i], "PERM ") ? !StartsWith(g, expected[i]) : g != expected[i])
      fuzz::Fail("an answer other than the plain loop's");
  }
}

// ---- Squid ----

int Hex(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded, a '%' without two hex digits behind it kept.
std::string Decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && s.size() - i >= 3 && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Hex(s[i + 1]) << 4 | Hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// SquidValue read back: the value, or nothing when it is not one.
std::optional<std::string> Unquote(std::string_view v) {
  if (v.empty() || v.front() != '"') return std::string(v);
  if (v.size() < 2 || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '"' || v[i] == '\r' || v[i] == '\n') return std::nullopt;
    if (v[i] != '\\') {
      out.push_back(v[i]);
      continue;
    }
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

void CheckValue(std::string_view value) {
  const std::string q = serve::SquidValue(value);
  bool plain = !value.empty();
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    plain = plain && b > 0x20 && b != 0x7f && c != '"' && c != '\\';
  }
  if (plain != (q == value)) fuzz::Fail("SquidValue quotes a plain value or leaves another bare");
  if (q.find_first_of("\r\n") != std::string::npos) fuzz::Fail("SquidValue leaves a line break");
  if (Unquote(q) != std::string(value)) fuzz::Fail("SquidValue does not read back as the value");
}

void CheckPrintable(std::string_view text) {
  const std::string p = serve::Printable(text);
  std::string back;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x20 || b >= 0x7f) fuzz::Fail("Printable leaves a byte that is not printable");
    if (p[i] != '\\') {
      back.push_back(p[i]);
      continue;
    }
    if (p.size() - i < 4 || p[i + 1] != 'x' || Hex(p[i + 2]) < 0 || Hex(p[i + 3]) < 0)
      fuzz::Fail("Printable writes a backslash that is not \\xHH");
    back.push_back(static_cast<char>(Hex(p[i + 2]) << 4 | Hex(p[i + 3])));
    i += 3;
  }
  if (back != text) fuzz::Fail("Printable does not read back as the text");
}

// The longest answer line: a channel, "OK tag=" and the longest result,
// every byte escaped, in quotes.
constexpr std::size_t MAX_SQUID_ANSWER = 10 + 1 + 7 + 2 + 2 * serve::MAX_RESULT + 1;

void CheckSquidLine(const serve::Map& map, const std::vector<qvdomain::Pattern>& loop, std::string_view line,
                    bool channels, bool tooLong) {
  std::string out;
  serve::AnswerSquidLine(map, line, channels, tooLong, false, &out);
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1 ||
      out.find('\r') != std::string::npos)
    fuzz::Fail("a Squid answer that is not one line");
  if (out.size() > MAX_SQUID_ANSWER) fuzz::Fail("a Squid answer past the longest");
  std::string_view rest = line;
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  std::string_view answer = out;
  answer.remove_suffix(1);
  if (channels) {
    const std::string_view channel = rest.substr(0, rest.find(' '));
    bool digits = !channel.empty() && channel.size() <= 10;
    for (const char c : channel) digits = digits && IsDigit(c);
    if (!digits) {
      if (!StartsWith(answer, "BH message=")) fuzz::Fail("a line without a channel not answered BH");
      return;
    }
    if (!StartsWith(answer, std::string(channel) + " ")) fuzz::Fail("a Squid answer without its channel");
    answer.remove_prefix(channel.size() + 1);
    rest.remove_prefix(std::min(rest.size(), channel.size() + 1));
  }
  const std::string name = Decode(rest.substr(0, rest.find(' ')));
  if (tooLong || name.empty() || name.find('\0') != std::string::npos) {
    if (!StartsWith(answer, "BH message=")) fuzz::Fail("a line that cannot be read not answered BH");
    return;
  }
  const std::optional<std::string_view> asked = Asked(name, false);
  const std::optional<std::string> result = asked ? FirstResult(loop, *asked) : std::nullopt;
  const std::string expected = result ? "OK tag=" + serve::SquidValue(*result) : std::string("ERR");
  if (answer != expected) fuzz::Fail("a Squid answer other than the plain loop's");
}

// The lines as the helper cuts them: at newlines, the last one without its
// newline too; longer than limit, answered as too long.
void CheckSquid(std::string_view in, std::size_t limit, bool folded) {
  const Maps& maps = TheMaps();
  const serve::Map& map = *maps.Snap.Maps[folded ? 1 : 0];
  const std::vector<qvdomain::Pattern>& loop = folded ? maps.Folded : maps.Exact;
  while (!in.empty()) {
    const std::size_t nl = in.find('\n');
    const std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    for (const bool channels : {false, true}) CheckSquidLine(map, loop, line, channels, line.size() > limit);
    CheckValue(line);
    CheckPrintable(line);
  }
}

// The service's SquidLines fed the stream in chunks of random sizes against
// the lines cut here, each answered alone (too long past limit).
void CheckSquidSplitting(std::string_view in, std::size_t limit, bool folded, std::uint32_t seed) {
  const serve::Map& map = *TheMaps().Snap.Maps[folded ? 1 : 0];
  for (const bool channels : {false, true}) {
    serve::SquidOptions options;
    options.Channels = channels;
    options.MaxLine = limit;
    std::string expected;
    for (std::string_view rest = in; !rest.empty();) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      serve::AnswerSquidLine(map, line, channels, line.size() > limit, false, &expected);
    }
    serve::SquidLines lines(options);
    std::string got;
    for (std::size_t i = 0; i < in.size();) {
      seed = seed * 1103515245U + 12345U;
      const std::size_t n = 1 + (seed >> 16) % 97;
      lines.Feed(map, in.substr(i, n), &got);
      i += n;
    }
    lines.Finish(map, &got);
    if (got != expected) fuzz::Fail("SquidLines answered otherwise than the lines one by one");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  TheMaps();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t LIMITS[] = {16, 100, 4096, 1000000};
  const std::size_t limit = LIMITS[data[0] & 3U];
  const bool folded = (data[0] & 4U) != 0;
  const std::uint32_t seed = data[0] >> 3U;
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckSocketmap(in, limit, seed);
  CheckSquid(in, limit, folded);
  CheckSquidSplitting(in, limit, folded, seed);
  return 0;
}
