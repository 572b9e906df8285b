// Two searches for holding the lint to: a brute force over every valid name
// of up to a length over the pattern's byte classes (Brute, below), and a
// search over the names built from a pattern's own words: every name of up
// to the pattern's label count plus two labels (or as many as asked), drawn
// from the pattern's words, their proper prefixes (and a negated list's
// suffixes), their one-byte extensions and two foreign labels, each also with one foreign label
// whose length puts the 32nd character on each character behind it. Each name
// is judged by the library's verdict and the plain reading.
#ifndef QVDOMAIN_TESTS_LINT_SEARCH_H
#define QVDOMAIN_TESTS_LINT_SEARCH_H

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "lint/PlainReading.h"

namespace lintsearch {

inline constexpr std::size_t LIMIT = 32;  // the characters the repair checks

// The labels a name is built from: every word of the pattern, its proper
// prefixes, it with one byte more (foreign, and its own last byte), and two
// foreign labels.
inline std::vector<std::string> Alphabet(const qvdomain::lint::PlainPattern& p, char foreign) {
  std::set<std::string> labels = {std::string(1, foreign), std::string(2, foreign)};
  for (const qvdomain::lint::PlainLabel& l : p)
    for (const std::string& w : l.Words) {
      for (std::size_t n = 1; n <= w.size(); ++n) labels.insert(w.substr(0, n));
      // A negated list's proper suffixes too: its shifted comparison lets
      // the end of a word stand for the whole of it. (Brute, below, tries
      // every label of its lengths, whatever the kind.)
      if (l.Kind == qvdomain::lint::LabelKind::NegatedList)
        for (std::size_t n = 1; n < w.size(); ++n) labels.insert(w.substr(n));
      labels.insert(w + foreign);
      labels.insert(w + w.back());
    }
  return {labels.begin(), labels.end()};
}

inline std::string Join(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& l : labels) out += (out.empty() ? "" : ".") + l;
  return out;
}

// What the search found: for each direction, whether a difference exists,
// and one of them.
struct Differences {
  bool Found[2] = {false, false};  // [accepted by the program]
  std::string Example[2];          // the first name of each direction
  std::size_t Names = 0;           // names tried
};

struct Search {
  std::string Pattern;                 // as written
  qvdomain::lint::PlainPattern Plain;  // its plain reading
  std::vector<std::string> Labels;     // the alphabet
  char Foreign;                        // a byte the pattern does not hold
  Differences Out;
  std::size_t Extra = 2;  // labels a name may have beyond the pattern's

  void Try(const std::string& name) {
    ++Out.Names;
    const bool program = qvdomain::Matches(Pattern, name);
    if (program == qvdomain::lint::PlainMatches(Plain, name)) return;
    if (!Out.Found[program ? 1 : 0]) Out.Example[program ? 1 : 0] = name;
    Out.Found[program ? 1 : 0] = true;
  }

  // The name with a foreign label at `fill` whose length puts the 32nd
  // character on each character behind it.
  void TryFills(std::vector<std::string>& labels, std::size_t fill) {
    std::string before;
    for (std::size_t i = 0; i < fill; ++i) before += labels[i] + ".";
    std::string after;
    for (std::size_t i = fill + 1; i < labels.size(); ++i) after += "." + labels[i];
    for (std::size_t k = 0; k < after.size() && before.size() + k + 1 < LIMIT; ++k)
      Try(before + std::string(LIMIT - 1 - before.size() - k, Foreign) + after);
  }

  // Every name of `count` labels from the alphabet, and with each label in
  // turn a fill.
  void Names(std::vector<std::string>& labels, std::size_t count) {
    if (labels.size() == count) {
      Try(Join(labels));
      for (std::size_t fill = 0; fill < count; ++fill)
        if (labels[fill] == Labels[0]) TryFills(labels, fill);
      return;
    }
    for (const std::string& l : Labels) {
      labels.push_back(l);
      Names(labels, count);
      labels.pop_back();
    }
  }

  void Run() {
    std::vector<std::string> labels;
    for (std::size_t count = 1; count <= Plain.size() + Extra; ++count) Names(labels, count);
  }
};

// A pattern of 1 to maxLabels labels built from realistic words, every kind
// of label alike likely, as the generated tests draw them.
inline std::string RandomPattern(std::mt19937& random, std::size_t maxLabels) {
  static const std::vector<std::string> words = {"a", "b", "eu", "io", "com", "dev", "www", "net", "ab"};
  auto word = [&] { return words[random() % words.size()]; };
  const std::size_t count = 1 + random() % maxLabels;
  std::string pattern;
  for (std::size_t i = 0; i < count; ++i) {
    std::string label;
    switch (random() % 6) {
      case 0: label = word(); break;
      case 1: label = "*"; break;
      case 2: label = "!" + word(); break;
      case 3: label = "[" + word() + "|" + word() + "]"; break;
      case 4: label = "[*]"; break;
      default: label = "![" + word() + "|" + word() + "]"; break;
    }
    pattern += (i == 0 ? "" : ".") + label;
  }
  return pattern;
}

inline char Foreign(const std::string& pattern) {
  for (char c : std::string("qzjxkvw0123456789"))
    if (pattern.find(c) == std::string::npos) return c;
  return '-';
}

// The names the search would try, or nothing when they are too many.
inline std::size_t SearchSize(std::size_t alphabet, std::size_t labels) {
  std::size_t total = 0;
  std::size_t power = 1;
  for (std::size_t count = 1; count <= labels; ++count) {
    power *= alphabet;
    total += power * (1 + count * LIMIT / alphabet);
  }
  return total;
}

// The pattern's plain reading: as written when it follows the syntax, else
// in its repaired form.
inline std::optional<qvdomain::lint::PlainPattern> ReadingOf(const std::string& pattern, std::string* read) {
  auto whole = qvdomain::lint::ParsePlain(pattern);
  const auto twoStars = [](const qvdomain::lint::PlainLabel& a, const qvdomain::lint::PlainLabel& b) {
    return a.Kind == qvdomain::lint::LabelKind::Star && b.Kind == qvdomain::lint::LabelKind::Star;
  };
  if (whole && std::adjacent_find(whole->begin(), whole->end(), twoStars) == whole->end()) {
    *read = pattern;
    return whole;
  }
  *read = std::string(qvdomain::Pattern(pattern).Repaired());
  return qvdomain::lint::ParsePlain(*read);
}

// A search ready to run over the pattern's names of up to its label count
// plus `extra` labels, or nothing when the pattern has no plain reading or
// its names are more than maxNames.
inline std::optional<Search> Prepare(const std::string& pattern, std::size_t maxNames, std::string* read,
                                     std::size_t extra = 2) {
  const auto plain = ReadingOf(pattern, read);
  if (!plain) return std::nullopt;
  Search s{pattern, *plain, {}, Foreign(pattern), {}, extra};
  s.Labels = Alphabet(*plain, s.Foreign);
  // The fills stand where the first foreign label does.
  s.Labels.erase(std::find(s.Labels.begin(), s.Labels.end(), std::string(1, s.Foreign)));
  s.Labels.insert(s.Labels.begin(), std::string(1, s.Foreign));
  if (SearchSize(s.Labels.size(), plain->size() + extra) > maxNames) return std::nullopt;
  return s;
}

// The brute force: every valid name of 1 to MaxLength bytes over the
// pattern's byte classes (each byte its words hold, and one foreign byte),
// labels joined by `.`, judged by the library and the plain reading. Names
// are tried shortest first, so the first difference of each direction is a
// shortest one.
struct Brute {
  qvdomain::Pattern Program;           // the pattern, as the library runs it
  qvdomain::lint::PlainPattern Plain;  // its plain reading
  std::string Bytes;                   // the byte classes: one byte each
  std::size_t MaxLength = 0;
  Differences Out;

  // Valid names of exactly n bytes over k label bytes: those that end in a
  // label byte, counted with those that end in `.`.
  static std::size_t NamesOfLength(std::size_t k, std::size_t n) {
    std::size_t letter = 0;  // ending in a label byte
    std::size_t dot = 0;     // ending in `.`
    for (std::size_t i = 1; i <= n; ++i) {
      const std::size_t l = i == 1 ? k : k * (letter + dot);
      dot = letter;
      letter = l;
    }
    return letter;
  }

  // The longest length whose names, all lengths up to it together, are at
  // most maxNames.
  static std::size_t LengthWithin(std::size_t k, std::size_t maxNames) {
    std::size_t total = 0;
    std::size_t n = 0;
    while (n < 40) {
      total += NamesOfLength(k, n + 1);
      if (total > maxNames) break;
      ++n;
    }
    return n;
  }

  void Try(const std::string& name) {
    ++Out.Names;
    const bool program = Program.Matches(name);
    if (program == qvdomain::lint::PlainMatches(Plain, name)) return;
    const int d = program ? 1 : 0;
    if (!Out.Found[d]) Out.Example[d] = name;
    Out.Found[d] = true;
  }

  void Extend(std::string& name, std::size_t length) {
    if (name.size() == length) {
      Try(name);
      return;
    }
    if (!name.empty() && name.back() != '.' && name.size() + 1 < length) {
      name.push_back('.');
      Extend(name, length);
      name.pop_back();
    }
    for (char c : Bytes) {
      name.push_back(c);
      Extend(name, length);
      name.pop_back();
    }
  }

  void Run() {
    std::string name;
    for (std::size_t length = 1; length <= MaxLength; ++length) Extend(name, length);
  }
};

// The byte classes of a pattern's plain reading: each byte of its words,
// in order, and the foreign byte.
inline std::string ByteClasses(const qvdomain::lint::PlainPattern& p, char foreign) {
  std::set<char> bytes = {foreign};
  for (const qvdomain::lint::PlainLabel& l : p)
    for (const std::string& w : l.Words) bytes.insert(w.begin(), w.end());
  return {bytes.begin(), bytes.end()};
}

// A brute force over the names of up to the longest length whose names are
// at most maxNames (and at least minLength), or nothing when the pattern has
// no plain reading or not even names of minLength bytes fit.
inline std::optional<Brute> PrepareBrute(const std::string& pattern, std::size_t maxNames, std::string* read,
                                         std::size_t minLength = 1) {
  auto plain = ReadingOf(pattern, read);
  if (!plain) return std::nullopt;
  Brute b{qvdomain::Pattern(pattern), *plain, ByteClasses(*plain, Foreign(pattern)), 0, {}};
  b.MaxLength = Brute::LengthWithin(b.Bytes.size(), maxNames);
  if (b.MaxLength < minLength) return std::nullopt;
  return b;
}

}  // namespace lintsearch

#endif
