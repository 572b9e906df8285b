// The socketmap service: listening sockets (unix and TCP) and one event loop
// answering every connection, many pipelined requests each.
#ifndef QVDOMAIN_PROGRAMS_SERVE_SERVER_H
#define QVDOMAIN_PROGRAMS_SERVE_SERVER_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Maps.h"

namespace qvdomain::serve {

// Where to listen, as --socketmap gives it.
struct Address {
  bool Unix = false;  // a unix socket, else TCP
  std::string Path;   // the unix socket's path
  std::string Host;   // the TCP host (127.0.0.1 when not given)
  std::string Port;   // the TCP port
  std::string Shown;  // as given, for messages
};

// "unix:PATH", "inet:PORT" or "inet:HOST:PORT" (HOST may be [IPV6]); false
// with *error set when text is none of them.
bool ParseAddress(const std::string& text, Address* out, std::string* error);

// What one connection and all of them may take.
struct Limits {
  std::size_t MaxConnections = 1000;  // open at once; more are closed at once
  std::size_t MaxRequest = 4096;      // bytes of a request's content
  unsigned IdleSeconds = 60;          // without a byte read or written, then closed
};

struct ServerOptions {
  std::vector<Address> Addresses;              // where to listen
  mode_t SocketMode = 0660;                    // of each unix socket
  gid_t SocketGroup = static_cast<gid_t>(-1);  // of each unix socket; -1 keeps the process's
  bool AllowRemote = false;                    // TCP on other than loopback addresses
  bool LogLookups = false;                     // log each lookup with its name
  Limits Limit;                                // the limits
};

// A listening socket.
struct Listener {
  int Fd = -1;        // the socket
  std::string Shown;  // where, as logged ("unix:PATH", "inet:HOST:PORT")
  std::string Path;   // a unix socket's path, removed at the end
  dev_t Dev = 0;      // the path's device and inode when bound: what is
  ino_t Ino = 0;      // removed is the socket made here, not a newer one
};

// Opens every listening socket; on a failure says why (cli::Error), closes
// what it opened and returns false.
bool OpenListeners(const ServerOptions& options, std::vector<Listener>* out);

// Closes the sockets and removes the unix socket files.
void CloseListeners(std::vector<Listener>* listeners);

// Serves until stopFd turns readable, then answers every request already
// received, writes every answer, closes the listeners and returns 0.
int RunSocketmap(const MapStore& store, const ServerOptions& options, std::vector<Listener> listeners,
                 int stopFd);

}  // namespace qvdomain::serve

#endif
