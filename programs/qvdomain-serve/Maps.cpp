#include "Maps.h"

#include <malloc.h>

#include <chrono>
#include <thread>
#include <unordered_map>
#include <utility>

#include "CommandLine.h"
#include "Log.h"
#include "rules/MapFile.h"

namespace qvdomain::serve {

namespace {

// Notes the first rule the repair changes, and how many more it changes.
void NoteRepairs(const Map& map, const std::vector<rules::MapEntry>& rules) {
  std::size_t changed = 0;
  std::string first;
  for (std::size_t i = 0; i < map.Set.size(); ++i) {
    const Pattern p = map.Set.Rule(i);
    if (!p.Changed()) continue;
    if (changed++ == 0) {
      first = cli::Where(map.File, rules[i].Line) + "the pattern '" + Printable(rules[i].Pattern()) +
              "' is matched as '" + Printable(p.Repaired()) + "'";
    }
  }
  if (changed == 1) Log("map " + map.Name + ": " + first);
  if (changed > 1) Log("map " + map.Name + ": " + first + " (and " + std::to_string(changed - 1) + " more)");
}

// The lines read while building a map, and an old snapshot, are freed once
// the new one is stored; the allocator keeps such memory unless told to give
// it back, and a service lives long. Giving it back holds each of the
// allocator's arenas in turn: maps are therefore built and freed only on
// threads other than the serving one (Load on a thread of its own, Reload on
// the signal thread), whose arenas the serving thread does not share, so the
// serving thread never waits while the memory of maps is given back.
void ReturnFreedMemory() { malloc_trim(0); }

// How long a reload waits for the serving thread to drop the snapshot it
// replaced: it holds one for the requests of one read at most.
constexpr auto RELEASE_WAIT = std::chrono::seconds(1);

}  // namespace

const std::string* Map::Lookup(std::string_view name) const noexcept {
  const std::size_t i = Set.FirstMatch(name);
  return i == PatternSet::npos ? nullptr : &Results[Index[i]];
}

std::shared_ptr<const Map> LoadMap(const MapSource& source, unsigned flags, std::vector<std::string>* errors,
                                   std::vector<rules::MapEntry>* entries) {
  rules::MapFile file;
  if (!rules::ReadMapFile(source.File, &file)) {
    errors->push_back(source.File + ": " + file.Error);
    return nullptr;
  }
  for (const rules::MapProblem& p : file.Problems)
    errors->push_back(cli::Where(source.File, p.Line) + p.Reason);
  // A last line without a newline may be cut inside its pattern or result,
  // by an interrupted write or one still going on: a cut "REJECT" is no
  // answer to serve, and the rules after it are missing.
  if (file.Unfinished != 0)
    errors->push_back(
        cli::Where(source.File, file.Unfinished) +
        "the last line has no newline: the map may be cut (replace a map by renaming a new file "
        "onto it)");
  if (!errors->empty()) return nullptr;
  auto map = std::make_shared<Map>();
  map->Name = source.Name;
  map->File = source.File;
  std::vector<std::string_view> patterns;
  patterns.reserve(file.Entries.size());
  map->Index.reserve(file.Entries.size());
  std::unordered_map<std::string_view, std::uint32_t> seen;  // result text to its index
  std::vector<std::string_view> results;
  for (const rules::MapEntry& e : file.Entries) {
    patterns.push_back(e.Pattern());
    const auto found = seen.emplace(e.Result(), static_cast<std::uint32_t>(results.size()));
    if (found.second) results.push_back(e.Result());
    map->Index.push_back(found.first->second);
  }
  map->Results.assign(results.begin(), results.end());
  map->Set = PatternSet(patterns, flags);
  NoteRepairs(*map, file.Entries);
  if (entries != nullptr) *entries = std::move(file.Entries);
  return map;
}

const Map* Snapshot::Find(std::string_view name) const noexcept {
  for (const auto& m : Maps)
    if (m->Name == name) return m.get();
  return nullptr;
}

MapStore::MapStore(std::vector<MapSource> sources, unsigned flags)
    : sources_(std::move(sources)), flags_(flags), current_(std::make_shared<const Snapshot>()) {}

bool MapStore::Load() {
  bool ok = false;
  std::thread build([this, &ok] { ok = LoadHere(); });
  build.join();
  return ok;
}

bool MapStore::LoadHere() {
  auto next = std::make_shared<Snapshot>();
  bool ok = true;
  for (const MapSource& s : sources_) {
    std::vector<std::string> errors;
    auto map = LoadMap(s, flags_, &errors);
    for (const std::string& e : errors) cli::Error(e);
    if (map == nullptr) {
      ok = false;
      continue;
    }
    Log("map " + s.Name + ": " + std::to_string(map->Set.size()) + " rules from " + s.File);
    next->Maps.push_back(std::move(map));
  }
  if (ok) Store(std::move(next));
  ReturnFreedMemory();
  return ok;
}

std::shared_ptr<const Snapshot> MapStore::Store(std::shared_ptr<const Snapshot> next) {
  const std::lock_guard<std::mutex> hold(lock_);
  current_.swap(next);
  return next;
}

void MapStore::Reload() {
  std::size_t kept = 0;
  {
    std::shared_ptr<const Snapshot> old = Current();
    auto next = std::make_shared<Snapshot>();
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      std::vector<std::string> errors;
      auto map = LoadMap(sources_[i], flags_, &errors);
      if (map == nullptr) {
        // The map's rules of the snapshot served now stay.
        for (const std::string& e : errors) Log("reload: map " + sources_[i].Name + ": " + e);
        Log("reload: map " + sources_[i].Name + " keeps its " + std::to_string(old->Maps[i]->Set.size()) +
            " rules");
        next->Maps.push_back(old->Maps[i]);
        ++kept;
        continue;
      }
      Log("reload: map " + sources_[i].Name + ": " + std::to_string(map->Set.size()) + " rules from " +
          sources_[i].File);
      next->Maps.push_back(std::move(map));
    }
    Store(std::move(next));
    // The old snapshot is freed here, on this thread, once the requests
    // being answered from it are: its memory is not the serving thread's to
    // free. (Should one hold it longer, that thread frees it; answers are
    // the same either way.)
    for (const auto until = std::chrono::steady_clock::now() + RELEASE_WAIT;
         old.use_count() > 1 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    old.reset();
  }
  ReturnFreedMemory();
  Log(kept == 0 ? std::string("reload: done")
                : "reload: done, " + std::to_string(kept) + " map(s) kept their rules");
}

}  // namespace qvdomain::serve
