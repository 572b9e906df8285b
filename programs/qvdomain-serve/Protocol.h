// The two protocols the service speaks, as functions of bytes to bytes:
// Postfix's socketmap (netstrings "LEN:MAP KEY," answered by "OK DATA",
// "NOTFOUND ", "TEMP reason" or "PERM reason", each a netstring) and Squid's
// external ACL helper lines ("[CHANNEL] NAME ..." answered by "[CHANNEL] OK
// tag=RESULT", "ERR" or "BH message=...").
#ifndef QVDOMAIN_PROGRAMS_SERVE_PROTOCOL_H
#define QVDOMAIN_PROGRAMS_SERVE_PROTOCOL_H

#include <cstddef>
#include <string>
#include <string_view>

#include "Maps.h"

namespace qvdomain::serve {

// What the front of a buffer holds.
enum class Frame {
  Incomplete,  // the start of a netstring: read more
  Complete,    // a whole netstring
  Malformed,   // not a netstring: the stream cannot be followed further
  TooLong,     // a netstring whose length is past the limit
};

struct FrameResult {
  Frame Kind = Frame::Incomplete;  // what was found
  std::size_t Used = 0;            // bytes of the netstring, for Complete
  std::string_view Payload;        // its content, for Complete
  const char* Reason = "";         // why, for Malformed and TooLong
};

// The netstring at the front of buffer, whose content may be at most
// maxPayload bytes. A length is refused as soon as its digits show it too
// long, so a client cannot make the service wait for or keep more.
FrameResult NextNetstring(std::string_view buffer, std::size_t maxPayload);

// Appends text to out as a netstring.
void AppendNetstring(std::string* out, std::string_view text);

// Appends to out the netstring answering one socketmap request (the
// content of the request's netstring, "MAP KEY"): the RESULT of the map's
// first rule that matches the KEY (as Map::NameOf reads it) as "OK RESULT",
// "NOTFOUND " when none does, "PERM reason" for an unknown map, a NUL byte or
// no blank after the map's name. With logLookups the lookup is logged, with
// the rule that decided it.
void AnswerSocketmap(const Snapshot& maps, std::string_view request, bool logLookups, std::string* out);

// What AnswerRequests did with the bytes it was given.
struct Answered {
  std::size_t Used = 0;          // the bytes of the requests answered, from the front
  const char* Broken = nullptr;  // not null: the stream broke there (answered PERM); read no more
  bool Held = false;             // whole requests are left, held back by outLimit
};

// Answers the whole socketmap requests at the front of in, in order, all
// from maps, appending each answer to *out, as the service does for each
// read of a connection: it stops at an unfinished request, at a broken
// netstring (answered "PERM reason", after which the stream cannot be
// followed) and, with requests left, once out holds outLimit bytes or more.
Answered AnswerRequests(const Snapshot& maps, std::string_view in, std::size_t maxRequest, bool logLookups,
                        std::size_t outLimit, std::string* out);

// Appends to out the answer line, newline included, to one request line of
// Squid (without its newline; a CR before it is dropped). With channels the
// line begins with a channel number and a blank, and so does the answer. The
// name is the field after the channel, %-escapes decoded: "OK tag=RESULT"
// when a rule of map matches it, "ERR" when none does, "BH message=..." for a
// line that cannot be read or when tooLong (the line was cut at the limit).
void AnswerSquidLine(const Map& map, std::string_view line, bool channels, bool tooLong, bool logLookups,
                     std::string* out);

// A value of a helper reply's key=value pair: as it is when it holds only
// printable bytes other than '"' and '\', else in double quotes with '"', '\',
// CR and LF escaped by a backslash.
std::string SquidValue(std::string_view value);

}  // namespace qvdomain::serve

#endif
