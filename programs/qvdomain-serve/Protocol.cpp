/*
 * Turns request bytes into answer bytes without touching a socket: callers pass views of their
 * input and a string that answers are appended to. For socketmap, AnswerRequests loops over the
 * input, NextNetstring cuts one frame off its front and AnswerSocketmap looks the key up in the
 * snapshot. For Squid, AnswerSquidLine answers one line from one given map. Both lookups ask
 * Map::NameOf first and Map::FirstRule only when it yields a name. Nothing is kept between calls,
 * so a caller keeps the bytes past Used and passes them again with what follows.
 */
#include "Protocol.h"

#include "Log.h"

namespace qvdomain::serve {

namespace {

// More digits than this cannot be a length the service takes.
constexpr std::size_t MAX_LENGTH_DIGITS = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendPerm(std::string* out, std::string_view reason) {
  std::string text = "PERM ";
  text += reason;
  AppendNetstring(out, text);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Squid's %-escapes decoded; a '%' not followed by two hex digits stays.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoding is a single pass: "a%2Eb" gives "a.b" (2 * 16 + 14 = 46, '.'), "%2541" gives "%41"
    // and is not decoded again, and a cut "%4" at the end stays as it is.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The field at the front of text, up to a blank; text keeps what follows it.
std::string_view TakeField(std::string_view* text) {
  const std::size_t end = text->find(' ');
  const std::string_view field = text->substr(0, end);
  // Exactly one blank is dropped, so text starting with a blank yields an empty field; without a
  // blank the whole text is the field and nothing is left.
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  return field;
}

// Logs a lookup: the key, the answer and the rule that gave it.
void LogLookup(const Map& map, std::string_view key, bool asked, std::size_t rule, const char* notFound) {
  std::string line = "lookup " + Printable(map.Name) + " " + Printable(key) + ": ";
  // When asked is false no rule was tried, so the log gives that reason instead of blaming the
  // rules.
  if (!asked) {
    line += std::string(notFound) + " (an address without a domain)";
  } else if (rule == PatternSet::npos) {
    line += std::string(notFound) + " (no rule matches)";
  } else {
    line += "OK " + Printable(map.Result(rule));
    const std::string where = map.Where(rule);
    if (!where.empty()) line += " (by " + Printable(where) + ")";
  }
  LogLookupLine(line);
}

void AppendBad(std::string* out, std::string_view channel, std::string_view message) {
  if (!channel.empty()) out->append(channel).push_back(' ');
  out->append("BH message=").append(SquidValue(message)).push_back('\n');
}

}  // namespace

FrameResult NextNetstring(std::string_view buffer, std::size_t maxPayload) {
  FrameResult r;
  std::size_t length = 0;
  std::size_t i = 0;
  for (; i < buffer.size() && IsDigit(buffer[i]); ++i) {
    // The digits are counted before the value grows: no overflow.
    if (i == MAX_LENGTH_DIGITS) break;
    length = length * 10 + static_cast<std::size_t>(buffer[i] - '0');
    // Checked at each digit: with a limit of 100, "1000" is refused at its fourth digit, before
    // any data arrives.
    if (length > maxPayload) {
      r.Kind = Frame::TooLong;
      r.Reason = "request too long";
      return r;
    }
  }
  // An empty buffer or one of digits alone may still become a netstring, so Kind stays Incomplete.
  if (i == buffer.size()) return r;
  if (i == 0 || buffer[i] != ':') {
    r.Kind = Frame::Malformed;
    r.Reason = i == 0 ? "malformed request: no length" : "malformed request: no ':' after the length";
    return r;
  }
  const std::size_t start = i + 1;
  // The closing comma counts too: "5:hello," has start 2 and length 5, so 8 bytes are needed, and
  // Used is 8.
  if (buffer.size() < start + length + 1) return r;
  if (buffer[start + length] != ',') {
    r.Kind = Frame::Malformed;
    r.Reason = "malformed request: no ',' after the data";
    return r;
  }
  r.Kind = Frame::Complete;
  r.Used = start + length + 1;
  r.Payload = buffer.substr(start, length);
  return r;
}

void AppendNetstring(std::string* out, std::string_view text) {
  out->append(std::to_string(text.size())).push_back(':');
  out->append(text).push_back(',');
}

void AnswerSocketmap(const Snapshot& maps, std::string_view request, bool logLookups, std::string* out) {
  if (request.find('\0') != std::string_view::npos) return AppendPerm(out, "NUL byte in request");
  const std::size_t blank = request.find(' ');
  if (blank == std::string_view::npos)
    return AppendPerm(out, "malformed request: no blank after the map name");
  const std::string_view name = request.substr(0, blank);
  // Only the first blank separates, so the key may itself hold blanks or be empty.
  const std::string_view key = request.substr(blank + 1);
  const Map* map = maps.Find(name);
  if (map == nullptr) return AppendPerm(out, "unknown map");
  std::string_view asked;
  const bool hasName = map->NameOf(key, &asked);
  const std::size_t rule = hasName ? map->FirstRule(asked) : PatternSet::npos;
  if (logLookups) LogLookup(*map, key, hasName, rule, "NOTFOUND");
  if (rule == PatternSet::npos) return AppendNetstring(out, "NOTFOUND ");
  const std::string& result = map->Result(rule);
  // The 3 is for "OK ", written straight into out without a temporary string: "REJECT" becomes
  // "9:OK REJECT,".
  const std::size_t size = 3 + result.size();
  out->append(std::to_string(size)).append(":OK ").append(result).push_back(',');
}

Answered AnswerRequests(const Snapshot& maps, std::string_view in, std::size_t maxRequest, bool logLookups,
                        std::size_t outLimit, std::string* out) {
  Answered a;
  std::string_view rest = in;
  while (!rest.empty()) {
    // Tested before each request, not during one, so out can pass the limit by one answer. The
    // limit applies to the whole of out, including what it held before the call.
    if (out->size() >= outLimit) {
      a.Held = true;
      break;
    }
    const FrameResult f = NextNetstring(rest, maxRequest);
    if (f.Kind == Frame::Incomplete) break;
    if (f.Kind != Frame::Complete) {
      // The stream cannot be followed past a broken netstring: the client is
      // told why, and reads no more.
      AppendPerm(out, f.Reason);
      a.Broken = f.Reason;
      break;
    }
    AnswerSocketmap(maps, f.Payload, logLookups, out);
    rest.remove_prefix(f.Used);
  }
  // The bytes of a broken netstring are not counted in Used; the caller must look at Broken and
  // discard them.
  a.Used = in.size() - rest.size();
  return a;
}

void AnswerSquidLine(const Map& map, std::string_view line, bool channels, bool tooLong, bool logLookups,
                     std::string* out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view channel;
  if (channels) {
    channel = TakeField(&line);
    bool digits = !channel.empty() && channel.size() <= MAX_LENGTH_DIGITS;
    for (const char c : channel) digits = digits && IsDigit(c);
    // Without a channel number the answer cannot be told to Squid's request.
    if (!digits) return AppendBad(out, "", "no channel number at the start of the line");
  }
  // Tested only after the channel is taken, so that the refusal of a cut line still carries its
  // channel.
  if (tooLong) return AppendBad(out, channel, "line too long");
  // The decoded name needs a string of its own that lives to the end, since asked may view part of
  // it.
  const std::string name = Unescape(TakeField(&line));
  if (name.empty()) return AppendBad(out, channel, "no name on the line");
  // Tested after decoding because "%00" also yields a NUL.
  if (name.find('\0') != std::string::npos) return AppendBad(out, channel, "NUL byte in the name");
  std::string_view asked;
  const bool hasName = map.NameOf(name, &asked);
  const std::size_t rule = hasName ? map.FirstRule(asked) : PatternSet::npos;
  if (logLookups) LogLookup(map, name, hasName, rule, "ERR");
  if (!channel.empty()) out->append(channel).push_back(' ');
  if (rule == PatternSet::npos) {
    out->append("ERR\n");
  } else {
    out->append("OK tag=").append(SquidValue(map.Result(rule))).push_back('\n');
  }
}

std::string SquidValue(std::string_view value) {
  // An empty value is never plain: it is written as two quotes, so the pair still has a visible
  // value.
  bool plain = !value.empty();
  for (const char c : value) {
    // As unsigned char, bytes from 0x80 up compare above 0x20 and count as plain; a signed char
    // could make them negative and force quotes.
    const auto b = static_cast<unsigned char>(c);
    plain = plain && b > 0x20 && b != 0x7f && c != '"' && c != '\\';
  }
  if (plain) return std::string(value);
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\r') {
      // A raw LF would end the reply line early, so CR and LF become a backslash and a letter.
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace qvdomain::serve
