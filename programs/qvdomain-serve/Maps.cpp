#include "Maps.h"

#include <malloc.h>

#include <chrono>
#include <thread>
#include <unordered_map>
#include <utility>

#include "CommandLine.h"
#include "Log.h"
#include "rules/RuleFile.h"

namespace qvdomain::serve {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Notes the first rule the repair changes, and how many more it changes.
void NoteRepairs(const Map& map, const std::vector<rules::Rule>& rules) {
  std::size_t changed = 0;
  std::string first;
  for (std::size_t i = 0; i < map.Set.size(); ++i) {
    const Pattern p = map.Set.Rule(i);
    if (!p.Changed()) continue;
    if (changed++ == 0) {
      MapLine line;
      std::string unused;
      SplitMapLine(rules[i].Text, &line, &unused);
      first = cli::Where(map.File, rules[i].Line) + "the pattern '" + Printable(line.Pattern) +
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

bool SplitMapLine(std::string_view text, MapLine* out, std::string* reason) {
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  // A blank before the pattern would leave it empty.
  if (end == 0) {
    *reason = "the line begins with a blank: no pattern";
    return false;
  }
  std::size_t result = end;
  while (result < text.size() && IsBlank(text[result])) ++result;
  out->Pattern = text.substr(0, end);
  out->Result = result == text.size() ? std::string_view("OK") : text.substr(result);
  if (out->Result.size() > MAX_RESULT) {
    *reason = "the result is longer than " + std::to_string(MAX_RESULT) + " bytes";
    return false;
  }
  return true;
}

const std::string* Map::Lookup(std::string_view name) const noexcept {
  const std::size_t i = Set.FirstMatch(name);
  return i == PatternSet::npos ? nullptr : &Results[Index[i]];
}

std::shared_ptr<const Map> LoadMap(const MapSource& source, unsigned flags,
                                   std::vector<std::string>* errors) {
  std::vector<rules::Rule> rules;
  std::string error;
  rules::ReadOptions options;
  options.KeepBytes = MAX_MAP_LINE;
  if (!rules::ReadRuleFile(source.File, options, &rules, &error)) {
    errors->push_back(source.File + ": " + error);
    return nullptr;
  }
  auto map = std::make_shared<Map>();
  map->Name = source.Name;
  map->File = source.File;
  std::vector<std::string_view> patterns;
  patterns.reserve(rules.size());
  map->Index.reserve(rules.size());
  std::unordered_map<std::string_view, std::uint32_t> seen;  // result text to its index
  std::vector<std::string_view> results;
  std::size_t warned = 0;  // lines CheckLine warned of; the first is logged
  std::string firstWarning;
  for (const rules::Rule& r : rules) {
    MapLine line;
    if (r.Cut) {
      errors->push_back(cli::Where(source.File, r.Line) + "the line is longer than " +
                        std::to_string(MAX_MAP_LINE) + " bytes");
      continue;
    }
    if (!SplitMapLine(r.Text, &line, &error)) {
      errors->push_back(cli::Where(source.File, r.Line) + error);
      continue;
    }
    std::string warning;
    if (source.CheckLine != nullptr && !source.CheckLine(line, flags, &error, &warning)) {
      errors->push_back(cli::Where(source.File, r.Line) + error);
      continue;
    }
    if (!warning.empty() && warned++ == 0) firstWarning = cli::Where(source.File, r.Line) + warning;
    patterns.push_back(line.Pattern);
    const auto found = seen.emplace(line.Result, static_cast<std::uint32_t>(results.size()));
    if (found.second) results.push_back(line.Result);
    map->Index.push_back(found.first->second);
  }
  if (warned > 0)
    Log("map " + source.Name + ": " + firstWarning +
        (warned > 1 ? " (and " + std::to_string(warned - 1) + " more lines)" : std::string()));
  if (!errors->empty()) return nullptr;
  map->Results.assign(results.begin(), results.end());
  map->Set = PatternSet(patterns, flags);
  NoteRepairs(*map, rules);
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
