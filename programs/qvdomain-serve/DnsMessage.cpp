#include "DnsMessage.h"

#include <cstring>

namespace qvdomain::serve::dns {

namespace {

// Header bits, in the third and fourth bytes.
constexpr std::uint8_t QR = 0x80;
constexpr std::uint8_t AA = 0x04;
constexpr std::uint8_t TC = 0x02;
constexpr std::uint8_t RD = 0x01;
constexpr std::uint8_t RA = 0x80;
constexpr std::uint8_t CD = 0x10;
constexpr std::uint16_t DO_BIT = 0x8000;

// The longest name on the wire, its length bytes and the root's included.
constexpr std::size_t MAX_WIRE_NAME = 255;

struct ActionName {
  const char* Word;
  Action Kind;
};
constexpr ActionName ACTIONS[] = {{"NXDOMAIN", Action::Nxdomain},
                                  {"NODATA", Action::Nodata},
                                  {"REFUSED", Action::Refused},
                                  {"SINKHOLE", Action::Sinkhole},
                                  {"PASS", Action::Pass}};

// A byte that cannot stand in a label of a name as the matcher reads it: the
// separator itself (a label "a.b" would read as two), NUL (it ends the text)
// and the bytes the matcher takes as pattern syntax and cuts the name at.
bool Unspellable(std::uint8_t b) {
  switch (b) {
    case '.':
    case 0:
    case '!':
    case '*':
    case '[':
    case ']':
    case '|': return true;
    default: return false;
  }
}

// The matcher's own repair of the name, asked through a pattern: whatever the
// pattern, Judge reports whether the repair of the name changes it (a dot as
// the 32nd character, which the repair cuts as a trailing one, is the case a
// clean DNS name can still meet). A name it changes is matched as another
// name, so it is not asked at all.
bool RepairKeeps(std::string_view name) {
  static const Pattern Probe("probe");
  return !Probe.Judge(name).Repaired;
}

// Reads the question's name from pos into q; the position after it, or 0 when
// the name is not a name the question may hold. A compression pointer is
// refused: the question is the first name of the message, so a pointer could
// only point into the header or into the name itself (a loop).
std::size_t ReadQuestionName(const std::uint8_t* m, std::size_t size, std::size_t pos, Query* q) {
  std::size_t wire = 0;
  for (;;) {
    if (pos >= size) return 0;
    const std::uint8_t len = m[pos];
    if (len == 0) return wire + 1 > MAX_WIRE_NAME ? 0 : pos + 1;
    // Pointers (0xC0) and the label types of 0x40 and 0x80 have no place here.
    if ((len & 0xC0) != 0) return 0;
    wire += 1U + len;
    if (wire + 1 > MAX_WIRE_NAME || pos + 1 + len > size) return 0;
    if (q->NameSize > 0) q->Name[q->NameSize++] = '.';
    for (std::size_t i = pos + 1; i <= pos + len; ++i) {
      std::uint8_t b = m[i];
      if (Unspellable(b)) q->NameClean = false;
      if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b - 'A' + 'a');
      q->Name[q->NameSize++] = static_cast<char>(b);
    }
    pos += 1U + len;
  }
}

// Skips a record's owner name; the position after it, or 0. Names of records
// past the question are not decoded, so a pointer ends one and is not
// followed: no loop can be made of them.
std::size_t SkipName(const std::uint8_t* m, std::size_t size, std::size_t pos, bool* root) {
  std::size_t wire = 0;
  *root = pos < size && m[pos] == 0;
  for (;;) {
    if (pos >= size) return 0;
    const std::uint8_t len = m[pos];
    if (len == 0) return pos + 1;
    if ((len & 0xC0) == 0xC0) return pos + 2 <= size ? pos + 2 : 0;
    if ((len & 0xC0) != 0) return 0;
    wire += 1U + len;
    if (wire + 1 > MAX_WIRE_NAME) return 0;
    pos += 1U + len;
  }
}

// Reads the records after the question, noting the OPT record; false when
// they are not what the counts say, or an OPT record is out of place.
bool ReadRecords(const std::uint8_t* m, std::size_t size, std::size_t pos, Query* q, std::uint8_t* version) {
  const std::size_t before = static_cast<std::size_t>(Get16(m + 6)) + Get16(m + 8);
  const std::size_t count = before + Get16(m + 10);
  for (std::size_t i = 0; i < count; ++i) {
    bool root = false;
    pos = SkipName(m, size, pos, &root);
    if (pos == 0 || pos + 10 > size) return false;
    const std::uint16_t type = Get16(m + pos);
    const std::size_t rdlength = Get16(m + pos + 8);
    if (type == TYPE_OPT) {
      // One OPT record at most, owned by the root, in the additional section.
      if (q->Edns || !root || i < before) return false;
      q->Edns = true;
      const std::uint16_t udp = Get16(m + pos + 2);
      q->UdpSize = udp < CLASSIC_UDP_SIZE ? CLASSIC_UDP_SIZE : udp;
      *version = m[pos + 5];
      q->DnssecOk = (Get16(m + pos + 6) & DO_BIT) != 0;
    }
    pos += 10;
    if (pos + rdlength > size) return false;
    pos += rdlength;
  }
  // Bytes after the last record are not part of any: the counts are wrong.
  return pos == size;
}

// The answer's header: the query's ID, opcode, RD and CD kept, QR and RA set
// (a recursive service answers), AD clear (nothing made here is validated).
void PutHeader(const Query& q, std::uint8_t rcode, bool authoritative, std::uint8_t* out) {
  const std::uint8_t* m = q.Message;
  out[0] = m[0];
  out[1] = m[1];
  out[2] = static_cast<std::uint8_t>(QR | (m[2] & (0x78 | RD)) | (authoritative ? AA : 0));
  out[3] = static_cast<std::uint8_t>(RA | (m[3] & CD) | (rcode & 0x0F));
  std::memset(out + 4, 0, 8);
}

// Writes a record's fixed part owned by the question's name (a pointer to it).
std::uint8_t* PutRecordHead(std::uint8_t* p, std::uint16_t type, std::uint32_t ttl, std::uint16_t rdlength) {
  Put16(p, 0xC000 | HEADER_SIZE);
  Put16(p + 2, type);
  Put16(p + 4, CLASS_IN);
  Put16(p + 6, static_cast<std::uint16_t>(ttl >> 16));
  Put16(p + 8, static_cast<std::uint16_t>(ttl));
  Put16(p + 10, rdlength);
  return p + 12;
}

// An SOA of the blocked name itself, as the apex of an empty zone made for
// it: its owner, MNAME and RNAME are pointers to the question's name (36
// bytes in all), its MINIMUM and TTL the TTL of the answer, so that a
// resolver in front caches the negative answer for that long and no longer.
std::uint8_t* PutSoa(std::uint8_t* p, std::uint32_t ttl) {
  p = PutRecordHead(p, TYPE_SOA, ttl, 24);
  const std::uint32_t fields[5] = {1, 3600, 600, 86400, ttl};  // serial, refresh, retry, expire, minimum
  Put16(p, 0xC000 | HEADER_SIZE);
  Put16(p + 2, 0xC000 | HEADER_SIZE);
  p += 4;
  for (const std::uint32_t f : fields) {
    Put16(p, static_cast<std::uint16_t>(f >> 16));
    Put16(p + 2, static_cast<std::uint16_t>(f));
    p += 4;
  }
  return p;
}

// The OPT record of an answer to a query that had one: this side's UDP
// size, the extended rcode's upper bits, version 0 and the query's DO bit.
std::uint8_t* PutOpt(const Query& q, std::uint8_t rcode, std::uint8_t* p) {
  p[0] = 0;
  Put16(p + 1, TYPE_OPT);
  Put16(p + 3, OWN_UDP_SIZE);
  p[5] = static_cast<std::uint8_t>(rcode >> 4);
  p[6] = 0;
  Put16(p + 7, q.DnssecOk ? DO_BIT : 0);
  Put16(p + 9, 0);
  return p + 11;
}

// Header, question and the records given; TC and no records when the whole
// would not fit in limit.
std::size_t Assemble(const Query& q, std::uint8_t rcode, bool authoritative, const std::uint8_t* records,
                     std::size_t recordsSize, std::uint16_t answers, std::uint16_t authorities,
                     std::size_t limit, std::uint8_t* out) {
  const std::size_t question = q.QuestionEnd - HEADER_SIZE;
  const std::size_t opt = q.Edns ? 11 : 0;
  PutHeader(q, rcode, authoritative, out);
  Put16(out + 4, 1);
  std::memcpy(out + HEADER_SIZE, q.Message + HEADER_SIZE, question);
  std::uint8_t* p = out + q.QuestionEnd;
  if (q.QuestionEnd + recordsSize + opt <= limit) {
    if (recordsSize > 0) std::memcpy(p, records, recordsSize);
    p += recordsSize;
    Put16(out + 6, answers);
    Put16(out + 8, authorities);
  } else {
    out[2] = static_cast<std::uint8_t>(out[2] | TC);
  }
  if (q.Edns) {
    p = PutOpt(q, rcode, p);
    Put16(out + 10, 1);
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

bool ParseAction(std::string_view word, Action* out) {
  for (const ActionName& a : ACTIONS)
    if (word == a.Word) {
      *out = a.Kind;
      return true;
    }
  return false;
}

const char* ActionWord(Action a) {
  for (const ActionName& n : ACTIONS)
    if (n.Kind == a) return n.Word;
  return "?";
}

bool CheckDnsLine(const rules::MapEntry& line, unsigned flags, std::string* error, std::string* warning) {
  Action unused;
  if (!ParseAction(line.Result(), &unused)) {
    *error =
        "the result '" + std::string(line.Result().substr(0, 40)) +
        "' is not a DNS answer (NXDOMAIN, NODATA, REFUSED, SINKHOLE or PASS; a rule without a result is OK)";
    return false;
  }
  bool wide = false;
  bool upper = false;
  for (const char c : line.Pattern()) {
    wide = wide || static_cast<unsigned char>(c) >= 0x80;
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  if (wide) {
    *warning =
        "the pattern has bytes outside ASCII: DNS names arrive in their xn-- form and never match them";
  } else if (upper && (flags & IgnoreCase) == 0) {
    *warning =
        "the pattern has upper case letters: DNS names are matched in lower case, so without "
        "--ignore-case it never matches them";
  }
  return true;
}

Verdict ReadQuery(const std::uint8_t* message, std::size_t size, Query* q) {
  q->Message = message;
  q->Size = size;
  // Too short to answer, or an answer itself: answering could only start a
  // loop or reflect garbage, so nothing is sent.
  if (size < HEADER_SIZE || (message[2] & QR) != 0) return Verdict::Ignore;
  if (((message[2] >> 3) & 0x0F) != 0) return Verdict::NotImp;
  if (Get16(message + 4) != 1) return Verdict::FormErr;
  const std::size_t end = ReadQuestionName(message, size, HEADER_SIZE, q);
  if (end == 0 || end + 4 > size) return Verdict::FormErr;
  q->Type = Get16(message + end);
  q->Class = Get16(message + end + 2);
  q->QuestionEnd = end + 4;
  std::uint8_t version = 0;
  if (!ReadRecords(message, size, q->QuestionEnd, q, &version)) return Verdict::FormErr;
  if (q->NameClean) q->NameClean = RepairKeeps(q->NameText());
  return q->Edns && version != 0 ? Verdict::BadVers : Verdict::Query;
}

Action Decide(const Map& map, const Query& q, const std::string** result) {
  if (result != nullptr) *result = nullptr;
  if (q.Class != CLASS_IN) return Action::Pass;
  if (!q.NameClean) return Action::Refused;
  const std::string* found = map.Lookup(q.NameText());
  if (result != nullptr) *result = found;
  Action a = Action::Pass;
  // The loader let only the words into a DNS map; any other text is refused
  // rather than forwarded unfiltered.
  if (found != nullptr && !ParseAction(*found, &a)) return Action::Refused;
  return a;
}

std::size_t BuildBlocked(const Query& q, Action action, std::uint32_t ttl, std::size_t limit,
                         std::uint8_t* out) {
  std::uint8_t records[64];
  std::uint8_t* p = records;
  std::uint16_t answers = 0;
  std::uint16_t authorities = 0;
  std::uint8_t rcode = NOERROR;
  switch (action) {
    case Action::Nxdomain:
    case Action::Nodata:
      rcode = action == Action::Nxdomain ? NXDOMAIN : NOERROR;
      p = PutSoa(p, ttl);
      authorities = 1;
      break;
    case Action::Sinkhole:
      // 0.0.0.0 and :: reach no host; other types get the empty answer.
      if (q.Type == TYPE_A || q.Type == TYPE_AAAA) {
        const std::uint16_t length = q.Type == TYPE_A ? 4 : 16;
        p = PutRecordHead(p, q.Type, ttl, length);
        std::memset(p, 0, length);
        p += length;
        answers = 1;
      } else {
        p = PutSoa(p, ttl);
        authorities = 1;
      }
      break;
    case Action::Refused:
    case Action::Pass: return BuildError(q, REFUSED, limit, out);
  }
  // The blocked names' answers are this service's own data, as a resolver's
  // local zones are: authoritative.
  return Assemble(q, rcode, true, records, static_cast<std::size_t>(p - records), answers, authorities, limit,
                  out);
}

std::size_t BuildError(const Query& q, Rcode rcode, std::size_t limit, std::uint8_t* out) {
  return Assemble(q, rcode, false, nullptr, 0, 0, 0, limit, out);
}

std::size_t BuildHeaderOnly(const std::uint8_t* message, Rcode rcode, std::uint8_t* out) {
  Query q;
  q.Message = message;
  PutHeader(q, rcode, false, out);
  return HEADER_SIZE;
}

std::size_t TruncateAnswer(std::uint8_t* answer, std::size_t questionEnd) {
  answer[2] = static_cast<std::uint8_t>(answer[2] | TC);
  std::memset(answer + 6, 0, 6);
  return questionEnd;
}

bool AnswerMatches(const std::uint8_t* sent, std::size_t questionEnd, std::uint16_t id,
                   const std::uint8_t* answer, std::size_t size) {
  if (size < questionEnd || Get16(answer) != id || (answer[2] & QR) == 0 || Get16(answer + 4) != 1)
    return false;
  // The question as sent, byte for byte, is the usual echo; else the name's
  // bytes folded (a length byte is below 64, never a letter), the type and
  // class as they are.
  if (std::memcmp(sent + HEADER_SIZE, answer + HEADER_SIZE, questionEnd - HEADER_SIZE) == 0) return true;
  for (std::size_t i = HEADER_SIZE; i + 4 < questionEnd; ++i) {
    std::uint8_t a = sent[i];
    std::uint8_t b = answer[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<std::uint8_t>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return std::memcmp(sent + questionEnd - 4, answer + questionEnd - 4, 4) == 0;
}

}  // namespace qvdomain::serve::dns
