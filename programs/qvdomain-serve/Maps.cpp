#include "Maps.h"

#include <malloc.h>
#include <sys/stat.h>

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
// a reload thread), whose arenas the serving thread does not share, so the
// serving thread never waits while the memory of maps is given back.
void ReturnFreedMemory() { malloc_trim(0); }

// What tells one content of a file from another without reading it: which
// file the path names, its size and the times of its last change.
struct FileState {
  mode_t Mode = 0;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  timespec Modified{};
  timespec Changed{};

  bool operator==(const FileState& o) const {
    return Dev == o.Dev && Ino == o.Ino && Size == o.Size && Modified.tv_sec == o.Modified.tv_sec &&
           Modified.tv_nsec == o.Modified.tv_nsec && Changed.tv_sec == o.Changed.tv_sec &&
           Changed.tv_nsec == o.Changed.tv_nsec;
  }
};

// The state of the file at path; false when it cannot be had (the reader
// then says why).
bool StateOf(const std::string& path, FileState* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *out = {st.st_mode, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

// How a map file is to be replaced, said with each refusal.
constexpr const char* REPLACE_BY_RENAME =
    " (write a new map beside it and rename it onto the map's name: the file is then whole at every moment)";

// How long a reload waits for the serving thread to drop the snapshot it
// replaced: it holds one for the requests of one read at most.
constexpr auto RELEASE_WAIT = std::chrono::seconds(1);

}  // namespace

bool Map::NameOf(std::string_view key, std::string_view* name) const noexcept {
  const std::size_t at = WholeKeys ? std::string_view::npos : key.rfind('@');
  // A name, or a map whose rules are written for whole keys.
  if (at == std::string_view::npos) {
    *name = key;
    return true;
  }
  *name = key.substr(at + 1);
  return !name->empty();
}

const std::string* Map::Lookup(std::string_view name) const noexcept {
  const std::size_t i = Set.FirstMatch(name);
  return i == PatternSet::npos ? nullptr : &Results[Index[i]];
}

std::string Map::Where(std::size_t i) const {
  if (i >= Lines.size()) return "";
  const std::size_t begin = i == 0 ? 0 : WrittenEnd[i - 1];
  return cli::Where(File, Lines[i]) + Written.substr(begin, WrittenEnd[i] - begin);
}

namespace {

// How many times a map that changed while it was read is read again: a file
// renamed onto the map's name during a read is whole, and the next read gets
// it; one written in place goes on changing.
constexpr int READS_OF_A_CHANGING_MAP = 3;

// LoadMap's one reading; *changed is set when the file changed meanwhile
// (and what this reading found wrong is taken back: the next one tells).
std::shared_ptr<const Map> LoadMapOnce(const MapSource& source, unsigned flags,
                                       std::vector<std::string>* errors,
                                       std::vector<rules::MapEntry>* entries, bool* changed) {
  *changed = false;
  const std::size_t errorsBefore = errors->size();
  // The file's state before and after it is read and built: a file that
  // changed meanwhile (written in place, truncated, renamed over) may have
  // been read half old and half new, and is not served.
  // (Only a regular file has a size and times that tell its contents apart.)
  FileState before;
  const bool stated = StateOf(source.File, &before) && S_ISREG(before.Mode);
  const auto changedSince = [&] {
    FileState after;
    return stated && (!StateOf(source.File, &after) || !(after == before));
  };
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
    errors->push_back(cli::Where(source.File, file.Unfinished) +
                      "the last line has no newline: the map may be cut" + REPLACE_BY_RENAME);
  if (errors->size() != errorsBefore) {
    if (changedSince()) {
      errors->resize(errorsBefore);
      *changed = true;
    }
    return nullptr;
  }
  auto map = std::make_shared<Map>();
  map->FileSize = stated ? static_cast<std::uint64_t>(before.Size) : 0;
  map->Name = source.Name;
  map->File = source.File;
  map->WholeKeys = source.WholeKeys;
  std::vector<std::string_view> patterns;
  patterns.reserve(file.Entries.size());
  map->Index.reserve(file.Entries.size());
  std::unordered_map<std::string_view, std::uint32_t> seen;  // result text to its index
  std::vector<std::string_view> results;
  std::size_t warned = 0;  // lines CheckLine warned of; the first is logged
  std::string firstWarning;
  for (const rules::MapEntry& e : file.Entries) {
    std::string error;
    std::string warning;
    if (source.CheckLine != nullptr && !source.CheckLine(e, flags, &error, &warning)) {
      errors->push_back(cli::Where(source.File, e.Line) + error);
      continue;
    }
    if (!warning.empty() && warned++ == 0) firstWarning = cli::Where(source.File, e.Line) + warning;
    patterns.push_back(e.Pattern());
    if (source.KeepWhere) {
      map->Lines.push_back(e.Line);
      map->Written.append(e.Pattern());
      map->WrittenEnd.push_back(map->Written.size());
    }
    const auto found = seen.emplace(e.Result(), static_cast<std::uint32_t>(results.size()));
    if (found.second) results.push_back(e.Result());
    map->Index.push_back(found.first->second);
  }
  if (warned > 0)
    Log("map " + source.Name + ": " + firstWarning +
        (warned > 1 ? " (and " + std::to_string(warned - 1) + " more lines)" : std::string()));
  if (errors->size() != errorsBefore) return nullptr;
  map->Results.assign(results.begin(), results.end());
  map->Set = PatternSet(patterns, flags);
  if (changedSince()) {
    *changed = true;
    return nullptr;
  }
  NoteRepairs(*map, file.Entries);
  if (entries != nullptr) *entries = std::move(file.Entries);
  return map;
}

}  // namespace

std::shared_ptr<const Map> LoadMap(const MapSource& source, unsigned flags, std::vector<std::string>* errors,
                                   std::vector<rules::MapEntry>* entries) {
  // A pipe nobody writes or an endless device (/dev/zero, /dev/urandom)
  // would hold the start, a --check or a reload (and every reload after it)
  // without a word, or fill the memory: maps are regular files. (A
  // directory gets the reader's own error.)
  struct stat st {};
  if (stat(source.File.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errors->push_back(source.File + ": not a regular file: a map is read from a regular file only");
    return nullptr;
  }
  for (int read = 0; read < READS_OF_A_CHANGING_MAP; ++read) {
    bool changed = false;
    auto map = LoadMapOnce(source, flags, errors, entries, &changed);
    if (!changed) return map;
  }
  errors->push_back(source.File + ": the file changed while it was read, " +
                    std::to_string(READS_OF_A_CHANGING_MAP) + " times" + REPLACE_BY_RENAME);
  return nullptr;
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
      std::shared_ptr<const Map> map = LoadMap(sources_[i], flags_, &errors);
      // An empty file where rules were is taken for one being written in
      // place (truncated, not yet filled): a map meant to be empty holds a
      // comment line.
      if (map != nullptr && map->FileSize == 0 && old->Maps[i]->Set.size() > 0) {
        errors.push_back(sources_[i].File +
                         ": the file is empty, taken for one being rewritten (a map meant to have no rules "
                         "holds a comment line)" +
                         REPLACE_BY_RENAME);
        map = nullptr;
      }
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
