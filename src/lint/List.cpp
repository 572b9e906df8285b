// The findings of a rule within its list.
//
// A duplicate is the same rule again after the repair (and the fold, with
// IgnoreCase): the program runs both alike, so the later one never matches
// first.
//
// A rule R is shadowed when every name it accepts is accepted by an earlier
// rule, so that R is never the first match. This is judged on a set of names
// R accepts: the names built from R's plain reading with, at each label, the
// words R accepts there (a literal, each alternative of a list) or labels of
// bytes that no rule of the list holds (at a star one and two such labels,
// at a negation such a label and the negated word with such a byte added),
// and the examples of R's own lint. For each of them R accepts, the rule set
// gives the first rule that accepts it (its index only chooses which rules
// the matcher runs on; the set's answer is a plain loop's); R is shadowed
// when that rule comes before R for every one of them, and the report names
// those rules. A name that some earlier rule fails to accept clears R: no
// prefilter can drop a true shadower, since none is used beyond the set's
// own, which never changes an answer. A name outside the set that only R
// accepts would clear R too; the set holds what differs between rules in
// practice (their words, foreign labels in each wildcard, the lint's
// differences), not every name.
#include "lint/List.h"

#include <algorithm>
#include <unordered_map>

#include <qvdomain/QVDomain.h>
#include "lint/Parallel.h"
#include "lint/PlainReading.h"

namespace qvdomain::lint {
namespace {

// The most names a rule is judged on, besides its lint's examples.
constexpr std::size_t MAX_SHADOW_NAMES = 4096;

// What a name may hold at one label of the reading (each may be several
// labels joined by '.').
std::vector<std::string> ShadowOptions(const PlainLabel& l, const std::string& f, const std::string& g) {
  switch (l.Kind) {
    case LabelKind::Literal:
    case LabelKind::List: return l.Words;
    case LabelKind::Negation:
    case LabelKind::NegatedList: return {f, l.Words[0] + f};
    case LabelKind::Star: return {f, g + "." + f};
    case LabelKind::ListStar: return {f, g};
  }
  return {f};
}

// Two bytes that no rule holds, and that no fold changes.
std::pair<char, char> ForeignBytes(const std::vector<ListRule>& rules) {
  bool used[256] = {};
  for (const ListRule& r : rules)
    for (unsigned char c : r.Text) used[c] = true;
  std::vector<char> free;
  for (unsigned c = 0x21; c < 0x100 && free.size() < 2; ++c) {
    const bool special = c == '.' || c == '!' || c == '*' || c == '[' || c == ']' || c == '|';
    if (!used[c] && !special && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z'))
      free.push_back(static_cast<char>(c));
  }
  // A list that holds nearly every byte: the first two unused letters.
  for (unsigned c = 'a'; c <= 'z' && free.size() < 2; ++c)
    if (!used[c]) free.push_back(static_cast<char>(c));
  while (free.size() < 2) free.push_back('\x7f');
  return {free[0], free[1]};
}

std::string DuplicateKey(const std::string& rule, unsigned flags) {
  return std::string(qvdomain::Pattern(rule, flags).Repaired());
}

// The earlier rules that accept first every name of the rule's set that it
// accepts; empty when some name is accepted first by no earlier rule, or
// when the rule accepts none of them.
std::vector<std::size_t> Shadowers(const qvdomain::PatternSet& set, std::size_t i, const std::string& rule,
                                   const std::vector<std::string>& names, unsigned flags) {
  const qvdomain::Pattern r(rule, flags);
  std::vector<std::size_t> firsts;
  for (const std::string& n : names) {
    if (!r.Matches(n)) continue;
    const std::size_t first = set.FirstMatch(n);
    if (first >= i) return {};
    firsts.push_back(first);
  }
  std::sort(firsts.begin(), firsts.end());
  firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
  return firsts;
}

}  // namespace

std::vector<std::string> ShadowNames(const std::string& rule, const Report& report, char foreign,
                                     char foreign2) {
  std::vector<std::string> names;
  for (const Surprise& s : report.Surprises) names.insert(names.end(), s.Examples.begin(), s.Examples.end());
  const std::optional<PlainPattern> plain = ParsePlain(report.Read.empty() ? rule : report.Read);
  if (!plain) return names;
  const std::string f(1, foreign);
  const std::string g(1, foreign2);
  std::vector<std::vector<std::string>> options;
  for (const PlainLabel& l : *plain) options.push_back(ShadowOptions(l, f, g));
  // Every combination, the last label counting fastest, up to the bound.
  std::vector<std::size_t> at(options.size(), 0);
  for (std::size_t made = 0; made < MAX_SHADOW_NAMES; ++made) {
    std::string name;
    for (std::size_t k = 0; k < options.size(); ++k) name += (k == 0 ? "" : ".") + options[k][at[k]];
    names.push_back(std::move(name));
    std::size_t k = options.size();
    while (k-- > 0 && ++at[k] == options[k].size()) at[k] = 0;
    if (k == static_cast<std::size_t>(-1)) break;
  }
  return names;
}

void CheckList(const std::vector<ListRule>& rules, const LintOptions& options, unsigned threads,
               std::vector<Report>& reports) {
  const unsigned flags = options.IgnoreCase ? qvdomain::IgnoreCase : 0u;
  std::vector<std::string> texts;
  for (const ListRule& r : rules) texts.push_back(r.Text);
  // Duplicates first, in order: a rule is checked against the first of its kind.
  std::unordered_map<std::string, std::size_t> first;
  std::vector<bool> check(rules.size(), false);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!reports[i].Error.empty()) continue;  // matches no name: nothing to say in the list
    auto [entry, fresh] = first.try_emplace(DuplicateKey(rules[i].Text, flags), i);
    if (!fresh) {
      reports[i].InList.push_back({true, {rules[entry->second].Where}});
      continue;
    }
    check[i] = i != 0;
  }
  const qvdomain::PatternSet set(texts, flags);
  const auto [foreign, foreign2] = ForeignBytes(rules);
  ParallelFor(rules.size(), threads, [&](std::size_t i) {
    if (!check[i]) return;
    const std::vector<std::string> names = ShadowNames(rules[i].Text, reports[i], foreign, foreign2);
    const std::vector<std::size_t> by = Shadowers(set, i, rules[i].Text, names, flags);
    if (by.empty()) return;
    ListFinding f;
    for (std::size_t j : by) f.Rules.push_back(rules[j].Where);
    reports[i].InList.push_back(std::move(f));
  });
}

}  // namespace qvdomain::lint
