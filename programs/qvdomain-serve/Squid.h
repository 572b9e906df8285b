// The Squid helper: request lines on standard input, answers on standard
// output, one map.
#ifndef QVDOMAIN_PROGRAMS_SERVE_SQUID_H
#define QVDOMAIN_PROGRAMS_SERVE_SQUID_H

#include <cstddef>
#include <string>
#include <string_view>

#include "Maps.h"

namespace qvdomain::serve {

struct SquidOptions {
  std::string MapName;         // the map that answers
  bool Channels = false;       // lines begin with a channel number (concurrency=N > 0)
  std::size_t MaxLine = 4096;  // longer lines are answered BH
  bool LogLookups = false;     // log each lookup with its name
};

// Squid's request lines as they arrive, in reads of any size: each line
// cut at its newline and answered; a line past the limit is answered as too
// long as soon as its first MaxLine + 1 bytes are read, and the rest of it is
// skipped, never held.
class SquidLines {
 public:
  explicit SquidLines(const SquidOptions& options) : options_(options) {}

  // Answers every whole line of what was read so far, appending to out;
  // keeps the start of the line not yet whole.
  void Feed(const Map& map, std::string_view chunk, std::string* out);
  // At the end of the input: a last line without a newline is answered too.
  void Finish(const Map& map, std::string* out);

 private:
  const SquidOptions& options_;  // the options
  std::string pending_;          // the start of a line whose newline is not read yet
  bool skipping_ = false;        // in a line answered as too long
};

// Answers the lines of standard input until its end (status 0), a failed
// write (2) or stopFd turning readable (0, every line read answered).
int RunSquid(const MapStore& store, const SquidOptions& options, int stopFd);

}  // namespace qvdomain::serve

#endif
