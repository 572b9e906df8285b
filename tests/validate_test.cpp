// The validator called directly: the repaired string and its whole trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "cases.h"
#include "trace.h"

namespace {

constexpr std::size_t kOwn = static_cast<std::size_t>(-1);  // the string's own length

// One row of the tables below. len comes last and has a default, so rows that scan just the
// string's own length leave it out.
struct ValidateCase {
  int id;
  std::string input;
  std::string repaired;
  std::vector<std::string> lines;  // the whole trace
  std::size_t len = kOwn;
};

// Runs the validator on a copy held in storage of exactly the size the
// storage contract asks for, and returns the trace.
std::string Validate(std::string& str, std::uint8_t mode, std::size_t len) {
  // One byte for the terminator, and one more when len reaches past the string, since a `]` may
  // then be added: `[a` with len 3 gets four bytes, which `[a]` and its terminator fill exactly.
  std::size_t size = str.size() + (len != kOwn && len > str.size() ? 2 : 1);
  // The filler is not NUL, so the search after the call finds only terminators that came from str,
  // from the line below or from the validator.
  std::vector<char> storage(size, '\x7f');
  std::copy(str.begin(), str.end(), storage.begin());
  storage[str.size()] = '\0';
  std::size_t l = len == kOwn ? str.size() : len;
  std::string out = trace::CaptureStdout([&] { ValidateDomainString(storage.data(), mode, l); });
  EXPECT_NE(std::find(storage.begin(), storage.end(), '\0'), storage.end()) << "the string stays terminated";
  // Reads up to the first NUL, so the caller's string becomes the repaired one.
  str.assign(storage.data());
  return out;
}

// Compares both results of each row: the string left behind and the complete trace, line by line,
// so an extra or missing trace line fails as well.
void RunCases(const std::vector<ValidateCase>& cases, std::uint8_t mode) {
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.id) + ": '" + c.input + "'");
    std::string str = c.input;
    std::string out = Validate(str, mode, c.len);
    EXPECT_EQ(str, c.repaired);
    EXPECT_EQ(trace::Lines(out), c.lines);
  }
}

// With 31 characters in front, the next one is the 32nd, the last that is examined; 40 characters
// reach past that bound. Both strings must stay above the tables that use them, as objects in one
// file are initialized in order of definition.
const std::string kA31(31, 'a');
const std::string kA40(40, 'a');

const char* const kStart = "Control Validation: START";
const char* const kSep = "Control Validation: SEPARATOR FOUND";
const char* const kStar = "Control Validation: STAR FOUND";
const char* const kShift = "Control Validation: DOUBLE STAR SHIFTING";
// Also closes the scan of shorter strings that ran to their end without a repair, down to the
// empty one in case 41.
const char* const kEnd32 = "Control Validation: END WITH 32 CHAR";
const char* const kInvalid = "Control Validation: END WITH INVALID CHAR";
const char* const kEndSep = "Control Validation: END WITH SEPARATOR";
const char* const kListParse = "Control Validation: END WITH LIST_PARSE or STAR";
const char* const kListStartOrNeg = "Control Validation: END WITH LIST_START or NEGATE";
const char* const kListStart = "Control Validation: LIST START FOUND";
const char* const kNegate = "Control Validation: NEGATE FOUND";

// The trace line for one character moved during a collapse, by its index before the move: in
// `*.*.b` the characters at 3 and 4 move to 1 and 2.
std::string Shift(int p) { return std::string(kShift) + " " + std::to_string(p); }
// The line that closes a collapse, with the end position before the string shrank: 5 for `*.*.b`,
// which is then three characters long.
std::string ShiftEnd(int e) { return std::string(kShift) + " END AT " + std::to_string(e); }

// A collapse drops one `*.` and the star is examined again, so kStar shows up once more after
// every ShiftEnd. `*.*.*.b` therefore needs two rounds, the first ending at 7 and the second at 5.
const std::vector<ValidateCase> kStarCollapseCases = {
    {1, "*.*.b", "*.b", {kStart, kStar, kSep, kShift, Shift(3), Shift(4), ShiftEnd(5), kStar, kSep, kEnd32}},
    {2,
     "*.*.*.b",
     "*.b",
     {kStart, kStar, kSep, kShift, Shift(3), Shift(4), Shift(5), Shift(6), ShiftEnd(7), kStar, kSep, kShift,
      Shift(3), Shift(4), ShiftEnd(5), kStar, kSep, kEnd32}},
    {3, "a.*.*", "a.*", {kStart, kSep, kStar, kSep, kShift, ShiftEnd(5), kStar, kEnd32}},
    {4, "*.*", "*", {kStart, kStar, kSep, kShift, ShiftEnd(3), kStar, kEnd32}},
    // The character behind a collapsed star is examined after a star.
    {5, "*.*a", "*", {kStart, kStar, kSep, kShift, Shift(3), ShiftEnd(4), kStar, kInvalid}},
    {6,
     "[*].*.*",
     "[*].*",
     {kStart, kListStart, "Control Validation: LIST STAR FOUND", "Control Validation: LIST STOP FOUND", kSep,
      kStar, kSep, kShift, ShiftEnd(7), kStar, kEnd32}},
    // A list star is no star label.
    {7,
     "*.[*].*",
     "*.[*].*",
     {kStart, kStar, kSep, kListStart, "Control Validation: LIST STAR FOUND",
      "Control Validation: LIST STOP FOUND", kSep, kStar, kEnd32}},
};

TEST(ControlValidation, StarCollapse) {
  RunCases(kStarCollapseCases, VALIDATE_CONTROL);
  std::string s = "a.*.*.*.b";
  Validate(s, VALIDATE_CONTROL, kOwn);
  EXPECT_EQ(s, "a.*.b");
}

// '*.' twenty times: the first collapse copies up to the 32-character bound,
// and fifteen collapses leave a single star.
TEST(ControlValidation, StarRunLongerThanTheBound) {
  std::string s;
  // Forty characters, so the run goes past the 32-character bound.
  for (int i = 0; i < 20; ++i) s += "*.";
  std::vector<std::string> lines = trace::Lines(Validate(s, VALIDATE_CONTROL, kOwn));
  EXPECT_EQ(s, "*");
  // Counts only the bare line that opens a collapse; the lines with a position are different
  // strings. Each collapse takes two characters off the 32, so fifteen leave `*.`, whose last `.`
  // is then cut.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kShift), 15);
  // The marker demands the first shifted position directly after the opening line; the end
  // positions 32 and 30 may follow any later.
  EXPECT_EQ(trace::CheckLines(lines, {kShift, ">" + Shift(3), ShiftEnd(32), ShiftEnd(30)}, false), "");
  EXPECT_EQ(lines.back(), kInvalid);
}

// Patterns that must be cut back to a valid beginning, or to nothing when none is left. An open
// list is closed within the length it has, at the cost of a character: `[abc` becomes `[ab]`, and
// `[a|b` becomes `[a]`, not `[a|]`. A negated list without a usable first entry goes altogether,
// together with the separator before it.
const std::vector<ValidateCase> kRepairCases = {
    {11, "a..b", "a", {kStart, kSep, kEndSep}},
    {12, "a.|b", "a", {kStart, kSep, kEndSep}},
    {13, "x.!", "x", {kStart, kSep, kEndSep}},  // the `!` lacks room
    {14, "a.", "a", {kStart, kInvalid}},        // so does the last `.`
    {15, "ab*", "ab", {kStart, kInvalid}},
    {16, "[a]b", "[a]", {kStart, kListStart, "Control Validation: LIST STOP FOUND", kInvalid}},
    {17, "[a|b", "[a]", {kStart, kListStart, kListParse}},
    {18, "[abc", "[ab]", {kStart, kListStart, kListParse}},
    {19, "[*a", "[*]", {kStart, kListStart, "Control Validation: LIST STAR FOUND", kListParse}},
    {20, "[*|a]", "[*]", {kStart, kListStart, "Control Validation: LIST STAR FOUND", kListParse}},
    {21,
     "[ab|.c",
     "[ab]",
     {kStart, kListStart, "Control Validation: LIST SEPARATOR FOUND",
      "Control Validation: END WITH LIST_SEPARATOR"}},
    {22, "a.[.b", "a", {kStart, kSep, kListStart, kListStartOrNeg}},
    {23, "!.a", "", {kStart, kNegate, kListStartOrNeg}},
    {24, "a.[b", "a", {kStart, kSep, kEndSep}},  // the `[` lacks room
    {25, "x.![a]", "x", {kStart, kSep, kNegate, kListStartOrNeg}},
    {26,
     "x.![.ab",
     "x",
     {kStart, kSep, kNegate, "Control Validation: LIST NEGATE START FOUND",
      "Control Validation: END WITH NEGATE_START"}},
    {27,
     "![*].a",
     "",
     {kStart, kNegate, "Control Validation: LIST NEGATE START FOUND",
      "Control Validation: END WITH NEGATE_START"}},
    {28, "[", "", {kStart, kInvalid}},
    {29, "![", "", {kStart, kNegate, kListStartOrNeg}},
    // Room is counted against the 32-character bound.
    {30, kA31 + ".bc", kA31, {kStart, kInvalid}},
    {31, std::string(29, 'a') + ".[b]", std::string(29, 'a'), {kStart, kSep, kEndSep}},
};

TEST(ControlValidation, Repairs) { RunCases(kRepairCases, VALIDATE_CONTROL); }

// Patterns that need no repair. Cases 42 and 46 fix the bound: what stands behind the 32nd
// character is kept, even `..|`, which would be cut further forward. Case 43 fills exactly 32
// characters and still keeps its one-letter last label.
const std::vector<ValidateCase> kValidPatternCases = {
    {41, "", "", {kStart, kEnd32}},
    {42, kA40, kA40, {kStart, kEnd32}},  // only the first 32 are examined
    {43, std::string(30, 'a') + ".b", std::string(30, 'a') + ".b", {kStart, kSep, kEnd32}},
    {44,
     "x.![ab]",
     "x.![ab]",
     {kStart, kSep, kNegate, "Control Validation: LIST NEGATE START FOUND",
      "Control Validation: LIST STOP FOUND", kEnd32}},
    {45,
     "x.![a].y",
     "x.![a].y",
     {kStart, kSep, kNegate, "Control Validation: LIST NEGATE START FOUND",
      "Control Validation: LIST STOP FOUND", kSep, kEnd32}},
    {46, std::string(32, 'a') + "..|", std::string(32, 'a') + "..|", {kStart, kEnd32}},
};

TEST(ControlValidation, ValidPatternsPassUnchanged) {
  RunCases(kValidPatternCases, VALIDATE_CONTROL);
  // All label forms in one pattern of 21 characters, so the bound plays no part.
  std::string s = "[a|b|c].*.!d.![e|f].g";
  std::vector<std::string> lines = trace::Lines(Validate(s, VALIDATE_CONTROL, kOwn));
  EXPECT_EQ(s, "[a|b|c].*.!d.![e|f].g");
  EXPECT_EQ(lines.back(), kEnd32);
}

// The last number in each row is the len passed. The extra room changes the outcome: `[a|b` keeps
// its second alternative and becomes `[a|b]`, where with its own length it ends as `[a]`. It also
// changes the trace: `a.` now reports its separator before it is cut, as the `.` no longer stands
// in the last place.
const std::vector<ValidateCase> kLenBeyondCases = {
    {51, "a.b", "a.b", {kStart, kSep, "Control Validation: NULL TERMINATION"}, 5},
    {52, "[a", "[a]", {kStart, kListStart, kListParse}, 5},
    {53, "a.", "a", {kStart, kSep, kEndSep}, 5},
    {54, "!", "", {kStart, kNegate, kListStartOrNeg}, 4},
    // Exactly one more than the length: the `]` takes the terminator's
    // place and a terminator is written behind it.
    {55, "[a", "[a]", {kStart, kListStart, kListParse}, 3},
    {56, "[*", "[*]", {kStart, kListStart, "Control Validation: LIST STAR FOUND", kListParse}, 3},
    {57, "[a|b", "[a|b]", {kStart, kListStart, "Control Validation: LIST SEPARATOR FOUND", kListParse}, 100},
};

// A Len beyond the string's length brings the terminator into the scan.
TEST(ControlValidation, LenBeyondTheString) { RunCases(kLenBeyondCases, VALIDATE_CONTROL); }

TEST(Validation, OtherModesDoNothing) {
  for (int mode : {2, 3, 127, 255}) {
    // Both real modes cut at a double separator, so an untouched string shows that no scan took
    // place.
    std::string s = "a..b[";
    EXPECT_EQ(Validate(s, static_cast<std::uint8_t>(mode), kOwn), "");
    EXPECT_EQ(s, "a..b[");
  }
}

const char* const kMStart = "Match Validation: START";
const char* const kMSep = "Match Validation: SEPARATOR FOUND";
const char* const kMEndSep = "Match Validation: END WITH SEPARATOR";
const char* const kMEndNoSep = "Match Validation: END WITHOUT SEPARATOR";

// Names have no pattern syntax: the first `*`, `!`, `|`, `[` or `]` within the examined characters
// ends the name, and a separator left at the end goes with it, so `a.*` becomes `a`. Other bytes
// pass, control bytes and those above 0x7f included. In case 79 the terminator comes into the scan
// and adds a closing line, but the name stays whole.
const std::vector<ValidateCase> kNameCases = {
    {61, "a.b", "a.b", {kMStart, kMSep}},
    {62, "a.b.", "a.b", {kMStart, kMSep, kMEndSep}},
    {63, ".a", "", {kMStart, "Match Validation: FIRST CHAR SEPARATOR"}},
    {64, ".", "", {kMStart, "Match Validation: FIRST CHAR SEPARATOR"}},
    {65, "a..b", "a", {kMStart, kMSep, "Match Validation: DOUBLE SEPARATOR"}},
    {66, "a.b..", "a.b", {kMStart, kMSep, kMSep, "Match Validation: DOUBLE SEPARATOR"}},
    {67, "a.*", "a", {kMStart, kMSep, kMEndSep}},
    {68, "a.[b]", "a", {kMStart, kMSep, kMEndSep}},
    {69, "ab*c", "ab", {kMStart, kMEndNoSep}},
    {70, "a!", "a", {kMStart, kMEndNoSep}},
    {71, "*", "", {kMStart, kMEndNoSep}},
    {72, "a|b]", "a", {kMStart, kMEndNoSep}},
    {73, kA31 + ".bc", kA31, {kMStart, kMEndSep}},  // the `.` is the 32nd character
    {74, kA40, kA40, {kMStart}},
    {75, kA40 + ".*", kA40 + ".*", {kMStart}},  // characters behind the 32nd stay
    {76, "", "", {kMStart}},
    {77, "A-1.b_2", "A-1.b_2", {kMStart, kMSep}},
    {78, "\x80\xff.\x01", "\x80\xff.\x01", {kMStart, kMSep}},
    {79, "a.b", "a.b", {kMStart, kMSep, kMEndNoSep}, 9},
    {80, "a.", "a", {kMStart, kMSep, kMEndSep}, 5},
};

TEST(MatchValidation, NamesAreCutNeverGrown) { RunCases(kNameCases, VALIDATE_MATCH); }

// Any bytes, any length: the scan stays inside the string, a pattern grows
// by one `]` at most and a name never grows.
TEST(Validation, AnyBytesStayInsideTheString) {
  // The fixed start value makes all 5000 rounds repeatable.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    seed = seed * 1664525u + 1013904223u;
    // Lengths run from 0 to 39, so strings fall on both sides of the 32-character bound.
    std::size_t n = seed % 40;
    for (std::size_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The literal has nine characters, so index 9 picks its terminating NUL: some strings hold
      // NUL bytes in the middle.
      s += static_cast<char>("ab.*![]|\x80"[seed % 10]);
    }
    seed = seed * 1664525u + 1013904223u;
    // One value in four uses the own length; the others give 1 to 47, which may be shorter or
    // longer than the string.
    std::size_t len = (seed % 4 == 0) ? kOwn : seed % 48;
    for (std::uint8_t mode : {VALIDATE_CONTROL, VALIDATE_MATCH}) {
      // A fresh copy for each mode, as Validate overwrites its argument.
      std::string str = s;
      Validate(str, mode, len);
      EXPECT_LE(str.size(), s.size() + (mode == VALIDATE_CONTROL ? 1 : 0)) << s;
    }
  }
}

}  // namespace

namespace cases {

// Hands the inputs of the four pattern tables to other tests, without the expected results or the
// len values. The tables are filled during static initialization, so a call from another file's
// static initializer could find them still empty.
std::vector<std::string> ValidatorPatterns() {
  std::vector<std::string> out;
  // Goes over pointers, so the tables themselves are not copied.
  for (const auto* table : {&kStarCollapseCases, &kRepairCases, &kValidPatternCases, &kLenBeyondCases})
    for (const ValidateCase& c : *table) out.push_back(c.input);
  return out;
}

// The same for the name table, with the same condition on when it may be called.
std::vector<std::string> ValidatorNames() {
  std::vector<std::string> out;
  out.reserve(kNameCases.size());
  for (const ValidateCase& c : kNameCases) out.push_back(c.input);
  return out;
}

}  // namespace cases
