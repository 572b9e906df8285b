// The lint: the kinds it reports on patterns known to surprise, the patterns
// it passes clean, every example it prints checked against the real program,
// and the program's options and output formats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "lint/Lint.h"
#include "lint/List.h"
#include "lint/PlainReading.h"
#include "lint_search.h"
#include "run_program.h"
#include "trace.h"

namespace {

using qvdomain::lint::Kind;

bool ProgramSays(const std::string& pattern, const std::string& name) {
  std::vector<std::string> lines = trace::Lines(trace::RunProgram({"qvdomain", pattern, name}).out);
  EXPECT_FALSE(lines.empty());
  return !lines.empty() && lines.back() == "True";
}

trace::ProgramRun Lint(std::vector<std::string> args) {
  args.insert(args.begin(), "qvdomain-lint");
  return trace::RunExecutable(QVDOMAIN_LINT_EXE, args);
}

TEST(PlainReading, LabelByLabel) {
  struct Case {
    int id;
    const char* pattern;
    const char* name;
    bool matches;
  };
  const std::vector<Case> table = {
      {1, "a.b", "a.b", true},        {2, "a.b", "a.b.c", false},
      {3, "*.b", "x.y.b", true},      {4, "*.b", "b", false},
      {5, "*.b.c", "x.b.b.c", true},  {6, "!a.b", "c.b", true},
      {7, "!a.b", "a.b", false},      {8, "[a|bc].d", "b.d", false},
      {9, "[a|bc].d", "bc.d", true},  {10, "[*].com", "a.b.com", false},
      {11, "a.[*]", "a.b.c", false},  {12, "![a|b].c", "b.c", false},
      {13, "![a|b].c", "ab.c", true}, {14, "*.!a.b", "x.a.c.b", true},
      {15, "*.*", "a.b", true},       {16, "*.*", "a", false},
      {17, "a.b", "a..b", false},     {18, "a", "a*", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    auto p = qvdomain::lint::ParsePlain(c.pattern);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(qvdomain::lint::PlainMatches(*p, c.name), c.matches);
  }
  // Names of more than 63 labels take another path through the plain reading.
  const auto labels = [](const std::string& label, int count, const std::string& last) {
    std::string name;
    for (int i = 0; i < count; ++i) name += label + ".";
    return name + last;
  };
  const std::vector<std::tuple<int, std::string, std::string, bool>> longNames = {
      {1, "*.b", labels("a", 70, "b"), true},
      {2, "*.b", labels("a", 70, "c"), false},
      {3, labels("[*]", 69, "b"), labels("a", 69, "b"), true},
      {4, labels("[*]", 69, "b"), labels("a", 70, "b"), false},
      {5, labels("!a", 99, "b"), labels("c", 99, "b"), true},
      {6, labels("!a", 99, "b"), labels("c", 98, "a.b"), false},
      {7, labels("[a|c]", 99, "*"), labels("c", 99, "x.y"), true},
      {8, labels("*.a", 40, "b"), labels("x.a", 40, "b"), true},
      {9, labels("*.a", 40, "b"), labels("a", 80, "b"), true},
      {10, labels("*.a", 40, "b"), labels("a", 79, "b"), false},
  };
  for (const auto& [id, pattern, name, matches] : longNames) {
    SCOPED_TRACE("long case " + std::to_string(id));
    auto p = qvdomain::lint::ParsePlain(pattern);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(qvdomain::lint::PlainMatches(*p, name), matches);
  }
  for (const char* bad : {"", "a..b", "[a|]", "![*]", "a*", "[a", "!", "a.", "*a"})
    EXPECT_FALSE(qvdomain::lint::ParsePlain(bad).has_value()) << bad;
}

// Patterns with the kinds the lint must report (and no other), and the
// patterns it must pass clean.
TEST(Lint, ReportsTheKindsBehindTheSurprises) {
  struct Case {
    int id;
    std::string pattern;
    std::set<Kind> kinds;
    const char* repaired;
  };
  const std::vector<Case> table = {
      {1, "mail.example.com", {}, nullptr},
      {2, "a.b.c", {}, nullptr},
      {3, "[a|b|c].d", {}, nullptr},
      {4, "*.example.com", {Kind::LengthLimit, Kind::StarFirstMatch}, nullptr},
      {5, "![test|dev].example.com", {Kind::LengthLimit, Kind::NegatedListShift}, nullptr},
      {6, "![staging|test|dev].example.com", {Kind::LengthLimit, Kind::NegatedListShift}, nullptr},
      {7, "[www|mail].example.com", {Kind::ListLastPrefix}, nullptr},
      {8, "[www|mail|].example.com", {}, "[www|mail]"},
      {9, "*.b.c", {Kind::LengthLimit, Kind::StarFirstMatch}, nullptr},
      {10, "*.!a.b", {Kind::LengthLimit, Kind::StarNegation}, nullptr},
      {11, "[*].com", {Kind::LengthLimit}, nullptr},
      // Every name the program accepts beyond the plain reading has more than
      // one label after the `a`, whatever its length.
      {12, "a.[*]", {Kind::FinalListStar}, nullptr},
      {13, "*.*.b", {Kind::LengthLimit}, "*.b"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id) + ": " + c.pattern);
    const qvdomain::lint::Report r = qvdomain::lint::Lint(c.pattern);
    EXPECT_EQ(r.Error, "");
    EXPECT_FALSE(r.CapReached);
    std::set<Kind> kinds;
    for (const qvdomain::lint::Surprise& s : r.Surprises) kinds.insert(s.Type);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(r.Repaired.has_value(), c.repaired != nullptr);
    if (c.repaired != nullptr && r.Repaired) {
      EXPECT_EQ(*r.Repaired, c.repaired);
    }
  }
}

// The examples the README quotes are among those reported, shortest
// first, and each example is a real difference: the real program's verdict
// is the reported one and the plain reading's the other.
TEST(Lint, EveryExampleIsARealDifference) {
  for (const char* pattern : {"*.example.com", "![test|dev].example.com", "![staging|test|dev].example.com",
                              "[www|mail].example.com", "*.b.c", "*.!a.b", "[*].com", "a.[*]",
                              "![abc|de].[fg|h].![ij|k].*.[lm|n]"}) {
    SCOPED_TRACE(pattern);
    const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern);
    const auto plain = qvdomain::lint::ParsePlain(r.Read);
    ASSERT_TRUE(plain.has_value());
    for (const qvdomain::lint::Surprise& s : r.Surprises) {
      ASSERT_FALSE(s.Examples.empty());
      ASSERT_LE(s.Examples.size(), 3u);
      for (std::size_t i = 1; i < s.Examples.size(); ++i)
        EXPECT_LE(s.Examples[i - 1].size(), s.Examples[i].size());
      for (const std::string& name : s.Examples) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(qvdomain::lint::ValidName(name));
        EXPECT_EQ(ProgramSays(pattern, name), s.Accepted);
        EXPECT_EQ(qvdomain::lint::PlainMatches(*plain, name), !s.Accepted);
      }
    }
  }
  const qvdomain::lint::Report list = qvdomain::lint::Lint("[www|mail].example.com");
  ASSERT_EQ(list.Surprises.size(), 1u);
  EXPECT_EQ(list.Surprises[0].Examples,
            (std::vector<std::string>{"m.example.com", "ma.example.com", "mai.example.com"}));
  const qvdomain::lint::Report negated = qvdomain::lint::Lint("![test|dev].example.com");
  ASSERT_EQ(negated.Surprises.size(), 3u);
  EXPECT_EQ(negated.Surprises[2].Type, Kind::NegatedListShift);
  EXPECT_EQ(negated.Surprises[2].Examples, std::vector<std::string>{"dev.example.com"});
}

// With case folding the lint judges as the program with IgnoreCase does: the
// written pattern is reported, the surprises are those of the folded
// pattern, and every example is a difference of the folding verdict (also
// where the pattern holds every usual probe byte, so that an upper-case one
// would fold into the pattern).
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Lint, IgnoreCaseJudgesTheFoldedStrings) {
  qvdomain::lint::LintOptions folding;
  folding.IgnoreCase = true;
  for (const char* pattern :
       {"*.EXAMPLE.com", "[WWW|Mail].Example.COM", "![Test|DEV].example.com", "*.!A.xqzjkvwy0123456789-_"}) {
    SCOPED_TRACE(pattern);
    const std::string lower = Lower(pattern);
    const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern, folding);
    const qvdomain::lint::Report plainCase = qvdomain::lint::Lint(lower);
    EXPECT_EQ(r.Pattern, pattern);
    ASSERT_EQ(r.Surprises.size(), plainCase.Surprises.size());
    const auto plain = qvdomain::lint::ParsePlain(lower);
    ASSERT_TRUE(plain.has_value());
    for (std::size_t k = 0; k < r.Surprises.size(); ++k) {
      const qvdomain::lint::Surprise& s = r.Surprises[k];
      EXPECT_EQ(s.Type, plainCase.Surprises[k].Type);
      EXPECT_EQ(s.Accepted, plainCase.Surprises[k].Accepted);
      for (const std::string& name : s.Examples) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qvdomain::Matches(pattern, name, qvdomain::IgnoreCase), s.Accepted);
        EXPECT_EQ(qvdomain::lint::PlainMatches(*plain, Lower(name)), !s.Accepted);
      }
    }
  }
  // The program takes the option in both forms.
  EXPECT_EQ(Lint({"-i", "[WWW|Mail].Example.COM"}).status, 1);
  EXPECT_EQ(Lint({"--ignore-case", "WWW.Example.COM"}).out, "WWW.Example.COM: no finding\n");
}

// A rewrite is printed only when a lint run of its own finds no surprise of
// that kind, and it keeps the plain reading.
TEST(Lint, RewritesAvoidTheirKind) {
  const qvdomain::lint::Report r = qvdomain::lint::Lint("![test|dev].example.com");
  bool seen = false;
  for (const qvdomain::lint::Surprise& s : r.Surprises) {
    if (!s.Rewrite) continue;
    seen = true;
    EXPECT_EQ(*s.Rewrite, "![dev|test].example.com");
    const qvdomain::lint::Report again = qvdomain::lint::Lint(*s.Rewrite);
    for (const qvdomain::lint::Surprise& t : again.Surprises) EXPECT_NE(t.Type, s.Type);
    EXPECT_FALSE(ProgramSays(*s.Rewrite, "dev.example.com"));
    EXPECT_FALSE(ProgramSays(*s.Rewrite, "test.example.com"));
    EXPECT_TRUE(ProgramSays(*s.Rewrite, "www.example.com"));
  }
  EXPECT_TRUE(seen);
}

// Long patterns are read whole, whatever the repair makes of them: what a
// rule past 32 characters decides otherwise is a rule-cut surprise (names past
// the 32nd character are length-limit ones), in both directions, and the lint
// must report each of these, where a name of the direction is a real
// difference: the program's verdict against the plain reading of the whole
// pattern as written.
TEST(Lint, LongPatternsReadWhole) {
  struct Case {
    int id;
    std::string pattern;
    Kind kind;
    bool accepted;
    std::string difference;  // a name of that direction
    bool repaired;
  };
  const std::string q25(25, 'q');
  const std::string x31(31, 'x');
  const std::vector<Case> table = {
      {1, "!test.!dev.com", Kind::LengthLimit, true, q25 + ".qqq.com.q", false},
      {2, "!www.!eu", Kind::LengthLimit, false, x31 + ".m", false},
      {3, "![example|net|dev].com.![example|a|com].[*]", Kind::RuleCut, false, "prod.com.eu.dev", true},
      {4, "a.very.long.pattern.example.com.evil", Kind::RuleCut, true, "a.very.long.pattern.example.com",
       true},
      {5, "[aaaaaaaaaaaaaaaaaaaaaaaa|b].c.com", Kind::RuleCut, true, "b.c.c", false},
      {6, "[aaaaaaaaaaaaaaaaaaaaaaaa|b].c.com", Kind::RuleCut, false, "b.c.com", false},
      {7, "[www|mail|smtp].[example|sample].com", Kind::RuleCut, true, "www.example", false},
      {8, "[ab|cd|ef|gh].[ab|cd|ef|gh].[ab|cd|ef|gh]", Kind::RuleCut, false, "ab.ab.cd", true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id) + ": " + c.pattern);
    const auto plain = qvdomain::lint::ParsePlain(c.pattern);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(ProgramSays(c.pattern, c.difference), c.accepted);
    EXPECT_EQ(qvdomain::lint::PlainMatches(*plain, c.difference), !c.accepted);
    const qvdomain::lint::Report r = qvdomain::lint::Lint(c.pattern);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Read, c.pattern);
    EXPECT_EQ(r.Repaired.has_value(), c.repaired);
    EXPECT_TRUE(std::any_of(r.Surprises.begin(), r.Surprises.end(), [&](const qvdomain::lint::Surprise& s) {
      return s.Type == c.kind && s.Accepted == c.accepted;
    }));
    for (const qvdomain::lint::Surprise& s : r.Surprises)
      for (const std::string& name : s.Examples) {
        EXPECT_EQ(ProgramSays(c.pattern, name), s.Accepted) << name;
        EXPECT_EQ(qvdomain::lint::PlainMatches(*plain, name), !s.Accepted) << name;
      }
    EXPECT_EQ(Lint({c.pattern}).status, 1);
  }
}

// Patterns of any length are linted with a bounded probe set, which the
// report says was cut; their examples are still real differences.
TEST(Lint, LongWordsAndManyLabelsAreBounded) {
  std::string manyLabels;
  for (int i = 0; i < 3000; ++i) manyLabels += "*.!w" + std::to_string(i) + ".";
  const std::vector<std::pair<int, std::string>> table = {
      {1, "*." + std::string(10000, 'a')},
      {2, "![" + std::string(5000, 'a') + "|" + std::string(5000, 'b') + "].c"},
      {3, manyLabels + "com"},
  };
  for (const auto& [id, pattern] : table) {
    SCOPED_TRACE("case " + std::to_string(id));
    const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern);
    EXPECT_EQ(r.Error, "");
    EXPECT_TRUE(r.ProbesCut);
    EXPECT_LE(r.Probes, qvdomain::lint::LintOptions{}.Cap);
    const auto plain = qvdomain::lint::ParsePlain(r.Read);
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(r.Surprises.empty());
    for (const qvdomain::lint::Surprise& s : r.Surprises)
      for (const std::string& name : s.Examples) {
        EXPECT_EQ(qvdomain::Matches(pattern, name), s.Accepted) << name;
        EXPECT_EQ(qvdomain::lint::PlainMatches(*plain, name), !s.Accepted) << name;
      }
  }
}

TEST(LintProgram, ExitStatusAndOptions) {
  trace::ProgramRun clean = Lint({"mail.example.com"});
  EXPECT_EQ(clean.out, "mail.example.com: no finding\n");
  EXPECT_EQ(clean.status, 0);
  trace::ProgramRun finding = Lint({"mail.example.com", "[www|mail].example.com"});
  EXPECT_EQ(finding.status, 1);
  EXPECT_NE(finding.out.find("  list-last-prefix: accepts m.example.com, ma.example.com, mai.example.com"),
            std::string::npos);
  // An allowed kind is no finding; a repair always is.
  EXPECT_EQ(Lint({"--allow", "list-last-prefix", "[www|mail].example.com"}).status, 0);
  EXPECT_EQ(Lint({"--allow", "length-limit,star-first-match", "*.example.com"}).status, 0);
  EXPECT_EQ(Lint({"--allow", "length-limit", "[www|mail|].example.com"}).status, 1);
  trace::ProgramRun empty = Lint({""});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "qvdomain-lint: '': an empty pattern matches no name\n");
  EXPECT_EQ(Lint({"x.![a]"}).status, 1) << "repaired to 'x': a finding";
  EXPECT_EQ(Lint({"!.a"}).status, 2) << "repaired to the empty pattern";
  EXPECT_EQ(Lint({"--allow", "nonsense", "a"}).status, 2);
  EXPECT_EQ(Lint({}).status, 2);
  EXPECT_EQ(Lint({"--", "-a.b"}).out, "-a.b: no finding\n");
}

TEST(LintProgram, PatternFileWithComments) {
  char path[] = "/tmp/qvdomain-lint-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path)
      << "# rules of the mail relay\n\nmail.example.com\r\n   \n#[www|mail].example.com\na.b\n";
  trace::ProgramRun quiet = Lint({"-f", path});
  trace::ProgramRun run = Lint({"--verbose", "-f", path});
  std::remove(path);
  const std::string file(path);
  // A list's clean rules are left out, and one line on stderr sums it up.
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "qvdomain-lint: 2 rules read: 0 errors, 0 warnings, 0 notes\n");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(run.out, file + ":3: mail.example.com: no finding\n" + file + ":6: a.b: no finding\n");
  EXPECT_EQ(run.err, quiet.err);
  EXPECT_EQ(run.status, 0);
}

// Standard input as a rule file: each message and each JSON object names the
// file and the line.
TEST(LintProgram, RulesFromStandardInput) {
  const std::string rules = "  # relay\n\tmail.example.com \r\n\n\n[www|mail|].example.com\n\n";
  trace::ProgramRun quiet = trace::RunExecutable(QVDOMAIN_LINT_EXE, {"qvdomain-lint", "-f", "-"}, &rules);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out.rfind("(standard input):5: [www|mail|].example.com: ", 0), 0u) << quiet.out;
  EXPECT_EQ(quiet.err, "qvdomain-lint: 2 rules read: 1 error, 0 warnings, 0 notes\n");
  trace::ProgramRun text =
      trace::RunExecutable(QVDOMAIN_LINT_EXE, {"qvdomain-lint", "--verbose", "-f", "-"}, &rules);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out.rfind("(standard input):2: \tmail.example.com: no finding\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("(standard input):5: [www|mail|].example.com: "), std::string::npos) << text.out;
  trace::ProgramRun json =
      trace::RunExecutable(QVDOMAIN_LINT_EXE, {"qvdomain-lint", "--verbose", "--json", "-f", "-"}, &rules);
  const std::string script =
      "import json, sys\n"
      "for line in sys.stdin:\n"
      "    o = json.loads(line)\n"
      "    print(o['file'], o['line'], repr(o['pattern']), o['repaired'])\n";
  trace::ProgramRun parsed = trace::RunExecutable("/usr/bin/python3", {"python3", "-c", script}, &json.out);
  EXPECT_EQ(parsed.out,
            "(standard input) 2 '\\tmail.example.com' None\n"
            "(standard input) 5 '[www|mail|].example.com' [www|mail]\n");
  // Without --verbose, the objects of the rules with findings alone.
  trace::ProgramRun quietJson =
      trace::RunExecutable(QVDOMAIN_LINT_EXE, {"qvdomain-lint", "--json", "-f", "-"}, &rules);
  parsed = trace::RunExecutable("/usr/bin/python3", {"python3", "-c", script}, &quietJson.out);
  EXPECT_EQ(parsed.out, "(standard input) 5 '[www|mail|].example.com' [www|mail]\n");
  EXPECT_EQ(quietJson.err, quiet.err);
  const std::string empty("a.b\n\0x\n", 7);
  trace::ProgramRun bad = trace::RunExecutable(QVDOMAIN_LINT_EXE, {"qvdomain-lint", "-f", "-"}, &empty);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "qvdomain-lint: (standard input):2: '': an empty pattern matches no name\n"
            "qvdomain-lint: 2 rules read: 0 errors, 0 warnings, 0 notes; 1 not linted\n");
}

// Wrong options and failed writes: grep's messages, exit status 2.
TEST(LintProgram, MessagesOnStandardError) {
  struct Case {
    int id;
    std::vector<std::string> args;
    trace::Stdout where;
    std::string firstLine;  // of stderr
    std::string out;
  };
  const std::vector<Case> table = {
      {1,
       {"--help=x"},
       trace::Stdout::Captured,
       "qvdomain-lint: option '--help' doesn't allow an argument",
       ""},
      {2,
       {"--json=1", "a"},
       trace::Stdout::Captured,
       "qvdomain-lint: option '--json' doesn't allow an argument",
       ""},
      {3,
       {"a", "--allow"},
       trace::Stdout::Captured,
       "qvdomain-lint: option '--allow' requires an argument",
       ""},
      {4, {"-f"}, trace::Stdout::Captured, "qvdomain-lint: option requires an argument -- 'f'", ""},
      {5, {"--help"}, trace::Stdout::Full, "qvdomain-lint: write error: No space left on device", ""},
      {6, {"--version"}, trace::Stdout::Full, "qvdomain-lint: write error: No space left on device", ""},
      {7, {"a.b"}, trace::Stdout::Full, "qvdomain-lint: write error: No space left on device", ""},
      {8, {"-f", "/tmp"}, trace::Stdout::Captured, "qvdomain-lint: /tmp: Is a directory", ""},
      {9,
       {"-f", "/proc/self/mem"},
       trace::Stdout::Captured,
       "qvdomain-lint: /proc/self/mem: Input/output error",
       ""},
      {10,
       {"--verbose", "-f", "/nonexistent", "a.b"},
       trace::Stdout::Captured,
       "qvdomain-lint: /nonexistent: No such file or directory",
       "a.b: no finding\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), "qvdomain-lint");
    const trace::ProgramRun run = trace::RunExecutable(QVDOMAIN_LINT_EXE, argv, nullptr, c.where);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
    EXPECT_EQ(run.out, c.out);
  }
}

// Past the cap the short families still run: each pattern's name, on which
// the program and the plain reading differ, is reported in its direction.
// (Case 3 reached the cap before the exact decision answered it.)
TEST(Lint, CappedPatternsStillShowShortNames) {
  struct Case {
    int id;
    const char* pattern;
    const char* name;  // a short name the two readings judge apart
    bool exact;        // decided exactly: no cap
  };
  const std::vector<Case> table = {
      {1, "!io.*.!www.a.!sample", "a.a.a.a", false},
      {2, "!example.*.!api.prod.login", "a.a.prod.login", false},
      {3, "!x.[a|bb|ccc].*.example.com", "y.cc.z.example.com", true},
      {4, "!x.[*].!test.*.![example|a]", "y.y.a.a.a.y", false},
      {5, "*.[*].!x.[a|bb|ccc].*.example.com", "a.b.c.a.d.example.com", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    const auto plain = qvdomain::lint::ParsePlain(c.pattern);
    ASSERT_TRUE(plain.has_value());
    const bool program = qvdomain::Matches(c.pattern, c.name);
    ASSERT_NE(program, qvdomain::lint::PlainMatches(*plain, c.name));
    const qvdomain::lint::Report r = qvdomain::lint::Lint(c.pattern);
    EXPECT_EQ(r.CapReached, !c.exact);
    EXPECT_EQ(r.Exact, c.exact);
    EXPECT_LE(r.Probes, qvdomain::lint::LintOptions{}.Cap);
    EXPECT_TRUE(std::any_of(r.Surprises.begin(), r.Surprises.end(),
                            [&](const qvdomain::lint::Surprise& s) { return s.Accepted == program; }));
  }
  // The list's shortened last word in case 3 is reported as what it is.
  const qvdomain::lint::Report list = qvdomain::lint::Lint("!x.[a|bb|ccc].*.example.com");
  EXPECT_TRUE(std::any_of(
      list.Surprises.begin(), list.Surprises.end(),
      [](const qvdomain::lint::Surprise& s) { return s.Type == Kind::ListLastPrefix && s.Accepted; }));
}

// A difference on a name of 32 characters that a shorter name built the
// same way loses is the limit's doing, not a star's.
TEST(Lint, LongExamplesGoToTheLimit) {
  const std::string pattern = "*.api.internal.corp.example.com";
  const std::string name = "api.api.internal.corp.example.co";
  ASSERT_EQ(name.size(), qvdomain::CHECKED_LEN);
  ASSERT_TRUE(qvdomain::Matches(pattern, name));
  ASSERT_FALSE(qvdomain::Matches(pattern, "x.api.internal.corp.example.co"));
  const qvdomain::lint::Report r = qvdomain::lint::Lint(pattern);
  bool limit = false;
  for (const qvdomain::lint::Surprise& s : r.Surprises) {
    const bool holds = std::find(s.Examples.begin(), s.Examples.end(), name) != s.Examples.end();
    EXPECT_FALSE(holds && s.Type != Kind::LengthLimit) << qvdomain::lint::KindName(s.Type);
    limit = limit || (holds && s.Type == Kind::LengthLimit && s.Accepted);
  }
  EXPECT_TRUE(limit);
}

// A capped search says so on stdout, on the line after the summary, and in
// JSON; a pattern that the exact decision answers, capped before it, is not.
TEST(LintProgram, CapReachedIsReported) {
  const std::string capped = "*.!ab.net.eu.www.mail.smtp";  // a star before a negation: the probes answer
  const trace::ProgramRun text = Lint({capped});
  EXPECT_EQ(text.status, 1);  // it has findings
  const std::size_t first = text.out.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.out.substr(first + 1, text.out.find('\n', first + 1) - first),
            "  the cap of 4000000 probes was reached: the search is not exhaustive\n");
  const trace::ProgramRun json = Lint({"--json", capped});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("], \"cap_reached\": true}\n"), std::string::npos) << json.out;
  struct Case {
    int id;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string decided = "www.mail.smtp.api.dev.test.org";  // 4,000,000 probes and more
  const std::vector<Case> table = {
      {1, {decided}, decided + ": no finding\n"},
      {2, {"--json", decided}, "{\"pattern\": \"" + decided + "\", \"repaired\": null, \"surprises\": []}\n"},
      {3,
       {"--json", "mail.example.com"},
       "{\"pattern\": \"mail.example.com\", \"repaired\": null, \"surprises\": []}\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    trace::ProgramRun run = Lint(c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, 0);
  }
}

// --json parsed back by Python's json module.
TEST(LintProgram, JsonParsesBack) {
  trace::ProgramRun run = Lint({"--json", "![test|dev].example.com", "\xe9t\xe9.[a|bc].fr"});
  ASSERT_EQ(run.status, 1);
  const std::string script =
      "import json, sys\n"
      "for line in sys.stdin:\n"
      "    o = json.loads(line)\n"
      "    print(o['pattern'].encode('latin-1').hex(), o['repaired'])\n"
      "    for s in o['surprises']:\n"
      "        print(s['kind'], s['accepted'], ','.join(s['examples']), s['rewrite'], bool(s['why']))\n";
  trace::ProgramRun parsed = trace::RunExecutable("/usr/bin/python3", {"python3", "-c", script}, &run.out);
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  const std::string expected =
      "215b746573747c6465765d2e6578616d706c652e636f6d None\n"
      "length-limit True qqqqqqqqqqqqqqqqqqqqq.example.co,qqqqqqqqqqqqqqqqqqqqqq.example.c,"
      "qqqqqqqqqqqqqqqqqqq.example.com.q None True\n"
      "length-limit False qqqqqqqqqqqqqqqqqqqqqqq.example.com,qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq.example.com "
      "None True\n"
      "negated-list-shift True dev.example.com ![dev|test].example.com True\n";
  EXPECT_EQ(parsed.out.substr(0, expected.size()), expected);
  EXPECT_NE(parsed.out.find("e974e92e5b617c62635d2e6672 None\n"), std::string::npos) << parsed.out;
}

// Each kind's severity, as the lint's reader weighs it: a rule cut at 32
// characters does not do what it reads as; a list's surprises are avoided by
// another order or one rule per alternative, and a difference of no known
// rule is a surprise to look at; the rest is the language's own behaviour.
TEST(Lint, SeverityOfEachKind) {
  using qvdomain::lint::Severity;
  const std::vector<std::pair<Kind, Severity>> table = {
      {Kind::RuleCut, Severity::Error},          {Kind::LengthLimit, Severity::Note},
      {Kind::ListLastPrefix, Severity::Warning}, {Kind::NegatedListShift, Severity::Warning},
      {Kind::StarFirstMatch, Severity::Note},    {Kind::StarNegation, Severity::Note},
      {Kind::FinalListStar, Severity::Note},     {Kind::Other, Severity::Warning},
  };
  ASSERT_EQ(table.size(), qvdomain::lint::KIND_COUNT);
  for (const auto& [kind, severity] : table) {
    SCOPED_TRACE(qvdomain::lint::KindName(kind));
    EXPECT_EQ(qvdomain::lint::SeverityOf(kind), severity);
    EXPECT_EQ(qvdomain::lint::KindFromName(qvdomain::lint::KindName(kind)), kind);
  }
  for (const char* level : {"note", "warning", "error"})
    EXPECT_EQ(qvdomain::lint::SeverityName(*qvdomain::lint::SeverityFromName(level)), std::string(level));
  EXPECT_FALSE(qvdomain::lint::SeverityFromName("fatal").has_value());
}

// A rule of 33 characters runs as its first 32: it accepts a name cut short
// and rejects the one it reads as. That is a rule-cut error, which
// --allow length-limit (names past 32 characters) does not allow.
TEST(Lint, RuleCutIsAnError) {
  const std::string rule = "![dev|test|staging].ads10.example";
  ASSERT_EQ(rule.size(), 33u);
  EXPECT_TRUE(ProgramSays(rule, "www.ads10.exampl"));
  EXPECT_FALSE(ProgramSays(rule, "www.ads10.example"));
  const qvdomain::lint::Report r = qvdomain::lint::Lint(rule);
  bool cut[2] = {false, false};
  for (const qvdomain::lint::Surprise& s : r.Surprises)
    if (s.Type == Kind::RuleCut) {
      cut[s.Accepted ? 1 : 0] = true;
      for (const std::string& name : s.Examples) {
        EXPECT_LE(name.size(), qvdomain::CHECKED_LEN) << name;
        EXPECT_EQ(ProgramSays(rule, name), s.Accepted) << name;
      }
    }
  EXPECT_TRUE(cut[0] && cut[1]);
  trace::ProgramRun run = Lint({"-S", "error", "--allow", "length-limit", rule});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("  rule-cut: accepts "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  rule-cut: rejects "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("length-limit"), std::string::npos) << run.out;
}

// -S LEVEL reports the findings of LEVEL and above, and the exit status is
// theirs: 1 when one is reported, 0 when none is.
TEST(LintProgram, SeverityLevels) {
  struct Case {
    int id;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> present;  // in stdout
    std::vector<std::string> absent;   // not in stdout
  };
  const std::vector<Case> table = {
      {1, {"*.example.com"}, 1, {"star-first-match", "length-limit"}, {}},
      {2, {"-S", "warning", "*.example.com"}, 0, {"*.example.com: no finding\n"}, {"star-first-match"}},
      {3, {"-S", "note", "*.example.com"}, 1, {"star-first-match"}, {}},
      {4,
       {"--severity=warning", "[www|mail].example.com"},
       1,
       {"list-last-prefix: accepts m.example.com"},
       {}},
      {5, {"-S", "error", "[www|mail].example.com"}, 0, {"no finding"}, {"list-last-prefix"}},
      {6, {"-S", "error", "x.![a]"}, 1, {"repaired: runs as 'x'"}, {}},
      {7,
       {"--json", "-S", "warning", "![test|dev].example.com"},
       1,
       {"\"kind\": \"negated-list-shift\", \"severity\": \"warning\""},
       {"length-limit"}},
      {8, {"--json", "a.[*]"}, 1, {"\"kind\": \"final-list-star\", \"severity\": \"note\""}, {}},
      {9, {"-S", "warning", "--json", "a.[*]"}, 0, {"\"surprises\": []"}, {"final-list-star"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    trace::ProgramRun run = Lint(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& p : c.present)
      EXPECT_NE(run.out.find(p), std::string::npos) << p << "\n" << run.out;
    for (const std::string& a : c.absent)
      EXPECT_EQ(run.out.find(a), std::string::npos) << a << "\n" << run.out;
  }
  EXPECT_EQ(Lint({"-S", "fatal", "a"}).status, 2);
  EXPECT_EQ(Lint({"--severity"}).status, 2);
}

// Whether some rule of rules[0..count) accepts the name: a plain loop.
bool EarlierAccepts(const std::vector<qvdomain::Pattern>& rules, std::size_t count, const std::string& name) {
  for (std::size_t j = 0; j < count; ++j)
    if (rules[j].Matches(name)) return true;
  return false;
}

// Every name of up to three labels from the rules' words, their prefixes and
// extensions and two foreign labels (the exhaustive search's alphabet).
std::vector<std::string> ListNames(const std::vector<std::string>& rules) {
  std::string all;
  for (const std::string& r : rules) all += r + ".";
  qvdomain::lint::PlainPattern words;
  for (const std::string& r : rules)
    if (auto p = qvdomain::lint::ParsePlain(r)) words.insert(words.end(), p->begin(), p->end());
  const std::vector<std::string> alphabet = lintsearch::Alphabet(words, lintsearch::Foreign(all));
  std::vector<std::string> names(alphabet);
  for (std::size_t from = 0, labels = 1; labels < 3; ++labels) {
    const std::size_t to = names.size();
    for (std::size_t i = from; i < to; ++i)
      for (const std::string& l : alphabet) names.push_back(names[i] + "." + l);
    from = to;
  }
  return names;
}

// The list's findings on small lists, held to plain loops of the program's
// verdicts: a shadowed rule has no name, among all the names of the search,
// that it accepts and no earlier rule does, and the rules it names accept
// some of its names first; a rule not shadowed has such a name among those
// the list's check tries.
TEST(LintList, ShadowedAsAPlainLoopSays) {
  const std::vector<std::string> pool = {"a.com", "*.com",   "[*].com", "!a.com", "[a|b].com",
                                         "b.com", "*.a.com", "x.a.com", "a.*",    "[ab|a].com"};
  int shadowed = 0;
  int clear = 0;
  for (std::size_t i = 0; i < pool.size(); ++i)
    for (std::size_t j = 0; j < pool.size(); ++j)
      for (std::size_t k = 0; k < pool.size(); ++k) {
        if (i == j || j == k || i == k || (i * 7 + j * 3 + k) % 4 != 0) continue;
        const std::vector<std::string> rules = {pool[i], pool[j], pool[k]};
        SCOPED_TRACE(rules[0] + " " + rules[1] + " " + rules[2]);
        std::vector<qvdomain::lint::ListRule> list;
        std::vector<qvdomain::lint::Report> reports;
        for (std::size_t n = 0; n < rules.size(); ++n) {
          list.push_back({rules[n], "r" + std::to_string(n)});
          reports.push_back(qvdomain::lint::Lint(rules[n]));
        }
        qvdomain::lint::CheckList(list, {}, 1, reports);
        const std::vector<std::string> names = ListNames(rules);
        std::vector<qvdomain::Pattern> program;
        program.reserve(rules.size());
        for (const std::string& r : rules) program.emplace_back(r);
        std::vector<std::string> words;
        for (const std::string& r : rules)
          for (const qvdomain::lint::PlainLabel& l :
               qvdomain::lint::ParsePlain(r).value_or(qvdomain::lint::PlainPattern{}))
            for (const std::string& w : l.Words)
              for (std::size_t len = 1; len <= w.size(); ++len) words.push_back(w.substr(0, len));
        for (std::size_t n = 0; n < rules.size(); ++n) {
          SCOPED_TRACE(rules[n]);
          if (reports[n].InList.empty()) {
            ++clear;
            if (n == 0) continue;
            // A witness: a name the rule accepts and no earlier rule does.
            bool witness = false;
            std::vector<std::string> tried =
                qvdomain::lint::ShadowNames(rules[n], reports[n], '0', '1', words);
            tried.insert(tried.end(), names.begin(), names.end());
            for (const std::string& name : tried)
              witness = witness || (program[n].Matches(name) && !EarlierAccepts(program, n, name));
            EXPECT_TRUE(witness) << "not shadowed, yet no name shows it";
            continue;
          }
          ASSERT_EQ(reports[n].InList.size(), 1u);
          ASSERT_FALSE(reports[n].InList[0].Duplicate);
          ++shadowed;
          for (const std::string& name : names) {
            if (program[n].Matches(name)) {
              EXPECT_TRUE(EarlierAccepts(program, n, name)) << "shadowed, yet only it accepts " << name;
            }
          }
          for (const std::string& by : reports[n].InList[0].Rules)
            EXPECT_LT(std::stoul(by.substr(1)), n) << by;
        }
      }
  EXPECT_GT(shadowed, 10);
  EXPECT_GT(clear, 10);
}

// The same rule after the repair (or the fold) is a duplicate of the first.
TEST(LintList, Duplicates) {
  struct Case {
    int id;
    std::vector<std::string> args;
    std::string finding;  // the line the last rule gets
  };
  const std::vector<Case> table = {
      {1, {"a.b", "a.b"}, "a.b: 1 finding\n  duplicate: the same rule as argument 1\n"},
      {2,
       {"-e", "a", "-e", "a..b"},
       "a..b: 2 findings\n  repaired: runs as 'a', not as written\n"
       "  duplicate: the same rule as argument 2\n"},
      {3, {"-i", "A.com", "a.com"}, "a.com: 1 finding\n  duplicate: the same rule as argument 2\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    trace::ProgramRun run = Lint(c.args);
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.out.size(), c.finding.size());
    EXPECT_EQ(run.out.substr(run.out.size() - c.finding.size()), c.finding) << run.out;
  }
  EXPECT_EQ(Lint({"a.b", "a.c"}).status, 0) << "different rules";
}

// A file of rules, removed at the end of the test.
struct RuleFile {
  std::string Path;
  explicit RuleFile(const std::string& text) {
    char path[] = "/tmp/qvdomain-lint-list-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    Path = path;
    std::ofstream(Path) << text;
  }
  ~RuleFile() { std::remove(Path.c_str()); }
};

// The list is -f files, -e patterns and operands in command-line order.
TEST(LintList, CommandLineOrder) {
  RuleFile file("*.com\n");
  trace::ProgramRun after = Lint({"-f", file.Path, "a.com"});
  EXPECT_EQ(after.status, 1);
  EXPECT_NE(
      after.out.find("a.com: 1 finding\n  shadowed: every name it accepts, an earlier rule accepts first: " +
                     file.Path + ":1\n"),
      std::string::npos)
      << after.out;
  trace::ProgramRun before = Lint({"--verbose", "a.com", "-f", file.Path});
  EXPECT_EQ(before.out, "a.com: no finding\n" + file.Path + ":1: *.com: 2 findings\n" +
                            before.out.substr(before.out.find("  length-limit")));
  EXPECT_EQ(before.out.find("shadowed"), std::string::npos) << before.out;
  trace::ProgramRun dash = Lint({"-e", "-x.com", "-e", "-x.com"});
  EXPECT_NE(dash.out.find("duplicate: the same rule as argument 2"), std::string::npos) << dash.out;
}

// The gate of a CI job: a careful list of ordinary rules passes at -S
// warning, and each usual mistake added to it fails it, named by its line.
TEST(LintProgram, GateOnARuleList) {
  const std::string careful =
      "# the relay's rules\n"
      "mail.example.com\n"
      "www.example.com\n"
      "*.api175.de\n"
      "[*].cdn.example.net\n"
      "login.example.org\n"
      "*.corp.example.org\n";
  {
    RuleFile clean(careful);
    trace::ProgramRun run = Lint({"-S", "warning", "-f", clean.Path});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qvdomain-lint: 6 rules read: 0 errors, 0 warnings, 0 notes\n");
  }
  struct Mistake {
    int id;
    std::string rule;
    std::string finding;
  };
  const std::vector<Mistake> table = {
      {1, "www.example.com", "  duplicate: the same rule as FILE:3\n"},
      {2, "mail.api175.de", "  shadowed: every name it accepts, an earlier rule accepts first: FILE:4\n"},
      {3, "mail.internal.corp.example.org.uk", "  rule-cut: "},
      {4, "a..b", "  repaired: runs as 'a', not as written\n"},
      {5, "*.*.x", "  repaired: runs as '*.x', not as written\n"},
  };
  for (const Mistake& m : table) {
    SCOPED_TRACE("mistake " + std::to_string(m.id));
    RuleFile file(careful + m.rule + "\n");
    trace::ProgramRun run = Lint({"-S", "warning", "-f", file.Path});
    EXPECT_EQ(run.status, 1);
    std::string finding = m.finding;
    if (finding.find("FILE") != std::string::npos) finding.replace(finding.find("FILE"), 4, file.Path);
    const std::string head = file.Path + ":8: " + m.rule + ": ";
    ASSERT_NE(run.out.find(head), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(finding, run.out.find(head)), std::string::npos) << run.out;
    // The careful rules have none, and are left out; the mistake is the
    // one error of the summary.
    EXPECT_EQ(run.out.find(file.Path + ":8: "), 0u) << run.out;
    EXPECT_EQ(run.out.find(": no finding"), std::string::npos) << run.out;
    // The summary is stderr's last line, after the note of a capped search.
    const std::string last = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("qvdomain-lint: 7 rules read: 1 error, 0 warnings, 0 notes", 0), 0u) << run.err;
  }
}

}  // namespace
