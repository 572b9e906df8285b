// qvdomain-grep as a user runs it: arguments, files and stdin in; stdout
// bytes, stderr and exit status out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "run_program.h"
#include "trace.h"

using namespace std::string_literals;

extern char** environ;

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
  files.Make("rules", "# allowed\n\n  \t\n*.example.com \t\r\nx.org\n");
  files.Make("comments", "   # indented\n\n\r\n");
  files.Make("repaired", "a\n[a|b\n");
  files.Make("upper", "*.EXAMPLE.com\n");
  const std::string missing = files.Path("missing");
  const std::string noSuch = "qvdomain-grep: " + missing + ": No such file or directory\n";
  const std::string long40 = std::string(40, 'a') + ".example.com";
  const std::string usage =
      "Usage: qvdomain-grep [OPTION]... PATTERN [FILE]...\nTry 'qvdomain-grep --help' for more "
      "information.\n";
  std::string refused12;
  std::string refusedErr;
  for (int i = 1; i <= 12; ++i) {
    refused12 += "a..b\n";
    if (i <= 10)
      refusedErr += "qvdomain-grep: (standard input):" + std::to_string(i) +
                    ": name refused by --strict: the repair changes it\n";
  }
  refusedErr +=
      "qvdomain-grep: (standard input): 12 names refused by --strict\n"
      "qvdomain-grep: 0 names longer than 32 characters, 12 names changed by the repair (past 32 characters "
      "a "
      "verdict is not a verdict on the whole name)\n";
  // The summary of the rules long and changed: its first line, then the places.
  const auto rulesSummary = [](int longer, int changed) {
    const auto rules = [](int n) { return std::to_string(n) + (n == 1 ? " rule" : " rules"); };
    return "qvdomain-grep: " + rules(longer) +
           " longer than 32 characters (each read on its first 32 only), " + rules(changed) +
           " changed by the repair (--strict lists them all)\n";
  };
  const auto changedOne = [&](const std::string& place) {
    return rulesSummary(0, 1) + "qvdomain-grep: changed by the repair: " + place + "\n";
  };
  const std::string rule33 = std::string(29, 'a') + ".com";  // 33 characters: read as its first 32
  const std::string rule36 = std::string(32, 'b') + ".com";
  files.Make("long-rules", "x.b\n" + rule33 + "\n[a|b\n" + rule36 + "\n" + rule33 + "\n" + rule33 + "\n" +
                               rule33 + "\n" + rule33 + "\n");
  const std::string longRules = files.Path("long-rules");
  const std::string huge(10 << 20, 'h');  // a 10 MB rule
  files.Make("huge-rule", "*.b\n" + huge + "\n");
  const std::string allRulesErr =
      "qvdomain-grep: --all-rules cannot be used with -v, -c, -q, -l, -L or --rule\n";
  const std::string countsErr =
      "qvdomain-grep: --rule-counts cannot be used with -v, -c, -q, -l, -L, --rule or --all-rules\n";
  const std::string filler(300000, 'z');  // past a 256 KiB block
  const std::string headOnly =
      "qvdomain-grep: 1 line judged in part: -o with --field seeks names in a line's first 256 KiB only, and "
      "-o "
      "does not judge a name next to 256 KiB or more of dots\n";
  const std::string fillerLong =
      "qvdomain-grep: 1 name longer than 32 characters, 0 names changed by the repair (past 32 characters a "
      "verdict is not a verdict on the whole name)\n";
  const std::string unwritten =
      "qvdomain-grep: 1 name or line selected but not written: -o writes no name of 256 KiB or more, and a "
      "line of 256 KiB or more is read again (for --all-rules, or a --field not settled in its first 256 "
      "KiB) "
      "only from a regular file\n";
  const std::vector<GrepCase> table = {
      // Lines as read: a `\r` before the `\n` is not part of the name but is written.
      {1, {"*.example.com"}, "www.example.com\r\nexample.com\r\n", "www.example.com\r\n", "", 0},
      {2, {"-n", "a.b"}, "\n\na.b\n", "3:a.b\n", "", 0},
      {3, {"-v", "-n", "a.b"}, "\n\na.b\n", "1:\n2:\n", "", 0},        // an empty line is the empty name
      {4, {"*.b"}, "x.b\ny.b", "x.b\ny.b\n", "", 0},                   // a last line without `\n` counts
      {5, {"-a", "a.b"}, "a.b\0junk\nc.d\n"s, "a.b\0junk\n"s, "", 0},  // a NUL ends the name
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
      {17, {"[a|b"}, "a\nb\n", "a\n", changedOne("-e:1 '[a|b' as '[a]'"), 0},
      {18,
       {"*.example.com"},
       long40 + "\na..b\n",
       long40 + "\n",
       "qvdomain-grep: 1 name longer than 32 characters, 1 name changed by the repair (past 32 characters "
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
       "qvdomain-grep: 1 name longer than 32 characters, 1 name changed by the repair (past 32 characters "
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
      {28,
       {"--strict=1", "a"},
       "",
       "",
       "qvdomain-grep: option '--strict' doesn't allow an argument\n" + usage,
       2},
      {29, {"--help=1"}, "", "", "qvdomain-grep: option '--help' doesn't allow an argument\n" + usage, 2},
      {30, {"--vers=x"}, "", "", "qvdomain-grep: option '--version' doesn't allow an argument\n" + usage, 2},
      {31, {"-vx", "a"}, "", "", "qvdomain-grep: invalid option -- 'x'\n" + usage, 2},
      {32, {"--strict", "-xv", "a"}, "", "", "qvdomain-grep: invalid option -- 'x'\n" + usage, 2},
      // --line-buffered changes when lines are written, never which.
      {33, {"--line-buffered", "-n", "*.b"}, "x.b\ny.c\nz.b\n", "1:x.b\n3:z.b\n", "", 0},
      // Rule files: comments, blank lines and trailing blanks, tabs and CR
      // are no rules; -e and -f combine in command-line order.
      {34, {"-f", "FILE:rules", "FILE:a"}, "", "www.example.com\nmail.example.com\n", "", 0},
      {35,
       {"--rule", "-n", "-e", "mail.example.com", "-f", "FILE:rules", "FILE:a"},
       "",
       "1:*.example.com\twww.example.com\n3:mail.example.com\tmail.example.com\n",
       "",
       0},
      {36, {"--rule", "-H", "-f", "FILE:rules", "-"}, "x.org\n", "(standard input):x.org\tx.org\n", "", 0},
      {37, {"-f", "FILE:empty"}, "a\n\n", "", "", 1},  // no rule selects nothing
      {38, {"-v", "-f", "FILE:empty"}, "a\n\n", "a\n\n", "", 0},
      {39, {"-c", "-f", "FILE:comments"}, "\n# x\n", "0\n", "", 1},  // an empty line is no rule
      {40,
       {"-f", "FILE:missing", "a"},
       "a\n",
       "",
       "qvdomain-grep: " + missing + ": No such file or directory\n",
       2},
      {41,
       {"-f", "FILE:repaired"},
       "a\nb\n",
       "a\n",
       changedOne(files.Path("repaired") + ":2 '[a|b' as '[a]'"),
       0},
      {42,
       {"--strict", "-f", "FILE:repaired"},
       "a\n",
       "",
       "qvdomain-grep: " + files.Path("repaired") +
           ":2: --strict: the repair changes the pattern '[a|b' to '[a]'\n",
       2},
      // --rule names the rule that let a line through: none with these.
      {43,
       {"--rule", "-v", "a"},
       "a\n",
       "",
       "qvdomain-grep: --rule cannot be used with -v, -c, -q, -l or -L\n" + usage,
       2},
      {44,
       {"--rule", "-L", "a"},
       "a\n",
       "",
       "qvdomain-grep: --rule cannot be used with -v, -c, -q, -l or -L\n" + usage,
       2},
      // -i folds ASCII letters of rules and names; the rule is shown as given.
      {45,
       {"-i", "--rule", "-f", "FILE:upper"},
       "WWW.Example.COM\nwww.example.org\n",
       "*.EXAMPLE.com\tWWW.Example.COM\n",
       "",
       0},
      {46, {"*.EXAMPLE.com"}, "www.example.com\n", "", "", 1},
      {47,
       {"--ignore-case", "![WWW].example.com"},
       "www.example.com\nMAIL.example.com\n",
       "MAIL.example.com\n",
       "",
       0},
      // Long options spell the short ones.
      {48, {"--regexp=a.b", "--line-number", "--invert-match"}, "a.b\nc\n", "2:c\n", "", 0},
      {49, {"--file=" + files.Path("rules"), "--count", "--threads=2"}, "x.org\ny\n", "1\n", "", 0},
      {50, {"--max-count", "x", "a"}, "", "", "qvdomain-grep: invalid max count: 'x'\n" + usage, 2},
      {51, {"--file"}, "", "", "qvdomain-grep: option '--file' requires an argument\n" + usage, 2},
      // -m: lines after the last one counted are not read, with any threads.
      {52, {"-m", "2", "-j", "4", "-n", "*.b"}, "x.b\ny\nz.b\nw.b\n", "1:x.b\n3:z.b\n", "", 0},
      // Binary input: one message instead of the lines; -a writes them.
      {53, {"a.b"}, "a.b\0junk\nc.d\n"s, "", "qvdomain-grep: (standard input): binary file matches\n", 0},
      {54, {"-c", "a.b"}, "a.b\0junk\na.b\n"s, "2\n", "", 0},
      // --strict names ten refused names of an input, then counts them.
      {55, {"--strict", "a.b"}, refused12, "", refusedErr, 2},
      // Rules read past 32 characters and rules the repair changes: one
      // summary, five places of each at most; --strict lists them all; -s
      // says nothing.
      {56,
       {"-f", "FILE:long-rules", "-e", "[c|d", "-e", rule36},
       "x.b\n",
       "x.b\n",
       rulesSummary(7, 2) + "qvdomain-grep: longer than 32 characters: " + longRules + ":2, " + longRules +
           ":4, " + longRules + ":5, " + longRules + ":6, " + longRules + ":7 and 2 more\n" +
           "qvdomain-grep: changed by the repair: " + longRules +
           ":3 '[a|b' as '[a]', -e:1 '[c|d' as '[c]'\n",
       0},
      {57, {"-s", "-f", "FILE:long-rules"}, "x.b\n", "x.b\n", "", 0},
      {58,
       {"--strict", "-e", rule33, "-f", "FILE:repaired"},
       "a\n",
       "",
       "qvdomain-grep: --strict: the pattern '" + rule33 + "' is longer than 32 characters\n" +
           "qvdomain-grep: " + files.Path("repaired") +
           ":2: --strict: the repair changes the pattern '[a|b' to '[a]'\n",
       2},
      {59,
       {"--strict", "-e", rule33, "-e", rule36},
       "a\n",
       "",
       "qvdomain-grep: --strict: the pattern '" + rule33 + "' is longer than 32 characters\n" +
           "qvdomain-grep: --strict: the pattern '" + rule36 + "' is longer than 32 characters\n",
       1},
      // --rule and --rule-counts write a rule's first 255 bytes.
      {60,
       {"--rule", "-f", "FILE:huge-rule"},
       "x.b\n" + huge + "\n",
       "*.b\tx.b\n" + huge.substr(0, 255) + "\t" + huge + "\n",
       rulesSummary(1, 0) + "qvdomain-grep: longer than 32 characters: " + files.Path("huge-rule") + ":2\n" +
           "qvdomain-grep: 1 name longer than 32 characters, 0 names changed by the repair (past 32 "
           "characters "
           "a verdict is not a verdict on the whole name)\n",
       0},
      {61,
       {"-s", "--rule-counts", "-f", "FILE:huge-rule", "-e", "y.b"},
       "x.b\n" + huge + "\nz.b\n",
       "2\t" + files.Path("huge-rule") + ":1\t*.b\n1\t" + files.Path("huge-rule") + ":2\t" +
           huge.substr(0, 255) + "\n0\t-e:1\ty.b\n",
       "",
       0},
      // --rule-counts: the operand is -e:1; no name selected is status 1;
      // several inputs add up.
      {62, {"--rule-counts", "*.b", "FILE:a", "-"}, "x.b\n", "1\t-e:1\t*.b\n", "", 0},
      {63, {"--rule-counts", "*.b", "FILE:a"}, "", "0\t-e:1\t*.b\n", "", 1},
      {64,
       {"--rule-counts", "-m", "1", "-e", "*.b", "-e", "y.*"},
       "y.b\nx.b\n",
       "1\t-e:1\t*.b\n0\t-e:2\ty.*\n",
       "",
       0},
      // Combinations that mean nothing.
      {65, {"--all-rules", "-v", "a"}, "", "", allRulesErr + usage, 2},
      {66, {"--all-rules", "--rule", "a"}, "", "", allRulesErr + usage, 2},
      {67, {"--rule-counts", "-c", "a"}, "", "", countsErr + usage, 2},
      {68, {"--rule-counts", "-l", "a"}, "", "", countsErr + usage, 2},
      {69, {"--rule-counts", "--all-rules", "a"}, "", "", countsErr + usage, 2},
      {70, {"-o", "--invert-match", "a"}, "", "", "qvdomain-grep: -o cannot be used with -v\n" + usage, 2},
      {71, {"--field=0", "a"}, "", "", "qvdomain-grep: invalid field number: '0'\n" + usage, 2},
      {72,
       {"--field-separator=ab", "a"},
       "",
       "",
       "qvdomain-grep: the field separator must be one byte: 'ab'\n" + usage,
       2},
      // -o: names alone, each with its prefixes; -c and -l count lines.
      {73,
       {"-n", "-o", "--rule", "-e", "*.x.example", "-e", "*.b"},
       "GET http://www.x.example/ a.b ..c.b.. x.b\nnone\n<mail.x.example>\n",
       "1:*.x.example\twww.x.example\n1:*.b\ta.b\n1:*.b\tc.b\n1:*.b\tx.b\n3:*.x.example\tmail.x.example\n",
       "",
       0},
      {74, {"-c", "-o", "*.b"}, "a.b c.b\nx\nd.b\n", "2\n", "", 0},
      {75, {"-o", "-m", "1", "*.b"}, "a.b c.b\nd.b\n", "a.b\nc.b\n", "", 0},
      // --field: the field is the name, the line is written; a line without
      // it is skipped, not refused.
      {76, {"--field=2", "--strict", "*.b"}, "1 x.b\n2\n3\t y.c\n  4  z.b  \n", "1 x.b\n  4  z.b  \n", "", 0},
      {77,
       {"--field=3", "--field-separator=:", "-n", "*.b"},
       "a:b:x.b:c\n::y.b\nx.b\n",
       "1:a:b:x.b:c\n2:::y.b\n",
       "",
       0},
      {78, {"--field=2", "-o", "*.b"}, "a.b x.b,y.b z.b\n", "x.b\ny.b\n", "", 0},
      // The `\r` of a CRLF line is no field of its own and no part of the
      // last field; one inside the line is part of its field.
      {79, {"--field=3", "-v", "z.z"}, "a x.b \r\n1 y.b z.b\r\n", "1 y.b z.b\r\n", "", 0},
      {80, {"--field=2", "--field-separator=:", "x.b"}, "a:x.b\r\na:x.b\r:c\n", "a:x.b\r\n", "", 0},
      // -i folds the field as it folds a line; --rule-counts counts fields.
      {84, {"--field=2", "-i", "-n", "*.B"}, "1 X.b\n2 x.c\n", "1:1 X.b\n", "", 0},
      {85,
       {"--rule-counts", "--field=2", "-i", "-e", "y.*", "-e", "*.B"},
       "1 X.b\n2 Y.b\n3\n",
       "1\t-e:1\ty.*\n1\t-e:2\t*.B\n",
       "",
       0},
      // A name of 256 KiB or more (with -o) is judged on its first bytes and
      // the rest of its line as any; a field past 256 KiB is found.
      {81, {"-o", "*.b"}, "a.b " + filler + " c.b\nd.b\n", "a.b\nc.b\nd.b\n", fillerLong, 0},
      {82, {"--field=3", "*.b"}, "1 " + filler + " c.b\nd.b\n", "1 " + filler + " c.b\n", "", 0},
      // What is selected but cannot be written whole, or judged only in
      // part, is trouble.
      {86, {"-o", "*"}, "x " + filler + " y.b\n", "x\ny.b\n", fillerLong + unwritten, 2},
      {87, {"--field=2", "-o", "*.b"}, "1 " + filler + " c.b\n", "", headOnly, 2},
      {83, {"--field=2", "-s", "*.b"}, "1 c.b " + filler + "\n", "1 c.b " + filler + "\n", "", 0},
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

// Where an option is grep's, qvdomain-grep with a literal rule writes what
// GNU grep -x -F writes with that word (the rule accepts that name alone):
// the same stdout bytes, the same stderr but for the program's name, the
// same status, binary inputs and -i included.
TEST(Grep, OptionsAsGnuGrepHasThem) {
  Files files;
  const std::string bin = files.Make("bin", "a.com\nb\0x\na.com\nA.com\nc\n"s);
  const std::string text = files.Make("text", "x\na.com\nA.COM\nb\na.com\n");
  const std::string none = files.Make("none", "q\nr\n");
  const std::string nulEnd = files.Make("nul-end", "a.com\0b\nz\n"s);
  const std::vector<std::vector<std::string>> optionSets = {
      {},
      {"-c"},
      {"-l"},
      {"-L"},
      {"-q"},
      {"-v"},
      {"-n"},
      {"-H"},
      {"-h"},
      {"-s"},
      {"-i"},
      {"-i", "-c"},
      {"-m", "1"},
      {"-m", "2", "-n"},
      {"-m", "1", "-c"},
      {"-m", "0"},
      {"-c", "-v"},
      {"-l", "-v"},
      {"-L", "-v"},
      {"-v", "-m", "1"},
      {"--count", "--invert-match"},
      {"--files-with-matches"},
      {"--files-without-match"},
      {"--max-count=1", "--line-number", "--with-filename"},
      {"--no-filename", "--quiet"},
      {"--silent"},
      {"--no-messages", "--ignore-case"},
  };
  const std::vector<std::vector<std::string>> inputSets = {
      {bin, text, none}, {text}, {bin}, {nulEnd}, {none, text}, {files.Path("missing"), text}};
  int id = 0;
  for (const std::vector<std::string>& options : optionSets) {
    for (const std::vector<std::string>& inputs : inputSets) {
      SCOPED_TRACE("case " + std::to_string(++id));
      std::vector<std::string> ours = options;
      std::vector<std::string> gnu = {"grep", "-x", "-F"};
      gnu.insert(gnu.end(), options.begin(), options.end());
      for (std::vector<std::string>* args : {&ours, &gnu}) {
        args->push_back("a.com");
        args->insert(args->end(), inputs.begin(), inputs.end());
      }
      const trace::ProgramRun want = trace::RunExecutable("/usr/bin/grep", gnu);
      const trace::ProgramRun got = Grep(ours);
      std::string wantErr = want.err;
      for (std::size_t at = 0; (at = wantErr.find("grep: ", at)) != std::string::npos; at += 15)
        wantErr.replace(at, 6, "qvdomain-grep: ");
      EXPECT_EQ(trace::Printable(got.out), trace::Printable(want.out));
      EXPECT_EQ(got.err, wantErr);
      EXPECT_EQ(got.status, want.status);
    }
  }
  // -a writes a binary input's lines as they are.
  const trace::ProgramRun want =
      trace::RunExecutable("/usr/bin/grep", {"grep", "-a", "-x", "-F", "a.com", bin});
  const trace::ProgramRun got = Grep({"-a", "a.com", bin});
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.status, want.status);
}

TEST(Grep, HelpAndVersion) {
  trace::ProgramRun help = Grep({"--help"});
  EXPECT_EQ(help.out.rfind("Usage: qvdomain-grep [OPTION]... PATTERN [FILE]...\n", 0), 0u);
  EXPECT_NE(help.out.find("--strict"), std::string::npos);
  for (const char* option : {"--regexp=",
                             "--file=",
                             "--ignore-case",
                             "--invert-match",
                             "--count",
                             "--files-with-matches",
                             "--files-without-match",
                             "--max-count=",
                             "--quiet",
                             "--silent",
                             "--no-messages",
                             "--line-number",
                             "--with-filename",
                             "--no-filename",
                             "--text",
                             "--threads=",
                             "--rule",
                             "--line-buffered",
                             "--version",
                             "--only-matching",
                             "--field=",
                             "--field-separator=",
                             "--all-rules",
                             "--rule-counts"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(help.status, 0);
  trace::ProgramRun version = Grep({"--version"});
  EXPECT_EQ(version.out.rfind("qvdomain-grep ", 0), 0u);
  EXPECT_EQ(version.status, 0);
}

// Output that cannot be written: one error line and status 2, on every path
// that writes.
// Every number option of every program is read by one rule: decimal digits
// alone, within the option's bounds. A sign, a blank, a byte after the
// digits, a number past 64 bits or past the bound is a usage error that names
// what the number counts; the bounds themselves are taken.
TEST(CommandLine, NumberOptionsReadAlike) {
  const std::string bin = QVDOMAIN_BIN_DIR;
  const std::string grep = bin + "/qvdomain-grep", lint = bin + "/qvdomain-lint",
                    serve = bin + "/qvdomain-serve";
  struct Option {
    std::string exe, program, option, what, least, most, beyond;  // beyond: one past the bound, or ""
  };
  const std::vector<Option> options = {
      {grep, "qvdomain-grep", "--threads=", "number of threads", "1", "1024", "1025"},
      {grep, "qvdomain-grep", "--max-count=", "max count", "0", "9223372036854775807", "9223372036854775808"},
      {grep, "qvdomain-grep", "--field=", "field number", "1", "18446744073709551615", ""},
      {lint, "qvdomain-lint", "--jobs=", "number of jobs", "1", "1024", "1025"},
      {serve, "qvdomain-serve", "--idle-timeout=", "idle timeout", "1", "86400", "86401"},
  };
  const std::string empty;
  for (const Option& o : options) {
    std::vector<std::string> bad = {"",   "x",  "+3", " 3",   "3 ",
                                    "-1", "-0", "3x", "0x10", "18446744073709551616"};
    if (!o.beyond.empty()) bad.push_back(o.beyond);
    for (const std::string& arg : bad) {
      SCOPED_TRACE(o.program + " " + o.option + arg);
      const trace::ProgramRun run =
          trace::RunExecutable(o.exe.c_str(), {o.program, o.option + arg, "--help"}, &empty);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err.rfind(o.program + ": invalid " + o.what + ": '" + arg + "'\n", 0), 0u) << run.err;
    }
    for (const std::string& arg : {o.least, o.most}) {
      SCOPED_TRACE(o.program + " " + o.option + arg);
      const trace::ProgramRun run =
          trace::RunExecutable(o.exe.c_str(), {o.program, o.option + arg, "--help"}, &empty);
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
}

TEST(Grep, WriteErrorExitsTwo) {
  const std::string input = "a.b\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.b"}, {"-c", "a.b"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(args[0]);
    trace::ProgramRun run = Grep(args, &input, trace::Stdout::Full);
    EXPECT_EQ(run.err, "qvdomain-grep: write error: No space left on device\n");
    EXPECT_EQ(run.status, 2);
  }
}

// Each program, its output far past a stdio buffer and going to /dev/full,
// says so in the same words and exits 2; each says a missing rule file in
// the same words too.
TEST(Programs, OutputLostAndRuleFileMissing) {
  Files files;
  std::string patterns;
  for (int i = 1; i <= 400; ++i) patterns += "[b|ab].c" + std::to_string(i) + "\n";
  const std::string lintRules = files.Make("lint-rules", patterns);
  std::string names;
  for (int i = 0; i < 100000; ++i) names += "a.b\n";
  // The trace of a star-heavy match, far longer than a 4 KiB buffer.
  const std::vector<std::string> longTrace = {"qvdomain", "*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*",
                                              "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a"};
  struct Case {
    const char* program;
    const char* exe;
    std::vector<std::string> args;  // argv[0] first
    const std::string* input;
    bool large;  // the whole output is past 8 KiB
  };
  const std::vector<Case> table = {
      {"qvdomain", QVDOMAIN_EXE, longTrace, nullptr, true},
      {"qvdomain", QVDOMAIN_EXE, {"qvdomain", "a", "a"}, nullptr, false},
      {"qvdomain-grep", QVDOMAIN_GREP_EXE, {"qvdomain-grep", "a.b"}, &names, true},
      {"qvdomain-grep", QVDOMAIN_GREP_EXE, {"qvdomain-grep", "-j", "4", "-n", "a.b"}, &names, true},
      {"qvdomain-lint", QVDOMAIN_LINT_EXE, {"qvdomain-lint", "-f", lintRules}, nullptr, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const trace::ProgramRun whole = trace::RunExecutable(c.exe, c.args, c.input);
    EXPECT_EQ(whole.out.size() > 8192, c.large) << whole.out.size();
    const trace::ProgramRun lost = trace::RunExecutable(c.exe, c.args, c.input, trace::Stdout::Full);
    EXPECT_EQ(lost.err, std::string(c.program) + ": write error: No space left on device\n");
    EXPECT_EQ(lost.status, 2);
  }
  const trace::ProgramRun lint =
      trace::RunExecutable(QVDOMAIN_LINT_EXE, {"qvdomain-lint", "-f", "/nonexistent"});
  const trace::ProgramRun grep = Grep({"-f", "/nonexistent", "x"});
  EXPECT_EQ(lint.err, "qvdomain-lint: /nonexistent: No such file or directory\n");
  EXPECT_EQ(grep.err, "qvdomain-grep: /nonexistent: No such file or directory\n");
  EXPECT_EQ(lint.status, 2);
  EXPECT_EQ(grep.status, 2);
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

// With several rules, from -e and -f in that order, each line is selected
// with the first rule that a loop of the library's verdicts finds, folded
// with -i as the library folds.
TEST(Grep, FirstRuleIsTheLibrarysLoop) {
  std::vector<std::string> names;
  const std::string input = GeneratedNames(5, 4000, &names);
  // The first rule of each list comes with -e, the others from a file: a
  // list of mixed rules, copies of one rule alone, copies with a different
  // rule behind them, and rules that the repair makes copies of the first.
  const std::vector<std::vector<std::string>> lists = {
      {"![a|b].com", "*.example.com", "[www|mail].*", "*.!a", "WWW.*.com", "a.b", "*.COM"},
      {"*.example.com", "*.example.com", "*.example.com", "*.example.com"},
      {"*.example.com", "*.example.com", "*.example.com", "a.b", "*.com"},
      {"[www|mail].*", "[www|mail.*", "[www|mail].*", "*.!a"},
  };
  for (const std::vector<std::string>& rules : lists) {
    Files files;
    std::string text = "# generated\n";
    for (std::size_t i = 1; i < rules.size(); ++i) text += rules[i] + "\n";
    const std::string path = files.Make("rules", text);
    for (const bool fold : {false, true}) {
      SCOPED_TRACE(rules[0] + " and " + std::to_string(rules.size() - 1) +
                   (fold ? " more, folded" : " more"));
      std::string expected;
      for (const std::string& n : names) {
        std::string name = n;
        if (!name.empty() && name.back() == '\r') name.pop_back();
        for (const std::string& r : rules)
          if (qvdomain::Matches(r, name, fold ? qvdomain::IgnoreCase : 0U)) {
            expected.append(r).append("\t").append(n).append("\n");
            break;
          }
      }
      std::vector<std::string> args = {"-s", "--rule", "-e", rules[0], "-f", path};
      if (fold) args.push_back("-i");
      EXPECT_EQ(Grep(args, &input).out, expected);
    }
  }
}

// The names of a line of text as -o finds them, written apart from the
// program: runs of ASCII letters, digits, '-', '_' and '.', their end dots
// dropped.
std::vector<std::string> NamesIn(const std::string& text) {
  std::vector<std::string> names;
  std::string run;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.') {
      run += c;
      continue;
    }
    const std::size_t first = run.find_first_not_of('.');
    if (first != std::string::npos) names.push_back(run.substr(first, run.find_last_not_of('.') + 1 - first));
    run.clear();
  }
  return names;
}

// Log lines as Squid and Postfix write them, with names from a small pool.
std::string LogLines(std::uint32_t seed, int count, std::vector<std::string>* lines) {
  static const char* const kHosts[] = {"www.x.example", "mail.x.example", "x.example",  "cdn.y.example",
                                       "a.b",           "WWW.X.EXAMPLE",  "api.x.test", "..x.example.."};
  std::string text;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const std::string host = kHosts[(seed >> 10) % 8];
    const std::string other = kHosts[(seed >> 14) % 8];
    std::string line;
    if ((seed >> 20) % 2 == 0)
      line = "1700000000." + std::to_string(i % 1000) + " 45 127.0.0.1 TCP_MISS/200 512 GET http://" + host +
             "/index.html - HIER_DIRECT/1.2.3.4 text/html";
    else
      line.append("Dec 24 10:00:00 mx postfix/smtpd[")
          .append(std::to_string(i))
          .append("]: NOQUEUE: reject: RCPT from ")
          .append(host)
          .append("[1.2.3.4]: 554 5.7.1 <user@")
          .append(other)
          .append(">: Relay access denied; from=<a@")
          .append(host)
          .append(">");
    if (lines != nullptr) lines->push_back(line);
    text += line + "\n";
  }
  return text;
}

// -o on log lines: every name of every line is judged, each selected one
// written alone with its line number and first rule, as a loop of the
// library's verdicts over the names and rules finds them; --rule-counts
// counts those first rules. No whole line comes out as a name.
TEST(Grep, OnlyMatchingTakesTheNamesOfLogLines) {
  std::vector<std::string> lines;
  const std::string input = LogLines(3, 8000, &lines);  // past 4096 selected names a block
  const std::vector<std::string> rules = {"*.x.example", "x.example", "[cdn|api].*", "*.test"};
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "folded" : "byte-exact");
    const unsigned flags = fold ? qvdomain::IgnoreCase : 0U;
    std::string expected;
    std::vector<std::uint64_t> counts(rules.size(), 0);
    for (std::size_t n = 0; n < lines.size(); ++n)
      for (const std::string& name : NamesIn(lines[n]))
        for (std::size_t r = 0; r < rules.size(); ++r)
          if (qvdomain::Pattern(rules[r], flags).Matches(name)) {
            expected += std::to_string(n + 1) + ":" + rules[r] + "\t" + name + "\n";
            ++counts[r];
            break;
          }
    std::string table;
    for (std::size_t r = 0; r < rules.size(); ++r)
      table += std::to_string(counts[r]) + "\t-e:" + std::to_string(r + 1) + "\t" + rules[r] + "\n";
    std::vector<std::string> args = {"-s", "-o", "-n", "--rule"};
    for (const std::string& r : rules) args.insert(args.end(), {"-e", r});
    if (fold) args.push_back("-i");
    const trace::ProgramRun run = Grep(args, &input);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> countArgs = {"-s", "-o", "--rule-counts"};
    for (const std::string& r : rules) countArgs.insert(countArgs.end(), {"-e", r});
    if (fold) countArgs.push_back("-i");
    EXPECT_EQ(Grep(countArgs, &input).out, table);
  }
  // Without -o a log line's bytes make one name, which such a rule may
  // accept whole; with -o only names come out.
  for (const std::string& out : trace::Lines(Grep({"-s", "-o", "*.x.example"}, &input).out))
    EXPECT_EQ(out.find(' '), std::string::npos) << out;
}

// --field: field N of each line is its name, the whole line is written; with
// -o, the names in that field. Held to a loop that splits the fields itself.
TEST(Grep, FieldIsTheName) {
  std::vector<std::string> lines;
  const std::string input = LogLines(11, 2000, &lines);
  const std::string rule = "*.x.example";
  // The fields of a line, split at runs of blanks (the log has no tabs), or
  // at each sep.
  const auto fields = [](const std::string& line, char sep) {
    std::vector<std::string> out;
    if (sep == 0) {
      std::istringstream in(line);
      for (std::string f; in >> f;) out.push_back(f);
      return out;
    }
    std::size_t at = 0;
    for (std::size_t next; (next = line.find(sep, at)) != std::string::npos; at = next + 1)
      out.push_back(line.substr(at, next - at));
    out.push_back(line.substr(at));
    return out;
  };
  struct FieldCase {
    std::size_t field;
    char sep;
    bool names;  // -o
  };
  for (const FieldCase& c : {FieldCase{4, '/', false}, FieldCase{7, 0, true}, FieldCase{13, 0, true},
                             FieldCase{2, '<', true}, FieldCase{3, '<', true}}) {
    SCOPED_TRACE("field " + std::to_string(c.field) + (c.names ? " -o" : ""));
    std::string expected;
    for (const std::string& line : lines) {
      const std::vector<std::string> f = fields(line, c.sep);
      if (f.size() < c.field) continue;
      if (!c.names) {
        if (qvdomain::Matches(rule, f[c.field - 1])) expected += line + "\n";
        continue;
      }
      for (const std::string& name : NamesIn(f[c.field - 1]))
        if (qvdomain::Matches(rule, name)) expected += name + "\n";
    }
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> args = {"-s", "--field=" + std::to_string(c.field)};
    if (c.sep != 0) args.push_back(std::string("--field-separator=") + c.sep);
    if (c.names) args.push_back("-o");
    args.push_back(rule);
    EXPECT_EQ(Grep(args, &input).out, expected);
  }
}

// --all-rules writes each selected name once per rule that accepts it, and
// --rule-counts counts each name for its first rule, from -e and -f, as a
// loop of the library's verdicts finds them, plain and folded.
TEST(Grep, AuditsAreTheLibrarysLoop) {
  std::vector<std::string> names;
  const std::string input = GeneratedNames(17, 4000, &names);
  const std::vector<std::string> fromFile = {"*.example.com", "[www|mail].*", "*.!a", "never.used",
                                             "WWW.*.com",     "a.b",          "*.COM"};
  std::vector<std::string> rules = {"![a|b].com"};
  rules.insert(rules.end(), fromFile.begin(), fromFile.end());
  Files files;
  std::string text = "# audited\n";
  for (const std::string& r : fromFile) text += r + "\n";
  const std::string path = files.Make("rules", text);
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "folded" : "byte-exact");
    const unsigned flags = fold ? qvdomain::IgnoreCase : 0U;
    std::string all;
    std::vector<std::uint64_t> counts(rules.size(), 0);
    for (std::size_t n = 0; n < names.size(); ++n) {
      std::string name = names[n];
      if (!name.empty() && name.back() == '\r') name.pop_back();
      bool first = true;
      for (std::size_t r = 0; r < rules.size(); ++r) {
        if (!qvdomain::Pattern(rules[r], flags).Matches(name)) continue;
        all += std::to_string(n + 1) + ":" + rules[r] + "\t" + names[n] + "\n";
        if (first) ++counts[r];
        first = false;
      }
    }
    std::string table = std::to_string(counts[0]) + "\t-e:1\t" + rules[0] + "\n";
    for (std::size_t r = 1; r < rules.size(); ++r)
      table += std::to_string(counts[r]) + "\t" + path + ":" + std::to_string(r + 1) + "\t" + rules[r] + "\n";
    ASSERT_EQ(counts[4], 0u);  // never.used: the unused rule the table shows
    std::vector<std::string> args = {"-s", "-e", rules[0], "-f", path};
    if (fold) args.push_back("-i");
    std::vector<std::string> allArgs = args;
    allArgs.insert(allArgs.end(), {"-n", "--all-rules"});
    EXPECT_EQ(Grep(allArgs, &input).out, all);
    args.push_back("--rule-counts");
    const trace::ProgramRun run = Grep(args, &input);
    EXPECT_EQ(run.out, table);
    EXPECT_EQ(run.status, 0);
  }
}

// A line longer than a 256 KiB block: --field finds its field wherever it
// is and writes the line whole; --all-rules writes it whole once a rule; -o
// judges every name of the line, each line counted once, a name of a block
// or more on its first bytes; the lines behind come out in their place.
TEST(Grep, AuditOptionsOnLongLines) {
  constexpr std::size_t BLOCK = std::size_t{256} * 1024;
  const std::string filler(300000, 'z');
  const std::string longLine = "www.x.example " + filler + " mail.x.example";
  const std::string input = "s.x.example\n" + longLine + "\na.x.example\n";
  const std::string cutName = std::string(BLOCK + 10, 'c') + ".x.example";  // cut by the block's end
  const std::string cutInput = cutName + "\nb.x.example\n";
  std::string words;  // 600 KB of words: more than two blocks
  for (int i = 0; i < 200000; ++i) words += "zz ";
  const std::string text =
      "a.x.example " + words + "c.x.example " + words + "<e.x.example>\nnone\n" + words + "f.x.example\n";
  struct LongCase {
    int id;
    std::vector<std::string> args;
    const std::string* input;
    std::string out;
  };
  const std::vector<LongCase> table = {
      {1, {"-o", "*.x.example"}, &input, "s.x.example\nwww.x.example\nmail.x.example\na.x.example\n"},
      {2, {"--field=1", "*.x.example"}, &input, "s.x.example\n" + longLine + "\na.x.example\n"},
      {3, {"--field=3", "-n", "*.x.example"}, &input, "2:" + longLine + "\n"},  // past the first block
      {4, {"--field=2", "-n", "-v", "never.here"}, &input, "2:" + longLine + "\n"},
      {5,
       {"--all-rules", "--field=1", "-e", "*.x.example", "-e", "www.*"},
       &input,
       "*.x.example\ts.x.example\n*.x.example\t" + longLine + "\nwww.*\t" + longLine +
           "\n*.x.example\ta.x.example\n"},
      {6, {"--rule-counts", "--field=1", "*.x.example"}, &input, "3\t-e:1\t*.x.example\n"},
      {7, {"-o", "-n", "*.x.example"}, &cutInput, "2:b.x.example\n"},
      // Text past the first block: -o seeks its names to the line's end,
      // each line counted once by -c and -m however many blocks it spans.
      {8, {"-o", "-n", "*.x.example"}, &text, "1:a.x.example\n1:c.x.example\n1:e.x.example\n3:f.x.example\n"},
      {9, {"-c", "-o", "*.x.example"}, &text, "2\n"},
      {10, {"-o", "-m", "1", "*.x.example"}, &text, "a.x.example\nc.x.example\ne.x.example\n"},
      {11, {"-o", "-m", "1", "e.*"}, &text, "e.x.example\n"},
      {12,
       {"--rule-counts", "-o", "-e", "*.x.example", "-e", "c.*", "-e", "f.*"},
       &text,
       "4\t-e:1\t*.x.example\n0\t-e:2\tc.*\n0\t-e:3\tf.*\n"},
      {13,
       {"--all-rules", "-o", "-e", "c.*", "-e", "*.x.example"},
       &text,
       "*.x.example\ta.x.example\nc.*\tc.x.example\n*.x.example\tc.x.example\n*.x.example\te.x.example\n*.x."
       "example\tf.x.example\n"},
  };
  for (const LongCase& c : table)
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE("case " + std::to_string(c.id) + ", -j " + threads);
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-s", "-j", threads});
      const trace::ProgramRun run = Grep(args, c.input, trace::Stdout::Pipe);
      EXPECT_TRUE(run.out == c.out) << run.out.size() << " bytes, not " << c.out.size();
      EXPECT_EQ(run.status, c.out.empty() ? 1 : 0);
    }
}

// Lines past a 256 KiB block, read from a file and from a pipe, on one
// thread and on eight: -o finds the names after a run of name bytes of a
// block or more; --field finds a field that starts past the first block;
// --all-rules writes every rule's copy of the line whole. A copy that only
// a second reading of the line could give is not written from a pipe: the
// run then says so and ends in trouble, never a cut line.
TEST(Grep, LongLinesAreJudgedWhole) {
  Files files;
  const std::string run(300000, 'a');  // a run of name bytes past a block
  const std::string longRun = std::string(600000, 'b') + "-" + std::string(10, 'c');  // over three blocks
  const std::string afterRun = run + " www.example.com\n";
  const std::string runs = "v.example.com " + longRun + " w.example.com\nx.example.com\n" + longRun + "\n";
  const std::string fieldLine = run + ",q,www.example.com\r";
  const std::string fields = fieldLine + "\n" + run + ",www.example.com\n";
  const std::string blankField = run + " \t www.example.com \r";
  const std::string blanks = blankField + "\n" + run + "\n";
  const std::string ruleLine = "www.example.com " + std::string(300000, 'z');
  const std::string allRules = "a.example.com\n" + ruleLine + "\nb.example.com\n";
  const std::string dots = "x " + std::string(300000, '.') + "aa y.example.com\n";
  const std::string inPart = "judged in part";
  const std::string notWritten = "not written";
  struct WholeCase {
    int id;
    std::vector<std::string> args;
    const std::string* input;
    std::string out;       // from a file
    int status;            // from a file
    std::string pipedOut;  // from a pipe
    int pipedStatus;       // from a pipe
    std::string note;      // on stderr when the status is 2
  };
  const std::vector<WholeCase> table = {
      {1, {"-o", "*.example.com"}, &afterRun, "www.example.com\n", 0, "www.example.com\n", 0, ""},
      {2,
       {"-o", "-n", "*.example.com"},
       &runs,
       "1:v.example.com\n1:w.example.com\n2:x.example.com\n",
       0,
       "1:v.example.com\n1:w.example.com\n2:x.example.com\n",
       0,
       ""},
      {3, {"-o", "-c", "*.example.com"}, &runs, "2\n", 0, "2\n", 0, ""},
      // A name is judged on its first bytes; one of 256 KiB or more is
      // counted, but too long to be written alone.
      {4,
       {"-o", "--rule-counts", "-e", "*.com", "-e", "*"},
       &runs,
       "3\t-e:1\t*.com\n2\t-e:2\t*\n",
       0,
       "3\t-e:1\t*.com\n2\t-e:2\t*\n",
       0,
       ""},
      {5,
       {"-o", "*"},
       &runs,
       "v.example.com\nw.example.com\nx.example.com\n",
       2,
       "v.example.com\nw.example.com\nx.example.com\n",
       2,
       notWritten},
      // Its first bytes come after a block of dots: not judged.
      {6, {"-o", "*.example.com"}, &dots, "y.example.com\n", 2, "y.example.com\n", 2, inPart},
      {7, {"--field=2", "*.example.com"}, &afterRun, afterRun, 0, "", 2, notWritten},
      {8, {"--field=2", "-c", "*.example.com"}, &afterRun, "1\n", 0, "1\n", 0, ""},
      {9,
       {"--field=2", "-l", "*.example.com"},
       &afterRun,
       "(standard input)\n",
       0,
       "(standard input)\n",
       0,
       ""},
      // The `\r` that ends a line is no part of its last field.
      {10,
       {"--field=3", "--field-separator=,", "-n", "www.example.com"},
       &fields,
       "1:" + fieldLine + "\n",
       0,
       "",
       2,
       notWritten},
      {11, {"--field=2", "-n", "www.example.com"}, &blanks, "1:" + blankField + "\n", 0, "", 2, notWritten},
      {12, {"--field=3", "-v", "-n", "x.y"}, &blanks, "", 1, "", 1, ""},  // no third field: no name
      {13,
       {"--all-rules", "--field=1", "-e", "*.example.com", "-e", "www.*"},
       &allRules,
       "*.example.com\ta.example.com\n*.example.com\t" + ruleLine + "\nwww.*\t" + ruleLine +
           "\n*.example.com\tb.example.com\n",
       0,
       "*.example.com\ta.example.com\n*.example.com\t" + ruleLine + "\n*.example.com\tb.example.com\n",
       2,
       notWritten},
      {14,
       {"--all-rules", "--field=1", "-e", "www.*", "-e", "*.b"},
       &allRules,
       "www.*\t" + ruleLine + "\n",
       0,
       "www.*\t" + ruleLine + "\n",
       0,
       ""},
  };
  for (const WholeCase& c : table) {
    const std::string path = files.Make("whole" + std::to_string(c.id), *c.input);
    for (const char* threads : {"1", "8"})
      for (const bool piped : {false, true}) {
        SCOPED_TRACE("case " + std::to_string(c.id) + ", -j " + threads + (piped ? ", piped" : ", file"));
        // sh -c SCRIPT PROGRAM INPUT ARGS...: the input comes as a pipe or as
        // the file itself on stdin.
        const char* script =
            piped ? "f=$1; shift; cat \"$f\" | \"$0\" \"$@\"" : "f=$1; shift; \"$0\" \"$@\" < \"$f\"";
        std::vector<std::string> args = {"sh", "-c", script, QVDOMAIN_GREP_EXE, path};
        args.insert(args.end(), {"-j", threads});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const trace::ProgramRun r = trace::RunExecutable("/bin/sh", args, nullptr, trace::Stdout::Pipe);
        const std::string& out = piped ? c.pipedOut : c.out;
        const int status = piped ? c.pipedStatus : c.status;
        EXPECT_TRUE(r.out == out) << r.out.size() << " bytes, not " << out.size();
        EXPECT_EQ(r.status, status) << r.err;
        if (status == 2)
          EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        else
          EXPECT_TRUE(r.err.find(inPart) == std::string::npos && r.err.find(notWritten) == std::string::npos)
              << r.err;
      }
  }
}

// -o on lines from a few bytes to several blocks long, names and other
// bytes at random: every name of every line is judged, each line counted
// once, as a loop of the library's verdicts over NamesIn finds them, on one
// thread and on four.
TEST(Grep, OnlyMatchingOnLongLinesIsTheLoop) {
  static const char* const kWords[] = {"a.x.example", "www.x.example",   "..b.y.example.",
                                       "x.example",   "c-d_e.x.example", "zz",
                                       "GET",         "q.y.example"};
  static const char kBetween[] = {' ', '\t', '/', '<', '>', ':', '"', ','};
  std::uint32_t seed = 41;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<std::string> lines;
  std::string input;
  for (int i = 0; i < 12; ++i) {
    // From a few bytes to about 700 KB: within one block, across two, three.
    const std::size_t target = (next() >> 8) % 3 == 0 ? (next() >> 8) % 64 : (next() >> 8) % 700000;
    std::string line;
    while (line.size() < target) {
      line += kWords[(next() >> 10) % 8];
      line += kBetween[(next() >> 12) % 8];
    }
    lines.push_back(line);
    input += line + "\n";
  }
  const std::vector<std::string> rules = {"*.x.example", "[b|q].*"};
  std::string expected;
  std::uint64_t selectedLines = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    bool any = false;
    for (const std::string& name : NamesIn(lines[n]))
      for (const std::string& r : rules)
        if (qvdomain::Matches(r, name)) {
          expected.append(std::to_string(n + 1)).append(":").append(r).append("\t").append(name).append("\n");
          any = true;
          break;
        }
    selectedLines += any ? 1 : 0;
  }
  ASSERT_GT(selectedLines, 2u);
  std::size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  ASSERT_GT(longest, std::size_t{2} * 256 * 1024);  // a line over more than two blocks
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    const std::vector<std::string> args = {"-s", "-j", threads, "-o", "-e", rules[0], "-e", rules[1]};
    std::vector<std::string> named = args;
    named.insert(named.end(), {"-n", "--rule"});
    const trace::ProgramRun run = Grep(named, &input, trace::Stdout::Pipe);
    EXPECT_TRUE(run.out == expected) << run.out.size() << " bytes, not " << expected.size();
    EXPECT_EQ(run.err, "");
    std::vector<std::string> counted = args;
    counted.push_back("-c");
    EXPECT_EQ(Grep(counted, &input).out, std::to_string(selectedLines) + "\n");
  }
}

// -o, --field, --all-rules and --rule-counts on eight threads write what
// one thread writes, byte for byte.
TEST(Grep, AuditOptionsKeepTheInputOrder) {
  std::string input = LogLines(5, 200000, nullptr);
  for (const std::vector<std::string>& opts : {std::vector<std::string>{"-o", "-n", "--rule"},
                                               {"--field=4", "--field-separator=/", "-n"},
                                               {"--all-rules", "-o"},
                                               {"--rule-counts", "-o"},
                                               {"--rule-counts", "--field=4", "--field-separator=/"}}) {
    std::vector<std::string> one = opts;
    one.insert(one.end(), {"-s", "-e", "*.x.example", "-e", "*.example", "-e", "a.b"});
    std::vector<std::string> eight = one;
    one.insert(one.end(), {"-j", "1"});
    eight.insert(eight.end(), {"-j", "8"});
    trace::ProgramRun a = Grep(one, &input);
    trace::ProgramRun b = Grep(eight, &input, trace::Stdout::Pipe);
    EXPECT_EQ(a.status, 0);
    EXPECT_GT(a.out.size(), 2u);
    EXPECT_TRUE(a.out == b.out) << "outputs differ with " << opts[0] << " " << opts[1];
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

// Lines a little shorter and longer than a 256 KiB block, between runs of
// short lines: each long line is streamed while the block before it may
// still be going out. Through a pipe, on several threads, every byte comes
// out in its place.
TEST(Grep, LongLinesAroundTheBlockKeepTheirPlace) {
  constexpr std::size_t BLOCK = std::size_t{256} * 1024;
  // Each layout repeats (short lines, long line) pairs: {short lines, long length}.
  struct Layout {
    int id;
    std::size_t shortLines;  // short lines before each long one
    std::size_t longLen;     // bytes of the long line, before its `\n`
  };
  const std::vector<Layout> layouts = {
      {1, 0, 200000},         // a long line after a line of 200000 bytes
      {2, 1, 300000},         // after a block that ends with a short line
      {3, 0, BLOCK - 2},      // just fits in a block
      {4, 0, BLOCK},          // one byte past it
      {5, 20000, BLOCK + 7},  // after a block of short lines
  };
  Files files;
  for (const Layout& l : layouts) {
    std::string input;
    for (int pair = 0; pair < 12; ++pair) {
      for (std::size_t i = 0; i < l.shortLines; ++i) input += "s" + std::to_string(i) + ".b\n";
      input += "m" + std::to_string(pair) + "." + std::string(200000 - 3, 'b') + "\n";
      input += "l" + std::to_string(pair) + "." + std::string(l.longLen - 3, 'a') + "\n";
    }
    const std::string path = files.Make("layout" + std::to_string(l.id), input);
    for (const char* threads : {"2", "4", "8"})
      for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("layout " + std::to_string(l.id) + ", -j " + threads + ", run " + std::to_string(run));
        trace::ProgramRun r = Grep({"-s", "-j", threads, "-v", "zzz", path}, nullptr, trace::Stdout::Pipe);
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(r.out == input) << r.out.size() << " bytes out of " << input.size();
      }
  }
}

// Whatever the options, the path's length and the thread count, the
// program holds at most its budget of input and output (32 MiB) and some
// room for itself: here under 64 MiB of peak memory in all, where each
// line's output is far longer than the line, and every line comes out.
TEST(Grep, MemoryIsBounded) {
  constexpr long LIMIT_KIB = long{64} * 1024;
  Files files;
  // A path of about 985 characters: each empty line is written as 987 bytes.
  std::string longPath = files.Path("");
  while (longPath.size() < 972) longPath += "./";
  longPath += "empty-lines";
  const std::size_t emptyLines = 600000;
  files.Make("empty-lines", std::string(emptyLines, '\n'));
  // Three names a line, each written alone after the long path (-o).
  const std::string namesPath = longPath.substr(0, longPath.size() - 11) + "three-names";
  const std::size_t nameLines = 100000;
  files.Make("three-names", [&] {
    std::string t;
    for (std::size_t i = 0; i < nameLines; ++i) t += "a a a\n";
    return t;
  }());
  // 4 Mi one-letter names, 500 on each line of 1000 bytes, counted for their rule.
  std::string pairLine;
  for (int k = 0; k < 499; ++k) pairLine += "a ";
  pairLine += "a\n";
  std::string pairs;
  for (std::size_t i = 0; i < (std::size_t{4} << 20) / 500; ++i) pairs += pairLine;
  const std::string pairsPath = files.Make("pairs", pairs);
  const std::string pairsCount = std::to_string((std::size_t{4} << 20) / 500 * 500) + "\t-e:1\ta\n";
  // One line of 48 MiB, past the whole budget: 24 Mi names, taken in pieces.
  const std::size_t oneLineNames = std::size_t{24} << 20;
  std::string oneLine;
  oneLine.reserve(2 * oneLineNames);
  for (std::size_t i = 0; i < oneLineNames; ++i) oneLine += "a ";
  oneLine.back() = '\n';
  const std::string oneLinePath = files.Make("one-line", oneLine);
  oneLine = std::string();
  const std::string oneLineCount = std::to_string(oneLineNames) + "\t-e:1\ta\n";
  // One line of 40 MiB: a name, a run of 40 MiB of name bytes, a name. Its
  // third field is sought past the budget, and the line is read again for
  // each copy of it.
  const std::size_t wideRun = std::size_t{40} << 20;
  const std::string widePath = files.Make("wide", "w.b " + std::string(wideRun, 'z') + " w.b\n");
  const std::size_t wideLine = wideRun + 9;  // with its `\n`
  const std::size_t numbered = 8 << 20;
  const std::string numberedPath = files.Make("numbered", std::string(numbered, '\n'));
  // The bytes of "N:\n" for every line number up to `lines`.
  const auto numberedBytes = [](std::size_t lines) {
    std::size_t bytes = 0;
    for (std::size_t i = 1; i <= lines; ++i) bytes += std::to_string(i).size() + 2;
    return bytes;
  };
  struct MemoryCase {
    int id;
    std::vector<std::string> args;
    std::size_t lines;  // lines written
    std::size_t bytes;  // bytes written
  };
  const std::vector<MemoryCase> table = {
      {1, {"-H", "-v", "zzz", "-j", "1", longPath}, emptyLines, emptyLines * (longPath.size() + 2)},
      {2, {"-H", "-v", "zzz", "-j", "4", longPath}, emptyLines, emptyLines * (longPath.size() + 2)},
      {3,
       {"-n", "-H", "-v", "zzz", "-j", "1024", longPath},
       emptyLines,
       emptyLines * (longPath.size() + 1) + numberedBytes(emptyLines)},
      {4, {"-n", "-v", "zzz", "-j", "1024", numberedPath}, numbered, numberedBytes(numbered)},
      {5, {"-H", "-o", "a", "-j", "1024", namesPath}, 3 * nameLines, 3 * nameLines * (namesPath.size() + 3)},
      {6, {"-o", "--rule-counts", "a", "-j", "1024", pairsPath}, 1, pairsCount.size()},
      {7, {"-o", "--rule-counts", "a", "-j", "1024", oneLinePath}, 1, oneLineCount.size()},
      {8, {"-o", "-c", "a", "-j", "1", oneLinePath}, 1, 2},
      {9, {"--field=3", "*.b", "-j", "4", widePath}, 1, wideLine},
      {10, {"--all-rules", "--field=1", "-e", "*.b", "-e", "w.*", "-j", "4", widePath}, 2, 2 * wideLine + 8},
      {11, {"-o", "*.b", "-j", "4", widePath}, 2, 8},
  };
  const std::string report = files.Path("report");
  for (const MemoryCase& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    std::vector<std::string> args = {"peak_memory", report, QVDOMAIN_GREP_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    trace::ProgramRun r = trace::RunExecutable(QVDOMAIN_PEAK_MEMORY_EXE, args);
    EXPECT_EQ(r.status, 0) << r.err;
    long peakKib = -1;
    std::size_t bytes = 0;
    std::size_t lines = 0;
    std::ifstream(report) >> peakKib >> bytes >> lines;
    EXPECT_GT(peakKib, 0);
    EXPECT_LT(peakKib, LIMIT_KIB);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(bytes, c.bytes);
  }
  std::remove(report.c_str());
}

// qvdomain-grep reading a pipe that the test keeps open.
class LiveGrep {
 public:
  explicit LiveGrep(std::vector<std::string> args) {
    args.insert(args.begin(), "qvdomain-grep");
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QVDOMAIN_GREP_EXE, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~LiveGrep() {
    CloseInput();
    close(out_);
    Wait();
  }
  LiveGrep(const LiveGrep&) = delete;
  LiveGrep& operator=(const LiveGrep&) = delete;

  void Send(const std::string& bytes) const {
    if (write(in_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  }
  // What stdout gives until it holds `want` bytes, ends, or a minute passes
  // without a byte (the limit only ends a test that is failing).
  std::string Read(std::size_t want) const {
    std::string got;
    char buf[4096];
    pollfd p{out_, POLLIN, 0};
    while (got.size() < want && poll(&p, 1, 60000) > 0) {
      const ssize_t n = read(out_, buf, std::min(sizeof buf, want - got.size()));
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether stdout ends (the program is done) while the input is still open.
  bool EndsWhileInputOpen() const {
    char buf[4096];
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 60000) > 0)
      if (read(out_, buf, sizeof buf) <= 0) return true;
    return false;
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // The exit status, or -1.
  int Wait() {
    if (pid_ > 0) {
      int wstatus = 0;
      waitpid(pid_, &wstatus, 0);
      status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      pid_ = 0;
    }
    return status_;
  }

 private:
  pid_t pid_ = 0;    // the child, until it is reaped
  int in_ = -1;      // the write end of its stdin
  int out_ = -1;     // the read end of its stdout
  int status_ = -1;  // its exit status, once reaped
};

// A line that has come in is judged and written while the input stays open,
// on any number of threads, and -q ends at the first selected line.
TEST(Grep, LinesGoOutAsTheyCome) {
  const std::vector<std::vector<std::string>> table = {
      {"-j", "1"}, {"-j", "4"}, {"-n"}, {"--line-buffered"}, {"--line-buffered", "-j", "4", "-H"}};
  for (const std::vector<std::string>& opts : table) {
    SCOPED_TRACE(opts[0] + " " + (opts.size() > 1 ? opts[1] : ""));
    std::vector<std::string> args = opts;
    args.emplace_back("*.example.com");
    LiveGrep grep(args);
    const std::string prefix = opts[0] == "-n" ? "2:" : opts.size() > 3 ? "(standard input):" : "";
    grep.Send("example.com\nwww.example.com\n");
    const std::string want = prefix + "www.example.com\n";
    EXPECT_EQ(grep.Read(want.size()), want);
    // A line that arrives in pieces goes out whole.
    grep.Send("mail.exa");
    grep.Send("mple.com\n");
    const std::string next = (opts[0] == "-n" ? "3:" : prefix) + "mail.example.com\n";
    EXPECT_EQ(grep.Read(next.size()), next);
    // A selected line longer than a block, and a short line behind it in the
    // same write: the short line goes out too before more input comes. (The
    // long line is sent from a thread: it fills both pipes.)
    const std::string longLine = "www.example.com|" + std::string(262144, 'a') + "\n";
    std::thread sender([&] { grep.Send(longLine + "ftp.example.com\n"); });
    const std::string both = (opts[0] == "-n" ? "4:" : prefix) + longLine +
                             (opts[0] == "-n" ? "5:" : prefix) + "ftp.example.com\n";
    const std::string got = grep.Read(both.size());
    EXPECT_TRUE(got == both) << got.size() << " of " << both.size() << " bytes came out";
    sender.join();
    grep.CloseInput();
    EXPECT_EQ(grep.Wait(), 0);
  }
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("-q -j ") + threads);
    LiveGrep quiet({"-q", "-j", threads, "*.example.com"});
    quiet.Send("example.com\nwww.example.com\n");
    EXPECT_TRUE(quiet.EndsWhileInputOpen());
    EXPECT_EQ(quiet.Wait(), 0);
  }
}

}  // namespace

namespace {

// The lines of a file; with heading, only those of the section it starts, up
// to the next heading of its level.
std::vector<std::string> DocLines(const std::string& path, const std::string& heading = "") {
  std::ifstream in(path);
  std::vector<std::string> lines;
  bool inside = heading.empty();
  for (std::string line; std::getline(in, line);) {
    if (!heading.empty() && (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0))
      inside = line == heading;
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The man page's escapes as the page renders them.
std::string Unroff(std::string s) {
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"\\(aq", "'"}, {"\\-", "-"}, {"\\e", "\\"}})
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  return s;
}

// Runs the shell examples of lines, the blocks between a line starting with
// open and one starting with close, by bash with the programs built here
// first on the PATH: each `$ ` command's stdout must be the lines shown below
// it, and its status 0. The commands share a folder, so a file written by one
// is read by those after it, as a reader follows them. A block that shows no
// output at all is a synopsis, not run. Returns how many commands ran.
int RunShellExamples(const std::vector<std::string>& lines, const std::string& open,
                     const std::string& close) {
  std::string bin = QVDOMAIN_GREP_EXE;
  bin.resize(bin.rfind('/'));
  const Files dir;
  int commands = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(open, 0) != 0) continue;
    std::size_t end = i + 1;
    bool output = false;
    for (; end < lines.size() && lines[end].rfind(close, 0) != 0; ++end)
      output = output || lines[end].rfind("$ ", 0) != 0;
    for (std::size_t k = i + 1; output && k < end; ++k) {
      if (lines[k].rfind("$ ", 0) != 0) continue;
      std::string shown;
      for (std::size_t j = k + 1; j < end && lines[j].rfind("$ ", 0) != 0; ++j) shown += lines[j] + "\n";
      const std::string command = lines[k].substr(2);
      SCOPED_TRACE("$ " + command);
      std::string script = "cd '" + dir.Path("") + "' && PATH='" + bin + "':\"$PATH\" && ";
      script += command;
      const trace::ProgramRun run = trace::RunExecutable("/bin/bash", {"bash", "-c", script}, nullptr);
      EXPECT_EQ(run.out, shown);
      EXPECT_EQ(run.status, 0) << run.err;
      ++commands;
    }
    i = end;
  }
  // What the commands wrote goes with the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) std::filesystem::remove(entry);
  return commands;
}

}  // namespace

// The shell examples of the README's section on qvdomain-grep and of its man
// page do what they show.
TEST(Grep, DocumentedExamples) {
  EXPECT_GE(RunShellExamples(
                DocLines(QVDOMAIN_SOURCE_DIR "/doc/programs.md", "## Matching many names: qvdomain-grep"),
                "```", "```"),
            15);
  std::vector<std::string> page = DocLines(QVDOMAIN_SOURCE_DIR "/doc/qvdomain-grep.1");
  for (std::string& line : page) line = Unroff(line);
  EXPECT_GE(RunShellExamples(page, ".EX", ".EE"), 9);
}
