// Map files, PATTERN then blanks and a RESULT a line: the reader's entries and
// refusals, and qvdomain-grep and qvdomain-lint reading a map with
// --map-file as they read the same patterns from a rule file, but for the
// map's FILE:LINE and the rule shown with its result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rules/MapFile.h"
#include "run_program.h"
#include "temp_files.h"

using namespace std::string_literals;

namespace {

using qvdomain::test::TempFile;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(MapFile, EntriesAndRefusals) {
  struct Case {
    std::string Bytes;
    std::vector<std::string> Entries;   // "LINE|PATTERN|RESULT|SHOWN"
    std::vector<std::string> Problems;  // "LINE: reason"
    std::uint64_t Unfinished;
  };
  const std::string nul = "the line holds a NUL byte";
  const std::vector<Case> cases = {
      // Blanks and tabs between the fields, a CRLF end, comments, blank
      // lines, a line without a result (answered OK), upper case kept.
      {"# access\r\n[www|ftp].example.com\tREJECT not a mail domain\r\n\n  \t\n*.Example.COM   OK  \r\n"
       "   # indented comment\nexample.net\n",
       {"2|[www|ftp].example.com|REJECT not a mail domain|[www|ftp].example.com REJECT not a mail domain",
        "5|*.Example.COM|OK|*.Example.COM OK", "7|example.net|OK|example.net"},
       {},
       0},
      // A NUL byte, in a rule, in its result, alone on a line, in a comment:
      // each line refused, never read as the bytes before the NUL.
      {"a.com\0 REJECT nul\nb.com REJECT\0x\n\0\n# note\0\nc.com OK\n"s,
       {"5|c.com|OK|c.com OK"},
       {"1: " + nul, "2: " + nul, "3: " + nul, "4: " + nul},
       0},
      // A file cut inside its last line: the line is read and its number told.
      {"a.com OK\nb.com REJ", {"1|a.com|OK|a.com OK", "2|b.com|REJ|b.com REJ"}, {}, 2},
      {"a.com OK\n# cut comm", {"1|a.com|OK|a.com OK"}, {}, 2},
      {"a.com OK\nb.c\0"s, {"1|a.com|OK|a.com OK"}, {"2: " + nul}, 2},
      // No pattern, a result past 1000 bytes, a line past 8192 bytes.
      {" indented.example OK\nlong.example " + std::string(1001, 'r') + "\nfits.example " +
           std::string(1000, 'r') + "\nhuge.example " + std::string(9000, 'r') + "\n",
       {"3|fits.example|" + std::string(1000, 'r') + "|fits.example " + std::string(1000, 'r')},
       {"1: the line begins with a blank: no pattern", "2: the result is longer than 1000 bytes",
        "4: the line is longer than 8192 bytes"},
       0},
      {"", {}, {}, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const TempFile file(cases[i].Bytes);
    qvdomain::rules::MapFile map;
    ASSERT_TRUE(qvdomain::rules::ReadMapFile(file.Path, &map)) << map.Error;
    std::vector<std::string> entries;
    for (const qvdomain::rules::MapEntry& e : map.Entries)
      entries.push_back(std::to_string(e.Line) + "|" + std::string(e.Pattern()) + "|" +
                        std::string(e.Result()) + "|" + e.Shown());
    std::vector<std::string> problems;
    for (const qvdomain::rules::MapProblem& p : map.Problems)
      problems.push_back(std::to_string(p.Line) + ": " + p.Reason);
    EXPECT_EQ(entries, cases[i].Entries);
    EXPECT_EQ(problems, cases[i].Problems);
    EXPECT_EQ(map.Unfinished, cases[i].Unfinished);
  }
  qvdomain::rules::MapFile missing;
  EXPECT_FALSE(qvdomain::rules::ReadMapFile("/nonexistent/map", &missing));
  EXPECT_EQ(missing.Error, "No such file or directory");
}

// One list of rules as a map (comments, a CRLF line, tabs, a rule without a
// result) and as a rule file of its patterns alone, at other line numbers.
struct SameList {
  // The map's lines of the rules, in order.
  std::vector<int> MapLines = {2, 3, 5, 6, 8, 9, 10};
  TempFile Map{
      "# mail domains\n"
      "[www|ftp].example.com\tREJECT not a mail domain\n"
      "*.example.com  OK\r\n"
      "\n"
      "!mail.example.org   REJECT\n"
      "WWW.*.com\n"
      "   # the cut rule below runs as its first 32 characters\n"
      "[www|mail|smtp].[example|sample].com\tREJECT cut\n"
      "www.example.com REJECT shadowed\n"
      "*.example.com DISCARD again\n"};
  std::vector<std::string> Shown = {"[www|ftp].example.com REJECT not a mail domain",
                                    "*.example.com OK",
                                    "!mail.example.org REJECT",
                                    "WWW.*.com",
                                    "[www|mail|smtp].[example|sample].com REJECT cut",
                                    "www.example.com REJECT shadowed",
                                    "*.example.com DISCARD again"};
  TempFile Rules{
      "[www|ftp].example.com\n*.example.com\n!mail.example.org\nWWW.*.com\n"
      "[www|mail|smtp].[example|sample].com\nwww.example.com\n*.example.com\n"};

  // Text that names the rule file's places, naming the map's instead (the
  // last line first, so that no place is a prefix of one replaced before).
  std::string AsMap(std::string text) const {
    for (std::size_t i = MapLines.size(); i-- > 0;) {
      const std::string from = Rules.Path + ":" + std::to_string(i + 1);
      const std::string to = Map.Path + ":" + std::to_string(MapLines[i]);
      for (const char* end : {"\t", ":", "\n"})
        text = Replaced(text, std::string(from).append(end), std::string(to).append(end));
    }
    return text;
  }
};

const std::string NAMES =
    "www.example.com\nftp.example.com\nf.example.com\nmail.example.com\nx.y.example.com\nexample.com\n"
    "mail.example.org\nsmtp.example.org\nWWW.a.com\nwww.a.com\nwww.sample\nmail.example\n"
    "WWW.EXAMPLE.COM\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example.com\nwww.example.com.\n";

trace::ProgramRun RunWith(const char* exe, const char* name, std::vector<std::string> args,
                          const std::string* input = nullptr) {
  args.insert(args.begin(), name);
  return trace::RunExecutable(exe, args, input);
}

TEST(MapFile, GrepReadsTheMapAsTheRuleList) {
  const SameList list;
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "-i" : "byte-exact");
    std::vector<std::string> common = {"-s", "-n"};
    if (fold) common.push_back("-i");
    // The same lines selected.
    std::vector<std::string> fromRules = common, fromMap = common;
    fromRules.insert(fromRules.end(), {"-f", list.Rules.Path});
    fromMap.insert(fromMap.end(), {"--map-file=" + list.Map.Path});
    const trace::ProgramRun rules = RunWith(QVDOMAIN_GREP_EXE, "qvdomain-grep", fromRules, &NAMES);
    const trace::ProgramRun map = RunWith(QVDOMAIN_GREP_EXE, "qvdomain-grep", fromMap, &NAMES);
    ASSERT_EQ(rules.status, 0) << rules.err;
    EXPECT_NE(rules.out, "");
    EXPECT_EQ(map.out, rules.out);
    EXPECT_EQ(map.status, rules.status);
    // The same counts, at the map's places, each rule with its result.
    fromRules.push_back("--rule-counts");
    fromMap = common;
    fromMap.insert(fromMap.end(), {"--map-file", list.Map.Path, "--rule-counts"});
    const std::string table = RunWith(QVDOMAIN_GREP_EXE, "qvdomain-grep", fromRules, &NAMES).out;
    std::string expected;
    std::size_t at = 0;
    for (std::size_t i = 0; i < list.MapLines.size(); ++i) {
      const std::size_t tab = table.find('\t', at);
      const std::size_t end = table.find('\n', at);
      ASSERT_NE(end, std::string::npos) << table;
      expected += table.substr(at, tab - at) + "\t" + list.Map.Path + ":" + std::to_string(list.MapLines[i]) +
                  "\t" + list.Shown[i] + "\n";
      at = end + 1;
    }
    EXPECT_EQ(at, table.size());
    EXPECT_EQ(RunWith(QVDOMAIN_GREP_EXE, "qvdomain-grep", fromMap, &NAMES).out, expected);
  }
  // --rule names the map's rule with its result; -e, --map-file and -f keep
  // the command line's order.
  const trace::ProgramRun mixed = RunWith(
      QVDOMAIN_GREP_EXE, "qvdomain-grep",
      {"--rule-counts", "-e", "smtp.example.org", "--map-file=" + list.Map.Path, "-f", list.Rules.Path},
      &NAMES);
  std::vector<std::string> places = {"-e:1\tsmtp.example.org"};
  for (std::size_t i = 0; i < list.MapLines.size(); ++i)
    places.push_back(list.Map.Path + ":" + std::to_string(list.MapLines[i]) + "\t" + list.Shown[i]);
  const std::vector<std::string> patterns = {"[www|ftp].example.com",
                                             "*.example.com",
                                             "!mail.example.org",
                                             "WWW.*.com",
                                             "[www|mail|smtp].[example|sample].com",
                                             "www.example.com",
                                             "*.example.com"};
  for (std::size_t i = 0; i < patterns.size(); ++i)
    places.push_back(list.Rules.Path + ":" + std::to_string(i + 1) + "\t" + patterns[i]);
  std::vector<std::string> written;
  for (std::size_t at = 0; at < mixed.out.size();) {
    const std::size_t end = mixed.out.find('\n', at);
    const std::string row = mixed.out.substr(at, end - at);
    written.push_back(row.substr(row.find('\t') + 1));
    at = end + 1;
  }
  EXPECT_EQ(written, places);
  const std::string one = "ftp.example.com\n";
  EXPECT_EQ(RunWith(QVDOMAIN_GREP_EXE, "qvdomain-grep", {"--rule", "--map-file", list.Map.Path}, &one).out,
            "[www|ftp].example.com REJECT not a mail domain\tftp.example.com\n");
}

TEST(MapFile, LintReadsTheMapAsTheRuleList) {
  const SameList list;
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"-S", "error"}, {"-i", "--json"}}) {
    std::vector<std::string> fromRules = options, fromMap = options;
    fromRules.insert(fromRules.end(), {"-f", list.Rules.Path});
    fromMap.insert(fromMap.end(), {"--map-file=" + list.Map.Path});
    const trace::ProgramRun rules = RunWith(QVDOMAIN_LINT_EXE, "qvdomain-lint", fromRules);
    const trace::ProgramRun map = RunWith(QVDOMAIN_LINT_EXE, "qvdomain-lint", fromMap);
    // The planted mistakes are found: a rule cut at 32 characters, a
    // shadowed rule, a duplicate.
    EXPECT_EQ(rules.status, 1);
    EXPECT_NE(rules.out.find("duplicate"), std::string::npos) << rules.out;
    EXPECT_NE(rules.out.find("shadowed"), std::string::npos) << rules.out;
    EXPECT_NE(rules.out.find("rule-cut"), std::string::npos) << rules.out;
    if (options.size() == 2 && options[1] == "--json") {
      // "file" and "line" are the map's: the rule file's lines moved.
      std::string expected = rules.out;
      for (std::size_t i = list.MapLines.size(); i-- > 0;) {
        expected = Replaced(expected, "\"line\": " + std::to_string(i + 1) + "}",
                            "\"line\": @" + std::to_string(list.MapLines[i]) + "}");
        expected = Replaced(expected, list.Rules.Path + ":" + std::to_string(i + 1) + "\"",
                            list.Map.Path + ":" + std::to_string(list.MapLines[i]) + "\"");
      }
      expected = Replaced(Replaced(expected, "\"line\": @", "\"line\": "), "\"file\": \"" + list.Rules.Path,
                          "\"file\": \"" + list.Map.Path);
      EXPECT_EQ(map.out, expected);
    } else {
      EXPECT_EQ(map.out, list.AsMap(rules.out));
    }
    EXPECT_EQ(map.err, rules.err);
    EXPECT_EQ(map.status, rules.status);
  }
}

// A map line the reader refuses is an error naming FILE:LINE (status 2, the
// other rules still judged by the lint); a cut last line is warned of and read.
TEST(MapFile, RefusedLinesInGrepAndLint) {
  const TempFile map("a.com\0 REJECT nul\nb.com OK\nc.com REJ"s);
  const std::string names = "a.com\nb.com\nc.com\n";
  const std::string err = map.Path + ":1: the line holds a NUL byte\n";
  const std::string cut = map.Path + ":3: warning: the last line has no newline: the map may be cut\n";
  const trace::ProgramRun grep =
      RunWith(QVDOMAIN_GREP_EXE, "qvdomain-grep", {"--map-file=" + map.Path}, &names);
  EXPECT_EQ(grep.out, "");
  EXPECT_EQ(grep.err, "qvdomain-grep: " + err + "qvdomain-grep: " + cut);
  EXPECT_EQ(grep.status, 2);
  const trace::ProgramRun lint =
      RunWith(QVDOMAIN_LINT_EXE, "qvdomain-lint", {"--verbose", "--map-file=" + map.Path});
  EXPECT_EQ(lint.out, map.Path + ":2: b.com: no finding\n" + map.Path + ":3: c.com: no finding\n");
  EXPECT_EQ(lint.err, "qvdomain-lint: " + err + "qvdomain-lint: " + cut);
  EXPECT_EQ(lint.status, 2);
  const TempFile whole("a.com OK\nb.com REJ");
  const trace::ProgramRun read =
      RunWith(QVDOMAIN_GREP_EXE, "qvdomain-grep", {"--rule", "--map-file=" + whole.Path}, &names);
  EXPECT_EQ(read.out, "a.com OK\ta.com\nb.com REJ\tb.com\n");
  EXPECT_EQ(read.status, 0);
}

}  // namespace
