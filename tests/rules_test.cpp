// The rule-file reader: what a line holds, where each rule was, and why a
// file cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "rules/RuleFile.h"

namespace {

using Rules = std::vector<std::pair<std::string, std::uint64_t>>;

// The rules of a file holding these bytes.
Rules Read(const std::string& bytes, bool* ok = nullptr) {
  char path[] = "/tmp/qvdomain-rules-test-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::vector<qvdomain::rules::Rule> rules;
  std::string error;
  const bool read = qvdomain::rules::ReadRuleFile(path, &rules, &error);
  std::remove(path);
  if (ok != nullptr) *ok = read;
  EXPECT_TRUE(read) << error;
  Rules out;
  for (const qvdomain::rules::Rule& r : rules) out.emplace_back(r.Text, r.Line);
  return out;
}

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
      {12, std::string(70000, 'a') + "\nb\n", {{std::string(70000, 'a'), 1}, {"b", 2}}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    EXPECT_EQ(Read(c.bytes), c.rules);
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
