// The DNS front end: a UDP and a TCP listener answering queries from one map
// on a thread of its own, with its own event loop. A name a rule blocks gets
// the answer the rule's word says; every other query is forwarded to the
// upstreams, and their answer relayed byte for byte.
#ifndef QVDOMAIN_PROGRAMS_SERVE_DNSSERVER_H
#define QVDOMAIN_PROGRAMS_SERVE_DNSSERVER_H

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Maps.h"

namespace qvdomain::serve {

// An IP address and port.
struct Endpoint {
  sockaddr_storage Addr{};  // the address
  socklen_t Length = 0;     // its size
  std::string Shown;        // as given, for messages
};

// "ADDRESS:PORT" with an IPv4 address or an IPv6 one in brackets ("[::1]:53");
// false with *error set otherwise.
bool ParseEndpoint(const std::string& text, Endpoint* out, std::string* error);
// Whether the address is a loopback one (127.0.0.0/8, ::1).
bool IsLoopback(const Endpoint& e);

struct DnsOptions {
  Endpoint Listen;                       // --dns: UDP and TCP
  std::string MapName;                   // --dns-map: the map asked
  std::vector<Endpoint> Upstreams;       // --upstream, tried in order
  std::uint32_t Ttl = 60;                // --dns-ttl: of the records of blocked answers
  unsigned UpstreamMilliseconds = 1500;  // how long one upstream is waited for
  std::size_t MaxOutstanding = 2000;     // forwarded queries waiting at once
  std::size_t MaxConnections = 1000;     // TCP connections open at once
  unsigned IdleSeconds = 10;             // a TCP connection with nothing asked
  bool LogLookups = false;               // log each lookup
};

class DnsServer {
 public:
  DnsServer() = default;
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;
  ~DnsServer();

  // Opens the listeners; on a failure says why (cli::Error) and returns false.
  bool Open(const DnsOptions& options);
  // Serves on a thread of its own until stopFd turns readable (it is not
  // read: others may watch it too) or Join is called.
  bool Start(const MapStore& store, int stopFd);
  // Stops the thread (after the answers of the queries already taken, for a
  // second or two at most) and waits for it; its status (0, or 2 on an error).
  int Join();

 private:
  DnsOptions options_;
  int udp_ = -1;        // the UDP listener
  int tcp_ = -1;        // the TCP listener
  int wake_ = -1;       // an eventfd: Join's stop
  std::thread thread_;  // the loop's
  int status_ = 0;      // the loop's status
};

}  // namespace qvdomain::serve

#endif
