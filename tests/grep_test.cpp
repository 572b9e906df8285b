// qvdomain-grep as a user runs it: arguments, files and stdin in; stdout
// bytes, stderr and exit status out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "QVDomain.h"
#include "run_program.h"
#include "trace.h"

using namespace std::string_literals;

namespace {

// A folder of input files, removed at the end.
class Files {
 public:
  Files() {
    char tmpl[] = "/tmp/qvdomain-grep-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~Files() {
    for (const std::string& f : made_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  std::string Make(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    made_.push_back(path);
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::vector<std::string> made_;
};

trace::ProgramRun Grep(std::vector<std::string> args, const std::string* input = nullptr,
                       trace::Stdout where = trace::Stdout::Captured) {
  args.insert(args.begin(), "qvdomain-grep");
  return trace::RunExecutable(QVDOMAIN_GREP_EXE, args, input, where);
}

struct GrepCase {
  int id;
  std::vector<std::string> args;  // FILE:name stands for the path of a file of the table
  std::string input;              // stdin
  std::string out;                // stdout, exactly
  std::string err;                // stderr, exactly
  int status;
};

TEST(Grep, OptionAndInputCases) {
  Files files;
  const std::string a = files.Make("a", "www.example.com\nexample.com\nmail.example.com\n");
  const std::string b = files.Make("b", "b.example.com\r\nnot.example.org\r\n");
  const std::string empty = files.Make("empty", "");
  const std::string missing = files.Path("missing");
  const std::string noSuch = "qvdomain-grep: " + missing + ": No such file or directory\n";
  const std::string long40 = std::string(40, 'a') + ".example.com";
  const std::vector<GrepCase> table = {
      // Lines as read: a `\r` before the `\n` is not part of the name but is written.
      {1, {"*.example.com"}, "www.example.com\r\nexample.com\r\n", "www.example.com\r\n", "", 0},
      {2, {"-n", "a.b"}, "\n\na.b\n", "3:a.b\n", "", 0},
      {3, {"-v", "-n", "a.b"}, "\n\na.b\n", "1:\n2:\n", "", 0},  // an empty line is the empty name
      {4, {"*.b"}, "x.b\ny.b", "x.b\ny.b\n", "", 0},             // a last line without `\n` counts
      {5, {"a.b"}, "a.b\0junk\nc.d\n"s, "a.b\0junk\n"s, "", 0},  // a NUL ends the name
      {6, {"-c", "a.b"}, "a.b\nx\na.b\n", "2\n", "", 0},
      {7, {"a.b"}, "", "", "", 1},
      {8, {"-c", "a.b", "FILE:empty"}, "", "0\n", "", 1},
      // Several files: names shown; a missing one is reported and skipped.
      {9,
       {"*.example.com", "FILE:a", "FILE:missing", "FILE:b"},
       "",
       a + ":www.example.com\n" + a + ":mail.example.com\n" + b + ":b.example.com\r\n",
       noSuch,
       2},
      {10, {"-s", "-h", "*.example.com", "FILE:missing", "FILE:b"}, "", "b.example.com\r\n", "", 2},
      {11, {"-q", "*.example.com", "FILE:missing", "FILE:a"}, "", "", noSuch, 0},
      {12, {"-q", "nothing.here", "FILE:a"}, "", "", "", 1},
      {13, {"-c", "*.example.com", "FILE:a", "FILE:b"}, "", a + ":2\n" + b + ":1\n", "", 0},
      {14,
       {"-H", "-n", "mail.example.com", "-"},
       "x\nmail.example.com\n",
       "(standard input):2:mail.example.com\n",
       "",
       0},
      {15, {"-e", "-x.b"}, "-x.b\ny.b\n", "-x.b\n", "", 0},
      {16, {"--", "-x.b"}, "-x.b\n", "-x.b\n", "", 0},
      // Repairs: of the pattern (a note), of the names (a summary).
      {17, {"[a|b"}, "a\nb\n", "a\n", "qvdomain-grep: the pattern '[a|b' is matched as '[a]'\n", 0},
      {18,
       {"*.example.com"},
       long40 + "\na..b\n",
       long40 + "\n",
       "qvdomain-grep: 1 names longer than 32 characters, 1 names changed by the repair (past 32 characters "
       "a "
       "verdict is not a verdict on the whole name)\n",
       0},
      {19, {"-s", "*.example.com"}, long40 + "\n", long40 + "\n", "", 0},
      // --strict refuses a changed pattern before reading, and such names.
      {20,
       {"--strict", "[a|b"},
       "a\n",
       "",
       "qvdomain-grep: --strict: the repair changes the pattern '[a|b' to '[a]'\n",
       2},
      {21,
       {"--strict", "-v", "x.y"},
       "a.b\n" + long40 + "\na..b\n",
       "a.b\n",
       "qvdomain-grep: (standard input):2: name refused by --strict: longer than 32 characters\n"
       "qvdomain-grep: (standard input):3: name refused by --strict: the repair changes it\n"
       "qvdomain-grep: 1 names longer than 32 characters, 1 names changed by the repair (past 32 characters "
       "a "
       "verdict is not a verdict on the whole name)\n",
       2},
      {22,
       {"--strict", "-q", "a.b"},
       "a..b\na.b\n",
       "",
       "qvdomain-grep: (standard input):1: name refused by --strict: the repair changes it\n",
       0},
      // Usage errors.
      {23,
       {"-x", "a"},
       "",
       "",
       "qvdomain-grep: invalid option -- 'x'\nUsage: qvdomain-grep [OPTION]... PATTERN [FILE]...\nTry "
       "'qvdomain-grep --help' for more information.\n",
       2},
      {24,
       {"a", "-j"},
       "",
       "",
       "qvdomain-grep: option requires an argument -- 'j'\nUsage: qvdomain-grep [OPTION]... PATTERN "
       "[FILE]...\nTry 'qvdomain-grep --help' for more information.\n",
       2},
      {25,
       {},
       "",
       "",
       "qvdomain-grep: no pattern given\nUsage: qvdomain-grep [OPTION]... PATTERN [FILE]...\nTry "
       "'qvdomain-grep --help' for more information.\n",
       2},
      {26,
       {"--colour", "a"},
       "",
       "",
       "qvdomain-grep: unrecognized option '--colour'\nUsage: qvdomain-grep [OPTION]... PATTERN "
       "[FILE]...\nTry 'qvdomain-grep --help' for more information.\n",
       2},
      {27,
       {"-j", "0", "a"},
       "",
       "",
       "qvdomain-grep: invalid number of threads: '0'\nUsage: qvdomain-grep [OPTION]... PATTERN "
       "[FILE]...\nTry 'qvdomain-grep --help' for more information.\n",
       2},
  };
  for (const GrepCase& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(arg.rfind("FILE:", 0) == 0 ? files.Path(arg.substr(5)) : arg);
    trace::ProgramRun run = Grep(args, &c.input);
    EXPECT_EQ(trace::Printable(run.out), trace::Printable(c.out));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
}

TEST(Grep, HelpAndVersion) {
  trace::ProgramRun help = Grep({"--help"});
  EXPECT_EQ(help.out.rfind("Usage: qvdomain-grep [OPTION]... PATTERN [FILE]...\n", 0), 0u);
  EXPECT_NE(help.out.find("--strict"), std::string::npos);
  EXPECT_EQ(help.status, 0);
  trace::ProgramRun version = Grep({"--version"});
  EXPECT_EQ(version.out.rfind("qvdomain-grep ", 0), 0u);
  EXPECT_EQ(version.status, 0);
}

// Output that cannot be written: one error line and status 2.
TEST(Grep, WriteErrorExitsTwo) {
  const std::string input = "a.b\n";
  trace::ProgramRun run = Grep({"a.b"}, &input, trace::Stdout::Full);
  EXPECT_EQ(run.err, "qvdomain-grep: write error: No space left on device\n");
  EXPECT_EQ(run.status, 2);
}

// A 10 MB line is judged on its first bytes and written whole.
TEST(Grep, TenMegabyteLine) {
  const std::string big = "x." + std::string(10 << 20, 'a');
  const std::string input = "y.b\n" + big + "\nx.b\n";
  trace::ProgramRun run = Grep({"-n", "x.*"}, &input);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == "2:" + big + "\n3:x.b\n") << run.out.size();
  trace::ProgramRun none = Grep({"-c", "y.*"}, &input);
  EXPECT_EQ(none.out, "1\n");
  // Not selected: skipped without being kept.
  trace::ProgramRun inverted = Grep({"-v", "x.*"}, &input);
  EXPECT_EQ(inverted.out, "y.b\n");
}

std::string GeneratedNames(std::uint32_t seed, int count, std::vector<std::string>* names) {
  static const char* const kLabels[] = {"www", "mail", "example", "com", "a", "b", "*", "", "x|y", "\r"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string name;
    seed = seed * 1664525u + 1013904223u;
    int labels = 1 + static_cast<int>((seed >> 8) % 4);
    for (int k = 0; k < labels; ++k) {
      seed = seed * 1664525u + 1013904223u;
      if (k > 0) name += '.';
      name += kLabels[(seed >> 12) % 10];
    }
    if ((seed >> 4) % 50 == 0) name += std::string(30, 'q');
    if (names != nullptr) names->push_back(name);
    text += name + "\n";
  }
  return text;
}

// The lines selected are those for which the library's verdict is true.
TEST(Grep, SelectionIsTheLibrarysVerdict) {
  std::vector<std::string> names;
  const std::string input = GeneratedNames(99, 5000, &names);
  for (const char* pattern : {"*.example.com", "[www|mail].*", "![a|b].com", "*.!a", "www.*.com"}) {
    SCOPED_TRACE(pattern);
    std::string expected;
    for (const std::string& n : names) {
      std::string name = n;
      if (!name.empty() && name.back() == '\r') name.pop_back();
      if (qvdomain::Matches(pattern, name)) expected += n + "\n";
    }
    trace::ProgramRun run = Grep({"-s", pattern}, &input);
    EXPECT_EQ(run.out, expected);
  }
}

// Eight threads write what one thread writes, byte for byte, on a million
// lines.
TEST(Grep, ThreadsKeepTheInputOrder) {
  const std::string input = GeneratedNames(7, 1000000, nullptr);
  for (const std::vector<std::string>& opts : {std::vector<std::string>{"-n"}, {"-v"}, {"-c"}}) {
    std::vector<std::string> one = opts;
    one.insert(one.end(), {"-s", "-j", "1", "*.com"});
    std::vector<std::string> eight = opts;
    eight.insert(eight.end(), {"-s", "-j", "8", "*.com"});
    trace::ProgramRun a = Grep(one, &input);
    trace::ProgramRun b = Grep(eight, &input);
    EXPECT_EQ(a.status, 0);
    EXPECT_GT(a.out.size(), 2u);
    EXPECT_TRUE(a.out == b.out) << "outputs differ with " << opts[0];
  }
}

}  // namespace
