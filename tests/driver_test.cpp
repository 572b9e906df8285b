// The qvdomain executable as a user runs it: argument vector in, stdout bytes
// and exit status out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"
#include "run_program.h"
#include "trace.h"

using namespace std::string_literals;

namespace {

using trace::RunProgram;

// Runs the qvdomain executable through trace::RunProgram and compares its stdout, stderr and exit
// status with fixed expectations. Two tables feed the verdict and repair tests, while the other
// tests spell out their arguments and, where the exact text matters, the whole output. The verdict
// is read as the last line of stdout, since trace lines come before it. DriverPairs at the end
// hands the pattern and name pairs of both tables, plus six more, to callers outside this unnamed
// namespace.
std::string LastLine(const std::string& out) {
  std::vector<std::string> lines = trace::Lines(out);
  return lines.empty() ? "" : lines.back();
}

TEST(Driver, MissingArgumentsPrintUsageAndExitOne) {
  trace::ProgramRun none = RunProgram({"qvdomain-under-test"});
  // argc counts the program name, so no operands gives 1 and a lone pattern gives 2. The usage
  // line repeats the name passed as the first argument, hence the unusual one here.
  EXPECT_EQ(none.out,
            "Not enough parameters: argc = 1\nusage: qvdomain-under-test <ControlStr> <MatchStr>\n");
  EXPECT_EQ(none.status, 1);
  trace::ProgramRun one = RunProgram({"qvdomain-under-test", "a.b"});
  EXPECT_EQ(one.out, "Not enough parameters: argc = 2\nusage: qvdomain-under-test <ControlStr> <MatchStr>\n");
  EXPECT_EQ(one.status, 1);
  // Joining the two streams checks both at once: the sum is empty only if each run left stderr
  // empty.
  EXPECT_EQ(none.err + one.err, "");
}

// Without a program name the usage line names the tool itself. (Linux hands
// such a child an argument vector of one empty string.)
TEST(Driver, EmptyArgumentVectorNamesTheTool) {
  trace::ProgramRun run = RunProgram({});
  std::vector<std::string> lines = trace::Lines(run.out);
  // An assertion, not an expectation, because the lines below index the vector.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0] == "Not enough parameters: argc = 0" || lines[0] == "Not enough parameters: argc = 1")
      << lines[0];
  EXPECT_EQ(lines[1], "usage: qvdomain <ControlStr> <MatchStr>");
  EXPECT_EQ(run.status, 1);
}

// The id appears only in the failure message, which spares it from printing strings of up to
// 100000 characters.
struct VerdictCase {
  int id;
  std::string pattern;
  std::string name;
  const char* verdict;
};

// The long rows build their strings by length. Linux caps a single argument at 131072 bytes with 4
// KiB pages, so a row much longer than 100000 could fail to start the program at all. Row 12
// differs from a match only in its last label, 100000 characters against one.
const std::vector<VerdictCase> kVerdictCases = {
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

TEST(Driver, PrintsTheVerdictLastAndExitsZero) {
  for (const VerdictCase& c : kVerdictCases) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    trace::ProgramRun run = RunProgram({"qvdomain", c.pattern, c.name});
    EXPECT_EQ(LastLine(run.out), c.verdict);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
}

struct RepairCase {
  int id;
  std::string pattern;
  std::string name;
  std::string start;  // the matcher's START line, which shows both strings as repaired
  const char* verdict;
};

// Rows 22 and 26 put the doubled separator on opposite sides: "a..b" is cut to "a" either way, but
// the verdict is True only where the other string is also "a".
const std::vector<RepairCase> kRepairCases = {
    {21, "*.*.b", "x.b", "QVDomainMatch: START -> '*.b', 'x.b'", "True"},
    {22, "a..b", "a", "QVDomainMatch: START -> 'a', 'a'", "True"},
    {23, "x.![a]", "x", "QVDomainMatch: START -> 'x', 'x'", "True"},
    {24, "[a|b", "b", "QVDomainMatch: START -> '[a]', 'b'", "False"},
    {25, "a.b", "a.b.", "QVDomainMatch: START -> 'a.b', 'a.b'", "True"},
    {26, "a.b", "a..b", "QVDomainMatch: START -> 'a.b', 'a'", "False"},
    {27, "ab", "ab*", "QVDomainMatch: START -> 'ab', 'ab'", "True"},
};

// Both strings reach the matcher repaired.
TEST(Driver, MatchesTheRepairedStrings) {
  for (const RepairCase& c : kRepairCases) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    trace::ProgramRun run = RunProgram({"qvdomain", c.pattern, c.name});
    // CheckLines returns an empty string on success, so a failure prints the text it returned.
    EXPECT_EQ(trace::CheckLines(trace::Lines(run.out), {c.start, c.verdict}, true), "");
    EXPECT_EQ(run.status, 0);
  }
  // A name that the repair empties gives no match and no matcher line.
  trace::ProgramRun run = RunProgram({"qvdomain", "*", ".a"});
  EXPECT_EQ(
      run.out,
      "Control Validation: START\nControl Validation: STAR FOUND\nControl Validation: END WITH 32 CHAR\n"
      "Match Validation: START\nMatch Validation: FIRST CHAR SEPARATOR\nFalse\n");
}

// The whole output of one run: the pattern's repair (two stars become one),
// the name's, then the match, which is the matcher's own trace.
TEST(Driver, WholeOutputOfOneRun) {
  trace::ProgramRun run = RunProgram({"qvdomain", "*.*.b", "x.y.b"});
  // The shift messages count 3, 4, 5 for the five characters of "*.*.b"; the name "x.y.b" has two
  // separators, hence two lines.
  EXPECT_EQ(run.out,
            "Control Validation: START\n"
            "Control Validation: STAR FOUND\n"
            "Control Validation: SEPARATOR FOUND\n"
            "Control Validation: DOUBLE STAR SHIFTING\n"
            "Control Validation: DOUBLE STAR SHIFTING 3\n"
            "Control Validation: DOUBLE STAR SHIFTING 4\n"
            "Control Validation: DOUBLE STAR SHIFTING END AT 5\n"
            "Control Validation: STAR FOUND\n"
            "Control Validation: SEPARATOR FOUND\n"
            "Control Validation: END WITH 32 CHAR\n"
            "Match Validation: START\n"
            "Match Validation: SEPARATOR FOUND\n"
            "Match Validation: SEPARATOR FOUND\n" +
                trace::StarTakesTwoLabels() + "True\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(Driver, EmptyStringsPrintNoMatcherLine) {
  // Only the first element names its type; the second braced list takes it from there.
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
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and never end the
  // loop.
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::string label(1, static_cast<char>(b));
    trace::ProgramRun same = RunProgram({"qvdomain", "x." + label, "x." + label});
    EXPECT_EQ(LastLine(same.out), "True");
    EXPECT_EQ(same.status, 0);
    // 0xFF wraps to 0x80, which keeps the differing byte in the high range too.
    const std::string other(1, static_cast<char>(b == 0xFF ? 0x80 : b + 1));
    trace::ProgramRun differs = RunProgram({"qvdomain", "x." + label, "x." + other});
    EXPECT_EQ(LastLine(differs.out), "False");
  }
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  EXPECT_EQ(LastLine(RunProgram({"qvdomain", all, all}).out), "True");
}

}  // namespace

namespace cases {

// Call this only after static initialisation, since both tables are built at run time.
std::vector<Pair> DriverPairs() {
  std::vector<Pair> out;
  // 12 + 7 + 6 = 25 pairs, so update the 6 when adding a pair below.
  out.reserve(kVerdictCases.size() + kRepairCases.size() + 6);
  for (const VerdictCase& c : kVerdictCases) out.emplace_back(c.pattern, c.name);
  for (const RepairCase& c : kRepairCases) out.emplace_back(c.pattern, c.name);
  // Three of these repeat rows 21, 5 and 6, and duplicates are kept; only "*" with ".a" is new.
  for (const Pair& p : {Pair{"*.*.b", "x.b"}, Pair{"*", ".a"}, Pair{"", "a"}, Pair{"a", ""}})
    out.push_back(p);
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  out.emplace_back(high, high);
  out.emplace_back("x.\x80", "x.\x81");
  return out;
}

}  // namespace cases
