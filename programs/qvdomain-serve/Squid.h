// The Squid helper: request lines on standard input, answers on standard
// output, one map.
#ifndef QVDOMAIN_PROGRAMS_SERVE_SQUID_H
#define QVDOMAIN_PROGRAMS_SERVE_SQUID_H

#include <cstddef>
#include <string>

#include "Maps.h"

namespace qvdomain::serve {

struct SquidOptions {
  std::string MapName;         // the map that answers
  bool Channels = false;       // lines begin with a channel number (concurrency=N > 0)
  std::size_t MaxLine = 4096;  // longer lines are answered BH
  bool LogLookups = false;     // log each lookup with its name
};

// Answers the lines of standard input until its end (status 0), a failed
// write (2) or stopFd turning readable (0, every line read answered).
int RunSquid(const MapStore& store, const SquidOptions& options, int stopFd);

}  // namespace qvdomain::serve

#endif
