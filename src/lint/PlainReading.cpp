#include "lint/PlainReading.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "core/Bytes.h"

namespace qvdomain::lint {
namespace {

// The bytes the pattern language reserves, NUL among them.
bool IsSpecial(char c) { return qvdomain::detail::IsReserved(static_cast<unsigned char>(c)); }

bool IsWord(std::string_view w) { return !w.empty() && std::none_of(w.begin(), w.end(), IsSpecial); }

// `a|bc|d`: one or more words joined by `|`.
std::optional<std::vector<std::string>> Alternatives(std::string_view body) {
  std::vector<std::string> words;
  for (;;) {
    std::size_t bar = body.find('|');
    std::string_view w = body.substr(0, bar);
    if (!IsWord(w)) return std::nullopt;
    words.emplace_back(w);
    if (bar == std::string_view::npos) return words;
    body.remove_prefix(bar + 1);
  }
}

std::optional<PlainLabel> ParseLabel(std::string_view l) {
  if (l == "*") return PlainLabel{LabelKind::Star, {}};
  if (l == "[*]") return PlainLabel{LabelKind::ListStar, {}};
  const bool negated = !l.empty() && l.front() == '!';
  if (negated) l.remove_prefix(1);
  if (l.size() >= 2 && l.front() == '[' && l.back() == ']') {
    auto words = Alternatives(l.substr(1, l.size() - 2));
    if (!words) return std::nullopt;
    return PlainLabel{negated ? LabelKind::NegatedList : LabelKind::List, std::move(*words)};
  }
  if (!IsWord(l)) return std::nullopt;
  return PlainLabel{negated ? LabelKind::Negation : LabelKind::Literal, {std::string(l)}};
}

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool LabelMatches(const PlainLabel& p, std::string_view label) {
  const bool listed = std::find(p.Words.begin(), p.Words.end(), label) != p.Words.end();
  switch (p.Kind) {
    case LabelKind::Literal:
    case LabelKind::List: return listed;
    case LabelKind::Negation:
    case LabelKind::NegatedList: return !listed;
    case LabelKind::Star:
    case LabelKind::ListStar: return true;
  }
  return false;
}

// A set of name positions 0..n, one bit each.
using Bits = std::vector<std::uint64_t>;

// The same for names of any number of labels, on bit sets of the name
// positions reached, so that each pattern label costs a pass over words of
// 64 positions: a star reaches every position above the lowest one, any
// other label moves the positions whose label it takes on by one.
bool PlainMatchesLong(const PlainPattern& pattern, std::string_view name) {
  const std::vector<std::string_view> labels = Split(name);
  const std::size_t n = labels.size();
  const std::size_t words = n / 64 + 1;
  Bits reach(words, 0);
  Bits next(words, 0);
  reach[0] = 1;
  // For each distinct word, the positions whose label equals it, worked out
  // once, so that a pattern label costs a pass over the set per word and not
  // a comparison per position.
  std::unordered_map<std::string_view, std::vector<std::size_t>> at;
  for (std::size_t j = 0; j < n; ++j) at[labels[j]].push_back(j);
  std::unordered_map<std::string_view, Bits> equal;
  const auto equalTo = [&](std::string_view word) -> const Bits* {
    auto found = at.find(word);
    if (found == at.end()) return nullptr;
    auto [entry, fresh] = equal.try_emplace(word);
    if (fresh) {
      entry->second.assign(words, 0);
      for (std::size_t j : found->second) entry->second[j / 64] |= std::uint64_t{1} << (j % 64);
    }
    return &entry->second;
  };
  Bits eq(words, 0);
  for (const PlainLabel& p : pattern) {
    std::size_t w = 0;
    while (w < words && reach[w] == 0) ++w;
    if (w == words) return false;
    if (p.Kind == LabelKind::Star) {
      const std::size_t from = w * 64 + static_cast<std::size_t>(__builtin_ctzll(reach[w])) + 1;
      std::fill(next.begin(), next.end(), 0);
      if (from <= n) {
        for (std::size_t i = from / 64; i < words; ++i) next[i] = ~std::uint64_t{0};
        next[from / 64] &= ~((std::uint64_t{1} << (from % 64)) - 1);
      }
    } else {
      const bool any = p.Kind == LabelKind::ListStar;
      const bool negated = p.Kind == LabelKind::Negation || p.Kind == LabelKind::NegatedList;
      std::fill(eq.begin(), eq.end(), 0);
      for (const std::string& word : p.Words)
        if (const Bits* set = equalTo(word))
          for (std::size_t i = 0; i < words; ++i) eq[i] |= (*set)[i];
      std::uint64_t carry = 0;
      for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t taken = reach[i];
        if (!any) taken &= negated ? ~eq[i] : eq[i];
        next[i] = taken << 1 | carry;
        carry = taken >> 63;
      }
    }
    // Position n is the last: a label needs a name label to take.
    next[words - 1] &= n % 64 == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << (n % 64)) - 1;
    reach.swap(next);
  }
  return (reach[n / 64] >> (n % 64) & 1) != 0;
}

}  // namespace

std::optional<PlainPattern> ParsePlain(std::string_view pattern) {
  if (pattern.empty()) return std::nullopt;
  PlainPattern out;
  for (std::string_view l : Split(pattern)) {
    auto label = ParseLabel(l);
    if (!label) return std::nullopt;
    out.push_back(std::move(*label));
  }
  return out;
}

bool ValidName(std::string_view name) {
  bool labelEmpty = true;
  for (char c : name) {
    if (c == '.') {
      if (labelEmpty) return false;
      labelEmpty = true;
    } else if (IsSpecial(c)) {
      return false;
    } else {
      labelEmpty = false;
    }
  }
  return !labelEmpty;
}

std::string Write(const PlainPattern& p) {
  std::string out;
  for (const PlainLabel& l : p) {
    if (!out.empty()) out += '.';
    std::string words;
    for (const std::string& w : l.Words) words += (words.empty() ? "" : "|") + w;
    switch (l.Kind) {
      case LabelKind::Literal: out += words; break;
      case LabelKind::Star: out += "*"; break;
      case LabelKind::Negation: out += "!" + words; break;
      case LabelKind::List: out += "[" + words + "]"; break;
      case LabelKind::ListStar: out += "[*]"; break;
      case LabelKind::NegatedList: out += "![" + words + "]"; break;
    }
  }
  return out;
}

bool PlainMatches(const PlainPattern& pattern, std::string_view name) {
  // One pass checks the name as ValidName does and splits it. reach, bit j:
  // the pattern's labels so far cover exactly the first j name labels. Names
  // of up to 63 labels, which is every name of 127 bytes or less, need no
  // allocation.
  std::string_view labels[63];
  std::size_t n = 0;
  for (std::size_t i = 0, start = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.') {
      if (IsSpecial(name[i])) return false;
      continue;
    }
    if (i == start) return false;  // an empty label, or the empty name
    if (n == 63) return ValidName(name) && PlainMatchesLong(pattern, name);
    labels[n++] = name.substr(start, i - start);
    start = i + 1;
  }
  std::uint64_t reach = 1;
  for (const PlainLabel& p : pattern) {
    std::uint64_t next = 0;
    if (p.Kind == LabelKind::Star) {
      // One or more labels: every position above the lowest one reached.
      if (reach != 0) next = ~((reach & -reach) * 2 - 1);
    } else {
      for (std::size_t j = 0; j < n; ++j)
        if ((reach >> j & 1) != 0 && LabelMatches(p, labels[j])) next |= std::uint64_t{1} << (j + 1);
    }
    reach = next & ((std::uint64_t{2} << n) - 1);
    if (reach == 0) return false;
  }
  return (reach >> n & 1) != 0;
}

}  // namespace qvdomain::lint
