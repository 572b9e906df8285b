// Generated rule lists and names for the rule-set tests and the rule-set
// fuzz target: rules of every shape from a small alphabet of labels (so that
// names often carry their keys and lists hold words that are prefixes of one
// another), rules past 32 characters with a list in front, rules led by a
// list or a negation, negated lists and negations before labels cut at 32
// characters, lists right after a star, duplicates; and names of every
// length class (short, 31 to 33 characters, longer, past 255, first dots
// past 30, empty labels past 32), built from the rules' own labels or as
// instances of a rule, with pattern characters, NUL-ended.
#ifndef QVDOMAIN_TEST_RULE_LISTS_H
#define QVDOMAIN_TEST_RULE_LISTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace rules {

// A small deterministic generator (the tests must not depend on the platform's).
struct Random {
  std::uint64_t State;  // the generator's state
  std::uint32_t Next() {
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(State >> 33);
  }
  std::size_t Below(std::size_t n) { return Next() % n; }
};

inline const std::vector<std::string>& Labels() {
  static const std::vector<std::string> labels = {"a",
                                                  "b",
                                                  "ab",
                                                  "ba",
                                                  "com",
                                                  "co",
                                                  "example",
                                                  "www",
                                                  "mail",
                                                  "dev",
                                                  "test",
                                                  "x",
                                                  "abc",
                                                  "c",
                                                  "q",
                                                  "qq",
                                                  "abcdefghijklmnopqrstuvwxyz0123456789",
                                                  "aaaaaaaaaaaaaaaaaaaaaaaa",
                                                  "abcdefghijklmnopqrstuvwxyz012345"};
  return labels;
}

inline std::string Label(Random& r) { return Labels()[r.Below(Labels().size())]; }

inline std::string List(Random& r) {
  std::string s = "[";
  const std::size_t n = 1 + r.Below(3);
  for (std::size_t i = 0; i < n; ++i) s += (i ? "|" : "") + Label(r);
  return s + "]";
}

// One pattern label of any kind; now and then a byte that the repair has to deal with.
inline std::string PatternLabel(Random& r) {
  switch (r.Below(10)) {
    case 0: return "*";
    case 1: return "!" + Label(r);
    case 2: return List(r);
    case 3: return "!" + List(r);
    case 4: return "[*]";
    case 5: return std::string(1, "*![]|."[r.Below(6)]);
    default: return Label(r);
  }
}

// A word as people write a domain's label: a common word, often with a
// digit or a suffix of letters, now and then upper case.
inline std::string CommonWord(Random& r) {
  static const char* const words[] = {"www", "mail", "api", "imap", "test", "dev", "cdn", "shop", "static"};
  std::string w = words[r.Below(sizeof words / sizeof *words)];
  if (r.Below(3) == 0) w += static_cast<char>('0' + r.Below(10));
  if (r.Below(4) == 0) w += std::string(1 + r.Below(6), static_cast<char>('a' + r.Below(26)));
  if (r.Below(10) == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// A list of such words, two to four of them, some prefixes of others.
inline std::string WordList(Random& r) {
  std::string s = "[" + CommonWord(r);
  for (std::size_t n = 1 + r.Below(3); n > 0; --n) {
    const std::string w = CommonWord(r);
    s += "|" + (r.Below(5) == 0 ? w.substr(0, 1 + r.Below(w.size())) : w);
  }
  return s + "]";
}

// Literal labels after a rule's first one, so that the rule is cut at 32
// characters near a chosen place: in a label, at a `.`, just before or after.
inline std::string LongTail(Random& r, std::size_t head) {
  static const char* const domains[] = {".example.co.uk", ".example.com", ".dom.tld", ".net", ".b"};
  std::string s;
  const std::size_t cut = 28 + r.Below(8);  // the rule's length before the domain
  if (cut > head + 1) s = "." + std::string(cut - head - 1, static_cast<char>('a' + r.Below(26)));
  if (r.Below(3) == 0 && s.size() > 4) s[2 + r.Below(s.size() - 3)] = '.';
  return s + domains[r.Below(sizeof domains / sizeof *domains)];
}

// The shapes that real lists hold and that long names reach: a negated list
// or a negation before labels the 32-character read cuts, a list right
// after a star before a registered domain, a list or a star in front of a
// long rule.
inline std::string KeyShapeRule(Random& r) {
  std::string s;
  switch (r.Below(3)) {
    case 0: s = r.Below(3) == 0 ? "!" + CommonWord(r) : "!" + WordList(r); return s + LongTail(r, s.size());
    case 1:
      s = r.Below(4) == 0 ? "*.*." : "*.";
      return s + WordList(r) + (r.Below(3) == 0 ? ".dom.tld" : r.Below(2) == 0 ? ".example.com" : ".a.b");
    default: s = r.Below(2) == 0 ? WordList(r) : "*"; return s + LongTail(r, s.size());
  }
}

inline std::string Rule(Random& r) {
  std::string s;
  switch (r.Below(11)) {
    case 8:
    case 9:
    case 10: return KeyShapeRule(r);

    case 0:  // a list, a negated list or a negated word in front, of literal labels after
      s = r.Below(3) == 0 ? "!" + Label(r) : (r.Below(2) == 0 ? "" : "!") + List(r);
      for (std::size_t i = 1 + r.Below(3); i > 0; --i) s += "." + Label(r);
      return s;
    case 1:  // past 32 characters with a list in front
      return List(r) + "." + std::string(20 + r.Below(20), 'a' + static_cast<char>(r.Below(3))) + "." +
             Label(r) + "." + Label(r);
    case 2:  // a star, then literals or a list
      s = "*";
      for (std::size_t i = 1 + r.Below(3); i > 0; --i) s += "." + (r.Below(4) == 0 ? List(r) : Label(r));
      return s;
    default: break;
  }
  const std::size_t n = 1 + r.Below(5);
  for (std::size_t i = 0; i < n; ++i) s += (i ? "." : "") + PatternLabel(r);
  if (r.Below(20) == 0) s.resize(r.Below(s.size() + 1));  // cut anywhere, even inside a list
  return s;
}

// Rules of every shape; about one in eight repeats an earlier one, in the
// same bytes or in bytes that repair alike (a star doubled).
inline std::vector<std::string> RuleList(Random& r, std::size_t n) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < n; ++i) {
    if (!list.empty() && r.Below(8) == 0) {
      const std::string& earlier = list[r.Below(list.size())];
      list.push_back(earlier.rfind("*.", 0) == 0 && r.Below(2) == 0 ? "*." + earlier : earlier);
      continue;
    }
    list.push_back(Rule(r));
  }
  return list;
}

// A name that the rule is likely to accept: each pattern label replaced by a
// name label it may take (a star by one to three labels, a list by a word or
// a prefix of its last word, a negation by its own word or another).
inline std::string Instance(Random& r, const std::string& rule) {
  std::string s;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = rule.find('.', start);
    const bool last = dot == std::string::npos;
    std::string label = rule.substr(start, last ? std::string::npos : dot - start);
    std::string out;
    if (label == "*") {
      out = Label(r);
      for (std::size_t k = r.Below(3); k > 0; --k) out += "." + Label(r);
    } else if (label == "[*]") {
      out = Label(r);
    } else if (!label.empty() && (label[0] == '[' || label[0] == '!')) {
      std::string body = label.substr(label[0] == '!' ? 1 : 0);
      if (!body.empty() && body[0] == '[')
        body = body.substr(1, body.find(']') == std::string::npos ? std::string::npos : body.find(']') - 1);
      std::vector<std::string> words;
      std::size_t b = 0;
      for (;;) {
        const std::size_t bar = body.find('|', b);
        words.push_back(body.substr(b, bar == std::string::npos ? std::string::npos : bar - b));
        if (bar == std::string::npos) break;
        b = bar + 1;
      }
      out = r.Below(4) == 0 ? Label(r) : words[r.Below(words.size())];
      if (r.Below(4) == 0 && words.back().size() > 1)
        out = words.back().substr(0, 1 + r.Below(words.back().size() - 1));
    } else {
      out = label;
    }
    if (out.empty()) out = "a";
    s += (s.empty() ? "" : ".") + out;
    if (last) break;
    start = dot + 1;
  }
  return s;
}

// A name of labels, some taken from the rules, brought to the asked length
// class by a long first or last label.
inline std::string Name(Random& r, const std::vector<std::string>& list) {
  std::string s;
  if (!list.empty() && r.Below(6) == 0) {
    // An instance behind a first label that puts its first `.` at 28 to 34,
    // so that the name is 31 to 33 characters or more, or behind an empty label.
    s = Instance(r, list[r.Below(list.size())]);
    const std::size_t first = 28 + r.Below(7);
    s = std::string(first, 'q') + (r.Below(5) == 0 ? ".." : ".") + s;
    if (r.Below(2) == 0) s.resize(31 + r.Below(3));
    if (r.Below(4) == 0) s += ".";
    return s;
  }
  if (!list.empty() && r.Below(3) == 0) {
    s = Instance(r, list[r.Below(list.size())]);
    if (r.Below(4) == 0) s = std::string(1 + r.Below(30), 'q') + "." + s;  // around 32
    return s;
  }
  const std::size_t n = 1 + r.Below(6);
  for (std::size_t i = 0; i < n; ++i) {
    std::string label = Label(r);
    if (!list.empty() && r.Below(2) == 0) {
      // A label of a rule, as written (pattern bytes and all, for the repair).
      const std::string& rule = list[r.Below(list.size())];
      const std::size_t from = r.Below(rule.size() + 1);
      const std::size_t to = rule.find('.', from);
      label = rule.substr(from, to == std::string::npos ? std::string::npos : to - from);
      if (label.empty()) label = "a";
    }
    s += (i ? "." : "") + label;
  }
  switch (r.Below(8)) {
    case 0: s = std::string(r.Below(40), 'q') + "." + s; break;  // around 32
    case 1:
      if (s.size() < 32) s = std::string(32 - s.size(), 'q') + s;
      break;                                                           // exactly 32 or more
    case 2: s = std::string(250 + r.Below(20), 'q') + "." + s; break;  // past 255
    case 3: s += std::string(1, '\0') + "x.com"; break;                // NUL-ended
    case 4: s += "|z.org"; break;                                      // cut by the repair
    case 5: s += "."; break;
    default: break;
  }
  return s;
}

}  // namespace rules

#endif
