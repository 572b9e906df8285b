// Probes: at each pattern label a fixed list of name labels (its words, their
// proper prefixes, each word with one byte more, foreign labels); where a star
// stands, one or two labels from the next label's list; a foreign suffix
// after the whole name; and, for the length limit, names whose 32nd character
// falls on each character behind a label of any length. Every combination
// with at most one such fill is tried (a name has one 32nd character), up to
// a cap, in a fixed order, so the report does not depend on the machine. The
// probes are a fixed set, not a proof: a pattern that differs from its plain
// reading only on a name outside the set is passed; the tests hold the set to
// an exhaustive search over the names of the pattern's words. Each probe
// carries the kinds of the options it was built from; a difference is
// reported under the first of them, in the order of Kind.
#include "lint/Lint.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#ifndef QVDOMAIN_NO_THREADS
#include <thread>
#endif

#include <qvdomain/QVDomain.h>
#include "core/QVDomainFold.h"
#include "lint/Exact.h"
#include "lint/PlainReading.h"

namespace qvdomain::lint {
namespace {

using Tags = std::uint8_t;  // one bit per Kind

constexpr Tags Tag(Kind k) { return static_cast<Tags>(1u << static_cast<unsigned>(k)); }

// The order in which a probe's tags decide its kind when taking away the
// options of one kind does not tell: the narrowest rules first.
constexpr std::array<Kind, 7> TAG_ORDER = {Kind::NegatedListShift, Kind::ListLastPrefix, Kind::StarNegation,
                                           Kind::FinalListStar,    Kind::StarFirstMatch, Kind::LengthLimit,
                                           Kind::RuleCut};

// The same, then the kind of no rule.
constexpr std::array<Kind, 8> ATTRIBUTION_ORDER = {
    Kind::NegatedListShift, Kind::ListLastPrefix, Kind::StarNegation, Kind::FinalListStar,
    Kind::StarFirstMatch,   Kind::RuleCut,        Kind::LengthLimit,  Kind::Other};

Kind KindOf(Tags tags) {
  for (Kind k : TAG_ORDER)
    if ((tags & Tag(k)) != 0) return k;
  return Kind::Other;
}

constexpr std::uint8_t NO_FILL = 255;

// What a pattern position may take in a probe: no, one or more name labels.
struct Option {
  std::vector<std::string> Labels;  // none: the name leaves this position out
  Tags Marks = 0;                   // the kinds this option stands for
  std::uint8_t FillAt = NO_FILL;    // the label whose length the probe decides, if any
  std::uint8_t FillK = 0;           // the character behind it that becomes the name's 32nd
  std::uint8_t FillLen = 0;         // not 0: a long label of this length instead (FillK unused)
};

// Adds an option; FoldEqualOptions later folds equal ones together.
void AddOption(std::vector<Option>& options, std::vector<std::string> labels, Tags marks) {
  options.push_back({std::move(labels), marks});
}

// Equal options (fills aside) folded into the first, with the tags of all:
// one probe for one name. Labels hold no '.', so the joined labels are a key.
std::vector<Option> FoldEqualOptions(std::vector<Option> options) {
  std::vector<Option> out;
  std::unordered_map<std::string, std::size_t> seen;
  for (Option& o : options) {
    if (o.FillAt == NO_FILL) {
      std::string key = o.Labels.empty() ? std::string() : "." + o.Labels[0];
      for (std::size_t i = 1; i < o.Labels.size(); ++i) key += "." + o.Labels[i];
      auto [entry, fresh] = seen.try_emplace(std::move(key), out.size());
      if (!fresh) {
        out[entry->second].Marks |= o.Marks;
        continue;
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

// A label of foreign bytes whose length puts the name's 32nd character on
// each character behind it (k = 0 is the `.` after it), followed by `then`.
void AddFills(std::vector<Option>& options, const std::vector<std::string>& then) {
  std::vector<std::string> labels = {std::string()};
  labels.insert(labels.end(), then.begin(), then.end());
  for (std::size_t k = 0; k + 1 < qvdomain::CHECKED_LEN; ++k)
    options.push_back({labels, Tag(Kind::LengthLimit), 0, static_cast<std::uint8_t>(k)});
}

// Long labels of foreign bytes at a negated label, one of each length from
// 33 on: a negated comparison counts its pattern cursor on with every name
// character, across the alternatives, and past 255 the cursor wraps to the
// pattern's start, so how the name's characters up to its 32nd meet the
// pattern text depends on the label's whole length (`![api|www|net]` after
// 14 characters rejects every label of 119 to 124 characters).
void AddLongFills(std::vector<Option>& options) {
  for (std::size_t n = qvdomain::CHECKED_LEN + 1; n < qvdomain::KEPT_LEN; ++n)
    options.push_back({{std::string()}, Tag(Kind::LengthLimit), 0, 0, static_cast<std::uint8_t>(n)});
}

// The lengths of a word's prefixes, and of foreign labels, that are probed
// in full. The matcher parses 32 pattern characters, so a longer prefix of
// a word is compared no further than the first 33 of its characters; a
// longer word keeps only its two longest proper prefixes beyond these, and
// the report says that the probe set was cut.
constexpr std::size_t FULL_LENGTHS = qvdomain::CHECKED_LEN + 2;

// The lengths 1..n-1, or, past FULL_LENGTHS, the first ones and the last two.
std::vector<std::size_t> PrefixLengths(std::size_t n, bool& cut) {
  std::vector<std::size_t> lengths;
  for (std::size_t k = 1; k < n && k <= FULL_LENGTHS; ++k) lengths.push_back(k);
  if (n > FULL_LENGTHS + 1) {
    cut = cut || n > FULL_LENGTHS + 3;
    for (std::size_t k = std::max(n - 2, FULL_LENGTHS + 1); k < n; ++k) lengths.push_back(k);
  }
  return lengths;
}

// A word's own variants: itself, every proper prefix, and one byte more
// (a foreign byte, then its own last byte). prefixTags marks the prefixes.
void AddVariants(std::vector<Option>& options, const std::string& w, char foreign, Tags marks,
                 Tags prefixTags, bool& cut) {
  AddOption(options, {w}, marks);
  for (std::size_t n : PrefixLengths(w.size(), cut)) AddOption(options, {w.substr(0, n)}, marks | prefixTags);
  AddOption(options, {w + foreign}, marks);
  AddOption(options, {w + w.back()}, marks);
}

std::vector<Option> LabelOptions(const PlainLabel& label, char foreign, bool& cut) {
  std::vector<Option> options;
  const std::string f(1, foreign);
  switch (label.Kind) {
    case LabelKind::Literal:
    case LabelKind::Negation: AddVariants(options, label.Words[0], foreign, 0, 0, cut); break;
    case LabelKind::List:
      for (const std::string& w : label.Words)
        AddVariants(options, w, foreign, 0, Tag(Kind::ListLastPrefix), cut);
      break;
    case LabelKind::NegatedList: {
      std::size_t longest = 0;
      for (const std::string& w : label.Words) {
        AddVariants(options, w, foreign, Tag(Kind::NegatedListShift), 0, cut);
        longest = std::max(longest, w.size());
      }
      // An alternative after the first is compared from a cursor the earlier
      // ones moved on by the name label's length, so a label equal to any
      // part of a word, not only its start, can meet that part and count as
      // the word (`![www|example|eu]` keeps out `ample`).
      for (const std::string& w : label.Words) {
        const std::size_t n = std::min(w.size(), FULL_LENGTHS);
        cut = cut || w.size() > FULL_LENGTHS;
        for (std::size_t from = 1; from < n; ++from)
          for (std::size_t to = from + 1; to <= n; ++to)
            AddOption(options, {w.substr(from, to - from)}, Tag(Kind::NegatedListShift));
      }
      for (std::size_t n : PrefixLengths(longest + 2, cut))
        AddOption(options, {std::string(n, foreign)}, Tag(Kind::NegatedListShift));
      break;
    }
    case LabelKind::Star:
    case LabelKind::ListStar: break;
  }
  AddOption(options, {f}, 0);
  AddOption(options, {f + f}, 0);
  // Names with fewer labels than the pattern: the matcher may never reach
  // the labels it would refuse.
  AddOption(options, {}, 0);
  return FoldEqualOptions(std::move(options));
}

bool TakesAnyLength(LabelKind k) {
  return k == LabelKind::Star || k == LabelKind::Negation || k == LabelKind::NegatedList ||
         k == LabelKind::ListStar;
}

// The most of the next label's options that a star's pairs and fills
// combine; a label with more gives the first ones, and the probe set is cut.
constexpr std::size_t STAR_PAIRS = 24;

// Where a star stands: a foreign label, or one or two labels from the next
// label's options (then marked as a star's surprise).
std::vector<Option> StarOptions(const PlainPattern& p, std::size_t i, const std::vector<Option>& next,
                                char foreign, bool& cut) {
  const std::string f(1, foreign);
  std::vector<Option> options;
  AddOption(options, {f}, 0);
  if (next.empty()) {
    AddOption(options, {f, f}, 0);
    return FoldEqualOptions(std::move(options));
  }
  const LabelKind after = p[i + 1].Kind;
  const Tags mark = after == LabelKind::Negation || after == LabelKind::NegatedList
                        ? Tag(Kind::StarNegation)
                        : Tag(Kind::StarFirstMatch);
  for (const Option& v : next) AddOption(options, {v.Labels[0]}, mark);
  for (const Option& v : next) AddOption(options, {f, v.Labels[0]}, mark);
  cut = cut || next.size() > STAR_PAIRS;
  const std::size_t paired = std::min(next.size(), STAR_PAIRS);
  for (std::size_t v = 0; v < paired; ++v)
    for (std::size_t w = 0; w < paired; ++w) AddOption(options, {next[v].Labels[0], next[w].Labels[0]}, mark);
  AddOption(options, {}, 0);
  // A long label taken by the star, alone or before one of the next label's.
  AddFills(options, {});
  for (std::size_t v = 0; v < paired; ++v) AddFills(options, {next[v].Labels[0]});
  return FoldEqualOptions(std::move(options));
}

// The pattern characters behind which labels take only a few options: the
// matcher parses 32, so what stands far behind them is compared by the plain
// reading alone, and full options there would only multiply the work.
constexpr std::size_t FULL_PATTERN = 3 * qvdomain::CHECKED_LEN;

// A label far behind: one name label that the plain reading takes there,
// one that it refuses, and none.
std::vector<Option> FewOptions(const PlainLabel& label, char foreign) {
  const std::string f(1, foreign);
  std::vector<Option> options;
  if (label.Kind == LabelKind::Literal || label.Kind == LabelKind::List)
    AddOption(options, {label.Words[0]}, 0);
  AddOption(options, {f}, 0);
  if (label.Kind == LabelKind::Negation) AddOption(options, {label.Words[0]}, 0);
  if (label.Kind == LabelKind::Star) AddOption(options, {f, f}, 0);
  AddOption(options, {}, 0);
  return FoldEqualOptions(std::move(options));
}

std::vector<std::vector<Option>> PositionOptions(const PlainPattern& p, std::string_view text, char foreign,
                                                 bool& cut) {
  std::vector<std::vector<Option>> all(p.size());
  // Where each label starts in the pattern.
  std::vector<std::size_t> start(p.size(), 0);
  for (std::size_t i = 1, at = 0; i < p.size(); ++i) {
    at = text.find('.', at) + 1;
    start[i] = at;
  }
  for (std::size_t i = p.size(); i-- > 0;) {
    if (start[i] > FULL_PATTERN) {
      cut = true;
      all[i] = FewOptions(p[i], foreign);
    } else if (p[i].Kind == LabelKind::Star) {
      // The next label's own options, not what a star after it would take.
      std::vector<Option> next;
      if (i + 1 < p.size())
        for (const Option& o :
             p[i + 1].Kind == LabelKind::Star ? all[i + 1] : LabelOptions(p[i + 1], foreign, cut))
          if (o.FillAt == NO_FILL && !o.Labels.empty()) next.push_back({{o.Labels[0]}, o.Marks});
      all[i] = StarOptions(p, i, next, foreign, cut);
    } else {
      all[i] = LabelOptions(p[i], foreign, cut);
      if (TakesAnyLength(p[i].Kind)) AddFills(all[i], {});
    }
  }
  return all;
}

// The first byte of these that the pattern does not hold.
char ForeignByte(std::string_view pattern, bool ignoreCase) {
  for (char c : std::string_view("xqzjkvwy0123456789-_ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    // Folding would turn an upper-case probe byte into one the pattern may hold.
    if (ignoreCase && c >= 'A' && c <= 'Z') break;
    if (pattern.find(c) == std::string_view::npos) return c;
  }
  return '\x7f';
}

// The shortest examples of one kind and one direction.
struct Examples {
  std::vector<std::string> Names;  // at most three, shortest first, then in byte order
  static bool Shorter(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
  void Add(const std::string& n) {
    if (Names.size() == 3 && !Shorter(n, Names.back())) return;
    if (std::find(Names.begin(), Names.end(), n) != Names.end()) return;
    Names.insert(std::upper_bound(Names.begin(), Names.end(), n, Shorter), n);
    if (Names.size() > 3) Names.pop_back();
  }
};

using Found = std::array<std::array<Examples, 2>, KIND_COUNT>;  // [kind][accepted]

// The probes: every combination of the positions' options, each without and
// then with a foreign suffix, numbered in that order (the last position
// counts fastest).
struct Space {
  const qvdomain::Pattern& Program;
  const PlainPattern& Plain;
  const std::vector<std::vector<Option>>& Positions;
  std::vector<std::size_t> Neutral;  // per position, the option of one foreign label
  std::string Suffix;                // "." and the foreign byte
  Tags SuffixMark = 0;               // what the suffix stands for
  Tags Common = 0;                   // what every probe stands for: the cut of a long pattern
  char Foreign = 'x';                // the byte of foreign labels
  std::vector<std::size_t> First;    // per position, the first option walked (none: all from 0)

  std::size_t FirstOf(std::size_t i) const { return First.empty() ? 0 : First[i]; }
  std::size_t CountOf(std::size_t i) const { return Positions[i].size() - FirstOf(i); }

  bool Differs(const std::string& name, bool& program) const {
    program = Program.Matches(name);
    return program != PlainMatches(Plain, name);
  }

  // The probe at `at`; positions whose option carries a tag of `without`
  // take their neutral option instead (and the suffix goes, if it does).
  // False when there is no such name: none is left, or a fill cannot put
  // the 32nd character where it should.
  bool Build(std::string& name, const std::vector<std::size_t>& at, bool suffix, Tags without) const {
    name.clear();
    std::size_t labels = 0;
    std::size_t fillAt = std::string::npos;  // where the fill goes in the name
    std::size_t fillK = 0;
    std::size_t fillLen = 0;
    for (std::size_t i = 0; i < Positions.size(); ++i) {
      const Option& o = Positions[i][(Positions[i][at[i]].Marks & without) != 0 ? Neutral[i] : at[i]];
      for (std::size_t j = 0; j < o.Labels.size(); ++j) {
        if (labels++ != 0) name += '.';
        if (j == o.FillAt) {
          // One fill a probe: two would only repeat what one shows.
          if (fillAt != std::string::npos) return false;
          fillAt = name.size();
          fillK = o.FillK;
          fillLen = o.FillLen;
        }
        name += o.Labels[j];
      }
    }
    if (suffix && (SuffixMark & without) == 0) name += Suffix;
    if (labels == 0) return false;
    if (fillAt == std::string::npos) return true;
    if (fillLen != 0) {
      // A long label: the matcher reads no more than KEPT_LEN characters.
      if (name.size() + fillLen > qvdomain::KEPT_LEN) return false;
      name.insert(fillAt, fillLen, Foreign);
      return true;
    }
    if (fillK >= name.size() - fillAt || fillAt + fillK + 1 >= qvdomain::CHECKED_LEN) return false;
    name.insert(fillAt, qvdomain::CHECKED_LEN - 1 - fillAt - fillK, Foreign);
    return true;
  }

  // The kind of a difference: the one whose options, taken away, take the
  // difference with them; else the first in TAG_ORDER.
  Kind Attribute(const std::string& name, const std::vector<std::size_t>& at, bool suffix, Tags tags) const {
    const Kind k = Credit(at, suffix, tags);
    if (k == Kind::LengthLimit || k == Kind::RuleCut || k == Kind::Other ||
        name.size() < qvdomain::CHECKED_LEN)
      return k;
    // A name of 32 characters or more is judged with the limit in play: a
    // rule is credited only when the name without its options is as long,
    // since a shorter one may lose the difference to the limit alone.
    std::string other;
    if (!Build(other, at, suffix, Tag(k)) || other.size() >= qvdomain::CHECKED_LEN) return k;
    return Kind::LengthLimit;
  }

  // The kind by taking away the options of each kind in turn.
  Kind Credit(const std::vector<std::size_t>& at, bool suffix, Tags tags) const {
    if ((tags & (tags - 1)) == 0) return KindOf(tags);
    std::string other;
    for (Kind k : TAG_ORDER) {
      if ((tags & Tag(k)) == 0) continue;
      bool program = false;
      if (!Build(other, at, suffix, Tag(k)) || !Differs(other, program)) return k;
    }
    // No single kind explains it; past 32 characters of the name the limit
    // does, else past 32 characters of the rule the cut.
    if ((tags & Tag(Kind::LengthLimit)) != 0) return Kind::LengthLimit;
    return (tags & Tag(Kind::RuleCut)) != 0 ? Kind::RuleCut : KindOf(tags);
  }

  // Whether the name could still be an example of a kind it may be reported
  // under: if not, there is no need to find out which.
  static bool MightEnter(const Found& found, Tags tags, bool accepted, const std::string& name) {
    for (std::size_t k = 0; k < KIND_COUNT; ++k) {
      // A long name may go to the limit whatever its tags, as Attribute says.
      const bool open =
          k == static_cast<std::size_t>(Kind::Other) ||
          (k == static_cast<std::size_t>(Kind::LengthLimit) && name.size() >= qvdomain::CHECKED_LEN);
      if (!open && (tags & Tag(static_cast<Kind>(k))) == 0) continue;
      const std::vector<std::string>& have = found[k][accepted ? 1 : 0].Names;
      if (have.size() < 3 || Examples::Shorter(name, have.back())) return true;
    }
    return false;
  }

  // Probes first..last (exclusive; first is even) into found.
  void Run(std::uint64_t first, std::uint64_t last, Found& found) const {
    std::vector<std::size_t> at(Positions.size(), 0);
    std::uint64_t c = first / 2;
    for (std::size_t i = Positions.size(); i-- > 0;) {
      at[i] = FirstOf(i) + static_cast<std::size_t>(c % CountOf(i));
      c /= CountOf(i);
    }
    std::string name;
    for (std::uint64_t k = first; k < last; ++k) {
      const bool suffix = (k & 1) != 0;
      Tags tags = (suffix ? SuffixMark : 0) | Common;
      for (std::size_t i = 0; i < Positions.size(); ++i) tags |= Positions[i][at[i]].Marks;
      bool program = false;
      const bool built = Build(name, at, suffix, 0);
      if (name.size() > qvdomain::CHECKED_LEN) tags |= Tag(Kind::LengthLimit);
      if (built && Differs(name, program) && MightEnter(found, tags, program, name))
        found[static_cast<std::size_t>(Attribute(name, at, suffix, tags))][program ? 1 : 0].Add(name);
      if (suffix)
        for (std::size_t i = Positions.size(); i-- > 0;) {
          if (++at[i] < Positions[i].size()) break;
          at[i] = FirstOf(i);
        }
    }
  }
};

#ifndef QVDOMAIN_NO_THREADS
void MergeExamples(Found& into, const Found& from) {
  for (std::size_t k = 0; k < KIND_COUNT; ++k)
    for (int a = 0; a < 2; ++a)
      for (const std::string& n : from[k][a].Names) into[k][a].Add(n);
}
#endif

// Runs probes 0..count of the space, on several threads when there are many.
// The result does not depend on how they are shared out, since each kind
// keeps its shortest examples.
void RunSpace(const Space& space, std::uint64_t count, Found& found, unsigned most) {
  unsigned threads = 1;
#ifndef QVDOMAIN_NO_THREADS
  if (count >= 100000) threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  if (most != 0) threads = std::min(threads, most);
#else
  (void)most;
#endif
  if (threads <= 1) {
    space.Run(0, count, found);
    return;
  }
#ifndef QVDOMAIN_NO_THREADS
  std::vector<Found> parts(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    const std::uint64_t first = (count * t / threads) & ~std::uint64_t{1};
    const std::uint64_t last = t + 1 == threads ? count : (count * (t + 1) / threads) & ~std::uint64_t{1};
    pool.emplace_back([&space, &parts, t, first, last] { space.Run(first, last, parts[t]); });
  }
  for (std::thread& th : pool) th.join();
  for (const Found& part : parts) MergeExamples(found, part);
#endif
}

// The option of one foreign label, or the first when there is none.
std::size_t NeutralOf(const std::vector<Option>& options, char foreign) {
  const std::string single(1, foreign);
  std::size_t n = 0;
  while (n < options.size() && !(options[n].Labels.size() == 1 && options[n].Labels[0] == single)) ++n;
  return n < options.size() ? n : 0;
}

// The number of combinations, or max when it would exceed it; a position
// walks its options from first[i] on, or all of them when first is empty.
std::uint64_t CountCombinations(const std::vector<std::vector<Option>>& positions, std::uint64_t max,
                                const std::vector<std::size_t>& first = {}) {
  std::uint64_t total = 1;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::uint64_t n = positions[i].size() - (first.empty() ? 0 : first[i]);
    if (total > max / n) return max;
    total *= n;
  }
  return total;
}

// The probes of one walk, without the pattern's own data.
struct Segment {
  std::vector<std::vector<Option>> Positions;
  std::vector<std::size_t> First;  // per position, the first option walked
};

// The combinations split by their fill. Build refuses a probe with two
// fills, so the full walk's names are exactly those of these walks: one
// where no position takes a fill, then, for each position that has fills,
// one where that position takes each of its fills and every other position
// each of its other options. The full walk multiplies the fills of every
// position together only to refuse all but one of them; these walks add
// them instead. A fill position also holds its neutral option (walked from
// past it), which Build takes when it leaves the fill's kind out.
std::vector<Segment> SplitByFill(const std::vector<std::vector<Option>>& positions, char foreign) {
  const std::string single(1, foreign);
  std::vector<std::vector<Option>> plain(positions.size());
  std::vector<std::vector<Option>> fills(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    for (const Option& o : positions[i]) (o.FillAt == NO_FILL ? plain[i] : fills[i]).push_back(o);
  std::vector<Segment> out;
  out.push_back({plain, std::vector<std::size_t>(positions.size(), 0)});
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (fills[i].empty()) continue;
    Segment s{plain, std::vector<std::size_t>(positions.size(), 0)};
    std::vector<Option>& at = s.Positions[i];
    at.assign(1, plain[i][NeutralOf(plain[i], foreign)]);
    at.insert(at.end(), fills[i].begin(), fills[i].end());
    s.First[i] = 1;
    out.push_back(std::move(s));
  }
  return out;
}

// The least budget whose half goes to the sweeps below.
constexpr std::uint64_t SWEEP_MIN = 100000;

// The options that stand for a position while another one sweeps all of its
// own: its first word, one foreign label and none, so that names with fewer
// labels than the pattern and each position's variants are tried cheaply.
std::vector<Option> FewOf(const std::vector<Option>& options, std::size_t neutral) {
  std::vector<Option> few;
  for (std::size_t n : {std::size_t{0}, neutral})
    if (n < options.size() && options[n].FillAt == NO_FILL) few.push_back(options[n]);
  for (const Option& o : options)
    if (o.Labels.empty()) few.push_back(o);
  return FoldEqualOptions(std::move(few));
}

// For each position in turn, every option of it with the others at a few
// options each, within `share` probes; returns the probes run. These are
// probes of the same kind as the full walk's (the same options, the same
// attribution), only fewer: they add examples and never decide a verdict.
std::uint64_t RunSweeps(const Space& space, std::uint64_t share, Found& found, unsigned threads) {
  std::vector<std::vector<Option>> few;
  for (std::size_t i = 0; i < space.Positions.size(); ++i)
    few.push_back(FewOf(space.Positions[i], space.Neutral[i]));
  std::uint64_t used = 0;
  for (std::size_t i = 0; i < space.Positions.size(); ++i) {
    std::vector<std::vector<Option>> positions = few;
    positions[i] = space.Positions[i];
    const std::uint64_t count =
        std::min<std::uint64_t>(2 * CountCombinations(positions, std::uint64_t{1} << 40), share - used);
    Space sweep{space.Program,    space.Plain,  positions,     {}, space.Suffix,
                space.SuffixMark, space.Common, space.Foreign, {}};
    for (const auto& o : positions) sweep.Neutral.push_back(NeutralOf(o, space.Foreign));
    RunSpace(sweep, count, found, threads);
    used += count;
    if (used == share) break;
  }
  return used;
}

// The most probes whose work stays bounded: a probe costs about its length
// and the pattern's words, and the plain reading's work grows with the
// pattern's labels times the name's. At least 16 probes are always run.
// Nearly every probe of a pattern read past 32 characters differs, and each
// difference costs its attribution (a few verdicts more): such a pattern
// gets a quarter of the cap.
std::uint64_t ProbeBudget(const std::vector<std::vector<Option>>& positions, const PlainPattern& p,
                          std::uint64_t cap, bool readCut) {
  if (readCut) cap = std::max<std::uint64_t>(1, cap / 4);
  constexpr std::uint64_t WORK = 20000000;  // about a fifth of a second of one core
  constexpr std::uint64_t CHEAP = 64;       // a probe of a short pattern: the cap alone bounds it
  std::uint64_t length = 1;
  for (const auto& o : positions)
    if (!o.empty() && !o[0].Labels.empty()) length += o[0].Labels[0].size() + 1;
  // A label of a name is compared with each word of its pattern label.
  std::uint64_t words = 0;
  for (const PlainLabel& l : p) words += l.Words.size();
  const std::uint64_t perProbe = length + std::uint64_t{p.size()} * (p.size() / 64) + words / 8;
  if (perProbe <= CHEAP) return cap;
  return std::min(cap, std::max<std::uint64_t>(16, WORK / perProbe));
}

bool NoStarAfterStar(const PlainPattern& p) {
  for (std::size_t i = 1; i < p.size(); ++i)
    if (p[i - 1].Kind == LabelKind::Star && p[i].Kind == LabelKind::Star) return false;
  return true;
}

// The plain reading's pattern: the written one when it follows the syntax,
// whatever its length and whatever the repair makes of it; else what the
// repair makes of it; else, for a long pattern the syntax does not carry
// past 32 characters, the labels of its first 32 that do.
std::optional<PlainPattern> ReadForm(Report& r, const qvdomain::Pattern& program) {
  if (program.Changed()) r.Repaired = std::string(program.Repaired());
  if (auto whole = ParsePlain(r.Pattern); whole && NoStarAfterStar(*whole)) {
    r.Read = r.Pattern;
    return whole;
  }
  if (r.Repaired)
    if (auto repaired = ParsePlain(*r.Repaired)) {
      r.Read = *r.Repaired;
      return repaired;
    }
  r.ReadCut = true;
  std::string head = r.Pattern.substr(0, qvdomain::CHECKED_LEN);
  while (!head.empty()) {
    if (auto p = ParsePlain(head)) {
      r.Read = head;
      return p;
    }
    std::size_t dot = head.rfind('.');
    head.resize(dot == std::string::npos ? 0 : dot);
  }
  return std::nullopt;
}

// Alternative orders of one list, the original excluded: longest first,
// shortest first, then the permutations in order.
std::vector<std::vector<std::string>> Orders(const std::vector<std::string>& words) {
  std::vector<std::vector<std::string>> out;
  auto add = [&](const std::vector<std::string>& w) {
    if (w != words && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  };
  std::vector<std::string> w = words;
  std::stable_sort(w.begin(), w.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  add(w);
  std::stable_sort(w.begin(), w.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  add(w);
  std::sort(w.begin(), w.end());
  do add(w);
  while (out.size() < 24 && std::next_permutation(w.begin(), w.end()));
  return out;
}

// The most probes of a pattern whose rewrites are looked for, and the most
// candidates tried: together they bound the rewrite search.
constexpr std::size_t REWRITE_PROBES = 200000;
constexpr std::size_t REWRITE_CANDIDATES = 24;

bool HasKind(const Report& r, Kind k) {
  return std::any_of(r.Surprises.begin(), r.Surprises.end(), [k](const Surprise& s) { return s.Type == k; });
}

// A reordering of a list's alternatives (the same plain reading) on which a
// lint run of its own finds no surprise of this kind.
std::optional<std::string> FindRewrite(const PlainPattern& read, Kind k, const LintOptions& options) {
  const LabelKind target = k == Kind::ListLastPrefix ? LabelKind::List : LabelKind::NegatedList;
  LintOptions sub = options;
  sub.Rewrites = false;
  // A candidate is checked by its probes, as before the exact decision: each
  // costs a run, and the list of candidates is bounded anyway.
  sub.Exact = false;
  std::size_t tried = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].Kind != target || read[i].Words.size() < 2) continue;
    for (const auto& order : Orders(read[i].Words)) {
      if (tried++ == REWRITE_CANDIDATES) return std::nullopt;
      PlainPattern candidate = read;
      candidate[i].Words = order;
      const std::string text = Write(candidate);
      const Report check = Lint(text, sub);
      if (check.Error.empty() && !check.Repaired && !check.CapReached && !HasKind(check, k)) return text;
    }
  }
  return std::nullopt;
}

// The most probes of the long labels' walks below, all positions together,
// and the most of a pattern's budget they take.
constexpr std::uint64_t LONG_LABEL_PROBES = 400000;
constexpr std::uint64_t LONG_LABEL_SHARE = 8;  // an eighth

// The long labels of AddLongFills at each negated label in turn, with every
// other position at a few options each (FewOf): these names differ from the
// full walk's only in one label's length, which the wrap of the negated
// cursor makes matter at lengths no fill reaches. They run before the full
// walk, whatever its size, on a share of the budget; past it the probe set is
// cut. Returns the probes run.
std::uint64_t RunLongLabels(const Space& space, std::uint64_t budget, Report& r, Found& found,
                            unsigned threads) {
  std::vector<std::vector<Option>> few;
  for (std::size_t i = 0; i < space.Positions.size(); ++i)
    few.push_back(FewOf(space.Positions[i], space.Neutral[i]));
  const std::uint64_t most = std::min(LONG_LABEL_PROBES, budget / LONG_LABEL_SHARE);
  std::uint64_t left = most;
  for (std::size_t i = 0; i < space.Plain.size(); ++i) {
    const LabelKind k = space.Plain[i].Kind;
    if (k != LabelKind::Negation && k != LabelKind::NegatedList) continue;
    std::vector<std::vector<Option>> positions = few;
    // The foreign label first, as the neutral option that a kind's
    // attribution takes; the walk starts past it.
    positions[i].assign(1, space.Positions[i][space.Neutral[i]]);
    AddLongFills(positions[i]);
    std::vector<std::size_t> first(positions.size(), 0);
    first[i] = 1;
    const std::uint64_t count = 2 * CountCombinations(positions, std::uint64_t{1} << 40, first);
    if (count > left) {
      r.ProbesCut = true;
      continue;
    }
    Space walk{space.Program,    space.Plain,  positions,     {},   space.Suffix,
               space.SuffixMark, space.Common, space.Foreign, first};
    for (const auto& o : positions) walk.Neutral.push_back(NeutralOf(o, space.Foreign));
    RunSpace(walk, count, found, threads);
    left -= count;
  }
  return most - left;
}

// Runs the probes of the space within the budget, split by their fill,
// and says in the report how many ran and whether the cap was reached.
void Walk(const Space& space, std::uint64_t budget, Report& r, Found& found, unsigned threads) {
  const std::vector<Segment> segments = SplitByFill(space.Positions, space.Foreign);
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (const Segment& s : segments) {
    sizes.push_back(2 * CountCombinations(s.Positions, std::uint64_t{1} << 40, s.First));
    total += sizes.back();
  }
  r.CapReached = budget < total;
  // Where the budget cannot hold every combination, the short families run
  // first on a share of it: the full walk would spend the budget on the
  // combinations of the first positions and never reach the last ones.
  // A small budget is a long pattern's, whose labels far behind take few
  // options already: the whole of it goes to the full walk.
  const std::uint64_t swept =
      r.CapReached && budget >= SWEEP_MIN ? RunSweeps(space, budget / 2, found, threads) : 0;
  std::uint64_t left = budget - swept;
  r.Probes = swept;
  for (std::size_t i = 0; i < segments.size() && left != 0; ++i) {
    Space walk{space.Program, space.Plain,   segments[i].Positions, {}, space.Suffix, space.SuffixMark,
               space.Common,  space.Foreign, segments[i].First};
    for (const auto& o : walk.Positions) walk.Neutral.push_back(NeutralOf(o, space.Foreign));
    const std::uint64_t count = std::min(sizes[i], left);
    RunSpace(walk, count, found, threads);
    left -= count;
    r.Probes += count;
  }
}

// The most states the exact decision stores for one pattern: each costs a
// run of the matcher per byte class (about 16 us in all), so this bounds the
// decision to about 1.6 s on one thread; past it the probes answer alone.
constexpr std::size_t EXACT_STATES = 100000;

// Where the exact decision answers, it settles each direction: a direction
// the probes missed gets its shortest name (under the limit's kind when it is
// 32 characters or longer, else as a difference of no rule), and the probes'
// cap and cut no longer leave the answer open. The probes' names are real
// differences: a direction they found and the decision did not would make the
// decision wrong, and the report then stays the probes' alone.
void ApplyExact(Report& r, const qvdomain::Pattern& program, const PlainPattern& read, char foreign,
                Found& found) {
  const std::optional<ExactDecision> exact = DecideExactly(program, read, r.Read, foreign, EXACT_STATES);
  if (!exact || exact->Outcome != ExactDecision::Status::Decided) return;
  bool probed[2] = {false, false};
  for (std::size_t k = 0; k < KIND_COUNT; ++k)
    for (int a = 0; a < 2; ++a) probed[a] = probed[a] || !found[k][a].Names.empty();
  for (int a = 0; a < 2; ++a)
    if (probed[a] && !exact->Found[a]) return;
  for (int a = 0; a < 2; ++a)
    if (exact->Found[a] && !probed[a]) {
      const Kind k = exact->Example[a].size() >= qvdomain::CHECKED_LEN ? Kind::LengthLimit : Kind::Other;
      found[static_cast<std::size_t>(k)][a].Add(exact->Example[a]);
    }
  r.Exact = true;
  r.CapReached = false;
  r.ProbesCut = false;
}

Report LintBytes(std::string_view pattern, const LintOptions& options) {
  Report r;
  r.Pattern = std::string(pattern);
  const qvdomain::Pattern program{pattern};
  if (pattern.empty() || program.Repaired().empty()) {
    r.Error = pattern.empty() ? "an empty pattern matches no name"
                              : "the repair empties the pattern, and an empty pattern matches no name";
    if (program.Changed()) r.Repaired = std::string(program.Repaired());
    return r;
  }
  const std::optional<PlainPattern> read = ReadForm(r, program);
  if (!read) {
    r.Error = "the pattern has no label that follows the syntax within 32 characters";
    return r;
  }
  const char foreign = ForeignByte(r.Pattern, options.IgnoreCase);
  const std::vector<std::vector<Option>> positions = PositionOptions(*read, r.Read, foreign, r.ProbesCut);
  Found found{};
  Space space{program,
              *read,
              positions,
              {},
              std::string(".") + foreign,
              read->back().Kind == LabelKind::ListStar ? Tag(Kind::FinalListStar) : Tags{0},
              // The matcher parses 32 characters of the pattern: whatever a
              // longer one decides otherwise is the cut's doing.
              r.Read.size() > qvdomain::CHECKED_LEN ? Tag(Kind::RuleCut) : Tags{0},
              foreign,
              {}};
  for (const auto& o : positions) space.Neutral.push_back(NeutralOf(o, foreign));
  const std::uint64_t budget =
      ProbeBudget(positions, *read, options.Cap, r.Read.size() > qvdomain::CHECKED_LEN);
  const std::uint64_t longLabels = RunLongLabels(space, budget, r, found, options.Threads);
  Walk(space, budget - longLabels, r, found, options.Threads);
  r.Probes += longLabels;
  if (options.Exact) ApplyExact(r, program, *read, foreign, found);
  // Probes built from different options can spell the same name: it is
  // reported once, under the narrowest of its kinds.
  for (int accepted = 0; accepted < 2; ++accepted) {
    std::vector<std::string> claimed;
    for (Kind k : ATTRIBUTION_ORDER) {
      std::vector<std::string>& names = found[static_cast<std::size_t>(k)][accepted].Names;
      std::erase_if(names, [&](const std::string& n) {
        return std::find(claimed.begin(), claimed.end(), n) != claimed.end();
      });
      claimed.insert(claimed.end(), names.begin(), names.end());
    }
  }
  // Each kind in each direction the probes found, the program's acceptances first.
  for (std::size_t k = 0; k < KIND_COUNT; ++k)
    for (int accepted = 1; accepted >= 0; --accepted)
      if (!found[k][accepted].Names.empty())
        r.Surprises.push_back({static_cast<Kind>(k), accepted == 1, found[k][accepted].Names, std::nullopt});
  // A rewrite is offered only where a lint run can tell that it avoids its
  // kind: not past the cap or a cut probe set, which the rewrite's own run
  // would meet too; and each candidate costs a run, so only for a pattern
  // whose run is short.
  if (options.Rewrites && !r.CapReached && !r.ProbesCut && r.Probes <= REWRITE_PROBES)
    for (Surprise& sp : r.Surprises)
      if (sp.Type == Kind::ListLastPrefix || sp.Type == Kind::NegatedListShift)
        sp.Rewrite = FindRewrite(*read, sp.Type, options);
  return r;
}

}  // namespace

Report Lint(std::string_view pattern, const LintOptions& options) {
  if (!options.IgnoreCase) return LintBytes(pattern, options);
  // With case folding the program judges the folded pattern against folded
  // names; every probe is its own fold (no probe byte is an upper-case
  // letter then), so the lint of the folded pattern meets exactly the
  // verdicts the program gives.
  std::string folded(pattern);
  qvdomain::detail::FoldAscii(folded.data(), folded.size());
  Report r = LintBytes(folded, options);
  r.Pattern = std::string(pattern);
  return r;
}

}  // namespace qvdomain::lint
