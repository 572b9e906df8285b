// The maps the service answers from: each a named list of rules read from a
// file, PATTERN then RESULT on a line, answering a name with the RESULT of
// the first rule whose pattern matches it. All the maps form one immutable
// snapshot; a reload builds a new one beside it and swaps it in whole.
#ifndef QVDOMAIN_PROGRAMS_SERVE_MAPS_H
#define QVDOMAIN_PROGRAMS_SERVE_MAPS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <qvdomain/QVDomain.h>

namespace qvdomain::serve {

// The longest RESULT a map line may hold, in bytes.
inline constexpr std::size_t MAX_RESULT = 1000;
// The longest map line read: a pattern's kept bytes, its blanks and a result
// fit well within it; a longer line is an error of the map, never cut.
inline constexpr std::size_t MAX_MAP_LINE = 8192;

struct MapLine;

// A map as the command line names it.
struct MapSource {
  std::string Name;  // what requests call it
  std::string File;  // where its rules are read from
  // When set, each line is checked by it too (a DNS map's words): false with
  // *error set refuses the line; a *warning set is logged with FILE:LINE.
  bool (*CheckLine)(const MapLine& line, unsigned flags, std::string* error, std::string* warning) = nullptr;
};

// A map line cut in two.
struct MapLine {
  std::string_view Pattern;  // up to the first blank or tab
  std::string_view Result;   // the rest after the blanks and tabs; "OK" when absent
};

// Splits the text of a rule (as the rule-file reader gives it: no trailing
// blanks) into pattern and result; false with *reason set when the line
// cannot be a map entry.
bool SplitMapLine(std::string_view text, MapLine* out, std::string* reason);

// One map, immutable once read.
struct Map {
  std::string Name;                  // its name in requests
  std::string File;                  // the file it was read from
  PatternSet Set;                    // the patterns, in file order
  std::vector<std::uint32_t> Index;  // per rule, its result's index in Results
  std::vector<std::string> Results;  // each distinct result once

  // The result of the first rule that matches name, or null. No allocation.
  [[nodiscard]] const std::string* Lookup(std::string_view name) const noexcept;
};

// Reads a map. Each problem is appended to *errors as "FILE:LINE: reason" or
// "FILE: reason"; with any, the map is not built and null is returned.
std::shared_ptr<const Map> LoadMap(const MapSource& source, unsigned flags, std::vector<std::string>* errors);

// Every map at one moment.
struct Snapshot {
  std::vector<std::shared_ptr<const Map>> Maps;  // in the order of the command line

  // The map called name, or null.
  [[nodiscard]] const Map* Find(std::string_view name) const noexcept;
};

// The snapshot being served, replaced whole by a reload.
class MapStore {
 public:
  MapStore(std::vector<MapSource> sources, unsigned flags);

  // Reads every map, on a thread of its own (see ReturnFreedMemory); false
  // (each problem logged) when one cannot be read.
  bool Load();
  // Reads every map again; a map that cannot be read, or holds an error,
  // keeps its rules of the snapshot served now (the log says which and why).
  // Serving goes on from the old snapshot until the new one is stored.
  void Reload();
  // The snapshot to answer a request from: held, it stays whole even if a
  // reload stores another meanwhile.
  [[nodiscard]] std::shared_ptr<const Snapshot> Current() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return current_;
  }

 private:
  bool LoadHere();

  std::vector<MapSource> sources_;  // the maps to read, in order
  unsigned flags_;                  // 0 or IgnoreCase
  // Puts next in the place of the snapshot served; the one it replaces is
  // returned, to be freed by the caller outside the lock.
  std::shared_ptr<const Snapshot> Store(std::shared_ptr<const Snapshot> next);

  // Held only to copy or swap the pointer: a request takes it once for all
  // the requests of one read, a reload once. (The standard library's atomic
  // shared_ptr of GCC 12 releases its lock with a relaxed order after reading
  // the pointer, which does not order that read before a later store.)
  mutable std::mutex lock_;
  std::shared_ptr<const Snapshot> current_;  // the snapshot served
};

}  // namespace qvdomain::serve

#endif
