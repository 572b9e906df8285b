// The qvdomain executable as a user runs it: argument vector in, stdout bytes
// and exit status out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "trace.h"

namespace {

using trace::RunProgram;

std::string LastLine(const std::string& out) {
  std::vector<std::string> lines = trace::Lines(out);
  return lines.empty() ? "" : lines.back();
}

TEST(Driver, MissingArgumentsPrintUsageAndExitOne) {
  trace::ProgramRun none = RunProgram({"qvdomain-under-test"});
  EXPECT_EQ(none.out, "Not enough parameters: argc = 1\nusage: qvdomain-under-test <ControlStr> <MatchStr>\n");
  EXPECT_EQ(none.status, 1);
  trace::ProgramRun one = RunProgram({"qvdomain-under-test", "a.b"});
  EXPECT_EQ(one.out, "Not enough parameters: argc = 2\nusage: qvdomain-under-test <ControlStr> <MatchStr>\n");
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(none.err + one.err, "");
}

// Without a program name the usage line names the tool itself. (Linux hands
// such a child an argument vector of one empty string.)
TEST(Driver, EmptyArgumentVectorNamesTheTool) {
  trace::ProgramRun run = RunProgram({});
  std::vector<std::string> lines = trace::Lines(run.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0] == "Not enough parameters: argc = 0" || lines[0] == "Not enough parameters: argc = 1")
      << lines[0];
  EXPECT_EQ(lines[1], "usage: qvdomain <ControlStr> <MatchStr>");
  EXPECT_EQ(run.status, 1);
}

struct VerdictCase {
  int id;
  std::string pattern;
  std::string name;
  const char* verdict;
};

TEST(Driver, PrintsTheVerdictLastAndExitsZero) {
  const std::vector<VerdictCase> cases = {
      {1, "*.b", "x.y.b", "True"},
      {2, "a.b", "a.c", "False"},
      {3, "[b|ab|a]", "ab", "True"},  // the matcher returns 17
      {4, "x.[a|b]", "x.a", "True"},
      {5, "", "a", "False"},
      {6, "a", "", "False"},
      {7, std::string(33, 'a'), std::string(32, 'a'), "True"},
      {8, std::string(256, 'a'), std::string(256, 'a'), "True"},
      {9, std::string(300, 'a'), std::string(300, 'a'), "True"},
      {10, std::string(100000, 'a'), std::string(100000, 'a'), "True"},
      {11, "a.b", std::string(300, 'a'), "False"},
      {12, "*.b", "x." + std::string(100000, 'b'), "False"},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    trace::ProgramRun run = RunProgram({"qvdomain", c.pattern, c.name});
    EXPECT_EQ(LastLine(run.out), c.verdict);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Driver, EmptyStringsPrintNoMatcherLine) {
  for (const auto& args : {std::vector<std::string>{"qvdomain", "", "a"}, {"qvdomain", "a", ""}}) {
    trace::ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.out.find("QVDomainMatch"), std::string::npos);
    EXPECT_EQ(LastLine(run.out), "False");
  }
}

TEST(Driver, FurtherArgumentsAreIgnored) {
  trace::ProgramRun two = RunProgram({"qvdomain", "*.b", "x.y.b"});
  trace::ProgramRun four = RunProgram({"qvdomain", "*.b", "x.y.b", "a.b", "--help"});
  EXPECT_EQ(four.out, two.out);
  EXPECT_EQ(four.status, 0);
}

// Bytes from 0x80 up are literal characters, compared as unsigned bytes.
TEST(Driver, HighBytesAreLiteralCharacters) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::string label(1, static_cast<char>(b));
    trace::ProgramRun same = RunProgram({"qvdomain", "x." + label, "x." + label});
    EXPECT_EQ(LastLine(same.out), "True");
    EXPECT_EQ(same.status, 0);
    const std::string other(1, static_cast<char>(b == 0xFF ? 0x80 : b + 1));
    trace::ProgramRun differs = RunProgram({"qvdomain", "x." + label, "x." + other});
    EXPECT_EQ(LastLine(differs.out), "False");
  }
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  EXPECT_EQ(LastLine(RunProgram({"qvdomain", all, all}).out), "True");
}

}  // namespace
