// DNS messages as the service's DNS front end reads and writes them: a query
// read whole and checked before anything is answered, its question's name
// decoded for the matcher, and the answers the front end makes itself
// (blocked names, errors). Functions of bytes to bytes: no socket here.
#ifndef QVDOMAIN_PROGRAMS_SERVE_DNSMESSAGE_H
#define QVDOMAIN_PROGRAMS_SERVE_DNSMESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Maps.h"

namespace qvdomain::serve::dns {

inline constexpr std::size_t HEADER_SIZE = 12;
// The longest query read: real queries are tens of bytes, a few hundred with
// options; a longer one is dropped unanswered.
inline constexpr std::size_t MAX_QUERY = 4096;
// The longest answer this file makes: a header, the question (at most 255
// bytes of name and 4 more), an address, an SOA and an OPT record.
inline constexpr std::size_t MAX_ANSWER = 512;
// The UDP size a client may assume without EDNS, and the one this front end
// offers in its own OPT records (the size agreed on to avoid fragments).
inline constexpr std::uint16_t CLASSIC_UDP_SIZE = 512;
inline constexpr std::uint16_t OWN_UDP_SIZE = 1232;

inline constexpr std::uint16_t TYPE_A = 1;
inline constexpr std::uint16_t TYPE_SOA = 6;
inline constexpr std::uint16_t TYPE_AAAA = 28;
inline constexpr std::uint16_t TYPE_OPT = 41;
inline constexpr std::uint16_t CLASS_IN = 1;

enum Rcode : std::uint8_t {
  NOERROR = 0,
  FORMERR = 1,
  SERVFAIL = 2,
  NXDOMAIN = 3,
  NOTIMP = 4,
  REFUSED = 5,
  BADVERS = 16,  // extended: its upper bits go in the OPT record
};

// What a map's RESULT says to answer.
enum class Action : std::uint8_t { Nxdomain, Nodata, Refused, Sinkhole, Pass };

// The RESULT words of a DNS map, upper case as written; false for any other.
bool ParseAction(std::string_view word, Action* out);
const char* ActionWord(Action a);

// A map line checked for DNS (MapSource::CheckLine): an error for a RESULT
// that is not one of the words (a line without one has the result OK, which
// is not one), a warning for a pattern that can never meet a DNS name as it
// is matched (bytes past ASCII: names arrive in xn-- form; upper case letters
// without --ignore-case: names are matched folded to lower case).
bool CheckDnsLine(const rules::MapEntry& line, unsigned flags, std::string* error, std::string* warning);

// What reading a message found.
enum class Verdict : std::uint8_t {
  Ignore,   // not a query to answer: too short for a header, or a response
  FormErr,  // a query that cannot be read: answered FORMERR, header only
  NotImp,   // an opcode other than QUERY: answered NOTIMP, header only
  BadVers,  // an EDNS version other than 0: answered BADVERS
  Query,    // a query read whole
};

// A query read: views into the message, which must outlive it.
struct Query {
  const std::uint8_t* Message = nullptr;     // the message read
  std::size_t Size = 0;                      // its size
  std::size_t QuestionEnd = 0;               // the question is bytes [12, QuestionEnd)
  std::uint16_t Type = 0;                    // the question's type
  std::uint16_t Class = 0;                   // and class
  bool Edns = false;                         // it had an OPT record
  bool DnssecOk = false;                     // with the DO bit
  std::uint16_t UdpSize = CLASSIC_UDP_SIZE;  // what the client takes over UDP (512 at least)
  // The name as the matcher is asked it: labels joined by '.', without the
  // trailing dot, ASCII letters folded to lower case. Empty for the root.
  char Name[256] = {};
  std::size_t NameSize = 0;
  // False when a label holds a byte that has no place in a name as text (a
  // '.', a NUL, a pattern character), or when the matcher's repair would
  // change the text: the rules cannot be asked about such a name.
  bool NameClean = true;

  [[nodiscard]] std::string_view NameText() const { return {Name, NameSize}; }
};

// Reads a query; q is filled as far as it was read (Message and Size always).
Verdict ReadQuery(const std::uint8_t* message, std::size_t size, Query* q);

// What the rules say of a query read whole: Pass when no rule of map matches
// or the class is not IN (the filter is for Internet names), Refused for a
// name that is not clean, else the first matching rule's word. result, when
// not null, receives the RESULT text of the matching rule (for the log).
Action Decide(const Map& map, const Query& q, const std::string** result = nullptr);

// The answer to a query for a blocked name (action other than Pass), written
// to out (MAX_ANSWER bytes); its size. limit: the most the client takes
// (q.UdpSize over UDP, 65535 over TCP); an answer longer than that goes with
// TC set and only its question and OPT. ttl: of the records made.
std::size_t BuildBlocked(const Query& q, Action action, std::uint32_t ttl, std::size_t limit,
                         std::uint8_t* out);

// An answer of rcode with the question echoed (and OPT when the query had
// one): SERVFAIL when no upstream answers, BADVERS. Size written to out.
std::size_t BuildError(const Query& q, Rcode rcode, std::size_t limit, std::uint8_t* out);

// A header-only answer of rcode (FORMERR, NOTIMP) to a message of at least a
// header: the ID, opcode and RD kept, every count 0. Writes 12 bytes.
std::size_t BuildHeaderOnly(const std::uint8_t* message, Rcode rcode, std::uint8_t* out);

// An upstream's answer longer than a UDP client takes, cut to its header and
// question with TC set and every other count 0 (the upstream's flags and
// rcode kept): the client asks again over TCP. The answer must have matched
// the query (AnswerMatches), whose question ends at questionEnd; the new size.
std::size_t TruncateAnswer(std::uint8_t* answer, std::size_t questionEnd);

// Whether an answer from an upstream is the answer to the query sent: a
// response with the ID and the question sent (the name compared without
// regard to ASCII case, as DNS compares names).
bool AnswerMatches(const std::uint8_t* sent, std::size_t questionEnd, std::uint16_t id,
                   const std::uint8_t* answer, std::size_t size);

inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace qvdomain::serve::dns

#endif
