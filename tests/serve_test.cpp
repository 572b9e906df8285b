// qvdomain-serve: the protocols' framing and answers, the maps, and the
// service as a client sees it (pipelined requests, bad input, limits, reload
// under load, stop).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qvdomain/QVDomain.h>

#include "CommandLine.h"
#include "Maps.h"
#include "Protocol.h"
#include "Squid.h"
#include "child_process.h"
#include "run_program.h"
#include "temp_files.h"

extern char** environ;

namespace {

namespace serve = qvdomain::serve;
using namespace std::chrono_literals;

// ---- Files and processes ----

using qvdomain::test::TempDir;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaced whole, as an editor or a deployment does it: a reader sees the
// old file or the new one.
void ReplaceFile(const std::string& path, const std::string& text) {
  WriteFile(path + ".new", text);
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The service running in the background, its stderr in a file.
class Service {
 public:
  Service(const std::string& log, const std::vector<std::string>& args) : log_(log) {
    std::vector<std::string> argv = {"qvdomain-serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, QVDOMAIN_SERVE_EXE, &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Service() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  [[nodiscard]] std::string Log() const { return ReadFile(log_); }
  // Whether the log holds what at least count times within the time.
  [[nodiscard]] bool WaitLog(const std::string& what, std::size_t count = 1) const {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (Count(Log(), what) >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void Signal(int sig) const { kill(pid_, sig); }
  // Whether the process blocks sig (it takes it by sigwait once it does).
  [[nodiscard]] bool Blocks(int sig) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("SigBlk:", 0) == 0)
        return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1U) != 0;
    return false;
  }
  // Waits until it blocks sig, for at most 20 s.
  [[nodiscard]] bool WaitBlocks(int sig) const {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (Blocks(sig)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Its resident memory in KiB, or -1.
  [[nodiscard]] long RssKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
  }
  // The exit status after sig, or -1 when it did not exit within 20 s.
  int Stop(int sig = SIGTERM) {
    kill(pid_, sig);
    return Wait();
  }
  int Wait() {
    const int status = qvdomain::test::WaitForExit(pid_, 20s);
    if (status >= 0) pid_ = -1;
    return status;
  }

 private:
  std::string log_;  // where its stderr goes
  pid_t pid_ = -1;   // the process, until waited for
};

// ---- A client ----

class Client {
 public:
  // To a unix socket's path, or to 127.0.0.1:PORT for "inet:PORT".
  explicit Client(const std::string& path) {
    const bool inet = path.rfind("inet:", 0) == 0;
    fd_ = socket(inet ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sun{};
    sockaddr_in sin{};
    sun.sun_family = AF_UNIX;
    std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (inet) sin.sin_port = htons(static_cast<std::uint16_t>(std::stoul(path.substr(5))));
    const timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int rc = inet ? connect(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin)
                        : connect(fd_, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
    if (rc != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool Connected() const { return fd_ >= 0; }
  // The bytes sent that the service has not read, and the bytes of answers
  // waiting here to be read.
  [[nodiscard]] std::pair<int, int> Queued() const {
    int unread = -1;
    int waiting = -1;
    ioctl(fd_, SIOCOUTQ, &unread);
    ioctl(fd_, FIONREAD, &waiting);
    return {unread, waiting};
  }
  bool Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void EndRequests() const { shutdown(fd_, SHUT_WR); }
  // The next reply's content; nothing at the end of the stream or on a
  // timeout (Closed then says which).
  std::optional<std::string> Reply() {
    for (;;) {
      const std::size_t colon = in_.find(':');
      if (colon != std::string::npos) {
        const std::size_t len = std::stoul(in_.substr(0, colon));
        if (in_.size() >= colon + len + 2) {
          EXPECT_EQ(in_[colon + 1 + len], ',') << "a reply not ending in ','";
          std::string data = in_.substr(colon + 1, len);
          in_.erase(0, colon + len + 2);
          return data;
        }
      }
      char buf[65536];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        // A connection the service closed with requests unread in it ends
        // with a reset.
        closed_ = n == 0 || (n < 0 && errno == ECONNRESET);
        return std::nullopt;
      }
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // True when the service closed the connection (not a timeout).
  bool Closed() {
    if (Reply().has_value()) return false;
    return closed_;
  }

 private:
  int fd_ = -1;          // the socket
  std::string in_;       // bytes read, not yet a whole reply
  bool closed_ = false;  // the last read found the end of the stream
};

// Waits until the service has done what it will with what the clients sent:
// each client has answers waiting, and what each holds unread and has sent
// unread is the same over two looks 50 ms apart (the service stops reading
// a client whose answers wait unread). False after 20 s.
template <typename Clients>
bool WaitSettled(const Clients& clients) {
  std::vector<std::pair<int, int>> last;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    std::vector<std::pair<int, int>> now;
    now.reserve(clients.size());
    for (const auto& c : clients) now.push_back(c->Queued());
    bool settled = now == last;
    for (const auto& q : now) settled = settled && q.second > 0;
    if (settled) return true;
    last = now;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string Netstring(const std::string& text) { return std::to_string(text.size()) + ":" + text + ","; }
std::string Request(const std::string& map, const std::string& key) { return Netstring(map + " " + key); }

// ---- The rules of a small map and what a plain loop answers ----

const char* const HOSTS =
    "# hosts: the first matching rule answers\r\n"
    "*.bad.example REJECT listed as bad\n"
    "\n"
    "www.example.com\n"
    "[a|bc].example.org\tTAG\t two words\n"
    "*.example.org OTHER\n"
    "!mail.example.net NOT_MAIL\n";

struct Entry {
  std::string Pattern;  // the rule's pattern
  std::string Result;   // its result
};
const std::vector<Entry> HOST_RULES = {{"*.bad.example", "REJECT listed as bad"},
                                       {"www.example.com", "OK"},
                                       {"[a|bc].example.org", "TAG\t two words"},
                                       {"*.example.org", "OTHER"},
                                       {"!mail.example.net", "NOT_MAIL"}};

// The result of the first rule whose pattern matches, by the library's
// one-pattern verdict; nothing when none does.
std::optional<std::string> FirstResult(const std::string& name, unsigned flags = 0) {
  for (const Entry& e : HOST_RULES)
    if (qvdomain::Matches(e.Pattern, name, flags)) return e.Result;
  return std::nullopt;
}

const std::vector<std::string> NAMES = {"x.bad.example",   "bad.example",      "www.example.com",
                                        "WWW.Example.COM", "b.example.org",    "bc.example.org",
                                        "c.example.org",   "mail.example.net", "smtp.example.net",
                                        "example.org",     "nothing.test",     ""};

std::shared_ptr<const serve::Map> LoadHosts(const TempDir& dir, unsigned flags = 0) {
  WriteFile(dir / "hosts", HOSTS);
  std::vector<std::string> errors;
  auto map = serve::LoadMap({"hosts", dir / "hosts"}, flags, &errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  return map;
}

// ---- Framing and answers ----

TEST(ServeProtocol, NetstringFraming) {
  struct Case {
    std::string In;       // the buffer
    serve::Frame Kind;    // what its front is
    std::string Payload;  // the content, for Complete
  };
  const std::vector<Case> cases = {
      {"5:hello,", serve::Frame::Complete, "hello"}, {"5:hello,6:", serve::Frame::Complete, "hello"},
      {"0:,", serve::Frame::Complete, ""},           {"", serve::Frame::Incomplete, ""},
      {"12", serve::Frame::Incomplete, ""},          {"5:hel", serve::Frame::Incomplete, ""},
      {"5:hello", serve::Frame::Incomplete, ""},     {"x:", serve::Frame::Malformed, ""},
      {":hello,", serve::Frame::Malformed, ""},      {"5;hello,", serve::Frame::Malformed, ""},
      {"-5:hello,", serve::Frame::Malformed, ""},    {"5:hello;", serve::Frame::Malformed, ""},
      {"5:helloo,", serve::Frame::Malformed, ""},    {"101:", serve::Frame::TooLong, ""},
      {"1000", serve::Frame::TooLong, ""},           {"99999999999999999999999:", serve::Frame::TooLong, ""},
      {"100:", serve::Frame::Incomplete, ""},
  };
  for (const Case& c : cases) {
    const serve::FrameResult r = serve::NextNetstring(c.In, 100);
    EXPECT_EQ(static_cast<int>(r.Kind), static_cast<int>(c.Kind)) << c.In;
    if (c.Kind != serve::Frame::Complete) continue;
    EXPECT_EQ(r.Payload, c.Payload) << c.In;
    EXPECT_EQ(r.Used, c.Payload.size() + std::to_string(c.Payload.size()).size() + 2) << c.In;
  }
}

TEST(ServeProtocol, SocketmapAnswersTheFirstMatchingRule) {
  const TempDir dir;
  serve::Snapshot maps;
  maps.Maps.push_back(LoadHosts(dir));
  for (const std::string& name : NAMES) {
    std::string out;
    serve::AnswerSocketmap(maps, "hosts " + name, false, &out);
    const std::optional<std::string> expected = FirstResult(name);
    EXPECT_EQ(out, Netstring(expected ? "OK " + *expected : "NOTFOUND ")) << name;
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"other www.example.com", "PERM unknown map"},
      {"hosts", "PERM malformed request: no blank after the map name"},
      {std::string("hosts www.ex\0ample.com", 22), "PERM NUL byte in request"},
      {"", "PERM malformed request: no blank after the map name"}};
  for (const auto& r : refused) {
    std::string out;
    serve::AnswerSocketmap(maps, r.first, false, &out);
    EXPECT_EQ(out, Netstring(r.second)) << r.first;
  }
}

TEST(ServeProtocol, IgnoreCaseFoldsRulesAndNames) {
  const TempDir dir;
  const auto map = LoadHosts(dir, qvdomain::IgnoreCase);
  for (const std::string& name : NAMES) {
    const std::string* got = map->Lookup(name);
    const std::optional<std::string> expected = FirstResult(name, qvdomain::IgnoreCase);
    EXPECT_EQ(got != nullptr ? std::optional<std::string>(*got) : std::nullopt, expected) << name;
  }
}

// The keys Postfix sends (whole addresses for check_recipient_access and
// check_sender_access, names for check_client_access and check_helo_access,
// the null sender as <>), each with the domain the rules are asked about:
// the part after the last '@' of a key holding one, the key itself for
// others; nothing for an address without a domain.
struct KeyCase {
  std::string Key;                    // as sent
  std::optional<std::string> Domain;  // what the rules are asked about
};
const std::vector<KeyCase> POSTFIX_KEYS = {
    {"www.example.com", "www.example.com"},
    {"u@www.example.com", "www.example.com"},
    {"postmaster@mail.example.net", "mail.example.net"},
    {"user@smtp.example.net", "smtp.example.net"},
    {"\"a@b\"@b.example.org", "b.example.org"},
    {"list+tag@bc.example.org", "bc.example.org"},
    {"@x.bad.example", "x.bad.example"},
    {"u@", std::nullopt},
    {"@", std::nullopt},
    {"<>", "<>"},
    {"u@[192.0.2.1]", "[192.0.2.1]"},
    {"[192.0.2.1]", "[192.0.2.1]"},
    {"192.0.2.1", "192.0.2.1"},
    {"unknown", "unknown"},
    {"U@WWW.Example.COM", "WWW.Example.COM"},
    {"user@realm.bad.example", "realm.bad.example"},
    {"u@b\xc3\xbc"
     "cher.example.org",
     "b\xc3\xbc"
     "cher.example.org"},
    {"u@www.example.com.", "www.example.com."},
};

TEST(ServeProtocol, AddressKeysAreAskedByTheirDomain) {
  const TempDir dir;
  for (const unsigned flags : {0U, static_cast<unsigned>(qvdomain::IgnoreCase)}) {
    const auto byDomain = LoadHosts(dir, flags);
    WriteFile(dir / "hosts", HOSTS);
    std::vector<std::string> errors;
    const auto whole = serve::LoadMap({"whole", dir / "hosts", true}, flags, &errors);
    ASSERT_NE(whole, nullptr);
    serve::Snapshot maps;
    maps.Maps = {byDomain, whole};
    for (const KeyCase& k : POSTFIX_KEYS) {
      const std::optional<std::string> expected = k.Domain ? FirstResult(*k.Domain, flags) : std::nullopt;
      std::string out;
      serve::AnswerSocketmap(maps, "hosts " + k.Key, false, &out);
      EXPECT_EQ(out, Netstring(expected ? "OK " + *expected : "NOTFOUND ")) << k.Key;
      // Read whole, the key is one name, its local part and '@' included.
      const std::optional<std::string> asWhole = FirstResult(k.Key, flags);
      out.clear();
      serve::AnswerSocketmap(maps, "whole " + k.Key, false, &out);
      EXPECT_EQ(out, Netstring(asWhole ? "OK " + *asWhole : "NOTFOUND ")) << k.Key;
      // The Squid helper reads its names the same way.
      out.clear();
      serve::AnswerSquidLine(*byDomain, k.Key, false, false, false, &out);
      EXPECT_EQ(out, expected ? "OK tag=" + serve::SquidValue(*expected) + "\n" : "ERR\n") << k.Key;
    }
  }
}

TEST(ServeProtocol, SquidLines) {
  const TempDir dir;
  const auto map = LoadHosts(dir);
  struct Case {
    std::string Line;    // what Squid sends, without the newline
    bool Channels;       // --channels
    bool TooLong;        // cut at the limit
    std::string Answer;  // what the helper says
  };
  const std::vector<Case> cases = {
      {"3 x.bad.example -", true, false, "3 OK tag=\"REJECT listed as bad\"\n"},
      {"3 www.example.com", true, false, "3 OK tag=OK\n"},
      {"12 nothing.test -\r", true, false, "12 ERR\n"},
      {"0 b.example.org -", true, false, "0 OK tag=\"TAG\t two words\"\n"},
      {"0 %62c.example.org -", true, false, "0 OK tag=\"TAG\t two words\"\n"},
      {"0 c.example.%6Frg", true, false, "0 OK tag=OTHER\n"},
      {"0 c.example.%6", true, false, "0 ERR\n"},
      {"x.bad.example -", false, false, "OK tag=\"REJECT listed as bad\"\n"},
      {"nothing.test", false, false, "ERR\n"},
      {"www.example.com -", true, false, "BH message=\"no channel number at the start of the line\"\n"},
      {"", true, false, "BH message=\"no channel number at the start of the line\"\n"},
      {"7", true, false, "7 BH message=\"no name on the line\"\n"},
      {"7 a%00b -", true, false, "7 BH message=\"NUL byte in the name\"\n"},
      {"", false, false, "BH message=\"no name on the line\"\n"},
      {"7 www.example.com", true, true, "7 BH message=\"line too long\"\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    serve::AnswerSquidLine(*map, c.Line, c.Channels, c.TooLong, false, &out);
    EXPECT_EQ(out, c.Answer) << c.Line;
  }
}

// The helper's lines as Squid writes them, in reads of any size: cut at
// newlines, a CR before one dropped, a line past the limit answered BH as
// soon as it shows and skipped to its newline, however long, a line of just
// the limit answered, a last line without newline answered at the end.
TEST(ServeProtocol, SquidLinesCutInAnyChunking) {
  const TempDir dir;
  const auto map = LoadHosts(dir);
  serve::SquidOptions options;
  options.Channels = true;
  options.MaxLine = 40;
  const std::string atLimit = "6 " + std::string(34, 'd') + ".com";    // 40 bytes
  const std::string pastLimit = "8 " + std::string(35, 'e') + ".com";  // 41 bytes
  const std::string input = "1 www.example.com -\n2 " + std::string(60, 'a') + "\n3 x.bad.example -\r\n4 " +
                            std::string(100000, 'b') + " www.example.com\n5 nothing.test -\n" + atLimit +
                            "\n" + pastLimit + "\n\n9 b.example.org\n7 www.example.com";
  const std::string expected =
      "1 OK tag=OK\n2 BH message=\"line too long\"\n3 OK tag=\"REJECT listed as bad\"\n4 BH "
      "message=\"line too long\"\n5 ERR\n6 ERR\n8 BH message=\"line too long\"\nBH message=\"no channel "
      "number "
      "at the start of the line\"\n9 OK tag=\"TAG\t two words\"\n7 OK tag=OK\n";
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{41}, std::size_t{4096}, input.size()}) {
    serve::SquidLines lines(options);
    std::string out;
    for (std::size_t at = 0; at < input.size(); at += chunk) lines.Feed(*map, input.substr(at, chunk), &out);
    lines.Finish(*map, &out);
    EXPECT_EQ(out, expected) << "in reads of " << chunk << " bytes";
  }
}

TEST(ServeProtocol, SquidValuesAreQuotedWhenNeeded) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"OK", "OK"},
                                                                  {"a=b,c", "a=b,c"},
                                                                  {"two words", "\"two words\""},
                                                                  {"say \"hi\"", "\"say \\\"hi\\\"\""},
                                                                  {"back\\slash", "\"back\\\\slash\""},
                                                                  {"", "\"\""},
                                                                  {"cr\rlf\n", "\"cr\\rlf\\n\""}};
  for (const auto& c : cases) EXPECT_EQ(serve::SquidValue(c.first), c.second) << c.first;
}

// ---- Map files ----

TEST(ServeMaps, LineErrorsNameFileAndLine) {
  const TempDir dir;
  const std::string file = dir / "bad";
  WriteFile(file, "ok.example OK\n  indented.example\n# fine\nlong.example " + std::string(1001, 'r') +
                      "\nfits.example " + std::string(1000, 'r') + "\nhuge.example " +
                      std::string(9000, 'r') + "\n");
  std::vector<std::string> errors;
  EXPECT_EQ(serve::LoadMap({"bad", file}, 0, &errors), nullptr);
  const std::vector<std::string> expected = {file + ":2: the line begins with a blank: no pattern",
                                             file + ":4: the result is longer than 1000 bytes",
                                             file + ":6: the line is longer than 8192 bytes"};
  EXPECT_EQ(errors, expected);
  errors.clear();
  EXPECT_EQ(serve::LoadMap({"gone", dir / "missing"}, 0, &errors), nullptr);
  EXPECT_EQ(errors, std::vector<std::string>{dir / "missing" + ": No such file or directory"});
}

// ---- The program ----

// Runs the program to its end with input on stdin.
trace::ProgramRun RunServe(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {"qvdomain-serve"};
  argv.insert(argv.end(), args.begin(), args.end());
  return trace::RunExecutable(QVDOMAIN_SERVE_EXE, argv, &input);
}

TEST(ServeProgram, UsageErrors) {
  const TempDir dir;
  WriteFile(dir / "hosts", HOSTS);
  const std::string map = "hosts=" + (dir / "hosts");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--socketmap=unix:" + (dir / "s")}, "no map given"},
      {{"-m", map}, "nothing to serve"},
      {{"-m", "hosts"}, "a map is given as NAME=FILE"},
      {{"-m", "a b=" + (dir / "hosts"), "--squid"}, "invalid map name 'a b'"},
      {{"-m", map, "-m", map, "--squid"}, "the map 'hosts' is given twice"},
      {{"-m", map, "--socketmap=tcp:25"}, "invalid address 'tcp:25'"},
      {{"-m", map, "--socketmap=inet:99999"}, "invalid address 'inet:99999'"},
      {{"-m", map, "--socketmap=unix:"}, "no path after unix:"},
      {{"-m", map, "--squid", "--socketmap=inet:1"}, "cannot be used together"},
      {{"-m", map, "-m", "b=" + (dir / "hosts"), "--squid"}, "--squid=NAME"},
      {{"-m", map, "--squid=other"}, "no map named 'other'"},
      {{"-m", map, "--check", "--squid=other"}, "--squid: no map named 'other'"},
      {{"-m", map, "--squid", "--whole-keys=other"}, "--whole-keys: no map named 'other'"},
      {{"-m", map, "--channels", "--socketmap=inet:1"}, "--channels is for --squid"},
      {{"-m", map, "--squid", "--max-connections=0"}, "invalid number of connections: '0'"},
      {{"-m", map, "--squid", "--idle-timeout=x"}, "invalid idle timeout: 'x'"},
      {{"-m", map, "--squid", "--socket-mode=999"}, "invalid socket mode: '999'"},
      {{"-m", map, "--squid", "--frobnicate"}, "unrecognized option '--frobnicate'"},
      {{"-m", map, "--squid", "operand"}, "unexpected operand 'operand'"},
  };
  for (const auto& c : cases) {
    const trace::ProgramRun r = RunServe(c.first);
    EXPECT_EQ(r.status, 2) << c.second;
    EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'qvdomain-serve --help'"), std::string::npos) << r.err;
  }
}

TEST(ServeProgram, MapErrorsStopTheStartWithFileAndLine) {
  const TempDir dir;
  WriteFile(dir / "bad", "ok.example\n\t\n x.example REJECT\n");
  const trace::ProgramRun r = RunServe({"-m", "bad=" + (dir / "bad"), "--squid"}, "0 ok.example\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("qvdomain-serve: " + (dir / "bad") + ":3: the line begins with a blank"),
            std::string::npos)
      << r.err;
  // A map whose last line has no newline may be cut short: refused at the
  // start and by --check.
  WriteFile(dir / "cut", "ok.example\nx.example REJECT not x\ny.example REJ");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check"}, std::vector<std::string>{"--squid"}}) {
    std::vector<std::string> all = {"-m", "cut=" + (dir / "cut")};
    all.insert(all.end(), args.begin(), args.end());
    const trace::ProgramRun cut = RunServe(all, "ok.example\n");
    EXPECT_EQ(cut.status, 2) << args[0];
    EXPECT_EQ(cut.out, "");
    EXPECT_NE(cut.err.find((dir / "cut") + ":3: the last line has no newline"), std::string::npos) << cut.err;
  }
  const trace::ProgramRun check = RunServe({"-m", "hosts=" + (dir / "missing"), "--check"});
  EXPECT_EQ(check.status, 2);
  EXPECT_NE(check.err.find((dir / "missing") + ": No such file or directory"), std::string::npos)
      << check.err;
  // An endless device is no map: refused at the start and by --check, where
  // it would be read for ever.
  for (const char* mode : {"--check", "--squid"}) {
    const trace::ProgramRun endless = RunServe({"-m", "zero=/dev/zero", mode}, "0 ok.example\n");
    EXPECT_EQ(endless.status, 2) << mode;
    EXPECT_NE(endless.err.find("/dev/zero: not a regular file"), std::string::npos) << endless.err;
  }
}

// A NUL byte that would cut a line to "a.com" (answered OK, Postfix's
// permit) and a last line cut inside its result: the map is refused with
// FILE:LINE at start and by --check, in the reader's words.
TEST(ServeProgram, BrokenMapsAreRefusedWithFileAndLine) {
  using namespace std::string_literals;
  const TempDir dir;
  const std::string nul = dir / "nul";
  const std::string cut = dir / "cut";
  WriteFile(nul, "*.example.com OK\na.com\0 REJECT nul\nb.com REJECT\n"s);
  WriteFile(cut, "*.example.com OK\nwww.example.com REJ");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {nul, nul + ":2: the line holds a NUL byte"},
      {cut, cut + ":2: the last line has no newline: the map may be cut"},
  };
  for (const auto& [file, error] : cases) {
    std::vector<std::string> errors;
    EXPECT_EQ(serve::LoadMap({"m", file}, 0, &errors), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(error, 0), 0u) << errors[0];
    const trace::ProgramRun start = RunServe({"-m", "m=" + file, "--squid"}, "0 a.com\n");
    EXPECT_EQ(start.status, 2);
    EXPECT_EQ(start.out, "");
    EXPECT_NE(start.err.find("qvdomain-serve: " + error), std::string::npos) << start.err;
    const trace::ProgramRun check = RunServe({"-m", "m=" + file, "--check"});
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.err.find("qvdomain-serve: " + error), std::string::npos) << check.err;
  }
}

// --check reports what qvdomain-lint -S error reports on the same map (its
// rules with findings, in its words), and exits 1 when it reports anything;
// --allow takes out the kinds named.
TEST(ServeProgram, CheckReportsWhatTheLintReports) {
  const TempDir dir;
  const std::string map = dir / "planted";
  WriteFile(map,
            "# planted mistakes\n"
            "[www|mail|smtp].[example|sample].com REJECT cut at 32 characters\n"
            "*.example.com\tOK\n"
            "www.example.com REJECT shadowed\n"
            "a..b REJECT repaired\n"
            "*.example.com DISCARD duplicate\n"
            "WWW.Example.org OK\n"
            "www.example.org REJECT a duplicate with -i\n"
            "[a|bc].d HOLD (a warning, below error)\n"
            "mail.example.net REJECT\n");
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "-i" : "byte-exact");
    std::vector<std::string> lintArgs = {"qvdomain-lint", "-S", "error", "--map-file=" + map};
    std::vector<std::string> checkArgs = {"-m", "planted=" + map, "--check"};
    if (fold) {
      lintArgs.emplace_back("-i");
      checkArgs.emplace_back("-i");
    }
    const trace::ProgramRun lint = trace::RunExecutable(QVDOMAIN_LINT_EXE, lintArgs);
    ASSERT_EQ(lint.status, 1) << lint.err;
    // The lint's report without the rules of no finding.
    std::string expected;
    std::istringstream lines(lint.out);
    bool kept = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  ", 0) != 0) kept = line.find(": no finding") == std::string::npos;
      if (kept) expected += line + "\n";
    }
    for (const char* planted : {":2: [www|mail|smtp]", "rule-cut", ":4: www.example.com", "shadowed",
                                ":5: a..b", "repaired", ":6: *.example.com", "duplicate"})
      EXPECT_NE(expected.find(planted), std::string::npos) << planted << "\n" << expected;
    EXPECT_EQ(expected.find(":10: "), std::string::npos) << expected;
    EXPECT_EQ(expected.find(":8: ") != std::string::npos, fold) << expected;
    const trace::ProgramRun check = RunServe(checkArgs);
    EXPECT_EQ(check.out, expected);
    EXPECT_EQ(check.status, 1) << check.err;
  }
  const trace::ProgramRun allowed = RunServe(
      {"-m", "planted=" + map, "--check", "--allow=rule-cut,shadowed", "--allow=repaired,duplicate"});
  EXPECT_EQ(allowed.out, "");
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  const trace::ProgramRun some = RunServe({"-m", "planted=" + map, "--check", "--allow=shadowed,duplicate"});
  EXPECT_NE(some.out.find(":2: [www|mail|smtp]"), std::string::npos) << some.out;
  EXPECT_EQ(some.out.find("shadowed"), std::string::npos) << some.out;
  EXPECT_EQ(some.status, 1);
  // all: the reader's checks alone; a broken map still fails them.
  const trace::ProgramRun all = RunServe({"-m", "planted=" + map, "--check", "--allow=all"});
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(all.status, 0) << all.err;
  WriteFile(dir / "cut", "*.example.com OK\nwww.example.com REJ");
  EXPECT_EQ(RunServe({"-m", "cut=" + (dir / "cut"), "--check", "--allow=all"}).status, 2);
  EXPECT_EQ(RunServe({"-m", "planted=" + map, "--check", "--allow=bogus"}).status, 2);
  EXPECT_EQ(RunServe({"-m", "planted=" + map, "--squid", "--allow=shadowed"}).status, 2);
}

TEST(ServeProgram, SquidHelperOnStandardInput) {
  const TempDir dir;
  WriteFile(dir / "hosts", HOSTS);
  std::string input;
  std::string expected;
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    if (NAMES[i].empty()) continue;
    input += std::to_string(i) + " " + NAMES[i] + " -\n";
    const std::optional<std::string> r = FirstResult(NAMES[i]);
    expected += std::to_string(i) + (r ? " OK tag=" + serve::SquidValue(*r) : std::string(" ERR")) + "\n";
  }
  // A line over the limit is answered from its start, the rest skipped;
  // the last line needs no newline.
  input += "99 " + std::string(5000, 'a') + "\n";
  expected += "99 BH message=\"line too long\"\n";
  input += "100 www.example.com";
  expected += "100 OK tag=OK\n";
  const trace::ProgramRun r = RunServe({"--map", "hosts=" + (dir / "hosts"), "--squid", "--channels"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err.find("www.example.com"), std::string::npos) << "a name logged without --log-lookups";
}

// The Squid helper on pipes: *in is written to its standard input, *out
// read from its standard output; its log goes to log.
pid_t SpawnSquidHelper(const TempDir& dir, const std::string& log, int* in, int* out) {
  int inPipe[2];
  int outPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  for (const int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {"qvdomain-serve", "--map", "hosts=" + (dir / "hosts"), "--squid",
                                   "--channels"};
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, QVDOMAIN_SERVE_EXE, &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  *in = inPipe[1];
  *out = outPipe[0];
  return pid;
}

// Writes lines numbered 0 to count - 1 for the channels, all asking name.
void WriteSquidLines(int fd, int count, const std::string& name) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += std::to_string(i) + " " + name + " -\n";
  for (std::size_t done = 0; done < lines.size();) {
    const ssize_t n = write(fd, lines.data() + done, lines.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// Until the helper's output pipe is full (its answers unread), for 20 s at most.
bool WaitOutputFull(int out) {
  const int size = fcntl(out, F_GETPIPE_SZ);
  int full = 0;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < end && ioctl(out, FIONREAD, &full) == 0 && full < size - 4096;)
    std::this_thread::sleep_for(1ms);
  return full >= size - 4096;
}

TEST(ServeProgram, SquidStopAnswersTheLinesAlreadySent) {
  const TempDir dir;
  WriteFile(dir / "hosts", HOSTS);
  const std::string log = dir / "log";
  int in = -1;
  int out = -1;
  const pid_t pid = SpawnSquidHelper(dir, log, &in, &out);
  ASSERT_GT(pid, 0);
  // More answers than the output pipe holds: unread, they stop the helper
  // in a write while the rest of the lines wait in its input.
  constexpr int LINES = 8000;
  WriteSquidLines(in, LINES, "www.example.com");
  // Until the helper has filled the output pipe, then until it took the stop.
  EXPECT_TRUE(WaitOutputFull(out)) << "the helper did not fill its output";
  kill(pid, SIGTERM);
  for (auto end = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < end &&
       ReadFile(log).find("SIGTERM: stopping") == std::string::npos;)
    std::this_thread::sleep_for(1ms);
  std::string answers;
  char buf[65536];
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) answers.append(buf, static_cast<std::size_t>(n));
  close(out);
  close(in);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(log);
  std::string expected;
  for (int i = 0; i < LINES; ++i) expected += std::to_string(i) + " OK tag=OK\n";
  EXPECT_EQ(Count(answers, "\n"), static_cast<std::size_t>(LINES))
      << "lines sent before the stop left unanswered";
  EXPECT_EQ(answers, expected);
}

// A Squid that reads no more answers (hung, or its pipe held by another
// process) cannot hold the helper past a SIGTERM: once its output takes
// nothing for a while, the stop gives up on the answers, says so and fails.
TEST(ServeProgram, SquidStopIsNotHeldByAnswersNobodyReads) {
  const TempDir dir;
  WriteFile(dir / "hosts", HOSTS);
  const std::string log = dir / "log";
  int in = -1;
  int out = -1;
  const pid_t pid = SpawnSquidHelper(dir, log, &in, &out);
  ASSERT_GT(pid, 0);
  WriteSquidLines(in, 8000, "www.example.com");
  EXPECT_TRUE(WaitOutputFull(out)) << "the helper did not fill its output";
  kill(pid, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       ended == 0 && std::chrono::steady_clock::now() < end;) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out);
  close(in);
  ASSERT_EQ(ended, pid) << "the helper did not stop while its answers were not read";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("answers not written"), std::string::npos) << ReadFile(log);
}

struct Running {
  TempDir Dir;                     // the socket, the maps, the log
  std::string Socket = Dir / "s";  // the unix socket
  std::optional<Service> Proc;     // the service

  explicit Running(const std::vector<std::string>& extra, const std::string& hosts = HOSTS) {
    WriteFile(Dir / "hosts", hosts);
    std::vector<std::string> args = {"--map", "hosts=" + (Dir / "hosts"), "--socketmap", "unix:" + Socket};
    args.insert(args.end(), extra.begin(), extra.end());
    Proc.emplace(Dir / "log", args);
    EXPECT_TRUE(Proc->WaitLog("listening on unix:")) << Proc->Log();
  }
};

TEST(ServeProgram, PipelinedRequestsAnsweredInOrder) {
  Running s({});
  struct stat st {};
  ASSERT_EQ(stat(s.Socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660U);
  Client c(s.Socket);
  ASSERT_TRUE(c.Connected());
  std::string requests;
  std::vector<std::string> expected;
  for (int round = 0; round < 200; ++round) {
    for (const std::string& name : NAMES) {
      requests += Request("hosts", name);
      const std::optional<std::string> r = FirstResult(name);
      expected.push_back(r ? "OK " + *r : "NOTFOUND ");
    }
  }
  ASSERT_TRUE(c.Send(requests));
  for (const std::string& e : expected) ASSERT_EQ(c.Reply(), e);
  EXPECT_EQ(s.Proc->Stop(), 0);
  EXPECT_EQ(s.Proc->Log().find("www.example.com"), std::string::npos)
      << "a name logged without --log-lookups";
}

TEST(ServeProgram, LookupsLoggedWhenAsked) {
  // A group other than the process's own where allowed (as root).
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  Running s({"--log-lookups", "--socket-mode=600", "--socket-group=" + std::to_string(group)});
  struct stat st {};
  ASSERT_EQ(stat(s.Socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(st.st_gid, group);
  Client c(s.Socket);
  ASSERT_TRUE(c.Send(Request("hosts", "x.bad.example") + Request("hosts", "q\x01.test") +
                     Request("hosts", "user@c.example.org") + Request("hosts", "user@")));
  EXPECT_EQ(c.Reply(), "OK REJECT listed as bad");
  EXPECT_EQ(c.Reply(), "NOTFOUND ");
  EXPECT_EQ(c.Reply(), "OK OTHER");
  EXPECT_EQ(c.Reply(), "NOTFOUND ");
  EXPECT_EQ(s.Proc->Stop(), 0);
  const std::string log = s.Proc->Log();
  // The rule that decided, as FILE:LINE and as written.
  EXPECT_NE(log.find("lookup hosts x.bad.example: OK REJECT listed as bad (by " + (s.Dir / "hosts") +
                     ":2: *.bad.example)\n"),
            std::string::npos)
      << log;
  // A control byte of a name cannot break a log line.
  EXPECT_NE(log.find("lookup hosts q\\x01.test: NOTFOUND (no rule matches)\n"), std::string::npos) << log;
  EXPECT_NE(
      log.find("lookup hosts user@c.example.org: OK OTHER (by " + (s.Dir / "hosts") + ":6: *.example.org)\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("lookup hosts user@: NOTFOUND (an address without a domain)\n"), std::string::npos)
      << log;
}

TEST(ServeProgram, BadInputGetsPermOrClosedAndOthersGoOn) {
  Running s({"--max-request=100"});
  struct Case {
    std::string Bytes;  // what the client sends
    bool Closes;        // the connection ends after the PERM reply
  };
  const std::vector<Case> cases = {
      {"abc,", true},
      {"8:hosts ab;", true},
      {"123456789012:", true},
      {"200:" + std::string(200, 'x') + ",", true},
      {Request("hosts", std::string(95, 'a')), true},
      {Request("hosts", std::string("a\0b.example", 11)), false},
      {Request("other", "www.example.com"), false},
      {Netstring("hosts"), false},
  };
  for (const Case& k : cases) {
    Client bad(s.Socket);
    ASSERT_TRUE(bad.Send(k.Bytes + Request("hosts", "www.example.com")));
    const std::optional<std::string> reply = bad.Reply();
    ASSERT_TRUE(reply.has_value()) << k.Bytes;
    EXPECT_EQ(reply->rfind("PERM ", 0), 0U) << *reply;
    if (k.Closes) {
      EXPECT_TRUE(bad.Closed()) << k.Bytes;
    } else {
      EXPECT_EQ(bad.Reply(), "OK OK") << k.Bytes;
    }
    Client good(s.Socket);
    ASSERT_TRUE(good.Send(Request("hosts", "www.example.com")));
    EXPECT_EQ(good.Reply(), "OK OK") << "after " << k.Bytes;
  }
  // A request cut short by the client's end: no reply, a closed connection.
  Client cut(s.Socket);
  ASSERT_TRUE(cut.Send("20:hosts www"));
  cut.EndRequests();
  EXPECT_TRUE(cut.Closed());
  EXPECT_EQ(s.Proc->Stop(), 0);
}

// The events that the log's lines of this kind count: a line "PREFIX N ..."
// counts N with a count, else (broken netstrings) "... (N connections so
// closed ...)" counts N and a line without one counts 1.
std::size_t Counted(const std::string& log, const std::string& prefix, std::size_t* lines) {
  std::size_t total = 0;
  *lines = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    ++*lines;
    const std::string rest = line.substr(at + prefix.size());
    const std::size_t so = rest.find(" (");
    if (std::isdigit(static_cast<unsigned char>(rest[0])) != 0) {
      total += std::stoul(rest);
    } else if (so != std::string::npos && std::isdigit(static_cast<unsigned char>(rest[so + 2])) != 0) {
      total += std::stoul(rest.substr(so + 2));
    } else {
      ++total;
    }
  }
  return total;
}

// A client that sends broken netstrings in a loop is answered each time, yet
// the log says so at most once a second, with the count; the count of the
// last second is logged too, though no broken netstring follows.
TEST(ServeProgram, BrokenNetstringsLoggedAtMostOnceASecondAndAllCounted) {
  Running s({});
  const auto begun = std::chrono::steady_clock::now();
  const int clients = 200;
  for (int i = 0; i < clients; ++i) {
    Client bad(s.Socket);
    ASSERT_TRUE(bad.Send("abc,"));
    const std::optional<std::string> reply = bad.Reply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->rfind("PERM ", 0), 0U) << *reply;
    EXPECT_TRUE(bad.Closed());
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun);
  // Without a stop: the count is logged within the next seconds.
  std::size_t lines = 0;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       Counted(s.Proc->Log(), "connection closed: ", &lines) < clients &&
       std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Counted(s.Proc->Log(), "connection closed: ", &lines), static_cast<std::size_t>(clients))
      << s.Proc->Log();
  EXPECT_LE(lines, static_cast<std::size_t>(seconds.count()) + 2) << s.Proc->Log();
  EXPECT_EQ(s.Proc->Stop(), 0);
}

// Connections past --max-connections are each closed at once and each
// counted in the log, the last ones too though no refusal follows them.
TEST(ServeProgram, RefusedConnectionsAllCounted) {
  Running s({"--max-connections=2"});
  Client first(s.Socket);
  Client second(s.Socket);
  for (Client* c : {&first, &second}) {
    ASSERT_TRUE(c->Send(Request("hosts", "www.example.com")));
    ASSERT_EQ(c->Reply(), "OK OK");
  }
  constexpr std::size_t REFUSED = 1500;
  for (std::size_t i = 0; i < REFUSED; ++i) {
    Client over(s.Socket);
    ASSERT_TRUE(over.Connected());
    EXPECT_TRUE(over.Closed()) << i;
  }
  std::size_t lines = 0;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       Counted(s.Proc->Log(), "refused ", &lines) < REFUSED && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Counted(s.Proc->Log(), "refused ", &lines), REFUSED) << s.Proc->Log();
  EXPECT_EQ(s.Proc->Stop(), 0);
}

TEST(ServeProgram, ConnectionLimitAndIdleTime) {
  Running s({"--max-connections=2", "--idle-timeout=1"});
  auto first = std::make_unique<Client>(s.Socket);
  Client second(s.Socket);
  for (Client* c : {first.get(), &second}) {
    ASSERT_TRUE(c->Send(Request("hosts", "www.example.com")));
    ASSERT_EQ(c->Reply(), "OK OK");
  }
  Client third(s.Socket);
  third.Send(Request("hosts", "www.example.com"));
  EXPECT_TRUE(third.Closed());
  EXPECT_TRUE(s.Proc->WaitLog("the limit of --max-connections"));
  first.reset();
  // Once the first is gone, a new connection is served; the two left idle
  // are closed by the service within a few seconds.
  bool served = false;
  for (int i = 0; i < 200 && !served; ++i) {
    Client again(s.Socket);
    again.Send(Request("hosts", "www.example.com"));
    served = again.Reply() == std::optional<std::string>("OK OK");
    if (!served) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(second.Closed());
  EXPECT_TRUE(s.Proc->WaitLog("idle for 1 s"));
  EXPECT_EQ(s.Proc->Stop(), 0);
}

TEST(ServeProgram, StopAnswersWhatWasSentAndRemovesTheSocket) {
  Running s({});
  Client c(s.Socket);
  std::string requests;
  for (int i = 0; i < 2000; ++i) requests += Request("hosts", i % 2 == 0 ? "x.bad.example" : "nothing.test");
  ASSERT_TRUE(c.Send(requests));
  s.Proc->Signal(SIGTERM);
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(c.Reply(), i % 2 == 0 ? "OK REJECT listed as bad" : "NOTFOUND ") << i;
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(s.Proc->Wait(), 0);
  EXPECT_NE(access(s.Socket.c_str(), F_OK), 0) << "the socket is left behind";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// A rule whose result is as long as a result may be: each short request
// for it is answered by a hundred times its size.
const std::string LONG_RESULT(serve::MAX_RESULT, 'r');
const std::string LONG_MAP = "a " + LONG_RESULT + "\n";

std::string Requests(int n, const std::string& key) {
  std::string out;
  for (int i = 0; i < n; ++i) out += Request("hosts", key);
  return out;
}

TEST(ServeProgram, AnswersWaitingForClientsThatDoNotReadAreBounded) {
  Running s({}, LONG_MAP);
  // Each sends 6,000 requests (60 KB, which the socket takes whole) and
  // reads nothing: 6 MB of answers each if all were made at once, and a
  // service holding 64 KiB of them and the requests behind holds 8 MB for
  // all.
  constexpr int CLIENTS = 64;
  constexpr int REQUESTS = 6000;
  const long before = s.Proc->RssKiB();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<Client>(s.Socket));
    ASSERT_TRUE(clients.back()->Send(Requests(REQUESTS, "a")));
  }
  ASSERT_TRUE(WaitSettled(clients)) << "the service did not settle";
  const long grown = s.Proc->RssKiB() - before;
  // A sanitizer's shadow memory grows with what the program touches.
  if (!SANITIZED) {
    EXPECT_LT(grown, 16 * 1024) << "KiB more after the requests";
  }
  // Each answer is still given, in order, as the client reads.
  for (int i = 0; i < REQUESTS; ++i) ASSERT_EQ(clients[0]->Reply(), "OK " + LONG_RESULT) << i;
  Client other(s.Socket);
  ASSERT_TRUE(other.Send(Request("hosts", "a")));
  EXPECT_EQ(other.Reply(), "OK " + LONG_RESULT);
  clients.clear();
  EXPECT_EQ(s.Proc->Stop(), 0);
}

TEST(ServeProgram, StopAnswersRequestsWaitingBehindUnreadAnswers) {
  Running s({}, LONG_MAP);
  Client c(s.Socket);
  // The first half is answered up to the limit of answers waiting; the rest
  // stays in the socket until the client reads. All came before the stop.
  constexpr int REQUESTS = 12000;
  ASSERT_TRUE(c.Send(Requests(REQUESTS, "a")));
  const std::vector<Client*> one = {&c};
  ASSERT_TRUE(WaitSettled(one));
  s.Proc->Signal(SIGTERM);
  ASSERT_TRUE(s.Proc->WaitLog("stopping:")) << s.Proc->Log();
  for (int i = 0; i < REQUESTS; ++i) ASSERT_EQ(c.Reply(), "OK " + LONG_RESULT) << i;
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(s.Proc->Wait(), 0);
}

TEST(ServeProgram, RequestSentByteByByteIsCutAtTheIdleTime) {
  Running s({"--idle-timeout=1"});
  Client slow(s.Socket);
  // Never whole: a byte every 100 ms keeps the connection busy, not served.
  const std::string request = "4000:hosts " + std::string(3989, 'a') + ",";
  bool closed = false;
  for (std::size_t i = 0; i < 40 && !closed; ++i) {
    closed = !slow.Send(request.substr(i, 1));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(closed) << "a request dribbled for 4 s kept its connection";
  EXPECT_TRUE(s.Proc->WaitLog("connection(s) with a request unfinished after 1 s")) << s.Proc->Log();
  Client good(s.Socket);
  ASSERT_TRUE(good.Send(Request("hosts", "www.example.com")));
  EXPECT_EQ(good.Reply(), "OK OK");
  EXPECT_EQ(s.Proc->Stop(), 0);
}

TEST(ServeProgram, RemoteAddressRefusedWithoutAllowRemote) {
  const TempDir dir;
  WriteFile(dir / "hosts", HOSTS);
  const trace::ProgramRun r = RunServe({"-m", "hosts=" + (dir / "hosts"), "--socketmap=inet:0.0.0.0:0"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("inet:0.0.0.0:0: not a loopback address"), std::string::npos) << r.err;
}

// Over TCP, as Postfix's socketmap:inet:HOST:PORT:NAME asks: the keys of a
// mail server, pipelined, to a map that asks an address by its domain and to
// one that asks whole keys.
TEST(ServeProgram, AddressKeysOverTcp) {
  const TempDir dir;
  WriteFile(dir / "hosts", HOSTS);
  Service tcp(dir / "log", {"-m", "hosts=" + (dir / "hosts"), "-m", "whole=" + (dir / "hosts"),
                            "--whole-keys=whole", "--socketmap=inet:127.0.0.1:0"});
  const std::string shown = "listening on inet:127.0.0.1:";
  ASSERT_TRUE(tcp.WaitLog(shown)) << tcp.Log();
  const std::string log = tcp.Log();
  const std::string port = log.substr(log.find(shown) + shown.size(), log.find('\n', log.find(shown)));
  Client c("inet:" + port.substr(0, port.find('\n')));
  ASSERT_TRUE(c.Connected());
  std::string requests;
  std::vector<std::string> expected;
  for (const KeyCase& k : POSTFIX_KEYS) {
    requests += Request("hosts", k.Key) + Request("whole", k.Key);
    const std::optional<std::string> byDomain = k.Domain ? FirstResult(*k.Domain) : std::nullopt;
    const std::optional<std::string> whole = FirstResult(k.Key);
    expected.push_back(byDomain ? "OK " + *byDomain : "NOTFOUND ");
    expected.push_back(whole ? "OK " + *whole : "NOTFOUND ");
  }
  ASSERT_TRUE(c.Send(requests));
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(c.Reply(), expected[i]) << POSTFIX_KEYS[i / 2].Key;
  EXPECT_EQ(tcp.Stop(), 0);
}

// Two versions of the map; every answer must be one of its version's.
const char* const VERSION_A = "*.example.com A\nonly.example.org A-ONLY\n";
const char* const VERSION_B = "*.example.com B\n";

// A log nobody reads (a pipe left full) does not stall the answers: lines
// past the log's queue are dropped, and the log says how many once it can be
// written again.
TEST(ServeProgram, StalledLogDoesNotStallTheAnswers) {
  const TempDir dir;
  WriteFile(dir / "hosts", HOSTS);
  const std::string fifo = dir / "log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading, never read until the end.
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string socket = dir / "s";
  std::optional<Service> s;
  s.emplace(fifo, std::vector<std::string>{"--map", "hosts=" + (dir / "hosts"), "--socketmap",
                                           "unix:" + socket, "--log-lookups"});
  std::optional<Client> c;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    c.emplace(socket);
    if (c->Connected()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(c->Connected());
  // Far more log lines than the pipe and the queue hold.
  constexpr int ROUNDS = 20;
  constexpr int BATCH = 5000;
  const std::string batch = Requests(BATCH, "x.bad.example");
  for (int r = 0; r < ROUNDS; ++r) {
    ASSERT_TRUE(c->Send(batch));
    for (int i = 0; i < BATCH; ++i) ASSERT_EQ(c->Reply(), "OK REJECT listed as bad") << r << " " << i;
  }
  // Now read the log while the service stops.
  std::string log;
  std::atomic<bool> stopped{false};
  std::thread drain([&] {
    char buf[65536];
    // Until the service is gone and its last lines read.
    for (bool gone = false;;) {
      const ssize_t n = read(reader, buf, sizeof buf);
      if (n > 0) {
        log.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (gone) break;
      gone = stopped.load();
      if (!gone) std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_EQ(s->Stop(), 0);
  stopped = true;
  drain.join();
  close(reader);
  EXPECT_NE(log.find("line(s) dropped"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("qvdomain-serve: stopped\n"), std::string::npos) << log.substr(log.size() - 2000);
}

// A SIGTERM during a reload of many rules stops the service without waiting
// for the reload to end.
TEST(ServeReload, StopDoesNotWaitForAReload) {
  Running s({}, VERSION_A);
  std::string rules;
  for (int i = 0; i < 1000000; ++i)
    rules += "*.d" + std::to_string(i) + ".example R" + std::to_string(i) + "\n";
  ReplaceFile(s.Dir / "hosts", rules);
  s.Proc->Signal(SIGHUP);
  ASSERT_TRUE(s.Proc->WaitLog("reload: SIGHUP")) << s.Proc->Log();
  s.Proc->Signal(SIGTERM);
  EXPECT_EQ(s.Proc->Wait(), 0);
  const std::string log = s.Proc->Log();
  EXPECT_NE(log.find("stopped during a reload: the reload is abandoned"), std::string::npos) << log;
  EXPECT_EQ(log.find("reload: done"), std::string::npos) << "the stop waited for the reload: " << log;
  EXPECT_NE(access(s.Socket.c_str(), F_OK), 0) << "the socket is left behind";
}

// A SIGHUP during a reload is not lost: one more reload follows, and the
// map last renamed into place is served.
TEST(ServeReload, SighupDuringAReloadAsksForAnother) {
  Running s({}, VERSION_A);
  std::string rules;
  for (int i = 0; i < 1000000; ++i)
    rules += "*.d" + std::to_string(i) + ".example R" + std::to_string(i) + "\n";
  ReplaceFile(s.Dir / "hosts", rules);
  s.Proc->Signal(SIGHUP);
  ASSERT_TRUE(s.Proc->WaitLog("reload: SIGHUP")) << s.Proc->Log();
  ReplaceFile(s.Dir / "hosts", VERSION_B);
  s.Proc->Signal(SIGHUP);
  ASSERT_TRUE(s.Proc->WaitLog("reload: asked again during a reload")) << s.Proc->Log();
  ASSERT_TRUE(s.Proc->WaitLog("reload: done", 2)) << s.Proc->Log();
  Client c(s.Socket);
  ASSERT_TRUE(c.Send(Request("hosts", "www.example.com")));
  EXPECT_EQ(c.Reply(), "OK B");
  EXPECT_EQ(s.Proc->Stop(), 0);
}

TEST(ServeReload, UnderLoadEveryAnswerFromOneVersionAndNoneLost) {
  Running s({}, VERSION_A);
  constexpr int CLIENTS = 16;
  constexpr int BATCH = 32;
  std::atomic<bool> done{false};
  std::atomic<long> sent{0}, answered{0}, fromA{0}, fromB{0}, wrong{0};
  std::vector<std::thread> clients;
  clients.reserve(CLIENTS);
  for (int t = 0; t < CLIENTS; ++t) {
    clients.emplace_back([&] {
      Client c(s.Socket);
      std::string batch;
      for (int i = 0; i < BATCH; ++i)
        batch += Request("hosts", i % 2 == 0 ? "www.example.com" : "only.example.org");
      while (!done.load() && c.Send(batch)) {
        sent += BATCH;
        for (int i = 0; i < BATCH; ++i) {
          const std::optional<std::string> r = c.Reply();
          if (!r) return;
          ++answered;
          if (*r == (i % 2 == 0 ? "OK A" : "OK A-ONLY")) {
            ++fromA;
          } else if (*r == (i % 2 == 0 ? "OK B" : "NOTFOUND ")) {
            ++fromB;
          } else {
            ++wrong;
          }
        }
      }
    });
  }
  for (int i = 1; i <= 10; ++i) {
    ReplaceFile(s.Dir / "hosts", i % 2 == 1 ? VERSION_B : VERSION_A);
    s.Proc->Signal(SIGHUP);
    ASSERT_TRUE(s.Proc->WaitLog("reload: done", static_cast<std::size_t>(i))) << s.Proc->Log();
    // Some answers from this version before the next.
    const long seen = answered.load() + 1000;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         answered.load() < seen && std::chrono::steady_clock::now() < end;)
      std::this_thread::yield();
  }
  done = true;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load(), sent.load()) << "answers lost";
  std::printf("%ld answers, %ld from A, %ld from B\n", answered.load(), fromA.load(), fromB.load());
  EXPECT_GT(fromA.load(), 0);
  EXPECT_GT(fromB.load(), 0);
  EXPECT_EQ(s.Proc->Stop(), 0);
  EXPECT_EQ(Count(s.Proc->Log(), "refused"), 0U);
}

TEST(ServeReload, SignalsWhileTheMapsLoadAreTakenOnceServing) {
  const TempDir dir;
  // Rules enough to take a good part of a second to read and build.
  std::string rules;
  for (int i = 0; i < 400000; ++i)
    rules += "*.d" + std::to_string(i) + ".example R" + std::to_string(i) + "\n";
  WriteFile(dir / "hosts", rules);
  const std::string socket = dir / "s";
  Service s(dir / "log", {"--map", "hosts=" + (dir / "hosts"), "--socketmap", "unix:" + socket});
  ASSERT_TRUE(s.WaitBlocks(SIGHUP));
  ASSERT_EQ(Count(s.Log(), "listening on"), 0U) << "the maps loaded before the signal: more rules needed";
  s.Signal(SIGHUP);
  ASSERT_TRUE(s.WaitLog("reload: done")) << s.Log();
  Client c(socket);
  ASSERT_TRUE(c.Send(Request("hosts", "www.d7.example")));
  EXPECT_EQ(c.Reply(), "OK R7");
  EXPECT_EQ(s.Stop(), 0);
}

// A map rewritten in place while the service reloads it again and again,
// under load: emptied, filled in pieces cut inside lines, then cut short
// again. No reload serves it unfinished: every answer is the old version's
// or the finished new one's, and the log says why a reload kept the rules.
TEST(ServeReload, MapWrittenInPlaceIsNeverServedUnfinished) {
  const auto version = [](const std::string& tail) {
    std::string text = "# written in place\n";
    for (int i = 0; i < 20000; ++i)
      text += "*.d" + std::to_string(i) + ".example R" + std::to_string(i) + "\n";
    return text + "*.tail.test REJECT " + tail + "\n";
  };
  const std::string v1 = version("v1");
  const std::string v2 = version("v2");
  Running s({}, v1);
  const std::string file = s.Dir / "hosts";
  std::atomic<bool> done{false};
  std::atomic<long> answered{0}, wrong{0}, fromV2{0};
  std::thread load([&] {
    Client c(s.Socket);
    while (!done.load()) {
      if (!c.Send(Request("hosts", "www.tail.test") + Request("hosts", "a.d7.example"))) return;
      const std::optional<std::string> tail = c.Reply();
      const std::optional<std::string> body = c.Reply();
      ++answered;
      if (tail == std::optional<std::string>("OK REJECT v2")) ++fromV2;
      if ((tail != std::optional<std::string>("OK REJECT v1") &&
           tail != std::optional<std::string>("OK REJECT v2")) ||
          body != std::optional<std::string>("OK R7"))
        ++wrong;
    }
  });
  std::atomic<bool> hupping{true};
  std::thread hup([&] {
    while (hupping.load()) {
      s.Proc->Signal(SIGHUP);
      std::this_thread::sleep_for(2ms);
    }
  });
  // Emptied, then written in pieces that each end inside a line.
  const int fd = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(20ms);
  for (std::size_t at = 0; at < v2.size();) {
    std::size_t end = std::min(v2.size(), at + 4000);
    while (end < v2.size() && v2[end - 1] == '\n') ++end;
    ASSERT_EQ(write(fd, v2.data() + at, end - at), static_cast<ssize_t>(end - at));
    at = end;
    std::this_thread::sleep_for(1ms);
  }
  close(fd);
  // Whole now: a reload serves it.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       fromV2.load() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_GT(fromV2.load(), 0) << s.Proc->Log().substr(0, 4000);
  // Lines added while reloads read it: each reload that saw the file grow
  // keeps the rules it had.
  const int add = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(add, 0);
  for (int i = 0; i < 200000 && Count(s.Proc->Log(), "the file changed while it was read") == 0; ++i) {
    const std::string line = "*.a" + std::to_string(i) + ".example A\n";
    ASSERT_EQ(write(add, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  close(add);
  hupping = false;
  hup.join();
  // Cut short inside a line, as a copy that stopped would leave it.
  const std::size_t cutAt = v1.size() / 2 + 3;
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(cutAt)), 0);
  s.Proc->Signal(SIGHUP);
  // The error names the cut line: the file is v2 and more up to there.
  const std::string cutLine = std::to_string(Count(v2.substr(0, cutAt), "\n") + 1);
  EXPECT_TRUE(s.Proc->WaitLog(file + ":" + cutLine + ": the last line has no newline")) << s.Proc->Log();
  done = true;
  load.join();
  EXPECT_EQ(wrong.load(), 0) << "answers from a map served unfinished";
  EXPECT_GT(answered.load(), 0);
  Client c(s.Socket);
  ASSERT_TRUE(c.Send(Request("hosts", "www.tail.test")));
  EXPECT_EQ(c.Reply(), "OK REJECT v2");
  const std::string log = s.Proc->Log();
  EXPECT_GT(Count(log, "reload: map hosts keeps its"), 1U) << log.substr(0, 4000);
  EXPECT_GT(Count(log, "the file changed while it was read"), 0U) << log.substr(0, 4000);
  std::printf("%ld answers; reloads refused: %zu emptied, %zu cut, %zu changed while read\n", answered.load(),
              Count(log, "the file is empty"), Count(log, "the last line has no newline"),
              Count(log, "the file changed while it was read"));
  EXPECT_EQ(s.Proc->Stop(), 0);
}

TEST(ServeReload, BrokenMapKeepsItsRules) {
  Running s({}, VERSION_A);
  const std::string file = s.Dir / "hosts";
  ReplaceFile(file, "*.example.com B\n bad line\n");
  s.Proc->Signal(SIGHUP);
  ASSERT_TRUE(s.Proc->WaitLog("reload: done")) << s.Proc->Log();
  std::remove(file.c_str());
  s.Proc->Signal(SIGHUP);
  ASSERT_TRUE(s.Proc->WaitLog("reload: done", 2)) << s.Proc->Log();
  Client c(s.Socket);
  ASSERT_TRUE(c.Send(Request("hosts", "www.example.com")));
  EXPECT_EQ(c.Reply(), "OK A");
  const std::string log = s.Proc->Log();
  EXPECT_NE(log.find("reload: map hosts: " + file + ":2: the line begins with a blank: no pattern\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("reload: map hosts: " + file + ": No such file or directory\n"), std::string::npos)
      << log;
  EXPECT_EQ(Count(log, "reload: map hosts keeps its 2 rules"), 2U) << log;
  ReplaceFile(file, VERSION_B);
  s.Proc->Signal(SIGHUP);
  ASSERT_TRUE(s.Proc->WaitLog("reload: done", 3)) << s.Proc->Log();
  ASSERT_TRUE(c.Send(Request("hosts", "www.example.com")));
  EXPECT_EQ(c.Reply(), "OK B");
  EXPECT_EQ(s.Proc->Stop(), 0);
}

// A map replaced by a pipe nobody writes, or by an endless device, would
// hold the reload, and every reload after it, without a word: a reload
// reads regular files only, and the old rules stay.
TEST(ServeReload, MapReplacedByAPipeOrADeviceKeepsItsRules) {
  Running s({}, VERSION_A);
  const std::string file = s.Dir / "hosts";
  const std::vector<std::function<int()>> replacements = {
      [&] { return mkfifo(file.c_str(), 0600); },
      [&] { return symlink("/dev/zero", file.c_str()); },
  };
  Client c(s.Socket);
  std::size_t reloads = 0;
  for (const auto& replace : replacements) {
    std::remove(file.c_str());
    ASSERT_EQ(replace(), 0);
    s.Proc->Signal(SIGHUP);
    ASSERT_TRUE(s.Proc->WaitLog("reload: done", ++reloads)) << s.Proc->Log();
    ASSERT_TRUE(c.Send(Request("hosts", "www.example.com")));
    EXPECT_EQ(c.Reply(), "OK A");
  }
  const std::string log = s.Proc->Log();
  EXPECT_EQ(Count(log, "reload: map hosts: " + file + ": not a regular file"), 2U) << log;
  std::remove(file.c_str());
  WriteFile(file, VERSION_B);
  s.Proc->Signal(SIGHUP);
  ASSERT_TRUE(s.Proc->WaitLog("reload: done", ++reloads)) << s.Proc->Log();
  ASSERT_TRUE(c.Send(Request("hosts", "www.example.com")));
  EXPECT_EQ(c.Reply(), "OK B");
  EXPECT_EQ(s.Proc->Stop(), 0);
}
}  // namespace
