// PatternSet: the rules' text kept once, an index of keys, and the matcher run
// on the rules the index chooses for a name.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <qvdomain/QVDomain.h>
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
};

// The bytes a Pattern keeps of a rule: up to its first NUL, at most KEPT_LEN.
std::string_view KeptBytes(std::string_view rule) {
  const std::size_t n = std::min(rule.size(), KEPT_LEN);
  const void* nul = n == 0 ? nullptr : std::memchr(rule.data(), '\0', n);
  return rule.substr(
      0, nul == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nul) - rule.data()));
}

// How many postings lists one lookup remembers, so that a key met twice in a
// name (`a.x.a.x.com` holds the run `a.x.` twice) is not checked twice: its
// rules' verdicts on the same name would be the same again.
constexpr std::size_t SEEN_LISTS = 64;

// The padding a rule's copy gets behind it.
constexpr char ZEROS[KEPT_LEN + 1] = {};

// Up to this many rules, a lookup tests each rule's key on the name in
// place, rule by rule, instead of hashing the name's labels.
constexpr std::size_t DIRECT_RULES = 8;

// Up to this many rules, the set keeps each rule's Pattern besides its text:
// the same repaired form, NUL-padded, so the same verdicts.
constexpr std::size_t PADDED_RULES = 1024;

// A label's hash as HashBytes gives it, read from the name's buffer eight
// bytes at a time where eight bytes remain in it, the bytes past the label
// masked off.
std::uint64_t HashInName(const detail::PreparedName& name, std::size_t at, std::size_t n) {
  if (at + n + 8 > sizeof name.Str) return detail::HashBytes(name.Str + at, n);
  const char* p = name.Str + at;
  std::uint64_t h = detail::HashSeed(n);
  for (; n >= 8; p += 8, n -= 8) h = detail::HashWord(h, detail::Load8(p));
  const std::uint64_t tail = n == 0 ? 0 : detail::Load8(p) & (~std::uint64_t{0} >> (64 - 8 * n));
  return detail::HashEnd(h, tail);
}

// One lookup: the name repaired once, and a padded copy of the rule being
// checked, since the matcher reads any position of a 256-byte pattern.
struct Lookup {
  detail::PreparedName Name;              // the name as the matcher reads it
  char Rule[KEPT_LEN + 1];                // the rule under check, NUL-padded
  bool RuleClear;                         // Rule is NUL past the rule it holds
  const std::uint32_t* Seen[SEEN_LISTS];  // postings lists already visited
  std::size_t SeenCount;                  // how many of Seen are set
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
void Start(Lookup& l, std::string_view name, bool fold) {
  detail::PrepareName(name, l.Name, fold);
  l.RuleClear = false;  // cleared at the first check: many lookups check no rule
  l.SeenCount = 0;
}

}  // namespace

struct PatternSet::Impl {
  std::string Text;                        // every rule's kept bytes, and repaired forms that differ
  std::vector<Stored> Rules;               // the rules, in the caller's order
  detail::KeyTable Table;                  // keys to the rules that carry them
  std::vector<std::uint32_t> Always;       // rules checked on every name, ascending
  std::vector<std::uint32_t> LongNames;    // rules checked on names of 32 characters or more, ascending
  std::vector<Pattern> Padded;             // for a small set, each rule's Pattern, read in place
  std::vector<detail::Derivation> Direct;  // for a very small set, each rule's key, tested in place
  std::vector<std::uint32_t> Order;        // 0, 1, ...: the rules of Direct as lists of one
  unsigned Flags = 0;                      // the flags each rule's Pattern is built with
  bool Fold = false;                       // Flags has IgnoreCase: names are folded too

  std::string_view Repaired(std::size_t i) const {
    const Stored& r = Rules[i];
    return std::string_view(Text.data() + r.Text + (r.Changed ? r.KeptLen : 0), r.RepairedLen);
  }

  // The one place where a rule is built: repaired by Pattern, as every
  // caller of Pattern gets it.
  void Add(std::string_view rule, bool keepPattern) {
    const std::string_view kept = KeptBytes(rule);
    const Pattern p{kept, Flags};
    // Offsets are 32 bits: a list of more than 4 GB of rules is refused.
    if (Text.size() > UINT32_MAX - 2 * KEPT_LEN || Rules.size() >= UINT32_MAX)
      throw std::length_error("qvdomain::PatternSet: too many rules");
    Stored s{static_cast<std::uint32_t>(Text.size()), static_cast<std::uint8_t>(kept.size()),
             static_cast<std::uint8_t>(p.Repaired().size()), p.Repaired() != kept};
    Text.append(kept);
    if (s.Changed) Text.append(p.Repaired());
    Rules.push_back(s);
    if (keepPattern) Padded.push_back(p);
  }

  void Index() {
    std::vector<detail::KeyRecord> records;
    records.reserve(Rules.size());
    for (std::size_t i = 0; i < Rules.size(); ++i) {
      const std::string_view repaired = Repaired(i);
      const detail::Derivation d = detail::DeriveKey(repaired);
      const auto rule = static_cast<std::uint32_t>(i);
      if (Rules.size() <= DIRECT_RULES) {
        Direct.push_back(d);
        Order.push_back(rule);
      }
      if (d.Where == Reach::Always) Always.push_back(rule);
      if (d.Where == Reach::KeyedWhenShort) LongNames.push_back(rule);
      if (d.Where != Reach::Keyed && d.Where != Reach::KeyedWhenShort) continue;
      const std::string_view key = repaired.substr(d.Offset, d.Length);
      const auto at = static_cast<std::uint32_t>(key.data() - Text.data());
      records.push_back({detail::HashKey(d.Kind, key), rule, at, d.Length, d.Kind});
    }
    Table.Build(records, Text.data());
    Always.shrink_to_fit();
    LongNames.shrink_to_fit();
  }

  template <typename List>
  void Build(const List& rules, unsigned flags) {
    Flags = flags;
    Fold = (flags & IgnoreCase) != 0;
    Rules.reserve(rules.size());
    // A Pattern holds its rule NUL-padded, so the matcher reads it where it
    // is, without a copy; 258 bytes a rule are worth it only for few rules.
    const bool keepPatterns = rules.size() <= PADDED_RULES;
    if (keepPatterns) Padded.reserve(rules.size());
    for (const auto& rule : rules) Add(rule, keepPatterns);
    Text.shrink_to_fit();
    Index();
  }

  // The matcher's verdict on rule i: exactly Pattern(rule).Matches(name).
  bool Verify(Lookup& l, std::uint32_t i) const {
    if (!Padded.empty()) {
      const std::string_view p = Padded[i].Repaired();
      return detail::MatchPrepared(p.data(), static_cast<std::uint8_t>(p.size()), l.Name);
    }
    const std::string_view r = Repaired(i);
    // A copy of a length known only at run time is a call of the C library,
    // faster here than the string instruction a fixed-size clear compiles to.
    if (!l.RuleClear) std::memcpy(l.Rule + r.size(), ZEROS, sizeof l.Rule - r.size());
    l.RuleClear = true;
    std::memcpy(l.Rule, r.data(), r.size());
    const bool matched = detail::MatchPrepared(l.Rule, static_cast<std::uint8_t>(r.size()), l.Name);
    std::memset(l.Rule, 0, r.size());
    return matched;
  }

  // Every run of whole labels with their `.`, from each label start, as long
  // as a key can be: a key lies inside the rule's first 32 characters.
  // Returns whether f stopped.
  template <typename F>
  bool Runs(Lookup& l, F& f) const {
    const char* name = l.Name.Str;
    const std::size_t len = l.Name.Len;
    std::uint8_t begin[KEPT_LEN + 1];  // where each label starts
    std::size_t labels = 1;
    begin[0] = 0;
    for (std::size_t k = 0; k < len; ++k)
      if (name[k] == '.') begin[labels++] = static_cast<std::uint8_t>(k + 1);
    // Past the 32nd character the repair leaves a name as it is, a final `.`
    // too: it ends a run like any other, before an empty last label. Only a
    // run of a length some key has is hashed, each label once at most.
    std::uint64_t hash[KEPT_LEN + 1];        // each label's hash, once computed
    std::uint8_t hashed[KEPT_LEN + 1] = {};  // whether it is
    for (std::size_t i = 0; i + 1 < labels; ++i) {
      for (std::size_t j = i; j + 1 < labels; ++j) {
        const std::size_t length = begin[j + 1] - begin[i];  // through the `.` of label j
        if (length > CHECKED_LEN) break;
        if (!Table.HasRun(length)) continue;
        std::uint64_t h = detail::RunSeed();
        for (std::size_t k = i; k <= j; ++k) {
          if (hashed[k] == 0) hash[k] = HashInName(l.Name, begin[k], begin[k + 1] - 1u - begin[k]);
          hashed[k] = 1;
          h = detail::RunAdd(h, hash[k]);
        }
        if (Offer(l, Table.Find(KeyKind::Run, name + begin[i], length, h), f)) return true;
      }
    }
    return false;
  }

  // Whether the name carries rule i's key, tested on its bytes: the same
  // test as the table's, where the hash only finds the key faster.
  bool Carries(const detail::PreparedName& n, std::size_t i) const {
    const detail::Derivation& d = Direct[i];
    if (d.Where == Reach::Never) return false;
    if (d.Where == Reach::Always || (d.Where == Reach::KeyedWhenShort && n.Len >= CHECKED_LEN)) return true;
    const std::string_view key = Repaired(i).substr(d.Offset, d.Length);
    const std::string_view name(n.Str, n.Len);
    switch (d.Kind) {
      case KeyKind::Exact: return name == key;
      case KeyKind::Prefix: return name.size() >= CHECKED_LEN && name.substr(0, CHECKED_LEN) == key;
      case KeyKind::LastLabel: {
        const std::size_t dot = name.rfind('.');
        return name.substr(dot == std::string_view::npos ? 0 : dot + 1) == key;
      }
      case KeyKind::Run:
        // At the name's start and after each `.`; the key ends with its own `.`.
        for (std::size_t at = 0; at + key.size() <= name.size();) {
          if (name.compare(at, key.size(), key) == 0) return true;
          const std::size_t dot = name.find('.', at);
          if (dot == std::string_view::npos) break;
          at = dot + 1;
        }
        return false;
    }
    return true;
  }

  // A very small set: the lowest rule whose key the name carries and whose
  // Pattern accepts it, or npos; the path of Candidates without its lists.
  std::size_t DirectFirst(const detail::PreparedName& n) const {
    if (n.Len == 0) return npos;  // as in Candidates
    for (std::size_t i = 0; i < Direct.size(); ++i) {
      if (!Carries(n, i)) continue;
      const std::string_view p = Padded[i].Repaired();
      if (detail::MatchPrepared(p.data(), static_cast<std::uint8_t>(p.size()), n)) return i;
    }
    return npos;
  }

  // Every list of rules that may accept the name, each ascending: the rules of
  // every key the name carries, and the rules no key could be shown necessary
  // for. Stops when f returns true.
  template <typename F>
  void Candidates(Lookup& l, F&& f) const {
    const char* name = l.Name.Str;
    const std::size_t len = l.Name.Len;
    // The matcher returns 0 at once for an empty name (Match: MatchStr[0] is
    // NUL), whatever the rule.
    if (len == 0) return;
    if (!Direct.empty()) {
      for (std::size_t i = 0; i < Direct.size(); ++i)
        if (Carries(l.Name, i) && f(&Order[i], &Order[i] + 1)) return;
      return;
    }
    const detail::KeyTable& t = Table;
    if (t.Has(KeyKind::Exact) &&
        Offer(l, t.Find(KeyKind::Exact, name, len, detail::HashKey(KeyKind::Exact, {name, len})), f))
      return;
    if (len >= CHECKED_LEN && t.Has(KeyKind::Prefix) &&
        Offer(
            l,
            t.Find(KeyKind::Prefix, name, CHECKED_LEN, detail::HashKey(KeyKind::Prefix, {name, CHECKED_LEN})),
            f))
      return;
    if (len < CHECKED_LEN && t.Has(KeyKind::LastLabel)) {
      std::size_t last = len;
      while (last > 0 && name[last - 1] != '.') --last;
      const std::string_view label(name + last, len - last);
      if (Offer(l,
                t.Find(KeyKind::LastLabel, label.data(), label.size(),
                       detail::HashKey(KeyKind::LastLabel, label)),
                f))
        return;
    }
    if (t.Has(KeyKind::Run) && Runs(l, f)) return;
    if (f(Always.data(), Always.data() + Always.size())) return;
    if (len >= CHECKED_LEN) f(LongNames.data(), LongNames.data() + LongNames.size());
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
  if (impl_ == nullptr) return false;
  if (!impl_->Direct.empty()) return FirstMatch(name) != npos;  // the first match is the only one sought
  Lookup l;
  Start(l, name, impl_->Fold);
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
  if (impl_ == nullptr) return npos;
  if (!impl_->Direct.empty()) {
    detail::PreparedName n;
    detail::PrepareName(name, n, impl_->Fold);
    return impl_->DirectFirst(n);
  }
  Lookup l;
  Start(l, name, impl_->Fold);
  std::size_t best = npos;
  // Each list is ascending: past the best so far, nothing in it can be lower.
  auto f = [&](const std::uint32_t* b, const std::uint32_t* e) {
    for (; b != e && *b < best; ++b)
      if (impl_->Verify(l, *b)) {
        best = *b;
        break;
      }
    return best == 0;
  };
  impl_->Candidates(l, f);
  return best;
}

void PatternSet::AllMatches(std::string_view name, std::vector<std::size_t>& out) const {
  if (impl_ == nullptr) return;
  Lookup l;
  Start(l, name, impl_->Fold);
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

}  // namespace qvdomain
