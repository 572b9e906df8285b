// The findings of a rule within its list.
//
// A duplicate is the same rule again after the repair (and the fold, with
// IgnoreCase): the program runs both alike, so the later one never matches
// first.
//
// A rule R is shadowed when every name it accepts is accepted by an earlier
// rule, so that R is never the first match. This is judged on a set of names
// R accepts: the names built from R's plain reading with, at each label, the
// words R accepts there (a literal, each alternative of a list) or, at a
// wildcard (a star, a list star, a negation, a negated list), labels of
// bytes that no rule of the list holds (at a star one and two of them, at a
// negation also the negated word with such a byte added), and the examples
// of R's own lint. For each of them R accepts, the rule set gives the first
// rule that accepts it (its index only chooses which rules the matcher runs
// on; the set's answer is a plain loop's). The rules found so are the
// candidates; their words and the words' prefixes, which is where a
// candidate's own wildcards and lists decide (a negated word, a list's
// alternative or its prefix), go into R's wildcards in a second round, and
// the candidates of that round in a third. R is shadowed when the first rule
// comes before R for every name of the last round, and the report names
// those rules. A name that no earlier rule accepts first clears R: no
// prefilter can drop a true shadower, since none is used beyond the rule
// set's own, which never changes an answer. A name outside these rounds that
// only R accepts would clear R too; the rounds hold what tells rules apart in
// practice (their words, foreign labels at each wildcard, the lint's
// differences), not every name.
#include "lint/List.h"

#include <algorithm>
#include <unordered_map>

#include <qvdomain/QVDomain.h>
#include "core/Bytes.h"
#include "lint/Parallel.h"
#include "lint/PlainReading.h"

namespace qvdomain::lint {
namespace {

// The most names a rule is judged on in a round, besides its lint's examples.
constexpr std::size_t MAX_SHADOW_NAMES = 4096;

// The rounds of names: foreign labels, then the candidates' words twice.
constexpr int SHADOW_ROUNDS = 3;

// What a name may hold at one label of the reading (each may be several
// labels joined by '.').
std::vector<std::string> ShadowOptions(const PlainLabel& l, const std::string& f, const std::string& g,
                                       const std::vector<std::string>& words) {
  std::vector<std::string> options;
  switch (l.Kind) {
    case LabelKind::Literal:
    case LabelKind::List: return l.Words;
    case LabelKind::Negation:
    case LabelKind::NegatedList: options = {f, l.Words[0] + f}; break;
    case LabelKind::Star: options = {f, g + "." + f}; break;
    case LabelKind::ListStar: options = {f, g}; break;
  }
  options.insert(options.end(), words.begin(), words.end());
  return options;
}

// The words of the rules and their proper prefixes, each once.
std::vector<std::string> WordsOf(const std::vector<ListRule>& rules, const std::vector<std::size_t>& which) {
  std::vector<std::string> words;
  for (std::size_t j : which)
    if (auto plain = ParsePlain(rules[j].Text))
      for (const PlainLabel& l : *plain)
        for (const std::string& w : l.Words)
          for (std::size_t n = 1; n <= w.size(); ++n) words.push_back(w.substr(0, n));
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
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

// The most rules of a list that are decided exactly (see LintRules).
constexpr std::size_t EXACT_RULES = 16;

std::vector<Report> LintRules(const std::vector<ListRule>& rules, const LintOptions& options,
                              unsigned threads) {
  std::vector<Report> reports(rules.size());
  LintOptions each = options;
  // One rule takes the threads itself; many share them out a rule each.
  const bool many = rules.size() > 1;
  each.Threads = many ? 1 : threads;
  // The exact decision costs a long list about ten times its probes (29 s
  // against 3 s on 10,000 ordinary rules, 8 threads): a list of more than a
  // few rules keeps the probes; a few patterns, as on a command line, are
  // decided exactly.
  each.Exact = options.Exact && rules.size() <= EXACT_RULES;
  ParallelFor(rules.size(), many ? threads : 1,
              [&](std::size_t i) { reports[i] = Lint(rules[i].Text, each); });
  if (many) CheckList(rules, options, threads, reports);
  return reports;
}

std::pair<char, char> ForeignBytes(const std::vector<ListRule>& rules) {
  bool used[256] = {};
  for (const ListRule& r : rules)
    for (unsigned char c : r.Text) used[c] = true;
  std::vector<char> free;
  for (unsigned c = 0x21; c < 0x100 && free.size() < 2; ++c) {
    const bool special = qvdomain::detail::IsReserved(static_cast<unsigned char>(c));
    if (!used[c] && !special && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z'))
      free.push_back(static_cast<char>(c));
  }
  // A list that holds nearly every byte: the first two unused letters.
  for (unsigned c = 'a'; c <= 'z' && free.size() < 2; ++c)
    if (!used[c]) free.push_back(static_cast<char>(c));
  while (free.size() < 2) free.push_back('\x7f');
  return {free[0], free[1]};
}

std::vector<std::string> ShadowNames(const std::string& rule, const Report& report, char foreign,
                                     char foreign2, const std::vector<std::string>& words) {
  std::vector<std::string> names;
  for (const Surprise& s : report.Surprises) names.insert(names.end(), s.Examples.begin(), s.Examples.end());
  const std::optional<PlainPattern> plain = ParsePlain(report.Read.empty() ? rule : report.Read);
  if (!plain) return names;
  const std::string f(1, foreign);
  const std::string g(1, foreign2);
  std::vector<std::vector<std::string>> options;
  for (const PlainLabel& l : *plain) options.push_back(ShadowOptions(l, f, g, words));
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
  texts.reserve(rules.size());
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
  const std::pair<char, char> foreignBytes = ForeignBytes(rules);
  const char foreign = foreignBytes.first;
  const char foreign2 = foreignBytes.second;
  ParallelFor(rules.size(), threads, [&](std::size_t i) {
    if (!check[i]) return;
    std::vector<std::size_t> by;          // the last round's first rules
    std::vector<std::size_t> candidates;  // every round's
    std::vector<std::string> words;
    for (int round = 0; round < SHADOW_ROUNDS; ++round) {
      const std::vector<std::string> names = ShadowNames(rules[i].Text, reports[i], foreign, foreign2, words);
      by = Shadowers(set, i, rules[i].Text, names, flags);
      if (by.empty()) return;
      const std::size_t known = candidates.size();
      for (std::size_t j : by)
        if (std::find(candidates.begin(), candidates.end(), j) == candidates.end()) candidates.push_back(j);
      // No new candidate: the next round would try the same names.
      if (candidates.size() == known) break;
      words = WordsOf(rules, candidates);
    }
    ListFinding f;
    for (std::size_t j : by) f.Rules.push_back(rules[j].Where);
    reports[i].InList.push_back(std::move(f));
  });
}

}  // namespace qvdomain::lint
