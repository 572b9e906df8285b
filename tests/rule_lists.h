// Generated rule lists and names for the rule-set tests: rules from a small
// alphabet of labels, so that names often carry their keys, and names of
// every length class: short, exactly 32 characters, longer, past 255, built
// from the rules' own labels, with pattern characters, NUL-ended.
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

inline std::string Rule(Random& r) {
  std::string s;
  const std::size_t n = 1 + r.Below(5);
  for (std::size_t i = 0; i < n; ++i) s += (i ? "." : "") + PatternLabel(r);
  if (r.Below(20) == 0) s.resize(r.Below(s.size() + 1));  // cut anywhere, even inside a list
  return s;
}

inline std::vector<std::string> RuleList(Random& r, std::size_t n) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < n; ++i) list.push_back(Rule(r));
  return list;
}

// A name of labels, some taken from the rules, brought to the asked length
// class by a long first or last label.
inline std::string Name(Random& r, const std::vector<std::string>& list) {
  std::string s;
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
