// PatternSet: the rules' text kept once, identical rules merged, an index of
// keys, and the matcher run on the rules the index chooses for a name.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainRules.h>
#include "core/Bytes.h"
#include "core/QVDomainPrepared.h"
#include "set/Index.h"

namespace qvdomain {
namespace {

using detail::KeyKind;
using detail::Reach;

// One rule as the set stores it: the bytes Pattern keeps of it, then its
// repaired form when that differs from them (repaired, or folded).
struct Stored {
  std::uint32_t Text;        // where the kept bytes start in the set's text
  std::uint8_t KeptLen;      // how many bytes Pattern keeps of the rule
  std::uint8_t RepairedLen;  // the repaired form's length
  bool Changed;              // the repaired form follows the kept bytes
  bool Repaired;             // the rule's Pattern says Changed(): the repair, not folding, changed it
};

// How many postings lists one lookup remembers, so that a key met twice in a
// name (`a.x.a.x.com` holds the run `a.x.` twice) is not checked twice: its
// rules' verdicts on the same name would be the same again.
constexpr std::size_t SEEN_LISTS = 64;

// At most this many keys are hashed before their slots are read: for a
// short name the whole name, a tail and a head at each of its at most 31
// dots, and the part after its first label; for a long one its first 32
// characters and a head at each dot among them.
constexpr std::size_t QUEUED_KEYS = 2 * CHECKED_LEN + 2;

// The padding a rule's copy gets behind it.
constexpr char ZEROS[KEPT_LEN + 1] = {};

// Up to this many distinct rules, the set keeps each one's Pattern besides
// its text: the same repaired form, NUL-padded, so the same verdicts.
constexpr std::size_t PADDED_RULES = 1024;

std::atomic<bool> paddedLimited{false};
std::atomic<std::size_t> paddedLimit{PADDED_RULES};

// One lookup: the name repaired once, and a padded copy of the rule being
// checked, since the matcher reads any position of a 256-byte pattern.
struct Lookup {
  detail::PreparedName Name;              // the name as the matcher reads it
  char Rule[KEPT_LEN + 1];                // the rule under check, NUL-padded
  bool RuleClear;                         // Rule is NUL past the rule it holds
  const std::uint32_t* Seen[SEEN_LISTS];  // postings lists already visited
  std::size_t SeenCount;                  // how many of Seen are set
  std::uint64_t Queue[QUEUED_KEYS];       // hashes of keys to look up, their slots being fetched
  std::size_t Queued;                     // how many of Queue are set
  std::size_t Probes;                     // table slots examined
  std::size_t Checks;                     // rules the matcher ran on
};

// Hands f each postings list once; f returns true to stop. Returns whether f stopped.
template <typename F>
bool Offer(Lookup& l, detail::KeyTable::Postings p, F& f) {
  if (p.Begin == p.End) return false;
  for (std::size_t k = 0; k < l.SeenCount; ++k)
    if (l.Seen[k] == p.Begin) return false;
  if (l.SeenCount < SEEN_LISTS) l.Seen[l.SeenCount++] = p.Begin;
  return f(p.Begin, p.End);
}

// fold: the set was built with IgnoreCase, so the name is folded as each
// rule's Pattern would fold it.
void BeginLookup(Lookup& l, std::string_view name, bool fold) {
  detail::PrepareName(name, l.Name, fold);
  l.RuleClear = false;  // cleared at the first check: many lookups check no rule
  l.SeenCount = 0;
  l.Probes = 0;
  l.Checks = 0;
}

// Each set's identity for the verdict cache: drawn from a counter that is
// never reset, so no two sets of a process share one, even when a set is
// made where a freed one was.
std::atomic<std::uint64_t> nextSetId{1};

// A thread's verdict cache: the first match of recent names, direct-mapped,
// in the thread's own storage (64 KiB, made with the thread: a lookup still
// allocates nothing). A slot answers only for the set of its identity and a
// name of exactly its bytes, and holds what the lookup of that pair
// returned; a set never changes, so a hit is the lookup's answer. Names of
// more than CACHED_NAME_LEN bytes are not cached.
constexpr std::size_t CACHE_SLOTS = 1024;
constexpr std::size_t CACHED_NAME_LEN = 50;
struct CacheSlot {
  std::uint64_t Set;           // the set's identity; 0: empty
  std::uint32_t Rule;          // its first match, or UINT32_MAX for none
  std::uint8_t Len;            // the name's length
  std::uint8_t Repaired;       // the repaired name's length
  char Name[CACHED_NAME_LEN];  // the name's bytes
};
static_assert(sizeof(CacheSlot) == 64, "a slot a cache line");

// The cache checks how often it answers, a window of lookups at a time, and
// when it rarely does (a stream of names seldom repeated) it stays out of
// the way for a while, then tries again.
constexpr std::uint32_t CACHE_WINDOW = 4096;    // lookups a window
constexpr std::uint32_t CACHE_MIN_HITS = 128;   // hits a window below which it switches off
constexpr std::uint32_t CACHE_OFF = 16 * 4096;  // lookups it then stays off
struct VerdictCache {
  CacheSlot Slots[CACHE_SLOTS];  // the slots
  std::uint32_t Asked;           // lookups in this window
  std::uint32_t Hits;            // hits in this window
  std::uint32_t Off;             // lookups left while switched off
  std::uint64_t TotalHits;       // hits on this thread, for the tests
};
thread_local VerdictCache threadCache;  // zero-initialized: every slot empty, switched on

// The slot for (set, name), or null when the cache is off or the name too
// long. The hash needs no key: names chosen to share a slot only cost
// misses, each answered by a lookup.
CacheSlot* CacheSlotFor(std::uint64_t set, std::string_view name) noexcept {
  VerdictCache& c = threadCache;
  if (c.Off != 0) {
    --c.Off;
    return nullptr;
  }
  if (name.size() > CACHED_NAME_LEN) return nullptr;
  if (++c.Asked == CACHE_WINDOW) {
    if (c.Hits < CACHE_MIN_HITS) c.Off = CACHE_OFF;
    c.Asked = 0;
    c.Hits = 0;
  }
  std::uint64_t h = set * 0x9e3779b97f4a7c15ULL ^ name.size();
  for (std::size_t i = 0; i < name.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, name.data() + i, std::min<std::size_t>(8, name.size() - i));
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  return &c.Slots[(h ^ (h >> 29)) & (CACHE_SLOTS - 1)];
}

bool CacheHolds(const CacheSlot& slot, std::uint64_t set, std::string_view name) noexcept {
  // An empty name's data may be null, which memcmp must not be given.
  return slot.Set == set && slot.Len == name.size() &&
         (name.empty() || std::memcmp(slot.Name, name.data(), name.size()) == 0);
}

}  // namespace

struct PatternSet::Impl {
  std::string Text;                       // every rule's kept bytes, and repaired forms that differ
  std::vector<Stored> Rules;              // the rules, in the caller's order
  std::vector<std::uint32_t> First;       // each distinct rule's lowest index, ascending
  std::vector<Stored> Forms;              // each distinct rule's Stored, read without going through First
  std::vector<std::uint32_t> GroupBegin;  // with duplicates: distinct rule u's indices start at GroupBegin[u]
  std::vector<std::uint32_t> Members;     // with duplicates: every index, grouped by distinct rule, ascending
  detail::KeyTable Table;                 // keys to the distinct rules that carry them
  std::vector<std::uint32_t> ShortAlways;          // distinct rules checked on every short name, ascending
  std::vector<std::uint32_t> LongAlways;           // distinct rules checked on every long name, ascending
  std::uint64_t Lengths[detail::KIND_COUNT] = {};  // bit n: some key of the kind is n bytes long
  detail::HashKey Key{};                           // the table's hash key, drawn for this set
  std::vector<Pattern> Padded;  // for a small set, each distinct rule's Pattern, read in place
  std::size_t BuildProbes = 0;  // slots probed by the build
  unsigned Flags = 0;           // the flags each rule's Pattern is built with
  bool Fold = false;            // Flags has IgnoreCase: names are folded too
  std::uint64_t Id = nextSetId.fetch_add(1, std::memory_order_relaxed);  // the set's identity for the cache

  std::string_view Repaired(std::size_t i) const {
    const Stored& r = Rules[i];
    return std::string_view(Text.data() + r.Text + (r.Changed ? r.KeptLen : 0), r.RepairedLen);
  }
  std::string_view RuleText(std::size_t i) const {
    const Stored& r = Rules[i];
    return std::string_view(Text.data() + r.Text, r.KeptLen);
  }

  // The one place where a rule is built: repaired by Pattern, as every
  // caller of Pattern gets it.
  void Add(std::string_view rule) {
    const std::string_view kept = detail::KeptBytes(rule);
    const Pattern p{kept, Flags};
    // Offsets are 32 bits: a list of more than 4 GB of rules is refused.
    if (Text.size() > UINT32_MAX - 2 * KEPT_LEN || Rules.size() >= UINT32_MAX)
      throw std::length_error("qvdomain::PatternSet: too many rules");
    Stored s{static_cast<std::uint32_t>(Text.size()), static_cast<std::uint8_t>(kept.size()),
             static_cast<std::uint8_t>(p.Repaired().size()), p.Repaired() != kept, p.Changed()};
    Text.append(kept);
    if (s.Changed) Text.append(p.Repaired());
    Rules.push_back(s);
  }

  // Identical repaired forms (the flags are the set's) give identical
  // verdicts on every name: each is checked once, as its lowest index, and
  // answers for all of them.
  void MergeIdentical(std::vector<std::uint32_t>& distinctOf) {
    // Open addressing over the repaired forms, hashed with the set's key, so
    // that no list can be chosen to make the merge slow: each slot holds a
    // distinct rule's number (UINT32_MAX when empty) beside the top half of
    // its hash, so that a probe compares texts only when the hashes agree
    // there: a rule of another hash is passed without reading its text.
    std::size_t capacity = 16;
    while (capacity < 2 * Rules.size()) capacity *= 2;
    struct MergeSlot {
      std::uint32_t Rule;  // the distinct rule, UINT32_MAX when empty
      std::uint32_t Top;   // the top 32 bits of its hash
    };
    std::vector<MergeSlot> slots(capacity, MergeSlot{UINT32_MAX, 0});
    distinctOf.resize(Rules.size());
    for (std::size_t i = 0; i < Rules.size(); ++i) {
      const std::string_view r = Repaired(i);
      const std::uint64_t h = detail::SipHash13(Key, r.data(), r.size(), false);
      const auto top = static_cast<std::uint32_t>(h >> 32);
      std::size_t at = h & (capacity - 1);
      for (;; at = (at + 1) & (capacity - 1)) {
        const std::uint32_t u = slots[at].Rule;
        if (u == UINT32_MAX) {
          slots[at] = {static_cast<std::uint32_t>(First.size()), top};
          distinctOf[i] = slots[at].Rule;
          First.push_back(static_cast<std::uint32_t>(i));
          break;
        }
        if (slots[at].Top == top && Repaired(First[u]) == r) {
          distinctOf[i] = u;
          break;
        }
      }
    }
    First.shrink_to_fit();
    Forms.reserve(First.size());
    for (const std::uint32_t i : First) Forms.push_back(Rules[i]);
    if (First.size() == Rules.size()) return;
    GroupBegin.assign(First.size() + 1, 0);
    for (const std::uint32_t u : distinctOf) ++GroupBegin[u + 1];
    for (std::size_t u = 0; u < First.size(); ++u) GroupBegin[u + 1] += GroupBegin[u];
    Members.resize(Rules.size());
    std::vector<std::uint32_t> next(GroupBegin.begin(), GroupBegin.end() - 1);
    for (std::size_t i = 0; i < Rules.size(); ++i)
      Members[next[distinctOf[i]]++] = static_cast<std::uint32_t>(i);
  }

  void AddKeys(const detail::KeySet& k, std::uint32_t u, std::vector<std::uint32_t>& always,
               std::vector<detail::KeyRecord>& records) {
    if (k.Reached == Reach::Never) return;
    if (k.Reached == Reach::Always) {
      always.push_back(u);
      return;
    }
    for (std::size_t i = 0; i < k.Count; ++i) {
      const std::uint64_t h = detail::SipHash13(Key, k.Bytes[i], k.Length[i], false);
      records.push_back({detail::KindHash(h, k.Kind[i]), u});
      Lengths[static_cast<unsigned>(k.Kind[i])] |= std::uint64_t{1} << k.Length[i];
    }
  }

  void Index() {
    std::vector<detail::KeyRecord> records;
    // Lists of every shape carry about 2.5 keys a rule: room for 3, so that
    // the records are not copied to a larger buffer halfway (pages never
    // written are never mapped in).
    records.reserve(First.size() * 3);
    detail::RuleKeys keys;
    for (std::size_t u = 0; u < First.size(); ++u) {
      detail::DeriveKeys(Repaired(First[u]), keys);
      AddKeys(keys.Short, static_cast<std::uint32_t>(u), ShortAlways, records);
      AddKeys(keys.Long, static_cast<std::uint32_t>(u), LongAlways, records);
    }
    BuildProbes = Table.Build(records);
    ShortAlways.shrink_to_fit();
    LongAlways.shrink_to_fit();
  }

  template <typename List>
  void Build(const List& rules, unsigned flags) {
    if ((flags & ~static_cast<unsigned>(IgnoreCase)) != 0)
      throw std::invalid_argument("qvdomain::PatternSet: unknown flag bits");
    Flags = flags;
    Fold = (flags & IgnoreCase) != 0;
    Rules.reserve(rules.size());
    // The caller's strings lie wherever its allocator put them: each one's
    // bytes are fetched a few rules before their turn.
    constexpr std::size_t READ_AHEAD = 4;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (i + READ_AHEAD < rules.size()) __builtin_prefetch(std::data(rules[i + READ_AHEAD]));
      Add(rules[i]);
    }
    Text.shrink_to_fit();
    Key = detail::NewHashKey();
    std::vector<std::uint32_t> distinctOf;
    MergeIdentical(distinctOf);
    // A Pattern holds its rule NUL-padded, so the matcher reads it where it
    // is, without a copy; 258 bytes a rule are worth it only for few rules.
    const std::size_t padded = paddedLimited.load(std::memory_order_acquire)
                                   ? paddedLimit.load(std::memory_order_relaxed)
                                   : PADDED_RULES;
    if (First.size() <= padded) {
      Padded.reserve(First.size());
      for (const std::uint32_t i : First) Padded.emplace_back(RuleText(i), Flags);
    }
    Index();
  }

  // The matcher's verdict on distinct rule u: exactly Pattern(rule).Matches(name).
  bool Verify(Lookup& l, std::uint32_t u) const {
    ++l.Checks;
    if (!Padded.empty()) {
      const std::string_view p = Padded[u].Repaired();
      return detail::MatchPrepared(p.data(), static_cast<std::uint8_t>(p.size()), l.Name);
    }
    const Stored& form = Forms[u];
    const std::string_view r(Text.data() + form.Text + (form.Changed ? form.KeptLen : 0), form.RepairedLen);
    // A copy of a length known only at run time is a call of the C library,
    // faster here than the string instruction a fixed-size clear compiles to.
    if (!l.RuleClear) std::memcpy(l.Rule + r.size(), ZEROS, sizeof l.Rule - r.size());
    l.RuleClear = true;
    std::memcpy(l.Rule, r.data(), r.size());
    const bool matched = detail::MatchPrepared(l.Rule, static_cast<std::uint8_t>(r.size()), l.Name);
    std::memset(l.Rule, 0, r.size());
    return matched;
  }

  // The rules of the key name[at, at + n) of this kind; skipped when no key
  // of the kind has that length. Returns whether f stopped.
  template <typename F>
  bool Probe(Lookup& l, KeyKind kind, std::size_t at, std::size_t n, F& f) const {
    if ((Lengths[static_cast<unsigned>(kind)] >> n & 1U) == 0) return false;
    // The name's buffer holds 256 bytes: the last word may be read whole where 8 remain.
    const std::uint64_t h = detail::SipHash13(Key, l.Name.Str + at, n, at + n + 8 <= sizeof l.Name.Str);
    return Offer(l, Table.Find(detail::KindHash(h, kind), l.Probes), f);
  }

  // Hashes the key name[at, at + n) of this kind, unless no key of the kind
  // has that length, and starts fetching its slot: the lookups that follow
  // in Flush then wait for memory once for all the queued keys.
  void Queue(Lookup& l, KeyKind kind, std::size_t at, std::size_t n) const {
    if ((Lengths[static_cast<unsigned>(kind)] >> n & 1U) == 0) return;
    const std::uint64_t h = detail::SipHash13(Key, l.Name.Str + at, n, at + n + 8 <= sizeof l.Name.Str);
    const std::uint64_t hash = detail::KindHash(h, kind);
    Table.Prefetch(hash);
    l.Queue[l.Queued++] = hash;
  }

  // The rules of each queued key, in the order queued; the first rule of
  // each list is fetched while the other slots are read. Returns whether f
  // stopped.
  template <typename F>
  bool Flush(Lookup& l, F& f) const {
    detail::KeyTable::Postings found[QUEUED_KEYS];
    for (std::size_t i = 0; i < l.Queued; ++i) {
      found[i] = Table.Find(l.Queue[i], l.Probes);
      if (found[i].Begin != found[i].End) __builtin_prefetch(&Forms[*found[i].Begin]);
    }
    for (std::size_t i = 0; i < l.Queued; ++i)
      if (Offer(l, found[i], f)) return true;
    return false;
  }

  // Every run of whole labels with their `.`, from each label start, at
  // most 32 bytes long (a key lies inside the rule's first 32 characters).
  template <typename F>
  bool Runs(Lookup& l, KeyKind kind, const std::uint8_t* dots, std::size_t count, F& f) const {
    if (Lengths[static_cast<unsigned>(kind)] == 0) return false;
    for (std::size_t s = 0; s <= count; ++s) {
      const std::size_t begin = s == 0 ? 0 : dots[s - 1] + 1U;
      for (std::size_t d = s; d < count && dots[d] + 1U - begin <= CHECKED_LEN; ++d)
        if (Probe(l, kind, begin, dots[d] + 1U - begin, f)) return true;
    }
    return false;
  }

  // Every list of distinct rules that may accept the name, each ascending:
  // the rules of every key the name carries on its side, and the rules no
  // key could be shown necessary for on that side. Stops when f returns true.
  template <typename F>
  void Candidates(Lookup& l, F&& f) const {
    const std::size_t len = l.Name.Len;
    // The matcher returns 0 at once for an empty name (Match: MatchStr[0] is
    // NUL), whatever the rule.
    if (len == 0) return;
    const char* name = l.Name.Str;
    // Past the 32nd character the repair leaves a name as it is, a final
    // `.` too: it ends a label like any other.
    std::uint8_t dots[KEPT_LEN];
    std::size_t count = 0;
    for (std::size_t k = 0; k < len; ++k)
      if (name[k] == '.') dots[count++] = static_cast<std::uint8_t>(k);
    if (len < CHECKED_LEN) {
      l.Queued = 0;
      Queue(l, KeyKind::Exact, 0, len);
      for (std::size_t d = count; d-- > 0;)  // from the last label inward
        Queue(l, KeyKind::Tail, dots[d] + 1U, len - dots[d] - 1U);
      if (count > 0) Queue(l, KeyKind::Rest, dots[0] + 1U, len - dots[0] - 1U);
      if (Lengths[static_cast<unsigned>(KeyKind::ShortHead)] != 0)
        for (std::size_t d = 0; d < count; ++d) Queue(l, KeyKind::ShortHead, 0, dots[d] + 1U);
      if (Flush(l, f)) return;
      if (Runs(l, KeyKind::ShortRun, dots, count, f)) return;
      f(ShortAlways.data(), ShortAlways.data() + ShortAlways.size());
      return;
    }
    l.Queued = 0;
    Queue(l, KeyKind::Prefix, 0, CHECKED_LEN);
    // The bytes after the first `.` up to index 31, at most REST_KEY_LEN of
    // them, when that `.` is at index 30 or before; else the empty key. Past
    // REST_LAST_DOT, the runs of kind FarRun too, below.
    const bool far = count == 0 || dots[0] > detail::REST_LAST_DOT;
    if (Lengths[static_cast<unsigned>(KeyKind::LongRest)] != 0) {
      if (count > 0 && dots[0] <= CHECKED_LEN - 2)
        Queue(l, KeyKind::LongRest, dots[0] + 1U, std::min(detail::REST_KEY_LEN, CHECKED_LEN - 1U - dots[0]));
      else
        Queue(l, KeyKind::LongRest, 0, 0);
    }
    if (Lengths[static_cast<unsigned>(KeyKind::LongHead)] != 0)
      for (std::size_t d = 0; d < count && dots[d] < CHECKED_LEN; ++d)
        Queue(l, KeyKind::LongHead, 0, dots[d] + 1U);
    if (Flush(l, f)) return;
    if (Runs(l, KeyKind::LongRun, dots, count, f)) return;
    if (far && Runs(l, KeyKind::FarRun, dots, count, f)) return;
    f(LongAlways.data(), LongAlways.data() + LongAlways.size());
  }

  // The distinct rule whose verdict stands for every index: a set of one.
  bool Single() const { return Padded.size() == 1; }

  std::size_t FirstMatch(Lookup& l) const {
    std::uint32_t best = UINT32_MAX;
    // Each list is ascending: past the best so far, nothing in it can be lower.
    auto f = [&](const std::uint32_t* b, const std::uint32_t* e) {
      for (; b != e && *b < best; ++b)
        if (Verify(l, *b)) {
          best = *b;
          break;
        }
      return best == 0;
    };
    Candidates(l, f);
    return best == UINT32_MAX ? npos : First[best];
  }

  // FirstMatch through the thread's verdict cache; repaired is the repaired
  // name's length.
  std::size_t CachedFirstMatch(std::string_view name, std::uint8_t& repaired) const {
    CacheSlot* slot = CacheSlotFor(Id, name);
    if (slot != nullptr && CacheHolds(*slot, Id, name)) {
      ++threadCache.Hits;
      ++threadCache.TotalHits;
      repaired = slot->Repaired;
      return slot->Rule == UINT32_MAX ? npos : slot->Rule;
    }
    Lookup l;
    BeginLookup(l, name, Fold);
    const std::size_t rule = First.empty() ? npos : FirstMatch(l);
    repaired = l.Name.Len;
    if (slot != nullptr) {
      // Rule indices are below UINT32_MAX: a set holds fewer rules.
      slot->Set = Id;
      slot->Rule = rule == npos ? UINT32_MAX : static_cast<std::uint32_t>(rule);
      slot->Len = static_cast<std::uint8_t>(name.size());
      slot->Repaired = repaired;
      if (!name.empty()) std::memcpy(slot->Name, name.data(), name.size());
    }
    return rule;
  }

  // Appends every index of distinct rule u.
  void Indices(std::uint32_t u, std::vector<std::size_t>& out) const {
    if (GroupBegin.empty()) {
      out.push_back(First[u]);
      return;
    }
    for (std::uint32_t k = GroupBegin[u]; k < GroupBegin[u + 1]; ++k) out.push_back(Members[k]);
  }
};

PatternSet::PatternSet() noexcept : impl_(nullptr) {}

PatternSet::PatternSet(const std::vector<std::string>& rules, unsigned flags) : impl_(new Impl) {
  try {
    impl_->Build(rules, flags);
  } catch (...) {
    delete impl_;
    throw;
  }
}

PatternSet::PatternSet(const std::vector<std::string_view>& rules, unsigned flags) : impl_(new Impl) {
  try {
    impl_->Build(rules, flags);
  } catch (...) {
    delete impl_;
    throw;
  }
}

PatternSet::PatternSet(PatternSet&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }

PatternSet& PatternSet::operator=(PatternSet&& other) noexcept {
  if (this != &other) {
    delete impl_;
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

PatternSet::~PatternSet() { delete impl_; }

bool PatternSet::Matches(std::string_view name) const noexcept {
  if (impl_ == nullptr || impl_->First.empty()) return false;
  // One distinct rule: its Pattern's own call, nothing before it.
  if (impl_->Single()) return impl_->Padded[0].Matches(name);
  Lookup l;
  BeginLookup(l, name, impl_->Fold);
  bool found = false;
  auto f = [&](const std::uint32_t* b, const std::uint32_t* e) {
    for (; b != e; ++b)
      if (impl_->Verify(l, *b)) return found = true;
    return false;
  };
  impl_->Candidates(l, f);
  return found;
}

std::size_t PatternSet::FirstMatch(std::string_view name) const noexcept {
  if (impl_ == nullptr || impl_->First.empty()) return npos;
  if (impl_->Single()) return impl_->Padded[0].Matches(name) ? 0 : npos;
  std::uint8_t repaired = 0;
  return impl_->CachedFirstMatch(name, repaired);
}

NameMatch FirstMatchOf(const PatternSet& set, std::string_view name) noexcept {
  return detail::SetInternals::FirstMatchOf(set, name);
}

// The set kept each rule's status when it built the rule's Pattern: the
// same answer as StatusOf(set.Rule(i)) without building it again.
RuleStatus StatusOf(const PatternSet& set, std::size_t i) { return detail::SetInternals::StatusOf(set, i); }

void PatternSet::AllMatches(std::string_view name, std::vector<std::size_t>& out) const {
  if (impl_ == nullptr || impl_->First.empty()) return;
  Lookup l;
  BeginLookup(l, name, impl_->Fold);
  // The distinct rules found are gathered at the end of out itself, so that
  // a caller's reserved vector is the only memory the lookup touches.
  const std::size_t first = out.size();
  auto f = [&](const std::uint32_t* b, const std::uint32_t* e) {
    for (; b != e; ++b)
      if (impl_->Verify(l, *b)) out.push_back(*b);
    return false;
  };
  impl_->Candidates(l, f);
  const auto begin = out.begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(begin, out.end());
  out.erase(std::unique(begin, out.end()), out.end());
  const std::size_t distinct = out.size() - first;
  if (impl_->GroupBegin.empty()) {
    // No rule is given twice: each distinct rule has one index, and the
    // order of distinct rules is the order of their indices.
    for (std::size_t i = first; i < out.size(); ++i) out[i] = impl_->First[out[i]];
    return;
  }
  for (std::size_t i = 0; i < distinct; ++i) impl_->Indices(static_cast<std::uint32_t>(out[first + i]), out);
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(first),
            out.begin() + static_cast<std::ptrdiff_t>(first + distinct));
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

void PatternSet::AllMatches(std::string_view name, void (*callback)(std::size_t index, void* context),
                            void* context) const {
  std::vector<std::size_t> found;
  AllMatches(name, found);
  for (std::size_t i : found) callback(i, context);
}

std::size_t PatternSet::size() const noexcept { return impl_ == nullptr ? 0 : impl_->Rules.size(); }

Pattern PatternSet::Rule(std::size_t i) const {
  if (impl_ == nullptr) throw std::out_of_range("qvdomain::PatternSet::Rule: no such rule");
  const Stored& r = impl_->Rules.at(i);
  return Pattern(std::string_view(impl_->Text.data() + r.Text, r.KeptLen), impl_->Flags);
}

namespace detail {

void LimitPaddedRulesForTesting(bool on, std::size_t limit) noexcept {
  paddedLimit.store(limit, std::memory_order_relaxed);
  paddedLimited.store(on, std::memory_order_release);
}

NameMatch SetInternals::FirstMatchOf(const PatternSet& set, std::string_view name) noexcept {
  const PatternSet::Impl* impl = set.impl_;
  // A set of one distinct rule answers by its Pattern, whose Judge tells
  // the name's repair as well.
  if (impl != nullptr && impl->Single()) {
    const Pattern::NameVerdict v = impl->Padded[0].Judge(name);
    return {v.Matched ? 0 : PatternSet::npos, {v.Repaired, v.OverLimit}};
  }
  std::size_t rule = PatternSet::npos;
  std::uint8_t repaired = 0;
  if (impl == nullptr) {
    // Folding changes no byte's place, so the repaired length, and the
    // status told from it, are the same with IgnoreCase or without.
    Lookup l;
    BeginLookup(l, name, false);
    repaired = l.Name.Len;
  } else {
    rule = impl->CachedFirstMatch(name, repaired);
  }
  // As Pattern::Judge tells it: the repair only cuts a name, so a changed
  // name is a shorter one than its kept bytes.
  return {rule, {repaired != KeptLength(name), repaired > CHECKED_LEN}};
}

RuleStatus SetInternals::StatusOf(const PatternSet& set, std::size_t i) {
  if (set.impl_ == nullptr) throw std::out_of_range("qvdomain::StatusOf: no such rule");
  // Rule(i) builds the rule's Pattern from its kept bytes with the set's
  // flags, as Add did: its Changed() is the bit Add kept, its length the
  // repaired length kept.
  const Stored& r = set.impl_->Rules.at(i);
  return {r.Repaired, r.RepairedLen > CHECKED_LEN};
}

std::uint64_t SetInternals::CacheHits() noexcept { return threadCache.TotalHits; }

bool SetInternals::CacheOn() noexcept { return threadCache.Off == 0; }

std::size_t SetInternals::BuildProbes(const PatternSet& set) noexcept {
  return set.impl_ == nullptr ? 0 : set.impl_->BuildProbes;
}

std::size_t SetInternals::LookupProbes(const PatternSet& set, std::string_view name) noexcept {
  if (set.impl_ == nullptr) return 0;
  Lookup l;
  BeginLookup(l, name, set.impl_->Fold);
  (void)set.impl_->FirstMatch(l);
  return l.Probes;
}

std::size_t SetInternals::LookupChecks(const PatternSet& set, std::string_view name) noexcept {
  if (set.impl_ == nullptr) return 0;
  if (set.impl_->Single()) return 1;
  Lookup l;
  BeginLookup(l, name, set.impl_->Fold);
  (void)set.impl_->FirstMatch(l);
  return l.Checks;
}

std::size_t SetInternals::Distinct(const PatternSet& set) noexcept {
  return set.impl_ == nullptr ? 0 : set.impl_->First.size();
}

std::size_t SetInternals::ShortAlways(const PatternSet& set) noexcept {
  return set.impl_ == nullptr ? 0 : set.impl_->ShortAlways.size();
}

std::size_t SetInternals::LongAlways(const PatternSet& set) noexcept {
  return set.impl_ == nullptr ? 0 : set.impl_->LongAlways.size();
}

}  // namespace detail
}  // namespace qvdomain
