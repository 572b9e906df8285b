// The matcher called directly: verdicts and the trace lines that tell them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "cases.h"
#include "trace.h"

using namespace std::string_literals;

namespace {

// Runs QVDomainMatch on pattern and name pairs and checks both the returned verdict and the trace
// it prints to stdout. The cases sit in tables; RunCase captures one call's output, splits it into
// lines and compares them with the expected ones, while Own builds a case whose length is the
// pattern's own size. Tests near the 8-bit index limit compare whole outputs against a
// 255-character reference instead. MatcherPairs, at the end, hands the pairs of the four shared
// tables and three more to other code through cases.h.
struct MatchCase {
  // Shows up only in the failure label, so it selects nothing. The tables keep to separate ranges
  // (from 1, 101, 201 and 301), which tells a reader of a failure where to look.
  int id;
  std::string pattern;
  std::string name;
  // Separate from the pattern because the two may disagree. Case 4 passes 5 for the one-character
  // "a": the end is then met as the NUL at index 1 by the control step, and the CONTROL STRING IS
  // OVER line for index 1 must not appear. Case 1 passes 0 and expects verdict 0 although pattern
  // and name are equal.
  std::size_t len;  // the length handed to the matcher
  // Compared as an exact number, not as true or false. "[a|b]" gives 17 for the name "a" but 1 for
  // "b", so a change that turned every match into 1 would fail here.
  int result;
  // Lines that show a NUL need the s suffix on their literal. Without it the string would be built
  // from a C pointer and stop at the \0, losing the closing parenthesis and whatever follows. An
  // empty list leaves the verdict and the final newline as the things checked.
  std::vector<std::string> lines;  // in order; a leading '>' means "directly next"
  bool last = false;               // the final expected line ends the trace
  // Each entry is compared with whole lines, so it has to be the complete text of the unwanted
  // line; a fragment would never equal one and the check would pass unnoticed. The default lets
  // most cases leave it out.
  std::vector<std::string> absent = {};
};

// The pattern's own length, as the driver passes it.
MatchCase Own(int id, std::string pattern, std::string name, int result, std::vector<std::string> lines,
              bool last = false, std::vector<std::string> absent = {}) {
  // Read before the pattern is moved. Braced initialisers are evaluated left to right, so calling
  // size() in the fourth position would look at a string already moved from.
  std::size_t len = pattern.size();
  // The values are positional and must follow the declaration order of MatchCase; a field added in
  // the middle of the struct shifts this list and the brace-written cases alike.
  return {id, std::move(pattern), std::move(name), len, result, std::move(lines), last, std::move(absent)};
}

// Uses EXPECT checks throughout, so a wrong verdict still lets the trace be compared, and one
// failing case does not keep the table loops from reaching the next.
void RunCase(const MatchCase& c) {
  // Stays in force until the function returns. All the tables share the checks below, so without
  // this label a failure would give the same source location for every case.
  SCOPED_TRACE("case " + std::to_string(c.id) + ": '" + c.pattern + "' with '" + c.name + "'");
  // Carries the verdict out of the lambda so that it is checked after the capture ends; a gtest
  // failure message also goes to stdout and would otherwise mix with the trace. No case expects
  // -1, so a verdict that was never assigned fails.
  int result = -1;
  // Both strings are passed as C strings, so the matcher can find their ends only by the
  // terminating NUL; the pattern's length travels separately and may be smaller or larger than the
  // text.
  std::string out =
      trace::CaptureStdout([&] { result = QVDomainMatch(c.pattern.c_str(), c.name.c_str(), c.len); });
  EXPECT_EQ(result, c.result);
  std::vector<std::string> lines = trace::Lines(out);
  // CheckLines reports by returning text, and an empty string means the trace agrees. Comparing
  // with "" makes gtest print the explanation when it does not.
  EXPECT_EQ(trace::CheckLines(lines, c.lines, c.last), "");
  for (const std::string& a : c.absent)
    for (const std::string& l : lines) EXPECT_NE(l, a) << "line must not appear";
  // The empty test must come first, since back() on an empty string is undefined. A call that
  // prints nothing is accepted here.
  EXPECT_TRUE(out.empty() || out.back() == '\n') << "every line ends with a newline";
}

// Thirty-two characters is the length at which the comparison reaches index 31 and the call ends
// with RETURN OUTSIDE MAIN LOOP. It has to stay above the tables: objects in one source file are
// initialised in order of definition, and the tables copy it.
const std::string A32(32, 'a');

// The call frame, the cycle-start checks and the control step.
const std::vector<MatchCase> kFrameCases = {
    {1, "a", "a", 0, 0, {}, false},
    {2, "a", "", 1, 0, {}, false},
    {3,
     "a.b",
     "a.b",
     3,
     1,
     {"QVDomainMatch: START -> 'a.b', 'a.b'", "QVDomainMatch Control: DOMAIN_STATUS_EQUAL 2 (b)",
      "QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START 3 (\0)"s,
      "QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 3 (\0) 3 3"s},
     true},
    {4,
     "a",
     "a",
     5,
     1,
     {"QVDomainMatch Control: DOMAIN_STATUS_END 1 (\0)"s, "ENTERING MATCH CYCLE 6",
      "QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 1 (\0) 1 1"s},
     true,
     {"QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START 1 (\0)"s}},
    {5,
     std::string(40, 'a'),
     A32,
     40,
     1,
     {"QVDomainMatch: START -> '" + A32 + "', '" + A32 + "'", "QVDomainMatch Control: CHAR PARSE 31 (a)",
      "QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START 32 (a)",
      "QVDomainMatch Match: DEFAULT  STATUS_EQUAL 31 (a) - 31 (a)",
      ">QVDomainMatch RETURN OUTSIDE MAIN LOOP"},
     true},
    {6,
     std::string(40, 'a'),
     std::string(31, 'a') + "b",
     40,
     0,
     {"QVDomainMatch Control: CHAR PARSE 31 (a)",
      "QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START 32 (a)",
      "QVDomainMatch Match: DEFAULT  STATUS_EQUAL 31 (b) - 31 (a)",
      ">QVDomainMatch RETURN OUTSIDE MAIN LOOP"},
     true},
    {7,
     "[a|b]",
     "a",
     5,
     17,
     {"QVDomainMatch Match: NULL LIST SEPARATOR/STOP TRUE 1 2 2 4",
      "QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 3 (b) 1 1",
      ">QVDomainMatch Control: DOMAIN_STATUS_LIST_PARSE 3 (b)",
      "QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START 5 (\0)"s,
      ">QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 5 (\0) 1 1"s},
     true},
    {8,
     "[a|b|c].d",
     "a.d",
     9,
     1,
     {"QVDomainMatch Control: DOMAIN_STATUS_LIST_SEPARATOR 4 (|)",
      ">QVDomainMatch Control: DOMAIN_STATUS_LIST ALREADY TRUE AT SEPARATOR",
      "QVDomainMatch Control: DOMAIN_STATUS_SEPARATOR 7 (.)", ">ENTERING MATCH CYCLE 3",
      ">QVDomainMatch Match: TRUE SEPARATOR 1 9 3 "}},
    {9,
     "[a|b]",
     "a.c",
     10,
     0,
     {"QVDomainMatch Control: DOMAIN_STATUS_END LIST 5 (\0)"s,
      "QVDomainMatch Match: FALSE SEPARATOR 1 16 3 253 5 5 1"},
     true},
    Own(10, "*.bc", "x.y.bc", 1,
        {"QVDomainMatch Control: Continue for STAR 2 (b)",
         ">QVDomainMatch Control: DOMAIN_STATUS_EQUAL 2 (b)",
         ">QVDomainMatch Control: Continue for STAR 3 (c)", ">QVDomainMatch Control: CHAR PARSE 3 (c)"}),
    Own(11, "*.[a|b]", "x.y.b", 1,
        {"QVDomainMatch Control: Continue for STAR 2 ([)", "QVDomainMatch Control: Continue for STAR 3 (a)",
         "QVDomainMatch Control: Continue for STAR 4 (|)", "ENTERING MATCH CYCLE 4",
         ">SAVING ControlStartIdx cause of STAR CONTINUE STATUS"},
        false, {"SAVING MatchIdx cause of LIST_START STATUS"}),
    {12, "a.*", "a.bc", 3, 1, {"QVDomainMatch Match: DEFAULT  STATUS_STAR 2 (b)- 1 (.)"}, true},
    Own(13, "a.b", "a", 0, {"QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 1 (.) 1 1"}, true),
    {14,
     "",
     "a",
     5,
     0,
     {"QVDomainMatch Control: DOMAIN_STATUS_END 0 (\0)"s, ">ENTERING MATCH CYCLE 0",
      ">QVDomainMatch Match: DEFAULT DEFAULT 0 (a) - 0 (\0)"s},
     true},
    Own(15, ".a", "a", 0, {"QVDomainMatch Control: SEPARATOR DEFAULT 0 (.)"}, true),
    Own(16, "**", "a", 0, {"QVDomainMatch Control: STAR DEFAULT 1 (*)"}, true),
    Own(17, "a!b", "a", 0, {"QVDomainMatch Control: NEGATION DEFAULT 1 (!)"}, true),
    Own(18, "a[", "a", 0, {"QVDomainMatch Control: LIST_START DEFAULT 1 ([)"}, true),
    Own(19, "a]", "a", 0, {"QVDomainMatch Control: LIST_STOP_DEFAULT 1 (])"}, true),
    Own(20, "a|b", "a", 0, {"QVDomainMatch Control: LIST_SEPARATOR DEFAULT 1 (|)"}, true),
    Own(21, "[*]a", "a", 0, {"QVDomainMatch Control: DEFAULT DEFAULT 3 (a)"}, true),
    {22, "[a|", "a", 10, 0, {"QVDomainMatch Control: NULL DEFAULT 3 (\0)"s}, true},
    // A match cycle that ends past the pattern reads NUL beyond its terminator.
    Own(23, "!a", "ba.bb", 0,
        {"QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START 2 (\0)"s,
         "QVDomainMatch Match: TRUE SEPARATOR 1 16 8 ",
         "QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START 3 (\0)"s, ">ENTERING MATCH CYCLE 16",
         ">QVDomainMatch Match: DEFAULT DEFAULT 3 (b) - 3 (\0)"s},
        true),
    Own(24, "*.![a|b|c].[ab|b].*", "ba.aaa.b", 0,
        {"QVDomainMatch Control: DOMAIN_STATUS_EQUAL 6 (b)",
         ">QVDomainMatch Control: LIST_SEPARATOR DEFAULT 7 (|)"},
        true),
};

// The match-cycle entry and the match step, one label kind after another.
const std::vector<MatchCase> kMatchStepCases = {
    Own(101, "ab.c", "a.c", 0, {"QVDomainMatch Match: TRUE SEPARATOR 1 9 6 "}, true),
    Own(102, "a.c", "ab.c", 0,
        {"QVDomainMatch Match: DEFAULT  STATUS_EQUAL 1 (b) - 1 (.)",
         ">QVDomainMatch Match: FALSE SEPARATOR 0 9 6 255 1 2 2"},
        true),
    Own(103, "*.b", "x.b.c", 0,
        {"QVDomainMatch Match: FALSE SEPARATOR BUT STAR 1 16 6 ",
         "QVDomainMatch Match: NULL 0 16 6 254 3 3 5"},
        true),
    Own(104, "*.b.c", "x.b.b.c", 0, {"QVDomainMatch Match: FALSE SEPARATOR 0 16 6 255 5 5 5"}, true),
    Own(105, "*.ab.c", "x.a.ab.c", 0, {"QVDomainMatch Match: TRUE SEPARATOR 1 9 6 "}, true),
    Own(106, "a.*", "a.x.y", 1, {"QVDomainMatch Match: DEFAULT  STATUS_STAR 2 (x)- 1 (.)"}, true),
    Own(107, "[a|bc].d", "bc.d", 1,
        {"QVDomainMatch Match: SEPARATOR LIST SEPARATOR FALSE 0 2 3 4",
         "QVDomainMatch Match: DEFAULT  STATUS_EQUAL 0 (b) - 3 (b)"}),
    Own(108, "[a|bc].d", "b.d", 1, {"QVDomainMatch Match: TRUE SEPARATOR 1 9 3 "}),
    Own(109, "[bc|a].d", "b.d", 0,
        {"QVDomainMatch Match: SEPARATOR LIST SEPARATOR FALSE 1 3 2 4",
         "QVDomainMatch Match: FALSE SEPARATOR 0 9 3 253 6 5 1"},
        true),
    Own(110, "[a|b|c|d].x", "b.x", 1,
        {"QVDomainMatch Match: LIST SEPARATOR/STOP TRUE 1 4 4 4",
         "QVDomainMatch Control: DOMAIN_STATUS_LIST ALREADY TRUE AT SEPARATOR", "ENTERING MATCH CYCLE 3",
         ">QVDomainMatch Match: TRUE SEPARATOR 1 9 3 "}),
    Own(111, "[a|b]", "a", 17, {"QVDomainMatch Match: NULL LIST SEPARATOR/STOP TRUE 1 2 2 4"}),
    Own(112, "[a|b]", "b", 1,
        {"QVDomainMatch Match: NULL LIST SEPARATOR FALSE 0 2 2 4",
         "QVDomainMatch Match: NULL LIST SEPARATOR/STOP TRUE 1 5 4 3"},
        true),
    Own(113, "a.[*].c", "a.x.c", 1, {}),
    Own(114, "a.[*].c", "a.x.y.c", 0, {"QVDomainMatch Match: FALSE SEPARATOR 0 16 6 255 7 7 5"}, true),
    Own(115, "!ab.b", "a.b", 1, {"QVDomainMatch Match: TRUE SEPARATOR 0 9 8 "}),
    Own(116, "!a.b", "a.b", 0, {"QVDomainMatch Match: FALSE SEPARATOR 0 9 8 255 2 2 1"}, true),
    Own(117, "![a|b].c", "xy.c", 1, {"QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE 0 (x) - 4 (b)"}),
    Own(118, "![a|b].c", "a.c", 0, {"QVDomainMatch Match: FALSE SEPARATOR 0 15 15 253 3 3 1"}, true),
    Own(119, "![ab|c].d", "a.d", 1, {"QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE 0 (a) - 4 (|)"}),
    Own(120, "x.![a|b]", "x.c", 1, {"QVDomainMatch Match: NULL LIST NEGATE SEPARATOR TRUE 7 8 14 1 3"}, true),
    Own(121, "x.![a|b]", "x.a", 0, {"QVDomainMatch Match: NULL 0 15 15 253 5 5 3"}, true),
    Own(122, "*.[a|b]", "x.y.b", 1, {}),
    Own(123, "*.[a|b].c", "x.y.a.c", 0, {}),
    Own(124, A32, A32, 1,
        {"QVDomainMatch Match: DEFAULT  STATUS_EQUAL 31 (a) - 31 (a)",
         ">QVDomainMatch RETURN OUTSIDE MAIN LOOP"},
        true),
    Own(125, "ab", "a!", 0, {"QVDomainMatch Match: INVALID CHAR 1"}, true),
    Own(126, "[a|bc].d", "c.d", 0, {}),  // the last alternative is not a prefix of the name label
    Own(127, "[b|ab|a]", "ab", 17, {}),
};

// A negated word or negated list right after a star: the lookahead.
const std::vector<MatchCase> kLookaheadCases = {
    Own(201, "*.!a", "x.b", 1,
        {"check negation for 1  levels ", ">NEGATION IS IN THE LAST CONTROL LEVEL", ">level 1: a - b",
         ">level 1: \0 - \0"s, ">level separator or terminator found",
         ">NEGATION MATCH NOT FOUND AND CONTROL END!"},
        true),
    Own(202, "*.!a", "x.a", 0,
        {"level 1: a - a", ">level 1: \0 - \0"s, ">level separator or terminator found",
         ">NEGATION MATCH FOUND!"},
        true),
    Own(203, "*.!a", "x.a.b", 1,
        {"check negation for 2  levels ", "level 2: a - a", "level 1: a - b",
         "NEGATION MATCH NOT FOUND AND CONTROL END!"},
        true),
    Own(204, "*.!a", "x.b.a", 0, {"level 1: a - a", "NEGATION MATCH FOUND!"}, true),
    Own(205, "*.!a", "x.ab", 1,
        {"level 1: a - a", ">level 1: \0 - b"s, ">level separator or terminator found",
         ">NEGATION MATCH NOT FOUND AND CONTROL END!"},
        true),
    Own(206, "*.!ab", "x.a", 1, {"level 1: b - \0"s, "CONTROL LAST LEVEL AND CONTROL END"}, true),
    Own(207, "*.!a.b", "x.c.d.b", 1,
        {"check negation for 2  levels ", "level 2: a - c", ">level 2: . - .", "level 1: a - d",
         ">level 1: . - .", "SPECIAL CASE IS OVER, MOVING INDICES TO GO BACK IN NORMAL MODE (a)",
         ">QVDomainMatch Match: TRUE SEPARATOR 0 9 8 "}),
    Own(208, "*.!a.b", "x.a.c.b", 0,
        {"level 2: a - a", ">level 2: . - .", ">level separator or terminator found",
         ">NEGATION MATCH FOUND!"},
        true),
    Own(209, "*.!a.b", "x.c.a.b", 0, {"level 1: a - a", "NEGATION MATCH FOUND!"}, true),
    Own(210, "*.!a.b", "x.ab.b", 1, {}),
    Own(211, "*.!a.b", "x.b", 1,
        {"check negation for 0  levels ",
         ">SPECIAL CASE IS OVER, MOVING INDICES TO GO BACK IN NORMAL MODE (a)"}),
    Own(212, "*.!b.b", "x.b", 1, {"check negation for 0  levels "}),
    Own(213, "*.!a.*.c", "x.d.a.b.c", 0, {"check negation for 2  levels ", "NEGATION MATCH FOUND!"}, true),
    Own(214, "*.![a|b].c", "x.d.e.c", 1,
        {"NEGATION LIST PRECEEDED BY A STAR", ">NEGATION PRECEEDED BY A STAR: SPECIAL CASE",
         ">check negation for 2  levels ", ">level 2: a - d", ">level 2: | - .", "level 1: a - e",
         ">level 1: | - .", "Manage NEGATION LIST", ">LIST SEPARATOR, continue with negation list",
         ">level 2: b - d", ">level 2: ] - .", "level 1: b - e", ">level 1: ] - .", "Manage NEGATION LIST",
         ">LIST STOP, done negation list",
         ">SPECIAL CASE IS OVER, MOVING INDICES TO GO BACK IN NORMAL MODE (.)",
         ">QVDomainMatch Match: SEPARATOR LIST SEPARATOR/STOP TRUE 0 8 8 14"}),
    Own(215, "*.![a|b].c", "x.d.b.c", 0,
        {"level 1: b - b", ">level 1: ] - .", ">level separator or terminator found",
         ">NEGATION MATCH FOUND!"},
        true),
    Own(216, "*.![ab|a]", "x.a", 0,
        {"level 1: b - \0"s, "LIST SEPARATOR, continue with negation list", "level 1: a - a",
         "NEGATION MATCH FOUND!"},
        true),
    Own(217, "*.![a|b]", "x.a.z", 0, {"level 2: a - a", "NEGATION MATCH FOUND!"}, true),
    Own(218, "*.![a|b]", "x.z.y", 1, {"LIST STOP, done negation list", ">CONTROL LAST LEVEL AND CONTROL END"},
        true, {"NEGATION IS IN THE LAST CONTROL LEVEL"}),
    Own(219, "*.![a].b", "x.c.b", 1,
        {"check negation for 1  levels ", ">level 1: a - c", ">level 1: ] - .", "Manage NEGATION LIST",
         ">LIST STOP, done negation list",
         ">SPECIAL CASE IS OVER, MOVING INDICES TO GO BACK IN NORMAL MODE (.)",
         ">QVDomainMatch Match: SEPARATOR LIST SEPARATOR/STOP TRUE 0 6 6 14"}),
    Own(220, "*.![ab]", "x.ab.c", 0,
        {"check negation for 2  levels ", ">NEGATION IS IN THE LAST CONTROL LEVEL", ">level 2: a - a",
         ">level 2: b - b", ">level 2: ] - .", ">level separator or terminator found",
         ">NEGATION MATCH FOUND!"},
        true),
    Own(221, "*.![ab]", "x.c.d", 1, {"CONTROL LAST LEVEL AND CONTROL END"}, true, {"Manage NEGATION LIST"}),
    Own(222, "*.![a|b].c", "x.c", 0,
        {"check negation for 0  levels ",
         ">SPECIAL CASE IS OVER, MOVING INDICES TO GO BACK IN NORMAL MODE (a)",
         ">QVDomainMatch Match: SEPARATOR LIST SEPARATOR/STOP TRUE 0 5 4 15",
         "QVDomainMatch Control: DOMAIN_STATUS_EQUAL 6 (b)",
         ">QVDomainMatch Control: LIST_STOP_DEFAULT 7 (])"},
        true),
    Own(223, "*.![a].b.c", "x.b.c", 1, {"QVDomainMatch Match: SEPARATOR LIST SEPARATOR/STOP TRUE 0 6 4 14"}),
    // The last candidate begins at index 31 and runs past the 32nd character.
    Own(224, "*.![b|a]", "x." + std::string(28, 'c') + ".aaa", 1,
        {"level 1: ] - a", ">level separator or terminator found", "CONTROL LAST LEVEL AND CONTROL END"},
        true),
    Own(225, "*.![b|a]", "x." + std::string(28, 'c') + ".a", 0, {"NEGATION MATCH FOUND!"}, true),
    Own(226, "*.!a.*.!b", "x.c.d.e.f", 1,
        {"check negation for 2  levels ", "check negation for 1  levels ",
         ">NEGATION IS IN THE LAST CONTROL LEVEL", ">level 1: b - f",
         "NEGATION MATCH NOT FOUND AND CONTROL END!"},
        true),
};

// Cases 5 and 6 pin how far the comparison goes. A pattern of 40 characters is shown in the START
// line as 32, and the last pair compared is 31 with 31. In case 6 the name has its only 'b' at
// index 31, and that is enough to turn the verdict from 1 to 0.
TEST(MatchFrame, CallStartChecksAndControlStep) {
  for (const MatchCase& c : kFrameCases) RunCase(c);
}

// The word TRUE or FALSE in a trace line is not the verdict, which is why both are listed. "ab.c"
// against "a.c" ends with TRUE SEPARATOR yet returns 0, while "!ab.b" against "a.b" also prints
// TRUE SEPARATOR and returns 1.
TEST(MatchStep, LabelKinds) {
  for (const MatchCase& c : kMatchStepCases) RunCase(c);
}

// The level count is the number of name labels left for the negation once the star has one and the
// later pattern labels have theirs. For "*.!a.b" and "x.c.d.b" that is 4 - 1 - 1 = 2: level 2 is
// 'c', level 1 is 'd'. One equal label gives verdict 0, as 'a' does in "x.a.c.b". In a negated
// list each alternative goes through the levels in turn: case 214 tries 'a' on 'd' and 'e', then
// 'b' on both.
TEST(MatchLookahead, StarPrecededNegation) {
  for (const MatchCase& c : kLookaheadCases) RunCase(c);
}

// The whole road of '*.b' against 'x.y.b': a star takes 'x' and, when 'b'
// fails against 'y', takes 'y' too. Before any lookahead the fourth number of
// NOT A SPECIAL CASE is 0.
TEST(MatchTrace, StarAbsorbsTwoLabels) {
  // Starts at 0, which differs from the expected 1, so the check below also fails if the call
  // never assigns it.
  std::uint8_t result = 0;
  std::string out = trace::CaptureStdout([&] { result = QVDomainMatch("*.b", "x.y.b", 3); });
  EXPECT_EQ(result, 1);
  // Compares the full output byte for byte, so an extra, missing or reordered line fails even
  // where a list of selected lines would let it through.
  EXPECT_EQ(out, trace::StarTakesTwoLabels());
}

// An unclosed negated list (a pattern that skipped the repair) ends at the
// pattern's terminator as if at a `]`, for equality as for the end.
const std::vector<MatchCase> kUnclosedCases = {
    Own(301, "*.![a|bc", "x.d", 1,
        {"level 1: c - \0"s, "Manage NEGATION LIST", ">LIST STOP, done negation list",
         ">CONTROL LAST LEVEL AND CONTROL END"},
        true),
    Own(302, "*.![a|bc", "x.bc", 0,
        {"level 1: b - b", ">level 1: c - c", ">level 1: \0 - \0"s, ">level separator or terminator found",
         ">NEGATION MATCH FOUND!"},
        true),
};

// In case 302 the pattern's NUL after "bc" meets the name's NUL and counts as the end of an equal
// label, so the negation fails with 0. In case 301 'c' is still compared with the name's NUL
// although 'b' has already differed from 'd'; the list then stops and the verdict is 1.
TEST(MatchLookahead, UnclosedNegatedListEndsAtTerminator) {
  for (const MatchCase& c : kUnclosedCases) RunCase(c);
}

// A name label longer than 255 characters: the name reads as if it ended
// after its 255th character, so the 8-bit cursor never wraps and the call
// ends as for a name of exactly 255 characters.
// ControlStartIdx wraps from 255 to 0 in a negated label compared with a long
// name label, as an 8-bit position does; the verdict is already decided by
// the NUL read at 255.
// A name that is over while the list's later alternatives are still parsed:
// every control cycle begins with the name-over line, also between two
// characters of one alternative.
TEST(MatchStep, NameOverWhileAListIsParsed) {
  // The second alternative of "[ab|abc|a]" fills indices 4 to 6 and its separator is at 7. The
  // name "ab" is used up at 2, so the name-over line repeats at 5, 6 and 7 with "2 2" unchanged
  // while the control index moves on.
  const std::vector<MatchCase> cases = {
      Own(321, "[ab|abc|a]", "ab", 17,
          {"QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 5 (b) 2 2",
           ">QVDomainMatch Control: CHAR PARSE 5 (b)",
           ">QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 6 (c) 2 2",
           ">QVDomainMatch Control: CHAR PARSE 6 (c)",
           ">QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 7 (|) 2 2"}),
  };
  for (const MatchCase& c : cases) RunCase(c);
}

// The control index runs one behind the name index modulo 256: name 0 is paired with 255, name 1
// with 0, and name 31 with 30. The leading '>' on the second and third lines proves that the step
// from 255 to 0 happens between neighbouring comparisons.
TEST(MatchBounds, NegatedLabelStartWrapsInALongNameLabel) {
  const std::vector<MatchCase> cases = {
      Own(311, "![a|b]", std::string(252, 'z'), 1,
          {"QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE 0 (z) - 255 (\0)"s,
           ">QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE 1 (z) - 0 (!)",
           ">QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE 2 (z) - 1 ([)",
           "QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE 31 (z) - 30 (\0)"s,
           ">QVDomainMatch RETURN OUTSIDE MAIN LOOP"},
          true),
  };
  for (const MatchCase& c : cases) RunCase(c);
}

TEST(MatchBounds, NameLongerThanAnIndexCanAddress) {
  // The longest name whose characters (0 to 254) and terminator (255) all fit an 8-bit index. Its
  // output is the reference for the longer names below.
  const std::string n255(255, 'a');
  std::string at255 = trace::CaptureStdout([&] { EXPECT_EQ(QVDomainMatch("a.b", n255.c_str(), 3), 0); });
  // The last character compared is at 254, and the next cycle finds the name over at 255. The
  // control side shows NUL at 254, far beyond the three characters of "a.b".
  EXPECT_EQ(trace::CheckLines(trace::Lines(at255),
                              {"QVDomainMatch Match: DEFAULT  STATUS_EQUAL 254 (a) - 254 (\0)"s,
                               ">QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 1 (.) 255 255"},
                              true),
            "");
  // Cut to 8 bits these lengths would become 0, 44 and 255, and 131071 does not fit 16 bits
  // either. A length or cursor that wrapped would therefore show up as a different trace for at
  // least one of them.
  for (std::size_t n : {256u, 300u, 131071u}) {
    const std::string name(n, 'a');
    std::string out = trace::CaptureStdout([&] { EXPECT_EQ(QVDomainMatch("a.b", name.c_str(), 3), 0); });
    EXPECT_EQ(out, at255) << "name of " << n;
  }
}

// A long pattern is read as if it ended after its 255th character too: a
// long name label compared against the short first label of '!b.bbb...'
// walks the control cursor up to there and meets NUL, whatever follows.
TEST(MatchBounds, PatternLongerThanAnIndexCanAddress) {
  const std::string name(300, 'b');
  // Three characters plus 252 make 255, so the pattern's own terminator sits at index 255. That
  // makes it the reference for longer patterns, which hold a 'b' at that index.
  const std::string p255 = "!b." + std::string(252, 'b');
  std::string at255 =
      trace::CaptureStdout([&] { EXPECT_EQ(QVDomainMatch(p255.c_str(), name.c_str(), p255.size()), 0); });
  // The '!' puts the control index one ahead of the name index, so name 254 is paired with control
  // 255. The name is over one step later, at 255, although it has 300 characters.
  EXPECT_EQ(trace::CheckLines(trace::Lines(at255),
                              {"QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE 253 (b) - 254 (b)",
                               ">QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE 254 (b) - 255 (\0)"s,
                               ">QVDomainMatch: MATCH STRING IS OVER AT CYCLE START 2 (.) 255 255"},
                              true),
            "");
  // From 256 characters on, index 255 of the pattern is a real 'b'. Equality with the reference
  // requires the trace to show NUL there all the same.
  for (std::size_t n : {256u, 300u, 131071u}) {
    // Subtracting the three characters of "!b." makes the total exactly n, the value also passed
    // as the length.
    const std::string pattern = "!b." + std::string(n - 3, 'b');
    std::string out =
        trace::CaptureStdout([&] { EXPECT_EQ(QVDomainMatch(pattern.c_str(), name.c_str(), n), 0); });
    EXPECT_EQ(out, at255) << "pattern of " << n;
  }
}

}  // namespace

namespace cases {

// Passes on pattern and name only. The special lengths and expected verdicts stay behind, so a
// caller cannot assume the table's result holds for a pair. Duplicates are kept: "[a|b]" with "a"
// comes from cases 7 and 111. The tables are filled during this file's dynamic initialisation, so
// call it once that is done, not from another file's static initialiser.
std::vector<Pair> MatcherPairs() {
  std::vector<Pair> out;
  // Pointers keep the tables from being copied into the braced list. A new table contributes
  // nothing until it is named here; the cases local to a test, such as 311 and 321, are not
  // included.
  for (const auto* table : {&kFrameCases, &kMatchStepCases, &kLookaheadCases, &kUnclosedCases})
    for (const MatchCase& c : *table) out.emplace_back(c.pattern, c.name);
  // These three pairs stand for tests that build their input outside the tables: the star trace,
  // the long name and the long pattern.
  out.emplace_back("*.b", "x.y.b");
  out.emplace_back("a.b", std::string(300, 'a'));
  // 3 + 297 gives a pattern of 300 characters, as long as the name, so both sides pass the
  // 255-character limit.
  out.emplace_back("!b." + std::string(297, 'b'), std::string(300, 'b'));
  return out;
}

}  // namespace cases
