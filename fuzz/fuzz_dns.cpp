// qvdomain-serve's DNS messages. The input's first byte picks the client's
// transport (bit 0: TCP's limit, else the query's UDP size) and the TTL; the
// rest is a message as a client sends it, copied into storage of exactly its
// size. Held:
// - ReadQuery reads only the message, and a query it reads whole agrees with
//   a plain reading: its question's end, type and class, its name (labels
//   joined by '.', folded), and whether the name is clean (no byte a label
//   cannot spell as text, and unchanged by the matcher's repair).
// - Decide gives the first matching rule's word of a plain loop of Patterns,
//   Pass for another class, Refused for a name that is not clean.
// - Every answer built (each word, SERVFAIL, BADVERS, the header-only ones)
//   is a response with the query's ID and question byte for byte, whose
//   records a plain reader walks to its last byte, that fits the limit, that
//   AnswerMatches takes as the answer to the query, and that is at most the
//   query's size and one SOA record (36 bytes): never an amplifier; cut to
//   its question for a smaller UDP client (TruncateAnswer), still that.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "DnsMessage.h"
#include "Maps.h"
#include "fuzz_common.h"

namespace serve = qvdomain::serve;
namespace dns = qvdomain::serve::dns;

namespace {

struct Rule {
  const char* Pattern;
  dns::Action Word;
};

const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      {"pass.blocked.test", dns::Action::Pass},
      {"*.blocked.test", dns::Action::Nxdomain},
      {"[ads|track].example", dns::Action::Nodata},
      {"!www.example", dns::Action::Refused},
      {"*.sink.test", dns::Action::Sinkhole},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", dns::Action::Nxdomain},
      {"*", dns::Action::Pass},
  };
  return rules;
}

// The map as the loader builds it: the patterns in order, each with its word.
const serve::Map& TheMap() {
  static const serve::Map map = [] {
    serve::Map m;
    std::vector<std::string_view> patterns;
    for (const Rule& r : Rules()) {
      patterns.emplace_back(r.Pattern);
      m.Index.push_back(static_cast<std::uint32_t>(m.Results.size()));
      m.Results.emplace_back(dns::ActionWord(r.Word));
    }
    m.Set = qvdomain::PatternSet(patterns);
    return m;
  }();
  return map;
}

dns::Action PlainDecide(const dns::Query& q) {
  if (q.Class != dns::CLASS_IN) return dns::Action::Pass;
  if (!q.NameClean) return dns::Action::Refused;
  for (const Rule& r : Rules())
    if (qvdomain::Pattern(r.Pattern).Matches(q.NameText())) return r.Word;
  return dns::Action::Pass;
}

// The plain reading of the question: labels up to the root label, no pointer.
void CheckQuestion(const std::uint8_t* m, std::size_t size, const dns::Query& q) {
  std::string name;
  bool clean = true;
  std::size_t pos = dns::HEADER_SIZE;
  while (pos < size && m[pos] != 0) {
    const std::size_t len = m[pos];
    if (len > 63 || pos + 1 + len > size) fuzz::Fail("a question read past its labels");
    if (!name.empty()) name += '.';
    for (std::size_t i = 0; i < len; ++i) {
      char c = static_cast<char>(m[pos + 1 + i]);
      if (c == '.' || c == '\0' || std::strchr("!*[]|", c) != nullptr) clean = false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name += c;
    }
    pos += 1 + len;
  }
  if (pos - dns::HEADER_SIZE + 1 > 255) fuzz::Fail("a name longer than 255 bytes read");
  if (q.QuestionEnd != pos + 5 || q.QuestionEnd > size) fuzz::Fail("the question's end");
  if (q.Type != dns::Get16(m + pos + 1) || q.Class != dns::Get16(m + pos + 3)) fuzz::Fail("type or class");
  if (q.NameText() != name) fuzz::Fail("the name is not the labels joined and folded");
  if (clean) clean = !qvdomain::Pattern("x").Judge(name).Repaired;
  if (q.NameClean != clean) fuzz::Fail("the name's cleanness");
}

// Skips a name of an answer: labels, or a pointer that ends it.
std::size_t SkipName(const std::uint8_t* a, std::size_t size, std::size_t pos) {
  while (pos < size && a[pos] != 0) {
    if ((a[pos] & 0xC0) == 0xC0) return pos + 2;
    pos += 1U + a[pos];
  }
  return pos + 1;
}

// An answer as a client reads it: header, the query's question, records.
void CheckAnswer(const dns::Query& q, const std::uint8_t* a, std::size_t size, std::size_t limit) {
  if (size > dns::MAX_ANSWER || size > q.Size + 36) fuzz::Fail("an answer larger than the bound");
  if (size > limit && size > q.QuestionEnd + 11) fuzz::Fail("an answer past the client's limit");
  if (std::memcmp(a, q.Message, 2) != 0 || (a[2] & 0x80) == 0 || (a[3] & 0x20) != 0)
    fuzz::Fail("the ID, QR or AD of an answer");
  if (dns::Get16(a + 4) != 1 || std::memcmp(a + 12, q.Message + 12, q.QuestionEnd - 12) != 0)
    fuzz::Fail("the question not echoed");
  if (!dns::AnswerMatches(q.Message, q.QuestionEnd, dns::Get16(q.Message), a, size))
    fuzz::Fail("an answer not taken as the query's");
  std::size_t pos = q.QuestionEnd;
  const std::size_t records =
      static_cast<std::size_t>(dns::Get16(a + 6)) + dns::Get16(a + 8) + dns::Get16(a + 10);
  for (std::size_t i = 0; i < records; ++i) {
    pos = SkipName(a, size, pos);
    if (pos + 10 > size) fuzz::Fail("a record cut");
    pos += 10U + dns::Get16(a + pos + 8);
  }
  if (pos != size) fuzz::Fail("an answer's records do not end at its end");
  if (q.Edns != (dns::Get16(a + 10) == 1)) fuzz::Fail("an OPT record without one in the query, or none");
}

void CheckHeaderOnly(const std::uint8_t* m, dns::Rcode rcode) {
  std::uint8_t a[dns::HEADER_SIZE];
  if (dns::BuildHeaderOnly(m, rcode, a) != dns::HEADER_SIZE) fuzz::Fail("a header-only answer's size");
  if (std::memcmp(a, m, 2) != 0 || (a[2] & 0x80) == 0 || (a[3] & 0x0F) != rcode) fuzz::Fail("its header");
  for (int i = 4; i < 12; ++i)
    if (a[i] != 0) fuzz::Fail("a count in a header-only answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  ++data;
  --size;
  const auto message = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
  std::memcpy(message.get(), data, size);
  dns::Query q;
  const dns::Verdict verdict = dns::ReadQuery(message.get(), size, &q);
  if (verdict == dns::Verdict::Ignore) {
    if (size >= dns::HEADER_SIZE && (message[2] & 0x80) == 0) fuzz::Fail("a query ignored");
    return 0;
  }
  if (verdict == dns::Verdict::FormErr || verdict == dns::Verdict::NotImp) {
    CheckHeaderOnly(message.get(), verdict == dns::Verdict::FormErr ? dns::FORMERR : dns::NOTIMP);
    return 0;
  }
  CheckQuestion(message.get(), size, q);
  const std::size_t limit = (control & 1) != 0 ? 65535 : q.UdpSize;
  const std::uint32_t ttl = control >> 1;
  std::uint8_t answer[dns::MAX_ANSWER];
  if (verdict == dns::Verdict::BadVers) {
    CheckAnswer(q, answer, dns::BuildError(q, dns::BADVERS, limit, answer), limit);
    return 0;
  }
  if (dns::Decide(TheMap(), q) != PlainDecide(q)) fuzz::Fail("a decision not the plain loop's");
  for (const dns::Action a :
       {dns::Action::Nxdomain, dns::Action::Nodata, dns::Action::Refused, dns::Action::Sinkhole})
    CheckAnswer(q, answer, dns::BuildBlocked(q, a, ttl, limit, answer), limit);
  CheckAnswer(q, answer, dns::BuildError(q, dns::SERVFAIL, limit, answer), limit);
  // An answer cut for a UDP client that takes less: the query's answer still,
  // its header and question only, with TC.
  dns::BuildBlocked(q, dns::Action::Sinkhole, ttl, 65535, answer);
  if (dns::TruncateAnswer(answer, q.QuestionEnd) != q.QuestionEnd || (answer[2] & 0x02) == 0 ||
      dns::Get16(answer + 6) != 0 || dns::Get16(answer + 8) != 0 || dns::Get16(answer + 10) != 0 ||
      !dns::AnswerMatches(q.Message, q.QuestionEnd, dns::Get16(q.Message), answer, q.QuestionEnd))
    fuzz::Fail("an answer cut to its question");
  return 0;
}
