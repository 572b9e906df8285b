#include "DnsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "DnsMessage.h"
#include "Log.h"

namespace qvdomain::serve {

namespace {

using Clock = std::chrono::steady_clock;

std::string Errno() { return std::strerror(errno); }

// UDP queries read at once, and how many reads one wake-up makes at most
// before the other sockets are looked at.
constexpr unsigned UDP_BATCH = 32;
constexpr unsigned UDP_ROUNDS = 8;
// Queries of one TCP connection forwarded and not yet answered: past it the
// connection is not read until one is answered.
constexpr std::size_t MAX_IN_FLIGHT = 32;
// Answers waiting to be written to one TCP connection: past it the
// connection is not read until they are written.
constexpr std::size_t MAX_PENDING_OUTPUT = std::size_t{128} * 1024;
// Bytes read from a TCP socket at once.
constexpr std::size_t TCP_READ = std::size_t{16} * 1024;
// Queries go to an upstream over UDP on one of POOL_SIZE sockets drawn at
// random, each connected from a source port the kernel drew at random, and
// each replaced by a new one (a new port) after POOL_USES queries: an
// off-path sender has to guess a port that keeps changing as well as the
// ID, while a socket of its own for every query would cost five more system
// calls a query (socket, connect, two epoll_ctl, close).
constexpr std::size_t POOL_SIZE = 16;
constexpr std::size_t POOL_USES = 128;
// The receive buffers asked for: a burst of queries or answers waits in them.
constexpr int LISTEN_BUFFER = 4 << 20;
constexpr int POOL_BUFFER = 1 << 20;

// Random 16-bit values from the kernel's generator, bought in blocks: the
// upstream query IDs, which an off-path sender must not be able to guess.
class Random {
 public:
  std::uint16_t Next() {
    if (used_ + 2 > sizeof block_) {
      const ssize_t n = getrandom(block_, sizeof block_, 0);
      used_ = n == static_cast<ssize_t>(sizeof block_) ? 0 : sizeof block_;
      // getrandom does not fail for this size once the generator is ready;
      // should it, the clock is a poor but working seed.
      if (used_ != 0) {
        const auto t = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
        std::memcpy(block_, &t, sizeof t);
        used_ = 0;
      }
    }
    const std::uint16_t v = dns::Get16(block_ + used_);
    used_ += 2;
    return v;
  }

 private:
  std::uint8_t block_[256] = {};
  std::size_t used_ = sizeof block_;
};

enum class Kind : std::uint8_t { Stop, Udp, Listen, Pool, Upstream, Client };

struct FdEntry {
  Kind What;
  std::uint64_t Key;  // of the pending query or the connection
};

// Who asked a forwarded query.
struct Asker {
  bool Tcp = false;         // over a TCP connection, else UDP
  std::uint64_t Conn = 0;   // the connection's key
  sockaddr_storage From{};  // the UDP client
  socklen_t FromLength = 0;
};

// A query forwarded, waiting for its answer.
struct Pending {
  std::vector<std::uint8_t> Message;  // the query, with the ID sent upstream in it
  std::uint16_t ClientId = 0;         // the client's ID, restored in the answer
  std::size_t QuestionEnd = 0;        // where its question ends
  std::size_t Limit = 0;              // the longest answer the client takes
  Asker Client;                       // whom to answer
  std::size_t Upstream = 0;           // the upstream asked now
  std::size_t Tries = 0;              // upstreams asked so far, minus one
  int Fd = -1;                        // the socket to it (a pool's UDP one, or TCP)
  bool Tcp = false;                   // asked over TCP (its UDP answer was truncated)
  std::uint16_t Id = 0;               // the ID sent (in Message)
  Clock::time_point Deadline;         // when this upstream is given up
  std::vector<std::uint8_t> Out;      // over TCP: the length and query to write
  std::size_t Sent = 0;               // of Out
  std::vector<std::uint8_t> In;       // over TCP: what was read of the answer
};

// A UDP socket of the pool of an upstream.
struct PoolSocket {
  std::size_t Upstream = 0;     // the upstream it is connected to
  std::size_t Uses = 0;         // queries sent on it
  std::size_t Outstanding = 0;  // of them not yet answered or given up
  bool Retired = false;         // takes no more: closed once none is outstanding
  std::uint64_t Serial = 0;     // tells it from a later socket of the same number
};

// A pool socket's query by its ID.
std::uint64_t IdKey(int fd, std::uint16_t id) { return static_cast<std::uint64_t>(fd) << 16 | id; }

void Enlarge(int fd, int bytes) {
  // Past the system's limit only with the privilege to force it.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// A client's TCP connection: queries each after two bytes of length,
// answered in the order their answers are ready.
struct Connection {
  int Fd = -1;
  std::vector<std::uint8_t> In;  // read, not yet taken
  std::string Out;               // answers to write
  std::size_t Sent = 0;          // of Out
  std::size_t InFlight = 0;      // its queries forwarded and not answered
  bool PeerDone = false;         // the client closed its side
  Clock::time_point Active;      // the last byte read or written
  std::uint32_t Events = 0;      // what epoll watches for now
};

class Loop {
 public:
  Loop(const MapStore& store, const DnsOptions& options, int udp, int tcp, int stopFd, int wake)
      : store_(store), options_(options), udp_(udp), tcp_(tcp), stopFd_(stopFd), wake_(wake) {}
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();
  int Run();

 private:
  bool Watch(int fd, std::uint32_t events, FdEntry entry);
  void Unwatch(int fd);
  void OnEvent(const FdEntry& entry, int fd, std::uint32_t events);
  void Stop();
  void Sweep(Clock::time_point now);

  // A query from a client: the size of an answer made at once in out, or 0
  // when it is forwarded or not answered.
  std::size_t Take(const std::uint8_t* message, std::size_t size, const Asker& client, std::uint8_t* out);
  void ReadUdp();
  void Accept();

  // Forwarding.
  bool Forward(const std::uint8_t* message, std::size_t size, std::size_t questionEnd, std::size_t limit,
               const Asker& client);
  bool AskUdp(std::uint64_t key, Pending& p);
  bool AskTcp(Pending& p);
  void Ask(std::uint64_t key);  // the next upstream, or SERVFAIL
  void DropSocket(Pending& p);
  int PoolSocketFor(std::size_t upstream);
  void ClosePoolSocket(int fd);
  void OnPool(int fd);
  void OnPoolFailure(int fd);
  void OnUpstream(std::uint64_t key, std::uint32_t events);
  void OnUpstreamUdp(std::uint64_t key, Pending& p, std::uint8_t* answer, std::size_t size);
  void OnUpstreamTcp(std::uint64_t key, Pending& p, std::uint32_t events);
  void Finish(std::uint64_t key, std::uint8_t* answer, std::size_t size);
  void Answer(const Asker& client, const std::uint8_t* answer, std::size_t size);
  // The tables of forwarded queries, their nodes kept for the next ones.
  Pending& AddPending(std::uint64_t key);
  void ErasePending(std::uint64_t key);
  void AddId(std::uint64_t idKey, std::uint64_t key);
  void EraseId(std::uint64_t idKey);
  // The datagrams of one round of events, sent together: the queries to the pool
  // sockets (one sendmmsg a socket), the answers to UDP clients.
  void FlushQueries();
  void FlushReplies();

  // TCP clients.
  void OnClient(std::uint64_t key, std::uint32_t events);
  void TakeFrames(std::uint64_t key, Connection& c);
  bool Flush(Connection& c);
  void Rearm(std::uint64_t key, Connection& c);
  void Close(std::uint64_t key);

  const MapStore& store_;
  const DnsOptions& options_;
  int udp_, tcp_, stopFd_, wake_;
  int epoll_ = -1;
  Random random_;
  std::uint64_t nextKey_ = 1;
  std::unordered_map<int, FdEntry> fds_;
  std::unordered_map<std::uint64_t, Pending> pending_;
  std::unordered_map<std::uint64_t, Connection> connections_;
  std::unordered_map<int, PoolSocket> pool_;               // every pool socket open
  std::vector<std::vector<int>> live_;                     // per upstream, those taking queries
  std::unordered_map<std::uint64_t, std::uint64_t> byId_;  // IdKey to the pending query
  // Nodes of pending_ and byId_ taken out when their query ended, with the
  // room of their buffers: a forwarded query reuses them instead of
  // allocating (at most MaxOutstanding of each are kept).
  std::vector<decltype(pending_)::node_type> sparePending_;
  std::vector<decltype(byId_)::node_type> spareIds_;
  std::vector<int> batchFd_;                           // per upstream, the socket of this round's queries
  std::vector<std::pair<std::uint64_t, int>> toSend_;  // queries to send: pending key, socket
  struct Reply {
    std::vector<std::uint8_t> Data;  // the answer
    sockaddr_storage To{};           // the client
    socklen_t ToLength = 0;
  };
  std::vector<Reply> replies_;                // answers to UDP clients to send; grown, never shrunk
  std::size_t replyCount_ = 0;                // of them, waiting
  std::shared_ptr<const Snapshot> snapshot_;  // held while a batch is answered
  bool stopping_ = false;
  Clock::time_point deadline_;  // of the stop
  std::size_t failed_ = 0;      // SERVFAILs since the last note in the log
  Clock::time_point noted_;     // when the last note was made
  // The UDP batch: its buffers, headers and answers.
  std::uint8_t queries_[UDP_BATCH][dns::MAX_QUERY] = {};
  std::uint8_t answers_[UDP_BATCH][dns::MAX_ANSWER] = {};
  std::uint8_t relay_[65536] = {};  // an upstream's answer
  // The answers read at once from a pool socket, each of the largest size.
  static constexpr std::size_t POOL_BATCH = 16;
  std::vector<std::uint8_t> poolIn_ = std::vector<std::uint8_t>(POOL_BATCH * 65536);
};

Loop::~Loop() {
  for (auto& entry : fds_)
    if (entry.second.What == Kind::Upstream || entry.second.What == Kind::Client ||
        entry.second.What == Kind::Pool)
      close(entry.first);
  if (epoll_ >= 0) close(epoll_);
}

bool Loop::Watch(int fd, std::uint32_t events, FdEntry entry) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  fds_[fd] = entry;
  return true;
}

void Loop::Unwatch(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  fds_.erase(fd);
}

int Loop::Run() {
  live_.resize(options_.Upstreams.size());
  batchFd_.assign(options_.Upstreams.size(), -1);
  // Room for the outstanding bound's queries from the start: no rehash while
  // serving (a larger bound grows the tables as it is reached).
  const std::size_t room = std::min<std::size_t>(options_.MaxOutstanding, 65536);
  pending_.reserve(room);
  byId_.reserve(room);
  sparePending_.reserve(room);
  spareIds_.reserve(room);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0 || !Watch(stopFd_, EPOLLIN, {Kind::Stop, 0}) || !Watch(wake_, EPOLLIN, {Kind::Stop, 0}) ||
      !Watch(udp_, EPOLLIN, {Kind::Udp, 0}) || !Watch(tcp_, EPOLLIN, {Kind::Listen, 0})) {
    Log("dns: event queue: " + Errno());
    return cli::EXIT_TROUBLE;
  }
  Log("dns: listening on udp and tcp " + options_.Listen.Shown);
  epoll_event events[256];
  Clock::time_point swept = Clock::now();
  while (!stopping_ || ((!pending_.empty() || !connections_.empty()) && Clock::now() < deadline_)) {
    const int n = epoll_wait(epoll_, events, 256, 50);
    if (n < 0 && errno != EINTR) {
      Log("dns: event queue: " + Errno());
      return cli::EXIT_TROUBLE;
    }
    for (int i = 0; i < n; ++i) {
      const auto found = fds_.find(events[i].data.fd);
      // An event of a socket closed by an earlier event of this round.
      if (found == fds_.end()) continue;
      const FdEntry entry = found->second;
      OnEvent(entry, events[i].data.fd, events[i].events);
    }
    // The datagrams of the whole round go out together: the queries to an
    // upstream in one sendmmsg a socket, the clients' answers in one more.
    FlushQueries();
    FlushReplies();
    const Clock::time_point now = Clock::now();
    if (now - swept >= std::chrono::milliseconds(50)) {
      Sweep(now);
      FlushQueries();
      FlushReplies();
      swept = now;
    }
  }
  if (!pending_.empty() || !connections_.empty())
    Log("dns: stopped with " + std::to_string(pending_.size()) + " forwarded queries unanswered, " +
        std::to_string(connections_.size()) + " connection(s) open");
  Log("dns: stopped");
  return cli::EXIT_OK;
}

void Loop::OnEvent(const FdEntry& entry, int fd, std::uint32_t events) {
  switch (entry.What) {
    case Kind::Pool: OnPool(fd); break;
    case Kind::Stop: Stop(); break;
    case Kind::Udp: ReadUdp(); break;
    case Kind::Listen: Accept(); break;
    case Kind::Upstream: OnUpstream(entry.Key, events); break;
    case Kind::Client: OnClient(entry.Key, events); break;
  }
}

// No new query is taken; those taken are answered for as long as one
// upstream after another may take, three seconds at most.
void Loop::Stop() {
  if (stopping_) return;
  stopping_ = true;
  Unwatch(stopFd_);
  Unwatch(wake_);
  Unwatch(udp_);
  Unwatch(tcp_);
  const auto wait = std::chrono::milliseconds(options_.UpstreamMilliseconds) * options_.Upstreams.size();
  deadline_ = Clock::now() + std::min<Clock::duration>(wait, std::chrono::seconds(3));
  Log("dns: stopping, " + std::to_string(pending_.size()) + " forwarded quer" +
      (pending_.size() == 1 ? "y" : "ies") + " waiting");
  std::vector<std::uint64_t> idle;
  for (auto& entry : connections_)
    if (entry.second.InFlight == 0 && entry.second.Sent == entry.second.Out.size())
      idle.push_back(entry.first);
  for (const std::uint64_t key : idle) Close(key);
}

void Loop::Sweep(Clock::time_point now) {
  std::vector<std::uint64_t> late;
  for (auto& entry : pending_)
    if (now >= entry.second.Deadline) late.push_back(entry.first);
  for (const std::uint64_t key : late) {
    Pending& p = pending_.at(key);
    DropSocket(p);
    ++p.Tries;
    Ask(key);
  }
  std::vector<std::uint64_t> idle;
  const auto limit = std::chrono::seconds(options_.IdleSeconds);
  for (auto& entry : connections_)
    if (entry.second.InFlight == 0 && now - entry.second.Active >= limit) idle.push_back(entry.first);
  for (const std::uint64_t key : idle) Close(key);
  if (failed_ > 0 && now - noted_ >= std::chrono::seconds(1)) {
    Log("dns: " + std::to_string(failed_) + " queries answered SERVFAIL: no upstream answered in time");
    failed_ = 0;
    noted_ = now;
  }
}

std::size_t Loop::Take(const std::uint8_t* message, std::size_t size, const Asker& client,
                       std::uint8_t* out) {
  dns::Query q;
  switch (dns::ReadQuery(message, size, &q)) {
    case dns::Verdict::Ignore: return 0;
    case dns::Verdict::FormErr: return dns::BuildHeaderOnly(message, dns::FORMERR, out);
    case dns::Verdict::NotImp: return dns::BuildHeaderOnly(message, dns::NOTIMP, out);
    case dns::Verdict::BadVers: return dns::BuildError(q, dns::BADVERS, q.UdpSize, out);
    case dns::Verdict::Query: break;
  }
  const std::size_t limit = client.Tcp ? 65535 : q.UdpSize;
  const Map* map = snapshot_->Find(options_.MapName);
  const std::string* result = nullptr;
  const dns::Action action = map == nullptr ? dns::Action::Refused : dns::Decide(*map, q, &result);
  if (options_.LogLookups)
    Log("dns: " + Printable(q.NameText()) + " type " + std::to_string(q.Type) + ": " +
        dns::ActionWord(action) + (result == nullptr ? " (no rule)" : ""));
  if (action != dns::Action::Pass) return dns::BuildBlocked(q, action, options_.Ttl, limit, out);
  if (Forward(message, size, q.QuestionEnd, limit, client)) return 0;
  ++failed_;
  return dns::BuildError(q, dns::SERVFAIL, limit, out);
}

void Loop::ReadUdp() {
  mmsghdr in[UDP_BATCH];
  iovec inIov[UDP_BATCH];
  sockaddr_storage from[UDP_BATCH];
  mmsghdr out[UDP_BATCH];
  iovec outIov[UDP_BATCH];
  for (unsigned round = 0; round < UDP_ROUNDS; ++round) {
    std::memset(in, 0, sizeof in);
    for (unsigned i = 0; i < UDP_BATCH; ++i) {
      inIov[i] = {queries_[i], dns::MAX_QUERY};
      in[i].msg_hdr.msg_iov = &inIov[i];
      in[i].msg_hdr.msg_iovlen = 1;
      in[i].msg_hdr.msg_name = &from[i];
      in[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int n = recvmmsg(udp_, in, UDP_BATCH, MSG_DONTWAIT, nullptr);
    if (n <= 0) return;
    snapshot_ = store_.Current();
    unsigned answered = 0;
    for (int i = 0; i < n; ++i) {
      // A datagram longer than any query is dropped unanswered.
      if ((in[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
      Asker client;
      std::memcpy(&client.From, &from[i], sizeof from[i]);
      client.FromLength = in[i].msg_hdr.msg_namelen;
      const std::size_t size = Take(queries_[i], in[i].msg_len, client, answers_[answered]);
      if (size == 0) continue;
      outIov[answered] = {answers_[answered], size};
      std::memset(&out[answered], 0, sizeof out[answered]);
      out[answered].msg_hdr.msg_iov = &outIov[answered];
      out[answered].msg_hdr.msg_iovlen = 1;
      out[answered].msg_hdr.msg_name = &from[i];
      out[answered].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
      ++answered;
    }
    snapshot_.reset();
    // An answer that cannot be sent now is lost as a datagram may be; the
    // client asks again.
    for (unsigned sent = 0; sent < answered;) {
      const int m = sendmmsg(udp_, out + sent, answered - sent, MSG_DONTWAIT);
      if (m <= 0) break;
      sent += static_cast<unsigned>(m);
    }
    if (static_cast<unsigned>(n) < UDP_BATCH) return;
  }
}

bool Loop::Forward(const std::uint8_t* message, std::size_t size, std::size_t questionEnd, std::size_t limit,
                   const Asker& client) {
  if (pending_.size() >= options_.MaxOutstanding) return false;
  const std::uint64_t key = nextKey_++;
  Pending& p = AddPending(key);
  p.Message.assign(message, message + size);
  p.ClientId = dns::Get16(message);
  p.QuestionEnd = questionEnd;
  p.Limit = limit;
  p.Client = client;
  // Each upstream in turn until one takes the query.
  for (; p.Tries < options_.Upstreams.size(); ++p.Tries, p.Upstream = p.Tries) {
    if (AskUdp(key, p)) {
      if (client.Tcp) ++connections_.at(client.Conn).InFlight;
      return true;
    }
    DropSocket(p);
  }
  ErasePending(key);
  return false;
}

// A socket of the upstream's pool, opened when the pool is short of one: a
// connected socket takes datagrams from that upstream's address and port only.
// The queries of one round of events to one upstream share a socket (and a sendmmsg).
int Loop::PoolSocketFor(std::size_t upstream) {
  const int chosen = batchFd_[upstream];
  if (chosen >= 0 && !pool_.at(chosen).Retired) return chosen;
  std::vector<int>& live = live_[upstream];
  if (live.size() == POOL_SIZE) return batchFd_[upstream] = live[random_.Next() % POOL_SIZE];
  const Endpoint& up = options_.Upstreams[upstream];
  const int fd = socket(up.Addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&up.Addr), up.Length) != 0 ||
      !Watch(fd, EPOLLIN, {Kind::Pool, 0})) {
    close(fd);
    return -1;
  }
  Enlarge(fd, POOL_BUFFER);
  pool_[fd].Upstream = upstream;
  pool_[fd].Serial = nextKey_++;
  live.push_back(fd);
  return batchFd_[upstream] = fd;
}

void Loop::ClosePoolSocket(int fd) {
  Unwatch(fd);
  close(fd);
  pool_.erase(fd);
}

// Sends the query on a pool socket with an ID drawn at random among those
// free on that socket.
bool Loop::AskUdp(std::uint64_t key, Pending& p) {
  p.Tcp = false;
  const int fd = PoolSocketFor(p.Upstream);
  if (fd < 0) return false;
  PoolSocket& socket = pool_.at(fd);
  do {
    p.Id = random_.Next();
  } while (byId_.count(IdKey(fd, p.Id)) != 0);
  p.Fd = fd;
  AddId(IdKey(fd, p.Id), key);
  ++socket.Outstanding;
  if (++socket.Uses == POOL_USES) {
    socket.Retired = true;
    std::vector<int>& live = live_[socket.Upstream];
    live.erase(std::find(live.begin(), live.end(), fd));
  }
  dns::Put16(p.Message.data(), p.Id);
  toSend_.emplace_back(key, fd);
  p.Deadline = Clock::now() + std::chrono::milliseconds(options_.UpstreamMilliseconds);
  return true;
}

// A query that cannot be sent now is lost as a datagram may be: its upstream
// is given up at its deadline.
void Loop::FlushQueries() {
  constexpr std::size_t MAX = 64;
  mmsghdr out[MAX];
  iovec iov[MAX];
  std::size_t i = 0;
  while (i < toSend_.size()) {
    const int fd = toSend_[i].second;
    std::size_t n = 0;
    for (; i < toSend_.size() && toSend_[i].second == fd && n < MAX; ++i) {
      const auto found = pending_.find(toSend_[i].first);
      // Answered or moved to another socket since.
      if (found == pending_.end() || found->second.Fd != fd || found->second.Tcp) continue;
      iov[n] = {found->second.Message.data(), found->second.Message.size()};
      std::memset(&out[n], 0, sizeof out[n]);
      out[n].msg_hdr.msg_iov = &iov[n];
      out[n].msg_hdr.msg_iovlen = 1;
      ++n;
    }
    for (std::size_t sent = 0; sent < n;) {
      const int m = sendmmsg(fd, out + sent, static_cast<unsigned>(n - sent), MSG_DONTWAIT);
      if (m <= 0) break;
      sent += static_cast<std::size_t>(m);
    }
  }
  toSend_.clear();
  std::fill(batchFd_.begin(), batchFd_.end(), -1);
}

void Loop::FlushReplies() {
  constexpr std::size_t MAX = 64;
  mmsghdr out[MAX];
  iovec iov[MAX];
  for (std::size_t done = 0; done < replyCount_;) {
    const std::size_t n = std::min(MAX, replyCount_ - done);
    for (std::size_t i = 0; i < n; ++i) {
      Reply& r = replies_[done + i];
      iov[i] = {r.Data.data(), r.Data.size()};
      std::memset(&out[i], 0, sizeof out[i]);
      out[i].msg_hdr.msg_iov = &iov[i];
      out[i].msg_hdr.msg_iovlen = 1;
      out[i].msg_hdr.msg_name = &r.To;
      out[i].msg_hdr.msg_namelen = r.ToLength;
    }
    // An answer that cannot be sent now is lost; the client asks again.
    for (std::size_t sent = 0; sent < n;) {
      const int m = sendmmsg(udp_, out + sent, static_cast<unsigned>(n - sent), MSG_DONTWAIT);
      if (m <= 0) break;
      sent += static_cast<std::size_t>(m);
    }
    done += n;
  }
  replyCount_ = 0;
}

bool Loop::AskTcp(Pending& p) {
  const Endpoint& up = options_.Upstreams[p.Upstream];
  p.Tcp = true;
  p.Fd = socket(up.Addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (p.Fd < 0) return false;
  if (connect(p.Fd, reinterpret_cast<const sockaddr*>(&up.Addr), up.Length) != 0 && errno != EINPROGRESS)
    return false;
  p.Id = random_.Next();
  dns::Put16(p.Message.data(), p.Id);
  p.Out.resize(2 + p.Message.size());
  dns::Put16(p.Out.data(), static_cast<std::uint16_t>(p.Message.size()));
  std::memcpy(p.Out.data() + 2, p.Message.data(), p.Message.size());
  p.Sent = 0;
  p.In.clear();
  p.Deadline = Clock::now() + std::chrono::milliseconds(options_.UpstreamMilliseconds);
  return true;
}

// The query's socket let go: a TCP one closed, a pool one freed of its ID
// (and closed when retired and this was its last query).
void Loop::DropSocket(Pending& p) {
  if (p.Fd < 0) return;
  if (p.Tcp) {
    Unwatch(p.Fd);
    close(p.Fd);
  } else {
    EraseId(IdKey(p.Fd, p.Id));
    PoolSocket& socket = pool_.at(p.Fd);
    if (--socket.Outstanding == 0 && socket.Retired) ClosePoolSocket(p.Fd);
  }
  p.Fd = -1;
}

// Asks upstream p.Tries (its socket dropped already), or answers SERVFAIL
// when every upstream was asked.
void Loop::Ask(std::uint64_t key) {
  Pending& p = pending_.at(key);
  for (; p.Tries < options_.Upstreams.size(); ++p.Tries) {
    p.Upstream = p.Tries;
    if (AskUdp(key, p)) return;
    DropSocket(p);
  }
  dns::Query q;
  dns::ReadQuery(p.Message.data(), p.Message.size(), &q);
  const std::size_t size = dns::BuildError(q, dns::SERVFAIL, p.Client.Tcp ? 65535 : q.UdpSize, relay_);
  ++failed_;
  Finish(key, relay_, size);
}

void Loop::OnUpstream(std::uint64_t key, std::uint32_t events) {
  OnUpstreamTcp(key, pending_.at(key), events);
}

// The answers waiting on a pool socket, a bounded number at a time.
void Loop::OnPool(int fd) {
  mmsghdr in[POOL_BATCH];
  iovec iov[POOL_BATCH];
  const std::uint64_t serial = pool_.at(fd).Serial;
  // Whether the socket is still the one read: it closes with its last query.
  const auto same = [this, fd, serial] {
    const auto found = pool_.find(fd);
    return found != pool_.end() && found->second.Serial == serial;
  };
  for (unsigned round = 0; round < UDP_ROUNDS; ++round) {
    std::memset(in, 0, sizeof in);
    for (std::size_t i = 0; i < POOL_BATCH; ++i) {
      iov[i] = {poolIn_.data() + i * 65536, 65536};
      in[i].msg_hdr.msg_iov = &iov[i];
      in[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = recvmmsg(fd, in, POOL_BATCH, MSG_DONTWAIT, nullptr);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return OnPoolFailure(fd);
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      std::uint8_t* answer = poolIn_.data() + static_cast<std::size_t>(i) * 65536;
      const std::size_t size = in[i].msg_len;
      // Only an answer with an ID outstanding on this socket, and then only
      // the answer to that query's question, is taken; anything else is
      // dropped.
      if (size < 2) continue;
      const auto found = byId_.find(IdKey(fd, dns::Get16(answer)));
      if (found == byId_.end()) continue;
      const std::uint64_t key = found->second;
      Pending& p = pending_.at(key);
      if (!dns::AnswerMatches(p.Message.data(), p.QuestionEnd, p.Id, answer, size)) continue;
      OnUpstreamUdp(key, p, answer, size);
      if (!same()) return;
    }
    if (static_cast<std::size_t>(n) < POOL_BATCH) return;
  }
}

// An ICMP error (nothing listens at the upstream's port): the socket is
// retired and every query waiting on it goes to the next upstream.
void Loop::OnPoolFailure(int fd) {
  PoolSocket& socket = pool_.at(fd);
  if (!socket.Retired) {
    socket.Retired = true;
    std::vector<int>& live = live_[socket.Upstream];
    live.erase(std::find(live.begin(), live.end(), fd));
  }
  std::vector<std::uint64_t> waiting;
  for (const auto& entry : pending_)
    if (!entry.second.Tcp && entry.second.Fd == fd) waiting.push_back(entry.first);
  for (const std::uint64_t key : waiting) {
    Pending& p = pending_.at(key);
    DropSocket(p);
    ++p.Tries;
    Ask(key);
  }
}

void Loop::OnUpstreamUdp(std::uint64_t key, Pending& p, std::uint8_t* answer, std::size_t size) {
  // A truncated answer for a TCP client is asked again over TCP; a UDP
  // client gets it as it is, and asks again over TCP itself.
  if ((answer[2] & 0x02) != 0 && p.Client.Tcp) {
    DropSocket(p);
    if (AskTcp(p) && Watch(p.Fd, EPOLLOUT | EPOLLIN, {Kind::Upstream, key})) return;
    DropSocket(p);
    ++p.Tries;
    return Ask(key);
  }
  // An answer longer than the UDP client takes (an upstream that did not
  // heed the client's size): the client gets no more than it asked for.
  if (size > p.Limit) size = dns::TruncateAnswer(answer, p.QuestionEnd);
  Finish(key, answer, size);
}

void Loop::OnUpstreamTcp(std::uint64_t key, Pending& p, std::uint32_t events) {
  bool failed = (events & EPOLLERR) != 0;
  const bool writing = p.Sent < p.Out.size();
  while (!failed && p.Sent < p.Out.size()) {
    const ssize_t n = send(p.Fd, p.Out.data() + p.Sent, p.Out.size() - p.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) failed = true;
    if (n > 0) p.Sent += static_cast<std::size_t>(n);
  }
  // The query is written: from now on only the answer is waited for.
  if (!failed && writing) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = p.Fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, p.Fd, &ev);
  }
  while (!failed) {
    std::uint8_t chunk[4096];
    const ssize_t n = recv(p.Fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      failed = true;
      break;
    }
    p.In.insert(p.In.end(), chunk, chunk + n);
    if (p.In.size() < 2 || p.In.size() < 2U + dns::Get16(p.In.data())) continue;
    const std::size_t size = dns::Get16(p.In.data());
    if (!dns::AnswerMatches(p.Message.data(), p.QuestionEnd, p.Id, p.In.data() + 2, size)) {
      failed = true;
      break;
    }
    std::memcpy(relay_, p.In.data() + 2, size);
    return Finish(key, relay_, size);
  }
  DropSocket(p);
  ++p.Tries;
  Ask(key);
}

// Answers the client of a forwarded query (the client's ID put back) and
// forgets the query.
void Loop::Finish(std::uint64_t key, std::uint8_t* answer, std::size_t size) {
  Pending& p = pending_.at(key);
  DropSocket(p);
  dns::Put16(answer, p.ClientId);
  const Asker client = p.Client;
  ErasePending(key);
  Answer(client, answer, size);
}

Pending& Loop::AddPending(std::uint64_t key) {
  if (sparePending_.empty()) return pending_[key];
  auto node = std::move(sparePending_.back());
  sparePending_.pop_back();
  node.key() = key;
  return pending_.insert(std::move(node)).position->second;
}

void Loop::ErasePending(std::uint64_t key) {
  auto node = pending_.extract(key);
  if (node.empty() || sparePending_.size() >= options_.MaxOutstanding) return;
  // Fresh fields, the buffers emptied but their room kept.
  Pending& p = node.mapped();
  std::vector<std::uint8_t> message = std::move(p.Message);
  std::vector<std::uint8_t> out = std::move(p.Out);
  std::vector<std::uint8_t> in = std::move(p.In);
  message.clear();
  out.clear();
  in.clear();
  p = Pending();
  p.Message = std::move(message);
  p.Out = std::move(out);
  p.In = std::move(in);
  sparePending_.push_back(std::move(node));
}

void Loop::AddId(std::uint64_t idKey, std::uint64_t key) {
  if (spareIds_.empty()) {
    byId_[idKey] = key;
    return;
  }
  auto node = std::move(spareIds_.back());
  spareIds_.pop_back();
  node.key() = idKey;
  node.mapped() = key;
  byId_.insert(std::move(node));
}

void Loop::EraseId(std::uint64_t idKey) {
  auto node = byId_.extract(idKey);
  if (!node.empty() && spareIds_.size() < options_.MaxOutstanding) spareIds_.push_back(std::move(node));
}

void Loop::Answer(const Asker& client, const std::uint8_t* answer, std::size_t size) {
  if (!client.Tcp) {
    if (replyCount_ == replies_.size()) replies_.emplace_back();
    Reply& r = replies_[replyCount_++];
    r.Data.assign(answer, answer + size);
    r.To = client.From;
    r.ToLength = client.FromLength;
    return;
  }
  const auto found = connections_.find(client.Conn);
  // The client closed its connection meanwhile.
  if (found == connections_.end()) return;
  Connection& c = found->second;
  if (c.InFlight > 0) --c.InFlight;
  std::uint8_t length[2];
  dns::Put16(length, static_cast<std::uint16_t>(size));
  c.Out.append(reinterpret_cast<const char*>(length), 2);
  c.Out.append(reinterpret_cast<const char*>(answer), size);
  if (!Flush(c)) return Close(client.Conn);
  TakeFrames(client.Conn, c);
}

void Loop::Accept() {
  for (;;) {
    const int fd = accept4(tcp_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Past the limit a connection is closed at once: the client may use UDP.
    if (connections_.size() >= options_.MaxConnections) {
      close(fd);
      continue;
    }
    const std::uint64_t key = nextKey_++;
    Connection& c = connections_[key];
    c.Fd = fd;
    c.Active = Clock::now();
    c.Events = EPOLLIN;
    if (!Watch(fd, EPOLLIN, {Kind::Client, key})) {
      close(fd);
      connections_.erase(key);
    }
  }
}

void Loop::OnClient(std::uint64_t key, std::uint32_t events) {
  Connection& c = connections_.at(key);
  // A reset, or a connection shut both ways after the client's end of input:
  // nothing can be written to it any more.
  if ((events & EPOLLERR) != 0 || ((events & EPOLLHUP) != 0 && c.PeerDone)) return Close(key);
  if ((events & EPOLLOUT) != 0 && !Flush(c)) return Close(key);
  if ((events & (EPOLLIN | EPOLLHUP)) != 0 && !c.PeerDone) {
    std::uint8_t chunk[TCP_READ];
    const ssize_t n = recv(c.Fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Close(key);
    if (n == 0) c.PeerDone = true;
    if (n > 0) {
      c.In.insert(c.In.end(), chunk, chunk + n);
      c.Active = Clock::now();
    }
  }
  TakeFrames(key, c);
}

// Takes the whole queries the connection's input holds, as long as the
// connection's limits allow; a length that no query has closes it.
void Loop::TakeFrames(std::uint64_t key, Connection& c) {
  std::size_t used = 0;
  std::uint8_t answer[dns::MAX_ANSWER];
  snapshot_ = store_.Current();
  while (c.In.size() - used >= 2 && c.InFlight < MAX_IN_FLIGHT &&
         c.Out.size() - c.Sent < MAX_PENDING_OUTPUT) {
    const std::size_t length = dns::Get16(c.In.data() + used);
    if (length < dns::HEADER_SIZE || length > dns::MAX_QUERY) {
      snapshot_.reset();
      return Close(key);
    }
    if (c.In.size() - used < 2 + length) break;
    Asker client;
    client.Tcp = true;
    client.Conn = key;
    const std::size_t size = Take(c.In.data() + used + 2, length, client, answer);
    used += 2 + length;
    if (size == 0) continue;
    std::uint8_t prefix[2];
    dns::Put16(prefix, static_cast<std::uint16_t>(size));
    c.Out.append(reinterpret_cast<const char*>(prefix), 2);
    c.Out.append(reinterpret_cast<const char*>(answer), size);
  }
  snapshot_.reset();
  c.In.erase(c.In.begin(), c.In.begin() + static_cast<std::ptrdiff_t>(used));
  if (!Flush(c)) return Close(key);
  // Done: the client closed its side and everything it asked is answered.
  if ((c.PeerDone || stopping_) && c.InFlight == 0 && c.Sent == c.Out.size()) return Close(key);
  Rearm(key, c);
}

bool Loop::Flush(Connection& c) {
  while (c.Sent < c.Out.size()) {
    const ssize_t n = send(c.Fd, c.Out.data() + c.Sent, c.Out.size() - c.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c.Sent += static_cast<std::size_t>(n);
    c.Active = Clock::now();
  }
  c.Out.clear();
  c.Sent = 0;
  return true;
}

void Loop::Rearm(std::uint64_t key, Connection& c) {
  std::uint32_t events = 0;
  if (!c.PeerDone && !stopping_ && c.InFlight < MAX_IN_FLIGHT && c.Out.size() - c.Sent < MAX_PENDING_OUTPUT)
    events |= EPOLLIN;
  if (c.Sent < c.Out.size()) events |= EPOLLOUT;
  if (events == c.Events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = c.Fd;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c.Fd, &ev);
  c.Events = events;
  (void)key;
}

void Loop::Close(std::uint64_t key) {
  const auto found = connections_.find(key);
  if (found == connections_.end()) return;
  Unwatch(found->second.Fd);
  close(found->second.Fd);
  connections_.erase(found);
}

bool ParsePort(const std::string& text, std::uint16_t* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long n = std::stoul(text);
  if (n == 0 || n > 65535) return false;
  *port = static_cast<std::uint16_t>(n);
  return true;
}

int OpenSocket(const Endpoint& e, int type) {
  const int fd = socket(e.Addr.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (type == SOCK_DGRAM) Enlarge(fd, LISTEN_BUFFER);
  if (e.Addr.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&e.Addr), e.Length) != 0 ||
      (type == SOCK_STREAM && listen(fd, 256) != 0)) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

bool ParseEndpoint(const std::string& text, Endpoint* out, std::string* error) {
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) {
      *error = "an IPv6 address is given as [ADDRESS]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      *error = "no port (ADDRESS:PORT)";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::uint16_t number = 0;
  if (!ParsePort(port, &number)) {
    *error = "invalid port '" + port + "'";
    return false;
  }
  *out = Endpoint();
  out->Shown = text;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out->Addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out->Addr);
  if (text[0] != '[' && inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(number);
    out->Length = sizeof *v4;
    return true;
  }
  if (text[0] == '[' && inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(number);
    out->Length = sizeof *v6;
    return true;
  }
  *error = "not an IP address: '" + host + "'";
  return false;
}

bool IsLoopback(const Endpoint& e) {
  if (e.Addr.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(&e.Addr)->sin_addr.s_addr) >> 24) == 127;
  return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&e.Addr)->sin6_addr);
}

DnsServer::~DnsServer() {
  if (thread_.joinable()) Join();
  for (const int fd : {udp_, tcp_, wake_})
    if (fd >= 0) close(fd);
}

bool DnsServer::Open(const DnsOptions& options) {
  options_ = options;
  udp_ = OpenSocket(options_.Listen, SOCK_DGRAM);
  if (udp_ < 0) {
    cli::Error("cannot listen on udp " + options_.Listen.Shown + ": " + Errno());
    return false;
  }
  tcp_ = OpenSocket(options_.Listen, SOCK_STREAM);
  if (tcp_ < 0) {
    cli::Error("cannot listen on tcp " + options_.Listen.Shown + ": " + Errno());
    return false;
  }
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    cli::Error(std::string("eventfd: ") + Errno());
    return false;
  }
  return true;
}

bool DnsServer::Start(const MapStore& store, int stopFd) {
  try {
    thread_ = std::thread([this, &store, stopFd] {
      // The loop's buffers are large: on the heap, not the thread's stack.
      auto loop = std::make_unique<Loop>(store, options_, udp_, tcp_, stopFd, wake_);
      status_ = loop->Run();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int DnsServer::Join() {
  if (!thread_.joinable()) return status_;
  const std::uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) Log("dns: cannot wake the DNS thread");
  thread_.join();
  return status_;
}

}  // namespace qvdomain::serve
