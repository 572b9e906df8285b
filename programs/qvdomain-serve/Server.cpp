#include "Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "CommandLine.h"
#include "Log.h"
#include "Protocol.h"

namespace qvdomain::serve {

namespace {

using Clock = std::chrono::steady_clock;

// Answering stops while this many answer bytes wait for a client that does
// not read them, and so does reading: a client cannot make the service hold
// much more than this and one read of requests, however short its requests
// and however long the results. The socket's own buffer holds more besides,
// so a client that reads does not wait for the service.
constexpr std::size_t MAX_PENDING_OUT = std::size_t{64} * 1024;
// One read; a pipelining client is read at most READS_PER_EVENT times in a
// row before the others get their turn.
constexpr std::size_t READ_SIZE = std::size_t{64} * 1024;
constexpr int READS_PER_EVENT = 4;
// After a stop, how long clients are given to take their last answers.
constexpr auto DRAIN_TIME = std::chrono::seconds(5);

std::string Errno() { return std::strerror(errno); }

// ---- Listening sockets ----

bool IsLoopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// "inet:HOST:PORT" of a bound socket, its port as the system chose it.
std::string ShownInet(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char host[NI_MAXHOST] = "?";
  char port[NI_MAXSERV] = "?";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
    getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
  const bool v6 = ss.ss_family == AF_INET6;
  return std::string("inet:") + (v6 ? "[" : "") + host + (v6 ? "]" : "") + ":" + port;
}

bool OpenInet(const Address& a, bool allowRemote, Listener* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(a.Host.c_str(), a.Port.c_str(), &hints, &found);
  if (rc != 0) {
    cli::Error(a.Shown + ": " + gai_strerror(rc));
    return false;
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(found, freeaddrinfo);
  // The protocol has no authentication: whoever reaches the port may ask.
  if (!IsLoopback(found->ai_addr) && !allowRemote) {
    cli::Error(a.Shown +
               ": not a loopback address (the socketmap protocol has no authentication; "
               "--allow-remote serves it anyway)");
    return false;
  }
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    cli::Error(a.Shown + ": " + Errno());
    return false;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (found->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
    cli::Error(a.Shown + ": " + Errno());
    close(fd);
    return false;
  }
  out->Fd = fd;
  out->Shown = ShownInet(fd);
  return true;
}

// A socket file left by a server that is gone is removed; one that a server
// still answers on, or a file that is not a socket, is an error.
bool ClearStaleSocket(const Address& a, const sockaddr_un& sun) {
  struct stat st {};
  if (lstat(a.Path.c_str(), &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    cli::Error(a.Shown + ": the path exists and is not a socket");
    return false;
  }
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool answered =
      probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&sun), sizeof sun) == 0;
  const int err = errno;
  if (probe >= 0) close(probe);
  if (answered) {
    cli::Error(a.Shown + ": another server listens on it");
    return false;
  }
  if (err != ECONNREFUSED) return true;
  unlink(a.Path.c_str());
  return true;
}

bool OpenUnix(const Address& a, mode_t mode, gid_t group, Listener* out) {
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  if (a.Path.size() >= sizeof sun.sun_path) {
    cli::Error(a.Shown + ": the path is longer than a unix socket's path may be");
    return false;
  }
  std::memcpy(sun.sun_path, a.Path.c_str(), a.Path.size() + 1);
  if (!ClearStaleSocket(a, sun)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    cli::Error(a.Shown + ": " + Errno());
    return false;
  }
  // Bound owner-only first, then opened to the mode: the socket is never
  // wider open than asked.
  const mode_t oldMask = umask(0177);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&sun), sizeof sun) == 0;
  umask(oldMask);
  struct stat st {};
  const bool grouped =
      group == static_cast<gid_t>(-1) || chown(a.Path.c_str(), static_cast<uid_t>(-1), group) == 0;
  if (!bound || !grouped || chmod(a.Path.c_str(), mode) != 0 || stat(a.Path.c_str(), &st) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    cli::Error(a.Shown + ": " + Errno());
    if (bound) unlink(a.Path.c_str());
    close(fd);
    return false;
  }
  *out = {fd, a.Shown, a.Path, st.st_dev, st.st_ino};
  return true;
}

// ---- Connections ----

struct Connection {
  int Fd = -1;               // the socket
  std::string In;            // bytes read and not yet answered
  std::string Out;           // answers not yet written
  std::size_t Sent = 0;      // bytes of Out written
  Clock::time_point Last;    // when a byte was last read or written
  Clock::time_point Begun;   // when the unfinished request at the end of In began
  bool Held = false;         // In holds whole requests, left until Out drains
  bool Closing = false;      // read no more: close once In is answered and Out written
  bool Failed = false;       // the socket failed: close now
  bool Stopping = false;     // the service stops: read only what came before
  std::size_t ToRead = 0;    // while Stopping, the bytes that came before
  std::uint32_t Events = 0;  // the epoll events asked for
  std::uint32_t Gen = 0;     // which connection of those that had this descriptor (never 0)

  [[nodiscard]] std::size_t Pending() const { return Out.size() - Sent; }
};

class Loop {
 public:
  Loop(const MapStore& store, const ServerOptions& options, std::vector<Listener> listeners, int stopFd)
      : store_(store), options_(options), listeners_(std::move(listeners)), stopFd_(stopFd) {}
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  int Run();

 private:
  bool Watch(int fd, std::uint32_t events, std::uint32_t gen = 0);
  void OnEvent(std::uint64_t data, std::uint32_t events);
  void Accept(const Listener& l);
  void Refuse(int fd);
  void LogBroken(const char* reason);
  void FlushCounts(Clock::time_point now, bool end);
  void Read(Connection& c);
  void Answer(Connection& c);
  void Write(Connection& c);
  void Serve(Connection& c);
  void Update(Connection& c);
  void Sweep(Clock::time_point now);
  void Stop();

  const MapStore& store_;                                             // the maps
  const ServerOptions& options_;                                      // the options
  std::vector<Listener> listeners_;                                   // the listening sockets, until the stop
  int stopFd_;                                                        // readable once the service is to stop
  int epoll_ = -1;                                                    // the event queue
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;  // by socket
  bool stopping_ = false;                                             // the stop began
  Clock::time_point deadline_;                                        // when the stop closes what is left
  bool acceptPaused_ = false;                                         // out of descriptors: accept later
  std::uint32_t gen_ = 0;                                             // the last connection's generation
  std::size_t refused_ = 0;          // connections refused since the last log line
  Clock::time_point refusedLogged_;  // when the last refusal was logged
  std::size_t broken_ = 0;           // connections closed for a broken netstring since the last log line
  Clock::time_point brokenLogged_;   // when the last of those was logged
  const char* brokenReason_ = "";    // the last reason a connection was so closed
};

Loop::~Loop() {
  for (auto& entry : connections_) close(entry.first);
  if (epoll_ >= 0) close(epoll_);
  CloseListeners(&listeners_);
}

// An event names its descriptor and the generation of the connection it was
// asked for (0 for the listeners and the stop descriptor). A connection
// closed while a batch of events is handled frees its descriptor, which an
// accept later in the same batch may be given again: an event of the batch
// meant for the closed one then carries the old generation and is dropped,
// instead of reaching the new connection (as nginx guards its slots).
std::uint64_t EventData(int fd, std::uint32_t gen) {
  return (std::uint64_t{gen} << 32U) | static_cast<std::uint32_t>(fd);
}

bool Loop::Watch(int fd, std::uint32_t events, std::uint32_t gen) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = EventData(fd, gen);
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

int Loop::Run() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0 || !Watch(stopFd_, EPOLLIN)) {
    Log("event queue: " + Errno());
    return cli::EXIT_TROUBLE;
  }
  for (const Listener& l : listeners_) {
    if (!Watch(l.Fd, EPOLLIN)) return cli::EXIT_TROUBLE;
    Log("listening on " + l.Shown);
  }
  epoll_event events[256];
  Clock::time_point swept = Clock::now();
  while (!stopping_ || (!connections_.empty() && Clock::now() < deadline_)) {
    const int n = epoll_wait(epoll_, events, 256, stopping_ ? 100 : 1000);
    if (n < 0 && errno != EINTR) {
      Log("event queue: " + Errno());
      return cli::EXIT_TROUBLE;
    }
    for (int i = 0; i < n; ++i) OnEvent(events[i].data.u64, events[i].events);
    const Clock::time_point now = Clock::now();
    if (now - swept >= std::chrono::seconds(1)) {
      Sweep(now);
      FlushCounts(now, false);
      swept = now;
    }
  }
  FlushCounts(Clock::now(), true);
  if (!connections_.empty())
    Log("stopped: " + std::to_string(connections_.size()) + " connection(s) closed unfinished");
  Log("stopped");
  return cli::EXIT_OK;
}

void Loop::OnEvent(std::uint64_t data, std::uint32_t events) {
  const auto fd = static_cast<int>(data & 0xffffffffU);
  const auto gen = static_cast<std::uint32_t>(data >> 32U);
  if (gen == 0) {
    if (fd == stopFd_) return Stop();
    for (const Listener& l : listeners_)
      if (l.Fd == fd) return Accept(l);
    return;
  }
  const auto found = connections_.find(fd);
  // A connection closed earlier in this batch of events, or closed and its
  // descriptor given to a newer one.
  if (found == connections_.end() || found->second->Gen != gen) return;
  Connection& c = *found->second;
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) Read(c);
  if ((events & EPOLLOUT) != 0) Serve(c);
  Update(c);
}

void Loop::Accept(const Listener& l) {
  for (;;) {
    const int fd = accept4(l.Fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors or memory: the listeners rest until the next sweep.
      Log("accept on " + l.Shown + ": " + Errno());
      for (const Listener& each : listeners_) epoll_ctl(epoll_, EPOLL_CTL_DEL, each.Fd, nullptr);
      acceptPaused_ = true;
      return;
    }
    if (connections_.size() >= options_.Limit.MaxConnections) {
      Refuse(fd);
      continue;
    }
    // Answers go out as soon as they are ready, not held for more.
    const int one = 1;
    if (l.Path.empty()) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->Fd = fd;
    c->Last = Clock::now();
    c->Begun = c->Last;
    c->Events = EPOLLIN;
    // 0 is the listeners'.
    if (++gen_ == 0) gen_ = 1;
    c->Gen = gen_;
    if (!Watch(fd, EPOLLIN, c->Gen)) {
      close(fd);
      continue;
    }
    connections_.emplace(fd, std::move(c));
  }
}

// Over the limit: closed at once, so the client sees the refusal instead of
// waiting; at most one log line a second says how many (FlushCounts).
void Loop::Refuse(int fd) {
  close(fd);
  ++refused_;
  FlushCounts(Clock::now(), false);
}

// A broken netstring ends its connection; at most one log line a second says
// so, with the last reason and how many, so that a client sending garbage
// in a loop cannot make the log the service's work.
void Loop::LogBroken(const char* reason) {
  ++broken_;
  brokenReason_ = reason;
  FlushCounts(Clock::now(), false);
}

// Logs the refusals and broken netstrings counted since their last line, each
// at most once a second unless now is the end; called on each event that
// counts one, each second by the sweep and at the end, so that no count is
// left waiting for a next event that may never come.
void Loop::FlushCounts(Clock::time_point now, bool end) {
  if (refused_ > 0 && (end || now - refusedLogged_ >= std::chrono::seconds(1))) {
    Log("refused " + std::to_string(refused_) + " connection(s): " + std::to_string(connections_.size()) +
        " open, the limit of --max-connections");
    refused_ = 0;
    refusedLogged_ = now;
  }
  if (broken_ > 0 && (end || now - brokenLogged_ >= std::chrono::seconds(1))) {
    Log(std::string("connection closed: ") + brokenReason_ +
        (broken_ > 1 ? " (" + std::to_string(broken_) + " connections so closed since the last such line)"
                     : ""));
    broken_ = 0;
    brokenLogged_ = now;
  }
}

void Loop::Read(Connection& c) {
  char buf[READ_SIZE];
  for (int round = 0; round < READS_PER_EVENT && !c.Closing && !c.Held; ++round) {
    // While stopping, no byte that came after the stop is taken.
    const std::size_t want = c.Stopping ? std::min(sizeof buf, c.ToRead) : sizeof buf;
    const ssize_t n = read(c.Fd, buf, want);
    if (n > 0) {
      c.Last = Clock::now();
      // The first byte of a request not yet whole.
      if (c.In.empty()) c.Begun = c.Last;
      c.In.append(buf, static_cast<std::size_t>(n));
      if (c.Stopping) {
        c.ToRead -= static_cast<std::size_t>(n);
        c.Closing = c.ToRead == 0;
      }
      Answer(c);
      if (static_cast<std::size_t>(n) < want || c.Pending() >= MAX_PENDING_OUT) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The end of the client's requests, or a broken connection: what was
    // answered is still written.
    c.Closing = true;
    c.Failed = n < 0;
  }
  Serve(c);
}

// Answers the whole requests in c.In, all from one snapshot, until the
// answers waiting reach MAX_PENDING_OUT; those left are held (c.Held) until
// the client has read enough.
void Loop::Answer(Connection& c) {
  const std::shared_ptr<const Snapshot> maps = store_.Current();
  const Answered a = AnswerRequests(*maps, c.In, options_.Limit.MaxRequest, options_.LogLookups,
                                    c.Sent + MAX_PENDING_OUT, &c.Out);
  c.Held = a.Held;
  if (a.Broken != nullptr) {
    LogBroken(a.Broken);
    c.Closing = true;
    c.In.clear();
    return;
  }
  // An unfinished request is timed from its first byte read, so that a
  // client cannot hold a connection by sending a byte now and then.
  if (a.Used != 0) c.Begun = Clock::now();
  c.In.erase(0, a.Used);
}

// Writes what it can; answers what was held as the client reads.
void Loop::Serve(Connection& c) {
  for (;;) {
    Write(c);
    if (c.Failed || !c.Held || c.Pending() >= MAX_PENDING_OUT) return;
    // What was written goes before more is added: Out stays within
    // MAX_PENDING_OUT and an answer.
    c.Out.erase(0, c.Sent);
    c.Sent = 0;
    Answer(c);
  }
}

void Loop::Write(Connection& c) {
  while (c.Sent < c.Out.size() && !c.Failed) {
    const ssize_t n = send(c.Fd, c.Out.data() + c.Sent, c.Out.size() - c.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.Sent += static_cast<std::size_t>(n);
      c.Last = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c.Failed = true;
  }
  // What was written is dropped, so that Out stays near what waits even
  // for a client that keeps reading a little behind.
  if (c.Sent == c.Out.size()) {
    c.Out.clear();
    c.Sent = 0;
  } else if (c.Sent >= MAX_PENDING_OUT) {
    c.Out.erase(0, c.Sent);
    c.Sent = 0;
  }
}

// The events c waits for now, or its end.
void Loop::Update(Connection& c) {
  const std::size_t pending = c.Pending();
  if (c.Failed || (c.Closing && pending == 0 && !c.Held)) {
    const int fd = c.Fd;
    close(fd);
    connections_.erase(fd);
    return;
  }
  std::uint32_t want = 0;
  if (!c.Closing && !c.Held && pending < MAX_PENDING_OUT) want |= EPOLLIN;
  if (pending > 0) want |= EPOLLOUT;
  if (want == c.Events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = EventData(c.Fd, c.Gen);
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c.Fd, &ev);
  c.Events = want;
}

// Closes the connections idle for too long; lets the listeners accept again.
void Loop::Sweep(Clock::time_point now) {
  if (acceptPaused_ && !stopping_) {
    for (const Listener& l : listeners_) Watch(l.Fd, EPOLLIN);
    acceptPaused_ = false;
  }
  const auto idle = std::chrono::seconds(options_.Limit.IdleSeconds);
  std::vector<int> expired;
  std::size_t unfinished = 0;
  for (const auto& entry : connections_) {
    const Connection& c = *entry.second;
    const bool slow = !c.In.empty() && !c.Held && now - c.Begun >= idle;
    if (now - c.Last >= idle || slow) expired.push_back(entry.first);
    if (slow) ++unfinished;
  }
  for (const int fd : expired) {
    close(fd);
    connections_.erase(fd);
  }
  if (expired.size() > unfinished)
    Log("closed " + std::to_string(expired.size() - unfinished) + " connection(s) idle for " +
        std::to_string(options_.Limit.IdleSeconds) + " s");
  if (unfinished > 0)
    Log("closed " + std::to_string(unfinished) + " connection(s) with a request unfinished after " +
        std::to_string(options_.Limit.IdleSeconds) + " s");
}

// No more connections; each open one has what it sent already answered,
// then closes once its answers are written.
void Loop::Stop() {
  if (stopping_) return;
  stopping_ = true;
  deadline_ = Clock::now() + DRAIN_TIME;
  Log("stopping: " + std::to_string(connections_.size()) + " connection(s) open");
  for (const Listener& l : listeners_) epoll_ctl(epoll_, EPOLL_CTL_DEL, l.Fd, nullptr);
  CloseListeners(&listeners_);
  epoll_ctl(epoll_, EPOLL_CTL_DEL, stopFd_, nullptr);
  std::vector<Connection*> open;
  for (auto& entry : connections_) open.push_back(entry.second.get());
  for (Connection* c : open) {
    // What the client had sent before the stop is in the socket's buffer
    // now: that much is still read and answered, nothing after it.
    int queued = 0;
    if (ioctl(c->Fd, FIONREAD, &queued) != 0) queued = 0;
    c->Stopping = true;
    c->ToRead = static_cast<std::size_t>(std::max(queued, 0));
    if (c->ToRead == 0) c->Closing = true;
    Serve(*c);
    Update(*c);
  }
}

}  // namespace

bool ParseAddress(const std::string& text, Address* out, std::string* error) {
  out->Shown = text;
  if (text.rfind("unix:", 0) == 0) {
    out->Unix = true;
    out->Path = text.substr(5);
    if (!out->Path.empty()) return true;
    *error = "no path after unix:";
    return false;
  }
  if (text.rfind("inet:", 0) != 0) {
    *error = "an address is unix:PATH, inet:PORT or inet:HOST:PORT";
    return false;
  }
  const std::string rest = text.substr(5);
  const std::size_t colon = rest.rfind(':');
  out->Host = colon == std::string::npos ? "127.0.0.1" : rest.substr(0, colon);
  out->Port = colon == std::string::npos ? rest : rest.substr(colon + 1);
  // [::1] is how a URL writes an IPv6 address; getaddrinfo takes it bare.
  if (out->Host.size() >= 2 && out->Host.front() == '[' && out->Host.back() == ']')
    out->Host = out->Host.substr(1, out->Host.size() - 2);
  bool digits = !out->Port.empty() && out->Port.size() <= 5;
  for (const char c : out->Port) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoul(out->Port) > 65535 || out->Host.empty()) {
    *error = "an address is unix:PATH, inet:PORT or inet:HOST:PORT";
    return false;
  }
  return true;
}

bool OpenListeners(const ServerOptions& options, std::vector<Listener>* out) {
  for (const Address& a : options.Addresses) {
    Listener l;
    const bool ok = a.Unix ? OpenUnix(a, options.SocketMode, options.SocketGroup, &l)
                           : OpenInet(a, options.AllowRemote, &l);
    if (!ok) {
      CloseListeners(out);
      return false;
    }
    out->push_back(std::move(l));
  }
  return true;
}

void CloseListeners(std::vector<Listener>* listeners) {
  for (Listener& l : *listeners) {
    struct stat st {};
    // Only the socket bound here: a newer server may have replaced the file.
    if (!l.Path.empty() && lstat(l.Path.c_str(), &st) == 0 && st.st_dev == l.Dev && st.st_ino == l.Ino)
      unlink(l.Path.c_str());
    close(l.Fd);
  }
  listeners->clear();
}

int RunSocketmap(const MapStore& store, const ServerOptions& options, std::vector<Listener> listeners,
                 int stopFd) {
  Loop loop(store, options, std::move(listeners), stopFd);
  return loop.Run();
}

}  // namespace qvdomain::serve
