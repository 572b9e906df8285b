// The executable on hostile input: any length, any byte, in any place. Every
// run with two arguments ends with exit status 0 and a verdict line, and
// writes nothing on stderr.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "trace.h"

namespace {

void ExpectVerdict(const trace::ProgramRun& run) {
  std::vector<std::string> lines = trace::Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back() == "True" || lines.back() == "False") << trace::Printable(lines.back());
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

// A string of n bytes cycling through a pattern's special characters.
std::string Mixed(std::size_t n) {
  static const char kBytes[] = "*.[a|b]!c.x\x80";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kBytes[i % (sizeof kBytes - 1)];
  return s;
}

TEST(Robustness, ArgumentsOfEveryLength) {
  const std::size_t kLengths[] = {0, 1, 32, 33, 255, 256, 131071};
  for (std::size_t p : kLengths) {
    for (std::size_t n : kLengths) {
      SCOPED_TRACE("pattern of " + std::to_string(p) + ", name of " + std::to_string(n));
      ExpectVerdict(trace::RunProgram({"qvdomain", std::string(p, 'a'), std::string(n, 'a'), "ignored"}));
      ExpectVerdict(trace::RunProgram({"qvdomain", Mixed(p), Mixed(n)}));
    }
  }
}

// Every byte value as the first, the middle and the last label of both the
// pattern and the name.
TEST(Robustness, EveryByteAtEveryLabelPosition) {
  for (int b = 1; b <= 255; ++b) {
    for (std::size_t label = 0; label < 3; ++label) {
      SCOPED_TRACE("byte " + std::to_string(b) + " as label " + std::to_string(label));
      std::string s = "x.y.z";
      s[2 * label] = static_cast<char>(b);
      ExpectVerdict(trace::RunProgram({"qvdomain", s, s}));
    }
  }
}

// When stdout cannot be written the verdict is lost, so the run fails.
TEST(Robustness, WriteErrorExitsTwo) {
  trace::ProgramRun full = trace::RunProgram({"qvdomain", "a", "a"}, trace::Stdout::File, "/dev/full");
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "qvdomain: write error: No space left on device\n");
  trace::ProgramRun usage = trace::RunProgram({"qvdomain"}, trace::Stdout::File, "/dev/full");
  EXPECT_EQ(usage.status, 2);
  trace::ProgramRun readOnly = trace::RunProgram({"qvdomain", "a", "a"}, trace::Stdout::ReadOnly);
  EXPECT_EQ(readOnly.status, 2);
  EXPECT_EQ(readOnly.err, "qvdomain: write error: Bad file descriptor\n");
  trace::ProgramRun closed = trace::RunProgram({"qvdomain", "a", "a"}, trace::Stdout::Closed);
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.err, "qvdomain: write error: Bad file descriptor\n");
}

}  // namespace
