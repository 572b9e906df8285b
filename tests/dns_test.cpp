// qvdomain-serve's DNS front end: messages read and answers made in-process,
// then the service on loopback with upstreams of the test's own, which see
// what is forwarded and answer as the test tells them (rightly, wrongly, late
// or not at all).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DnsMessage.h"
#include "Maps.h"
#include "child_process.h"
#include "temp_files.h"

// Builds DNS messages byte by byte and holds the parser, the rule decision and the answer builder
// to them, then runs the service as a child process and talks to it over real sockets. In the
// first half a query goes through Read into a dns::Query, from which Decide and the Build calls
// work. In the second half a test starts a FakeUpstream first, because its address is an argument
// of Service, waits for Ready, and then plays client and upstream by turns. Answers are told apart
// by their ID and by the last byte of their A record.
extern char** environ;

namespace {

namespace dns = qvdomain::serve::dns;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// ---- Messages ----

void Add16(Bytes& b, unsigned v) {
  // The high byte goes first, as DNS sends its numbers: 0x4a2f becomes 0x4a, 0x2f.
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// A name as labels; the labels are given as they are on the wire, so one
// may hold a '.'.
Bytes Labels(const std::vector<std::string>& labels) {
  // Neither the limit of 63 bytes for a label nor that of 255 for a name is enforced here, which
  // lets a test build a name that is too long.
  Bytes b;
  for (const std::string& l : labels) {
    b.push_back(static_cast<std::uint8_t>(l.size()));
    b.insert(b.end(), l.begin(), l.end());
  }
  // The empty root label ends the name: the labels a and test become 1 a 4 t e s t 0, eight bytes.
  b.push_back(0);
  return b;
}

// Splits at the dots and drops empty parts, so a trailing dot changes nothing and an empty string
// is the root alone. A label that itself holds a dot needs Labels.
Bytes Name(const std::string& dotted) {
  std::vector<std::string> labels;
  std::stringstream in(dotted);
  for (std::string l; std::getline(in, l, '.');)
    if (!l.empty()) labels.push_back(l);
  return Labels(labels);
}

// What tests vary in a query, with the values of an ordinary one, so a test names only what
// differs: {.Type = 15} keeps the ID, RD and the OPT record. Designated initializers must follow
// the order declared here. DnssecOk and UdpSize reach the message only when Edns is set.
struct QueryBits {
  unsigned Id = 0x4a2f;
  unsigned Flags = 0x0100;  // RD
  unsigned Type = dns::TYPE_A;
  unsigned Class = dns::CLASS_IN;
  bool Edns = true;
  bool DnssecOk = false;
  unsigned UdpSize = 1232;
};

// A query as dig sends one: one question, an OPT record when Edns.
Bytes Query(const Bytes& name, const QueryBits& bits = {}) {
  Bytes b;
  // The header is twelve bytes: ID, flags, then the question, answer, authority and additional
  // counts. Tests patch the low bytes of those counts by index, at 5, 7, 9 and 11.
  Add16(b, bits.Id);
  Add16(b, bits.Flags);
  Add16(b, 1);
  Add16(b, 0);
  Add16(b, 0);
  Add16(b, bits.Edns ? 1 : 0);
  b.insert(b.end(), name.begin(), name.end());
  Add16(b, bits.Type);
  Add16(b, bits.Class);
  if (bits.Edns) {
    // The OPT record is eleven bytes: the root name, the type, the UDP size where other records
    // have their class, four bytes of TTL and an empty data length. DO is the top bit of the TTL's
    // lower half. The record stands last, and tests count back from the end of the message to
    // reach it.
    b.push_back(0);
    Add16(b, dns::TYPE_OPT);
    Add16(b, bits.UdpSize);
    Add16(b, 0);
    Add16(b, bits.DnssecOk ? 0x8000 : 0);
    Add16(b, 0);
  }
  return b;
}
Bytes Query(const std::string& name, const QueryBits& bits = {}) { return Query(Name(name), bits); }

// 99 is no four-bit value, so an answer that never came fails the comparison with whatever code a
// test expects.
unsigned Rcode(const Bytes& a) { return a.size() < 4 ? 99 : a[3] & 0x0F; }
// Sections count from 0: questions, answers, authority, additional. Section 2 is read from bytes 8
// and 9, so the message must hold a whole header.
unsigned Count(const Bytes& a, int section) {
  return static_cast<unsigned>(a[4 + 2 * section] << 8 | a[5 + 2 * section]);
}

dns::Verdict Read(const Bytes& m, dns::Query* q) { return dns::ReadQuery(m.data(), m.size(), q); }

// Bad messages are made from well-formed ones by changing as little as possible, often one count
// byte, so a wrong verdict points to one cause. Ignore is expected where nothing may be sent back:
// without a whole header there is no query to answer, and answering a response could start a loop
// between two servers.
TEST(DnsMessage, MalformedQueriesAreFormErrOrIgnored) {
  const Bytes good = Query("www.example.com");
  Bytes response = good;
  response[2] |= 0x80;
  Bytes twoQuestions = good;
  twoQuestions[5] = 2;
  Bytes noQuestion = good;
  noQuestion[5] = 0;
  Bytes loop = Query(Bytes{0xC0, 0x0C});  // a pointer to itself
  // The label a, then a pointer to offset 12, where that same label starts: following it would
  // never end.
  Bytes pointerBack = Query(Bytes{0x01, 'a', 0xC0, 0x0C});
  Bytes cut(good.begin(), good.begin() + 20);
  // The two top bits of a length byte are 00 for a label and 11 for a pointer; 0x41 has 01, which
  // is neither.
  Bytes extendedLabel = Query(Bytes{0x41, 'a', 0});
  Bytes tooManyRecords = good;
  tooManyRecords[11] = 5;
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes twoOpt = good;
  twoOpt[11] = 2;
  // The last eleven bytes are the query's own OPT record, so the message really holds the two that
  // its count now tells.
  twoOpt.insert(twoOpt.end(), good.end() - 11, good.end());
  Bytes optInAnswers = good;
  // The record's bytes stay where they are; the counts alone now place it in the answer section.
  optInAnswers[7] = 1;
  optInAnswers[11] = 0;
  Bytes notRootOpt = Query("a.test", {.Edns = false});
  notRootOpt[11] = 1;
  const Bytes optName = Name("x");
  notRootOpt.insert(notRootOpt.end(), optName.begin(), optName.end());
  // After the owner name come type OPT, a UDP size of 512, the two halves of the TTL and a data
  // length of 0, so the owner is the one thing wrong with the record.
  for (const unsigned v : {41U, 512U, 0U, 0U, 0U}) Add16(notRootOpt, v);
  std::string label63(63, 'a');
  // Four labels of 63 take 4 * 64 bytes and the root one more, 257. With a last label of 61 it is
  // 3 * 64 + 62 + 1 = 255, the most a name may have.
  const Bytes overlong = Query(Labels({label63, label63, label63, label63}));  // 257 bytes of name
  const Bytes longest = Query(Labels({label63, label63, label63, std::string(61, 'b')}));  // 255
  struct Case {
    const char* What;
    Bytes Message;
    dns::Verdict Expected;
  };
  const Case cases[] = {
      {"a header cut", Bytes(good.begin(), good.begin() + 11), dns::Verdict::Ignore},
      {"a response", response, dns::Verdict::Ignore},
      {"two questions", twoQuestions, dns::Verdict::FormErr},
      {"no question", noQuestion, dns::Verdict::FormErr},
      {"a compression loop", loop, dns::Verdict::FormErr},
      {"a pointer in the question", pointerBack, dns::Verdict::FormErr},
      {"cut in the question", cut, dns::Verdict::FormErr},
      {"an extended label type", extendedLabel, dns::Verdict::FormErr},
      {"more records counted than sent", tooManyRecords, dns::Verdict::FormErr},
      {"a byte after the records", trailing, dns::Verdict::FormErr},
      {"two OPT records", twoOpt, dns::Verdict::FormErr},
      {"OPT in the answer section", optInAnswers, dns::Verdict::FormErr},
      {"OPT not owned by the root", notRootOpt, dns::Verdict::FormErr},
      {"a name of 257 bytes", overlong, dns::Verdict::FormErr},
      {"a name of 255 bytes", longest, dns::Verdict::Query},
      {"NOTIFY", Query("example.com", {.Flags = 0x2000}), dns::Verdict::NotImp},
      {"UPDATE", Query("example.com", {.Flags = 0x2800}), dns::Verdict::NotImp},
      {"a good query", good, dns::Verdict::Query},
  };
  for (const Case& c : cases) {
    dns::Query q;
    EXPECT_EQ(Read(c.Message, &q), c.Expected) << c.What;
  }
  // A FORMERR or NOTIMP answer is a header: never longer than what it answers.
  std::uint8_t out[dns::HEADER_SIZE];
  // Built from the raw bytes, because a message that failed to parse gives no dns::Query to build
  // from. The ID is carried over but the counts are not: they are all zero, although the message
  // said two questions.
  ASSERT_EQ(dns::BuildHeaderOnly(twoQuestions.data(), dns::FORMERR, out), dns::HEADER_SIZE);
  EXPECT_EQ(Bytes(out, out + 2), Bytes(twoQuestions.begin(), twoQuestions.begin() + 2));
  EXPECT_EQ(out[3] & 0x0F, dns::FORMERR);
  EXPECT_EQ(Bytes(out + 4, out + 12), Bytes(8, 0));
}

TEST(DnsMessage, EdnsVersionOtherThanZeroIsBadVers) {
  Bytes m = Query("a.test");
  m[m.size() - 5] = 1;  // the version byte of the OPT record's TTL
  dns::Query q;
  // Read fills q even though the verdict is BadVers, and the error is built from it. It needs an
  // OPT record, since 16 does not fit the header's four bits.
  ASSERT_EQ(Read(m, &q), dns::Verdict::BadVers);
  std::uint8_t out[dns::MAX_ANSWER];
  const Bytes a(out, out + dns::BuildError(q, dns::BADVERS, q.UdpSize, out));
  EXPECT_EQ(Rcode(a), 0U);        // BADVERS is 16: all of it in the OPT record
  EXPECT_EQ(a[a.size() - 6], 1);  // the extended rcode's upper bits
}

// An unclean name is still a readable query: the verdict is Query in every row and only NameClean
// differs. What to do with such a name is left to the caller, and the service test below expects
// REFUSED.
TEST(DnsMessage, NamesAreFoldedAndThoseTheMatcherWouldRepairAreNotClean) {
  struct Case {
    Bytes Wire;
    const char* Text;
    bool Clean;
  };
  // Thirty letters put the dot that follows at the 31st character, one letter more at the 32nd and
  // two more at the 33rd. Only the middle one is unclean, so the rows stand on both sides of the
  // limit.
  const std::string a30(30, 'a');
  const Case cases[] = {
      {Name("WWW.Example.COM"), "www.example.com", true},
      {Labels({"a.b", "test"}), "a.b.test", false},  // dig's a\.b.test
      {Labels({"a*", "test"}), "a*.test", false},
      {Labels({"[a|b]", "test"}), "[a|b].test", false},
      {Labels({"!mail", "test"}), "!mail.test", false},
      {Labels({std::string("a\0b", 3), "test"}), "", false},
      {Name(a30 + ".bc"), nullptr, true},    // the dot is the 31st character
      {Name(a30 + "a.bc"), nullptr, false},  // the 32nd: the repair cuts it
      {Name(a30 + "aa.bc"), nullptr, true},  // the 33rd: past what the repair examines
      {Name(a30 + "A.BC"), nullptr, false},
      {Labels({"xn--bcher-kva", "example"}), "xn--bcher-kva.example", true},
      {Labels({"b\xc3\xbc"
               "cher",
               "example"}),
       "b\xc3\xbc"
       "cher.example",
       true},
      {Bytes{0}, "", true},  // the root
  };
  for (const Case& c : cases) {
    dns::Query q;
    ASSERT_EQ(Read(Query(c.Wire), &q), dns::Verdict::Query);
    // The text is compared for clean names only, and a null Text leaves the comparison out.
    if (c.Text != nullptr && c.Clean) {
      EXPECT_EQ(q.NameText(), c.Text);
    }
    EXPECT_EQ(q.NameClean, c.Clean) << q.NameText();
  }
}

// A map of the DNS words, read as the service reads it.
std::shared_ptr<const qvdomain::serve::Map> WordsMap(const std::string& text,
                                                     std::vector<std::string>* errors) {
  // LoadMap takes a path, so the text goes through a temporary file that is complete and closed
  // before the load and removed after it.
  char path[] = "/tmp/qvdomain-dns-map.XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  qvdomain::serve::MapSource source{"dns", path};
  // This hook holds each line's result to the DNS words. A line it turns down makes the load
  // return null and leaves a message in errors.
  source.CheckLine = dns::CheckDnsLine;
  auto map = qvdomain::serve::LoadMap(source, 0, errors);
  unlink(path);
  return map;
}

TEST(DnsMessage, TheRulesDecideAndOtherClassesPass) {
  std::vector<std::string> errors;
  const auto map = WordsMap(
      "pass.ads.example PASS\n*.ads.example NXDOMAIN\n[track|pixel].example NODATA\n*.sink.example SINKHOLE\n"
      "!www.corp.example REFUSED\n",
      &errors);
  ASSERT_NE(map, nullptr);
  struct Case {
    const char* Name;
    unsigned Class;
    dns::Action Expected;
  };
  const Case cases[] = {
      {"banner.Ads.example", dns::CLASS_IN, dns::Action::Nxdomain},
      {"pass.ads.example", dns::CLASS_IN, dns::Action::Pass},
      {"pixel.example", dns::CLASS_IN, dns::Action::Nodata},
      {"a.b.sink.example", dns::CLASS_IN, dns::Action::Sinkhole},
      {"mail.corp.example", dns::CLASS_IN, dns::Action::Refused},
      {"www.corp.example", dns::CLASS_IN, dns::Action::Pass},
      {"unlisted.example", dns::CLASS_IN, dns::Action::Pass},
      {"banner.ads.example", 3, dns::Action::Pass},  // CH
  };
  for (const Case& c : cases) {
    dns::Query q;
    // The rules are in lower case; banner.Ads.example still meets its rule because reading the
    // query folds the name.
    const Bytes m = Query(c.Name, {.Class = c.Class});
    ASSERT_EQ(Read(m, &q), dns::Verdict::Query);
    EXPECT_EQ(dns::Decide(*map, q), c.Expected) << c.Name;
  }
}

TEST(DnsMessage, MapLinesOtherThanTheWordsAreErrorsWithFileAndLine) {
  std::vector<std::string> errors;
  EXPECT_EQ(
      WordsMap("a.example NXDOMAIN\n*.mail.example REJECT spam\nb.example\nc.example nxdomain\n", &errors),
      nullptr);
  // Loading goes on past a bad line, so one run reports all three. A line without a result counts
  // as OK, which is no DNS word, and the words are case-sensitive.
  ASSERT_EQ(errors.size(), 3U);
  EXPECT_NE(errors[0].find(":2: the result 'REJECT spam' is not a DNS answer"), std::string::npos)
      << errors[0];
  EXPECT_NE(errors[1].find(":3: the result 'OK'"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find(":4: the result 'nxdomain'"), std::string::npos) << errors[2];
}

// Such rules are accepted with a warning, not refused. Names arrive folded to lower case, so
// *.Ads.example can match only when the map ignores case, and then the warning is gone too.
TEST(DnsMessage, RulesNoDnsNameCanMeetAreWarnedOf) {
  struct Case {
    const char* Pattern;
    unsigned Flags;
    const char* Warning;  // a part of it, or "" for none
  };
  const Case cases[] = {
      {"*.b\xc3\xbc"
       "cher.example",
       0, "bytes outside ASCII"},
      {"*.xn--bcher-kva.example", 0, ""},
      {"*.Ads.example", 0, "upper case"},
      {"*.Ads.example", qvdomain::IgnoreCase, ""},
      {"[ads|track].example", 0, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    std::string warning;
    qvdomain::rules::MapEntry line;
    // The entry is made by hand, with offsets into Text: for *.Ads.example PatternSize is 13 and
    // ResultAt 14, just past the space.
    line.Text = std::string(c.Pattern) + " NXDOMAIN";
    line.PatternSize = std::string_view(c.Pattern).size();
    line.ResultAt = line.PatternSize + 1;
    ASSERT_TRUE(dns::CheckDnsLine(line, c.Flags, &error, &warning)) << error;
    if (*c.Warning == '\0') {
      EXPECT_EQ(warning, "") << c.Pattern;
    } else {
      EXPECT_NE(warning.find(c.Warning), std::string::npos) << c.Pattern << ": " << warning;
    }
  }
}

// Flags2 and Flags3 are the header's bytes 2 and 3: QR, opcode, AA, TC and RD in the first, RA,
// AD, CD and the rcode in the second. Wire must hold at least a header.
struct Answer {
  Bytes Wire;
  [[nodiscard]] std::uint8_t Flags2() const { return Wire[2]; }
  [[nodiscard]] std::uint8_t Flags3() const { return Wire[3]; }
};

// Reads the query and builds the answer for an action, as the service would for a matching rule.
// The default limit is the largest length a TCP prefix can tell, so nothing is cut unless a test
// passes a smaller one.
Answer Blocked(const Bytes& m, dns::Action action, std::size_t limit = 65535, std::uint32_t ttl = 60) {
  dns::Query q;
  EXPECT_EQ(Read(m, &q), dns::Verdict::Query);
  std::uint8_t out[dns::MAX_ANSWER];
  const std::size_t n = dns::BuildBlocked(q, action, ttl, limit, out);
  return {Bytes(out, out + n)};
}

TEST(DnsMessage, BlockedAnswersEchoTheQuestionWithAResolversFlags) {
  // RD, AD and CD set; the name's case as the client sent it.
  const Bytes m = Query("Ads.Example.COM", {.Flags = 0x0130, .Type = dns::TYPE_AAAA, .DnssecOk = true});
  // The offset just past the question, as OPT is the last eleven bytes: 44 - 11 = 33. The answer
  // echoes the question at full length, so its first record begins at the same offset.
  const std::size_t question = m.size() - 11;
  const Answer sink = Blocked(m, dns::Action::Sinkhole);
  EXPECT_EQ(Bytes(sink.Wire.begin(), sink.Wire.begin() + 2), Bytes(m.begin(), m.begin() + 2));
  EXPECT_EQ(Bytes(sink.Wire.begin() + 12, sink.Wire.begin() + static_cast<long>(question)),
            Bytes(m.begin() + 12, m.begin() + static_cast<long>(question)));
  EXPECT_EQ(sink.Flags2(), 0x80 | 0x04 | 0x01);  // QR AA RD
  EXPECT_EQ(sink.Flags3(), 0x80 | 0x10);         // RA CD, AD cleared, NOERROR
  EXPECT_EQ(Count(sink.Wire, 1), 1U);
  EXPECT_EQ(Count(sink.Wire, 3), 1U);
  // The AAAA record: pointer, type, class, TTL 60, 16 zero bytes; then OPT with DO.
  const Bytes aaaa = {0xC0, 0x0C, 0, 28, 0, 1, 0, 0, 0, 60, 0, 16};
  EXPECT_EQ(Bytes(sink.Wire.begin() + static_cast<long>(question),
                  sink.Wire.begin() + static_cast<long>(question) + 12),
            aaaa);
  EXPECT_EQ(Bytes(sink.Wire.begin() + static_cast<long>(question) + 12,
                  sink.Wire.begin() + static_cast<long>(question) + 28),
            Bytes(16, 0));
  // The size 1232 goes out as 4 and 208 in the class field, and 0x80 is the DO bit, set because
  // the query set it.
  const Bytes opt = {0, 0, 41, 1232 >> 8, 1232 & 0xFF, 0, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(Bytes(sink.Wire.end() - 11, sink.Wire.end()), opt);

  const Answer a = Blocked(Query("x.sink.test"), dns::Action::Sinkhole);
  // The A record's four address bytes end where the eleven bytes of OPT begin.
  EXPECT_EQ(Bytes(a.Wire.end() - 15, a.Wire.end() - 11), Bytes(4, 0));  // 0.0.0.0
  const Answer mx = Blocked(Query("x.sink.test", {.Type = 15}), dns::Action::Sinkhole);
  EXPECT_EQ(Count(mx.Wire, 1), 0U);  // no data for other types
  EXPECT_EQ(Rcode(mx.Wire), dns::NOERROR);

  const Answer nx = Blocked(Query("x.ads.test", {.Edns = false}), dns::Action::Nxdomain, 512, 300);
  EXPECT_EQ(Rcode(nx.Wire), dns::NXDOMAIN);
  EXPECT_EQ(Count(nx.Wire, 2), 1U);                                          // the SOA
  EXPECT_EQ(Count(nx.Wire, 3), 0U);                                          // no OPT to a query without one
  // 300 is 1 * 256 + 44. MINIMUM is the last field of an SOA, and with no OPT after it, it ends
  // the message.
  EXPECT_EQ(Bytes(nx.Wire.end() - 4, nx.Wire.end()), Bytes({0, 0, 1, 44}));  // MINIMUM: the TTL
  // At most the query and one SOA record: no amplification.
  EXPECT_LE(nx.Wire.size(), Query("x.ads.test", {.Edns = false}).size() + 36);
  const Answer refused = Blocked(Query("x.ads.test"), dns::Action::Refused);
  EXPECT_EQ(Rcode(refused.Wire), dns::REFUSED);
  EXPECT_EQ(refused.Flags2() & 0x04, 0);  // not authoritative
  EXPECT_EQ(Count(refused.Wire, 1) + Count(refused.Wire, 2), 0U);
}

TEST(DnsMessage, AnAnswerPastTheClientsSizeIsTruncated) {
  const Bytes m = Query("x.ads.test");
  // Header, question and OPT take 39 bytes, as in the query, so a limit of 49 has no room for the
  // SOA. It is left out whole and TC is set; with 512 the same answer fits.
  const Answer cut = Blocked(m, dns::Action::Nxdomain, m.size() + 10);
  EXPECT_EQ(cut.Flags2() & 0x02, 0x02);
  EXPECT_EQ(Count(cut.Wire, 2), 0U);
  EXPECT_EQ(cut.Wire.size(), m.size());  // header, question, OPT
  EXPECT_EQ(Blocked(m, dns::Action::Nxdomain, 512).Flags2() & 0x02, 0);
}

// ---- The service ----

using qvdomain::test::TempDir;

// A file that cannot be opened reads as empty, so a caller may poll for one that is not there yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A socket bound to a port of loopback the kernel chose.
int Bound(int type, std::uint16_t port = 0) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A port already taken is a result here, not a test failure: FreePort relies on -1 to try
  // another.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  if (type == SOCK_STREAM) listen(fd, 16);
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A port free for both UDP and TCP now.
std::uint16_t FreePort() {
  for (;;) {
    // The UDP socket stays open until the TCP bind has been tried, so the number cannot go to
    // someone else in between. When TCP has it in use, the loop draws a new one.
    const int u = Bound(SOCK_DGRAM);
    const std::uint16_t port = PortOf(u);
    const int t = Bound(SOCK_STREAM, port);
    close(u);
    if (t >= 0) {
      close(t);
      return port;
    }
  }
}

std::string At(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A closed connection or a pending error also counts as readable, so true means only that the next
// read will not block. A time of 0 looks once without waiting.
bool Readable(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(within.count())) == 1;
}

// Runs the real program for one test. The constructor writes the map and spawns the process, the
// log file is how a test follows its state, and the destructor ends it. Map and log lie in dir, so
// declare the TempDir before the Service.
class Service {
 public:
  Service(const TempDir& dir, const std::string& map, const std::vector<std::string>& args)
      : log_(dir / "log"), port_(FreePort()) {
    // The temporary stream closes at the end of the statement, so the map is whole on disk before
    // the program starts.
    std::ofstream(dir / "map") << map;
    std::vector<std::string> argv = {"qvdomain-serve", "--map", "dns=" + dir / "map", "--dns", At(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    // These pointers lead into argv's strings, so argv must not change between here and the spawn.
    // The null pointer added last marks the end of the list.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid_, QVDOMAIN_SERVE_EXE, &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Service() {
    // pid_ is -1 after a failed spawn or once Stop has reaped the child, and kill with -1 would
    // signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same child a second time.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  [[nodiscard]] bool WaitLog(const std::string& what) const {
    // Each turn reads the whole log again, so text written before the call is found as well. Only
    // log_ is used, which lets one thread wait here while another is in Stop and changes pid_.
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (ReadFile(log_).find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Wait for this before sending anything: the constructor returns once the process is spawned,
  // when its sockets may not be bound yet.
  [[nodiscard]] bool Ready() const { return WaitLog("dns: listening on"); }
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] std::string Log() const { return ReadFile(log_); }
  // The exit status after sig, or -1 when it did not exit within 20 s.
  int Stop(int sig) {
    kill(pid_, sig);
    const int status = qvdomain::test::WaitForExit(pid_, 20s);
    // The child has been reaped and its number may be given to another process, so the destructor
    // must not use it. After a timeout pid_ stays, and the destructor kills the child.
    if (status >= 0) pid_ = -1;
    return status;
  }

 private:
  std::string log_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// A UDP client of the service.
class UdpClient {
 public:
  explicit UdpClient(std::uint16_t port) : fd_(Bound(SOCK_DGRAM)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a UDP socket fixes its peer: send needs no address, and datagrams from any other
    // port are not delivered here.
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~UdpClient() { close(fd_); }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;
  void Send(const Bytes& m) const { send(fd_, m.data(), m.size(), 0); }
  // The next datagram within the time, or none (empty).
  [[nodiscard]] Bytes Receive(std::chrono::milliseconds within = 5000ms) const {
    if (!Readable(fd_, within)) return {};
    // More than a datagram can carry, so none is cut and the size returned is the true one.
    Bytes b(65536);
    const ssize_t n = recv(fd_, b.data(), b.size(), 0);
    b.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return b;
  }
  // Returns the next datagram, whichever query it answers, so earlier answers must have been taken
  // first.
  [[nodiscard]] Bytes Ask(const Bytes& m) const {
    Send(m);
    return Receive();
  }

 private:
  int fd_;
};

int TcpConnect(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

Bytes Framed(const Bytes& m) {
  Bytes b;
  Add16(b, static_cast<unsigned>(m.size()));
  b.insert(b.end(), m.begin(), m.end());
  return b;
}

// One length-prefixed message from a stream, or none within 5 s.
Bytes ReadFramed(int fd) {
  Bytes b;
  // The two length bytes are read first, then the message: after 0, 40 the goal becomes 42. recv
  // is never asked for more than is still missing, so a second message already in the stream stays
  // for the next call. A timeout, an error or a close midway gives an empty result.
  std::size_t want = 2;
  while (b.size() < want) {
    if (!Readable(fd, 5000ms)) return {};
    std::uint8_t c[4096];
    const ssize_t n = recv(fd, c, std::min(sizeof c, want - b.size()), 0);
    if (n <= 0) return {};
    b.insert(b.end(), c, c + n);
    if (b.size() == 2) want = 2 + (b[0] << 8 | b[1]);
  }
  return Bytes(b.begin() + 2, b.end());
}

// What an upstream received: the message and where from.
struct Received {
  Bytes Message;
  sockaddr_in From{};
};

// The socket is not connected, so Take learns which port a forwarded query came from and Reply can
// send there. It also lets a second FakeUpstream send to that port as a stranger. Take gives an
// empty Message when nothing came in time.
class FakeUpstream {
 public:
  FakeUpstream() : fd_(Bound(SOCK_DGRAM)) {}
  ~FakeUpstream() { close(fd_); }
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;
  [[nodiscard]] std::string Address() const { return At(PortOf(fd_)); }
  [[nodiscard]] Received Take(std::chrono::milliseconds within = 5000ms) const {
    Received r;
    if (!Readable(fd_, within)) return r;
    r.Message.resize(65536);
    socklen_t n = sizeof r.From;
    const ssize_t got =
        recvfrom(fd_, r.Message.data(), r.Message.size(), 0, reinterpret_cast<sockaddr*>(&r.From), &n);
    r.Message.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return r;
  }
  void Reply(const Received& to, const Bytes& answer) const {
    sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to.From), sizeof to.From);
  }
  [[nodiscard]] int Fd() const { return fd_; }

 private:
  int fd_;
};

// An answer to the query m: its ID and question, an A record of address.
Bytes AnswerTo(const Bytes& m, std::uint8_t address, bool truncated = false) {
  dns::Query q;
  EXPECT_EQ(Read(m, &q), dns::Verdict::Query);
  // Keeps the header and the question and drops what follows, OPT included, which is why the
  // counts at 9 and 11 are cleared below.
  Bytes a(m.begin(), m.begin() + static_cast<long>(q.QuestionEnd));
  a[2] = static_cast<std::uint8_t>(0x80 | (m[2] & 0x01) | (truncated ? 0x02 : 0));
  a[3] = 0x80;
  a[7] = truncated ? 0 : 1;
  a[9] = 0;
  a[11] = 0;
  // Sixteen bytes: a pointer to the name at offset 12, type A, class IN, TTL 30, length 4 and
  // 192.0.2.address. The address byte ends the message, so tests recognise an answer by its last
  // byte.
  if (!truncated) a.insert(a.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 30, 0, 4, 192, 0, 2, address});
  return a;
}

unsigned IdOf(const Bytes& m) { return m.size() < 2 ? 0 : static_cast<unsigned>(m[0] << 8 | m[1]); }

// One rule for each way a query can go here: blocked with an error code, forwarded to the
// upstream, or answered with a zero address.
const char* const MAP = "*.ads.test NXDOMAIN\nwww.ok.test PASS\n*.sink.test SINKHOLE\n";

TEST(DnsService, ForwardsWithFreshIdsAndPortsAndRelaysTheAnswerWithTheClientsId) {
  TempDir dir;
  FakeUpstream up;
  Service s(dir, MAP, {"--upstream", up.Address()});
  ASSERT_TRUE(s.Ready()) << s.Log();
  UdpClient client(s.Port());
  std::set<unsigned> ids;
  std::set<unsigned> ports;
  for (unsigned i = 0; i < 16; ++i) {
    const Bytes query = Query("www.ok.test", {.Id = 0x1000 + i, .DnssecOk = true});
    client.Send(query);
    // Each query is answered before the next is sent, so this datagram can belong to no other.
    const Received got = up.Take();
    ASSERT_EQ(got.Message.size(), query.size());
    // The query as the client sent it, EDNS and the DO bit with it, but its ID.
    EXPECT_EQ(Bytes(got.Message.begin() + 2, got.Message.end()), Bytes(query.begin() + 2, query.end()));
    ids.insert(IdOf(got.Message));
    ports.insert(ntohs(got.From.sin_port));
    const Bytes answer = AnswerTo(got.Message, static_cast<std::uint8_t>(i));
    up.Reply(got, answer);
    Bytes relayed = client.Receive();
    ASSERT_EQ(relayed.size(), answer.size());
    EXPECT_EQ(IdOf(relayed), 0x1000 + i);
    EXPECT_EQ(Bytes(relayed.begin() + 2, relayed.end()), Bytes(answer.begin() + 2, answer.end()));
  }
  // Drawn at random: 16 equal draws of 16 bits would be a broken generator.
  EXPECT_GT(ids.size(), 8U);
  EXPECT_GT(ports.size(), 8U);
}

TEST(DnsService, AnswersThatDoNotMatchTheQueryAreDropped) {
  TempDir dir;
  FakeUpstream up;
  Service s(dir, MAP, {"--upstream", up.Address()});
  ASSERT_TRUE(s.Ready()) << s.Log();
  UdpClient client(s.Port());
  const Bytes query = Query("www.ok.test");
  client.Send(query);
  const Received got = up.Take();
  ASSERT_FALSE(got.Message.empty());
  Bytes wrongId = AnswerTo(got.Message, 1);
  wrongId[1] ^= 1;
  up.Reply(got, wrongId);
  // The right ID, but a question that differs in its last letter.
  Bytes otherQuestion = AnswerTo(Query("www.ok.tesu", {.Id = IdOf(got.Message)}), 2);
  up.Reply(got, otherQuestion);
  // The right ID from another port: an off-path sender's.
  FakeUpstream offPath;
  offPath.Reply(got, AnswerTo(got.Message, 3));
  const Bytes right = AnswerTo(got.Message, 4);
  up.Reply(got, right);
  const Bytes relayed = client.Receive();
  ASSERT_EQ(relayed.size(), right.size());
  // The wrong answers were sent first and carry 1, 2 and 3, so a 4 here means that none of them
  // was taken. The wait that follows shows that none is relayed late either.
  EXPECT_EQ(relayed.back(), 4);
  EXPECT_TRUE(client.Receive(300ms).empty());
}

// An upstream that answers past the size the client asked for (one without
// EDNS takes 512 bytes, one with it what its OPT says) is not relayed whole
// to a UDP client: the header and question with TC, so the client asks over
// TCP and the service amplifies nothing.
TEST(DnsService, UpstreamAnswersPastTheClientsUdpSizeAreTruncated) {
  TempDir dir;
  FakeUpstream up;
  Service s(dir, MAP, {"--upstream", up.Address()});
  ASSERT_TRUE(s.Ready()) << s.Log();
  UdpClient client(s.Port());
  struct Case {
    QueryBits Bits;
    std::size_t Records;  // A records in the answer, 16 bytes each after 29 of header and question
    bool Cut;
  };
  const Case cases[] = {
      {{.Id = 0x0101, .Edns = false}, 30, false},    // 509 bytes to a client of 512
      {{.Id = 0x0102, .Edns = false}, 31, true},     // 525
      {{.Id = 0x0103, .UdpSize = 1232}, 40, false},  // 669 to one of 1232
      {{.Id = 0x0104, .UdpSize = 600}, 40, true},
  };
  for (const Case& c : cases) {
    const Bytes query = Query("www.ok.test", c.Bits);
    client.Send(query);
    const Received got = up.Take();
    ASSERT_FALSE(got.Message.empty());
    Bytes answer = AnswerTo(got.Message, 1);
    for (std::size_t i = 1; i < c.Records; ++i)
      answer.insert(answer.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 30, 0, 4, 192, 0, 2, 1});
    // Only the low byte of the answer count is written, which is enough for up to 255 records.
    answer[7] = static_cast<std::uint8_t>(c.Records);
    const std::size_t limit = c.Bits.Edns ? c.Bits.UdpSize : 512;
    // Checks the table itself: Cut must agree with the sizes the row produces.
    ASSERT_EQ(answer.size() > limit, c.Cut) << answer.size();
    up.Reply(got, answer);
    const Bytes relayed = client.Receive();
    ASSERT_GE(relayed.size(), 12U);
    EXPECT_EQ(IdOf(relayed), c.Bits.Id);
    if (!c.Cut) {
      EXPECT_EQ(Bytes(relayed.begin() + 2, relayed.end()), Bytes(answer.begin() + 2, answer.end()));
      continue;
    }
    EXPECT_EQ(relayed[2] & 0x02, 0x02);  // TC
    EXPECT_EQ(Rcode(relayed), dns::NOERROR);
    EXPECT_EQ(Count(relayed, 0), 1U);
    // The additional count is 0 as well: the cut answer has no OPT, even for the client that sent
    // one.
    EXPECT_EQ(Count(relayed, 1) + Count(relayed, 2) + Count(relayed, 3), 0U);
    const std::size_t questionEnd = 12 + Name("www.ok.test").size() + 4;
    ASSERT_EQ(relayed.size(), questionEnd);
    EXPECT_EQ(Bytes(relayed.begin() + 12, relayed.end()),
              Bytes(query.begin() + 12, query.begin() + static_cast<long>(questionEnd)));
  }
}

TEST(DnsService, TheNextUpstreamAfterATimeoutAndServfailWhenNoneAnswers) {
  TempDir dir;
  FakeUpstream silent;
  FakeUpstream second;
  Service s(dir, MAP, {"--upstream", silent.Address(), "--upstream", second.Address()});
  ASSERT_TRUE(s.Ready()) << s.Log();
  UdpClient client(s.Port());
  const Bytes query = Query("www.ok.test");
  client.Send(query);
  // Taking the query also empties this socket, so the second round below sees its own copy and not
  // this one.
  EXPECT_FALSE(silent.Take().Message.empty());
  // The query gets here only after the service has given up on the first upstream, which must
  // happen within the 5 s that Take waits.
  const Received got = second.Take();
  ASSERT_FALSE(got.Message.empty());
  second.Reply(got, AnswerTo(got.Message, 9));
  const Bytes relayed = client.Receive();
  ASSERT_FALSE(relayed.empty());
  EXPECT_EQ(relayed.back(), 9);
  // Neither answers: SERVFAIL, the question echoed.
  client.Send(query);
  EXPECT_FALSE(silent.Take().Message.empty());
  EXPECT_FALSE(second.Take().Message.empty());
  const Bytes failed = client.Receive();
  ASSERT_GE(failed.size(), 12U);
  EXPECT_EQ(Rcode(failed), dns::SERVFAIL);
  EXPECT_EQ(IdOf(failed), IdOf(query));
  // Both messages end in eleven bytes of OPT, which are left out so that only the questions are
  // compared.
  EXPECT_EQ(Bytes(failed.begin() + 12, failed.end() - 11), Bytes(query.begin() + 12, query.end() - 11));
}

TEST(DnsService, TcpClientsPipelineAndTruncatedAnswersAreAskedAgainOverTcp) {
  TempDir dir;
  FakeUpstream up;
  // The service asks again over TCP at the same address, so this listener needs the port number of
  // the UDP socket.
  const int upTcp = Bound(SOCK_STREAM, PortOf(up.Fd()));
  ASSERT_GE(upTcp, 0);
  Service s(dir, MAP, {"--upstream", up.Address()});
  ASSERT_TRUE(s.Ready()) << s.Log();
  const int fd = TcpConnect(s.Port());
  // Three queries in one write: two blocked, one forwarded.
  Bytes three = Framed(Query("a.ads.test", {.Id = 1}));
  const Bytes second = Framed(Query("www.ok.test", {.Id = 2}));
  const Bytes third = Framed(Query("b.sink.test", {.Id = 3}));
  three.insert(three.end(), second.begin(), second.end());
  three.insert(three.end(), third.begin(), third.end());
  ASSERT_EQ(send(fd, three.data(), three.size(), 0), static_cast<ssize_t>(three.size()));
  std::set<unsigned> answered;
  // The blocked queries are answered without waiting for the forwarded one sent between them. The
  // set accepts 1 and 3 in either order.
  for (int i = 0; i < 2; ++i) {
    const Bytes a = ReadFramed(fd);
    ASSERT_FALSE(a.empty());
    answered.insert(IdOf(a));
    EXPECT_EQ(Rcode(a), IdOf(a) == 1 ? dns::NXDOMAIN : dns::NOERROR);
  }
  EXPECT_EQ(answered, std::set<unsigned>({1, 3}));
  // The forwarded one comes back truncated over UDP, whole over TCP.
  const Received got = up.Take();
  ASSERT_FALSE(got.Message.empty());
  up.Reply(got, AnswerTo(got.Message, 0, true));
  ASSERT_TRUE(Readable(upTcp, 5000ms));
  const int conn = accept(upTcp, nullptr, nullptr);
  const Bytes again = ReadFramed(conn);
  ASSERT_EQ(again.size(), got.Message.size());
  // The second asking may carry another ID, so the comparison starts past it, and the answer below
  // is built from this message, not from the one that came over UDP.
  EXPECT_EQ(Bytes(again.begin() + 2, again.end()), Bytes(got.Message.begin() + 2, got.Message.end()));
  const Bytes whole = Framed(AnswerTo(again, 7));
  send(conn, whole.data(), whole.size(), 0);
  const Bytes a = ReadFramed(fd);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(IdOf(a), 2U);
  EXPECT_EQ(a.back(), 7);
  close(conn);
  close(upTcp);
  close(fd);
}

TEST(DnsService, MalformedMessagesGetFormErrOrNothingAndServingGoesOn) {
  TempDir dir;
  FakeUpstream up;
  Service s(dir, MAP, {"--upstream", up.Address()});
  ASSERT_TRUE(s.Ready()) << s.Log();
  UdpClient client(s.Port());
  const Bytes good = Query("x.ads.test");
  Bytes twoQuestions = good;
  twoQuestions[5] = 2;
  Bytes response = good;
  response[2] |= 0x80;
  const Bytes loop = Query(Bytes{0xC0, 0x0C});
  const Bytes oversize(dns::MAX_QUERY + 1, 0);
  struct Case {
    const char* What;
    Bytes Message;
    int Rcode;  // -1: no answer
  };
  const Case cases[] = {
      {"a header cut", Bytes(good.begin(), good.begin() + 5), -1},
      {"a response", response, -1},
      {"oversize", oversize, -1},
      {"two questions", twoQuestions, dns::FORMERR},
      {"a compression loop", loop, dns::FORMERR},
      {"a question cut", Bytes(good.begin(), good.begin() + 20), dns::FORMERR},
      {"NOTIFY", Query("example.com", {.Flags = 0x2000}), dns::NOTIMP},
      {"a name the matcher would cut", Query(Labels({"a*", "ads", "test"})), dns::REFUSED},
  };
  for (const Case& c : cases) {
    client.Send(c.Message);
    // Silence can only be shown by waiting, so those rows cost the full 300 ms; the others go on
    // as soon as the answer is there.
    const Bytes a = client.Receive(c.Rcode < 0 ? 300ms : 5000ms);
    if (c.Rcode < 0) {
      EXPECT_TRUE(a.empty()) << c.What;
      continue;
    }
    ASSERT_GE(a.size(), 12U) << c.What;
    EXPECT_EQ(static_cast<int>(Rcode(a)), c.Rcode) << c.What;
    EXPECT_LE(a.size(), c.Message.size()) << c.What;
  }
  // Nothing reached the upstream, and the service still answers.
  EXPECT_TRUE(up.Take(0ms).Message.empty());
  EXPECT_EQ(Rcode(client.Ask(good)), dns::NXDOMAIN);
  // Over TCP, a length shorter than a header closes the connection.
  const int fd = TcpConnect(s.Port());
  // The prefix announces 3 bytes, fewer than the 12 of a header.
  const Bytes bad = {0, 3, 1, 2, 3};
  send(fd, bad.data(), bad.size(), 0);
  ASSERT_TRUE(Readable(fd, 5000ms));
  std::uint8_t c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);
  close(fd);
}

TEST(DnsService, OutstandingQueriesAreBounded) {
  TempDir dir;
  FakeUpstream silent;
  Service s(dir, MAP, {"--upstream", silent.Address()});
  ASSERT_TRUE(s.Ready()) << s.Log();
  UdpClient client(s.Port());
  // 2000 queries waiting for an upstream that never answers, sent as fast
  // as the upstream sees them...
  unsigned seen = 0;
  // Each batch of 100 is seen by the upstream before the next is sent, so that no socket buffer
  // fills up and drops a query. A lost one would leave seen short of 2000.
  for (unsigned i = 0; i < 2000; i += 100) {
    for (unsigned j = i; j < i + 100; ++j) client.Send(Query("www.ok.test", {.Id = j}));
    while (seen < i + 100 && !silent.Take().Message.empty()) ++seen;
  }
  ASSERT_EQ(seen, 2000U);
  // ...and past the bound a query is answered SERVFAIL at once, not kept.
  for (unsigned i = 0; i < 10; ++i) {
    const Bytes a = client.Ask(Query("www.ok.test", {.Id = 5000 + i}));
    ASSERT_GE(a.size(), 12U);
    // Queries among the 2000 would also get SERVFAIL once their wait ends; the ID shows that this
    // answer is for the new one.
    EXPECT_EQ(IdOf(a), 5000 + i);
    EXPECT_EQ(Rcode(a), dns::SERVFAIL);
  }
  EXPECT_TRUE(silent.Take(0ms).Message.empty());
}

TEST(DnsService, StopAnswersTheForwardedQueriesTakenThenExits) {
  TempDir dir;
  FakeUpstream up;
  Service s(dir, MAP, {"--upstream", up.Address()});
  ASSERT_TRUE(s.Ready()) << s.Log();
  UdpClient client(s.Port());
  client.Send(Query("www.ok.test"));
  const Received got = up.Take();
  ASSERT_FALSE(got.Message.empty());
  // The stop comes while the query waits for its upstream; the answer that
  // comes after it still reaches the client, then the service exits.
  std::thread stopper([&s] { EXPECT_EQ(s.Stop(SIGTERM), 0); });
  // Replying before the service has noticed the signal would test nothing. A failure here must not
  // return from the test: destroying a thread that is not joined ends the whole program, so the
  // ASSERT comes only after the join.
  EXPECT_TRUE(s.WaitLog("dns: stopping, 1 forwarded query waiting"));
  up.Reply(got, AnswerTo(got.Message, 5));
  const Bytes a = client.Receive();
  stopper.join();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back(), 5);
  EXPECT_NE(s.Log().find("dns: stopped"), std::string::npos) << s.Log();
}

// Whether the peer closes the connection within 5 s.
bool ClosedByPeer(int fd) {
  if (!Readable(fd, 5000ms)) return false;
  std::uint8_t c;
  // recv gives 0 for an orderly close; data or an error counts as not closed.
  return recv(fd, &c, 1, 0) == 0;
}

TEST(DnsService, TcpConnectionsAreBoundedAndTimedOut) {
  TempDir dir;
  FakeUpstream up;
  Service s(dir, MAP, {"--upstream", up.Address(), "--max-connections", "2", "--idle-timeout", "1"});
  ASSERT_TRUE(s.Ready()) << s.Log();
  const int first = TcpConnect(s.Port());
  const int second = TcpConnect(s.Port());
  // Both are served; a third is closed at once.
  for (const int fd : {first, second}) {
    // An answer on each connection proves that the service has accepted both, so the next one is
    // surely past the limit of 2.
    const Bytes q = Framed(Query("a.ads.test"));
    ASSERT_EQ(send(fd, q.data(), q.size(), 0), static_cast<ssize_t>(q.size()));
    EXPECT_EQ(Rcode(ReadFramed(fd)), dns::NXDOMAIN);
  }
  const int third = TcpConnect(s.Port());
  EXPECT_TRUE(ClosedByPeer(third));
  // Half a query, then nothing: closed after the idle time.
  const Bytes half = {0, 40, 1, 2};
  send(first, half.data(), half.size(), 0);
  EXPECT_TRUE(ClosedByPeer(first));
  EXPECT_TRUE(ClosedByPeer(second));
  for (const int fd : {first, second, third}) close(fd);
}

struct Outcome {
  int Status;
  std::string Err;
};

// Waits for the program's end without a limit, so the arguments must make it exit by itself, as an
// error or --check does. Status is -1 when a signal ended it.
Outcome RunServe(const std::vector<std::string>& args) {
  TempDir dir;
  std::vector<std::string> argv = {"qvdomain-serve"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string err = dir / "err";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  posix_spawn(&pid, QVDOMAIN_SERVE_EXE, &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(err)};
}

TEST(DnsService, UsageAndMapErrors) {
  TempDir dir;
  // The second line is no DNS rule, and the file's own name is dns, so the expected message begins
  // with dns:2.
  std::ofstream(dir / "dns") << "*.ads.test NXDOMAIN\n*.mail.test REJECT\n";
  std::ofstream(dir / "mail") << "*.mail.test REJECT spam\n";
  const std::string dnsMap = "dns=" + dir / "dns";
  const std::string mailMap = "mail=" + dir / "mail";
  struct Case {
    std::vector<std::string> Args;
    const char* Message;
  };
  // A single map serves DNS without being named, so the mail map alone is held to the DNS words
  // and fails. With two maps the program does not choose between them.
  const Case cases[] = {
      {{"--map", mailMap, "--dns", "127.0.0.1:5300", "--upstream", "127.0.0.1:53"},
       "mail:1: the result 'REJECT spam'"},
      {{"--map", dnsMap, "--dns", "127.0.0.1:5300", "--upstream", "127.0.0.1:53"},
       "dns:2: the result 'REJECT'"},
      {{"--map", mailMap, "--dns", "192.0.2.1:5300", "--upstream", "127.0.0.1:53"}, "not a loopback address"},
      {{"--map", mailMap, "--dns", "127.0.0.1:5300"}, "needs an --upstream"},
      {{"--map", mailMap, "--map", dnsMap, "--dns", "127.0.0.1:5300", "--upstream", "127.0.0.1:53"},
       "name it with --dns-map"},
      {{"--map", mailMap, "--dns", "127.0.0.1", "--upstream", "127.0.0.1:53"}, "no port"},
      {{"--map", mailMap, "--upstream", "127.0.0.1:53", "--socketmap", "inet:1"}, "are for --dns"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunServe(c.Args);
    // Wrong arguments and wrong map lines both end with status 2, so the message has to tell them
    // apart.
    EXPECT_EQ(r.Status, 2) << c.Message;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  // The mail map served beside DNS keeps its words: only the DNS map's are checked.
  std::ofstream(dir / "ok") << "*.ads.test NXDOMAIN\n";
  // The mail map that failed as the DNS map above is accepted beside one. With --check the program
  // exits instead of serving, which RunServe depends on.
  EXPECT_EQ(RunServe({"--map", mailMap, "--map", "dns=" + dir / "ok", "--dns-map", "dns", "--dns",
                      "127.0.0.1:5300", "--upstream", "127.0.0.1:53", "--check"})
                .Status,
            0);
}

}  // namespace
