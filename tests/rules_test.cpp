// The rule-file reader: what a line holds, where each rule was, how much of
// a long line is kept, and why a file cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "rules/RuleFile.h"
#include "temp_files.h"

namespace {

using Rules = std::vector<std::pair<std::string, std::uint64_t>>;

using qvdomain::test::TempFile;

// The rules of a file holding these bytes, read with these options.
std::vector<qvdomain::rules::Rule> ReadWith(const std::string& bytes,
                                            const qvdomain::rules::ReadOptions& options) {
  const TempFile file(bytes);
  std::vector<qvdomain::rules::Rule> rules;
  std::string error;
  EXPECT_TRUE(qvdomain::rules::ReadRuleFile(file.Path, options, &rules, &error)) << error;
  return rules;
}

// The rules of a file holding these bytes, as the programs read it.
Rules Read(const std::string& bytes) {
  const TempFile file(bytes);
  std::vector<qvdomain::rules::Rule> rules;
  std::string error;
  EXPECT_TRUE(qvdomain::rules::ReadRuleFile(file.Path, &rules, &error)) << error;
  Rules out;
  for (const qvdomain::rules::Rule& r : rules) out.emplace_back(r.Text, r.Line);
  return out;
}

constexpr std::size_t WHOLE = std::numeric_limits<std::size_t>::max();

TEST(RuleFile, LinesCommentsAndBlanks) {
  struct Case {
    int id;
    std::string bytes;
    Rules rules;
  };
  const std::vector<Case> table = {
      {1, "", {}},
      {2, "a.b\n", {{"a.b", 1}}},
      {3, "a.b", {{"a.b", 1}}},
      {4, "a.b\r\n*.c\r\n", {{"a.b", 1}, {"*.c", 2}}},
      {5, "# rules\n\n   \n\t\r\nx.y\n", {{"x.y", 5}}},
      {6, "  # indented comment\nx\n", {{"x", 2}}},
      {7, "x.y \t \r\n", {{"x.y", 1}}},
      {8, "  x.y\n", {{"  x.y", 1}}},
      {9, "a#b\n#a\n", {{"a#b", 1}}},
      {10, std::string("a.b\0c.d\nz\n", 10), {{"a.b", 1}, {"z", 2}}},
      {11, std::string("\0\n", 2), {{"", 1}}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    EXPECT_EQ(Read(c.bytes), c.rules);
  }
}

// Of each pattern the first KeepBytes bytes are held, and Cut tells a longer
// one: the pattern is the line up to a NUL, without its trailing blanks, so
// blanks and bytes past a NUL make no line longer. The lines cross the
// reader's 64 KiB chunks.
TEST(RuleFile, LongLinesAreCut) {
  using Kept = std::tuple<std::string, std::uint64_t, bool>;
  struct Case {
    int id;
    std::size_t keep;
    std::string bytes;
    std::vector<Kept> rules;
  };
  const std::string a300(300, 'a');
  const std::string a255(255, 'a');
  const std::vector<Case> table = {
      {1, 255, a300 + "\nb\n", {{a255, 1, true}, {"b", 2, false}}},
      {2, 255, a255 + " \t \r\n", {{a255, 1, false}}},
      {3,
       255,
       std::string(250, 'a') + std::string(10, ' ') + "b\n",
       {{std::string(250, 'a') + "     ", 1, true}}},
      {4, 255, a300 + std::string("\0", 1) + "b", {{a255, 1, true}}},
      {5, 255, std::string(100, 'a') + std::string("\0", 1) + a300, {{std::string(100, 'a'), 1, false}}},
      {6, 255, std::string(300, ' ') + "# comment\nx\n", {{"x", 2, false}}},
      {7, 255, std::string(300, ' ') + "x\n", {{std::string(255, ' '), 1, true}}},
      {8, 255, std::string(70000, ' ') + "\n\t\n", {}},
      {9, 3, "abcd\nabc  \nab\n", {{"abc", 1, true}, {"abc", 2, false}, {"ab", 3, false}}},
      {10, 0, "a\n \n", {{"", 1, true}}},
      {11, WHOLE, std::string(70000, 'a') + "\nb\n", {{std::string(70000, 'a'), 1, false}, {"b", 2, false}}},
      {12, WHOLE, std::string(65535, 'a') + "  b   \n", {{std::string(65535, 'a') + "  b", 1, false}}},
      {13, 65536, std::string(65536, 'a') + "\r\n", {{std::string(65536, 'a'), 1, false}}},
      {14, 65536, std::string(65537, 'a'), {{std::string(65536, 'a'), 1, true}}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    std::vector<Kept> got;
    for (const qvdomain::rules::Rule& r : ReadWith(c.bytes, {c.keep}))
      got.emplace_back(r.Text, r.Line, r.Cut);
    EXPECT_EQ(got, c.rules);
  }
}

// The rules of a whole file held at once, by the plain reading of the rules
// above: split at newlines; a line of blanks or whose first non-blank byte is
// '#' holds none; the pattern is the line up to a NUL without trailing blanks.
std::vector<std::tuple<std::string, std::uint64_t, bool>> PlainRead(const std::string& file,
                                                                    std::size_t keep) {
  std::vector<std::tuple<std::string, std::uint64_t, bool>> out;
  std::uint64_t number = 0;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t nl = std::min(file.find('\n', at), file.size());
    const std::string line = file.substr(at, nl - at);
    at = nl + 1;
    ++number;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string text = line.substr(0, line.find('\0'));
    const std::size_t last = text.find_last_not_of(" \t\r");
    text.resize(last == std::string::npos ? 0 : last + 1);
    out.emplace_back(text.substr(0, keep), number, text.size() > keep);
  }
  return out;
}

// Generated files of long and short lines, blanks, comments and NULs: the
// reader that holds only the kept bytes reads what the plain reading does.
TEST(RuleFile, LikeThePlainReading) {
  std::mt19937 random(11);
  const std::string alphabet("a.* \t\r#\0\n", 9);
  for (int round = 0; round < 40; ++round) {
    std::string file;
    const std::size_t pieces = 1 + random() % 60;
    for (std::size_t p = 0; p < pieces; ++p) {
      // Runs of one byte, some longer than a chunk, make long lines, blank runs and NUL runs.
      const char c = alphabet[random() % alphabet.size()];
      const std::size_t run = random() % 4 == 0 ? random() % 100000 : random() % 8;
      file.append(c == '\n' ? 1 : run, c);
    }
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{255}, WHOLE}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", keep " + std::to_string(keep));
      std::vector<std::tuple<std::string, std::uint64_t, bool>> got;
      for (const qvdomain::rules::Rule& r : ReadWith(file, {keep})) got.emplace_back(r.Text, r.Line, r.Cut);
      EXPECT_EQ(got, PlainRead(file, keep));
    }
  }
}

TEST(RuleFile, ErrorsSayWhy) {
  struct Case {
    int id;
    const char* path;
    const char* error;
  };
  const std::vector<Case> table = {
      {1, "/tmp", "Is a directory"},
      {2, "/proc/self/mem", "Input/output error"},
      {3, "/nonexistent/rules.txt", "No such file or directory"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    std::vector<qvdomain::rules::Rule> rules;
    std::string error;
    EXPECT_FALSE(qvdomain::rules::ReadRuleFile(c.path, &rules, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(rules.empty());
  }
}

}  // namespace
