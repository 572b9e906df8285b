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
#include "rules/MapFile.h"

namespace qvdomain::serve {

// The longest RESULT a map line may hold, and the longest map line, in bytes
// (the map reader's: see rules/MapFile.h).
inline constexpr std::size_t MAX_RESULT = rules::MAX_RESULT;
inline constexpr std::size_t MAX_MAP_LINE = rules::MAX_MAP_LINE;

// A map as the command line names it.
struct MapSource {
  std::string Name;        // what requests call it
  std::string File;        // where its rules are read from
  bool WholeKeys = false;  // keys are asked whole, an address's local part and '@' included
  bool KeepWhere = false;  // each rule's line and text are kept, for the lookup log
  // When set, each line is checked by it too (a DNS map's words): false with
  // *error set refuses the line; a *warning set is logged with FILE:LINE.
  bool (*CheckLine)(const rules::MapEntry& line, unsigned flags, std::string* error,
                    std::string* warning) = nullptr;
};

// One map, immutable once read.
struct Map {
  std::string Name;                  // its name in requests
  std::string File;                  // the file it was read from
  bool WholeKeys = false;            // as MapSource::WholeKeys
  std::uint64_t FileSize = 0;        // the size of the file read
  PatternSet Set;                    // the patterns, in file order
  std::vector<std::uint32_t> Index;  // per rule, its result's index in Results
  std::vector<std::string> Results;  // each distinct result once
  // With MapSource::KeepWhere, per rule its line and its pattern as written
  // (the bytes of Written from the end of the rule before to WrittenEnd);
  // else empty.
  std::vector<std::uint64_t> Lines;
  std::string Written;
  std::vector<std::size_t> WrittenEnd;

  // What the rules are asked about for a key, as the clients send keys: a
  // key holding '@' is an address (Postfix sends check_recipient_access and
  // the like the whole address, never its domain alone), asked by its domain,
  // the part after its last '@'; any other key is a name, asked as it is.
  // False for an address without a domain (a key ending in '@'): no rule is
  // asked and the key is not found. With WholeKeys every key is asked whole.
  bool NameOf(std::string_view key, std::string_view* name) const noexcept;
  // The index of the first rule that matches name, or PatternSet::npos.
  [[nodiscard]] std::size_t FirstRule(std::string_view name) const noexcept { return Set.FirstMatch(name); }
  // The result of rule i.
  [[nodiscard]] const std::string& Result(std::size_t i) const noexcept { return Results[Index[i]]; }
  // The result of the first rule that matches name, or null. No allocation.
  [[nodiscard]] const std::string* Lookup(std::string_view name) const noexcept;
  // "FILE:LINE: PATTERN" of rule i as written, or "" when not kept.
  [[nodiscard]] std::string Where(std::size_t i) const;
};

// Reads a map. Each problem is appended to *errors as "FILE:LINE: reason" or
// "FILE: reason"; with any, the map is not built and null is returned. The
// problems are the map reader's (a NUL byte, a line without a pattern, ...),
// a last line without a newline (the map may be cut in that line), and a
// file that changed while it was read and built (its identity, size or
// times differ after). With entries not null, the map's rules as read are
// handed there too.
std::shared_ptr<const Map> LoadMap(const MapSource& source, unsigned flags, std::vector<std::string>* errors,
                                   std::vector<rules::MapEntry>* entries = nullptr);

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
