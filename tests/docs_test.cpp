// Every example of the README, of the reference pages doc/*.md and of the man
// page, run through the program: a documented verdict or trace that the
// program does not print fails here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "trace.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The man page's escapes, as the text renders them.
std::string Unroff(std::string s) {
  ReplaceAll(s, "\\(aq", "'");
  ReplaceAll(s, "\\-", "-");
  ReplaceAll(s, "\\~", " ");
  ReplaceAll(s, "\\e", "\\");
  return s;
}

// Splits a command line into words; single quotes group, as in a shell.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Runs "qvdomain ARGS" and returns its output lines.
std::vector<std::string> RunArgs(const std::string& args) {
  std::vector<std::string> argv = Words("qvdomain " + args);
  trace::ProgramRun run = trace::RunProgram(argv);
  EXPECT_EQ(run.status, 0) << args;
  return trace::Lines(run.out);
}

std::string LastLine(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

// Checks every "$ qvdomain ..." line and the output lines shown below it:
// the last line when the command ends in "| tail -n 1", else the whole output
// (with ^@ for a NUL byte). Returns how many commands were checked.
int CheckCommands(const std::vector<std::string>& lines) {
  const std::string prompt = "$ qvdomain ", tail = " | tail -n 1";
  int checked = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prompt, 0) != 0) continue;
    std::string args = lines[i].substr(prompt.size());
    bool lastOnly =
        args.size() > tail.size() && args.compare(args.size() - tail.size(), tail.size(), tail) == 0;
    if (lastOnly) args.resize(args.size() - tail.size());
    std::vector<std::string> shown;
    for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind("$ ", 0) != 0 &&
                                lines[j].rfind("```", 0) != 0 && lines[j].rfind(".EE", 0) != 0;
         ++j) {
      std::string l = lines[j];
      ReplaceAll(l, "^@", std::string(1, '\0'));
      shown.push_back(l);
    }
    SCOPED_TRACE("$ qvdomain " + args);
    std::vector<std::string> out = RunArgs(args);
    if (lastOnly) {
      EXPECT_EQ(shown.size(), 1u);
      EXPECT_EQ(LastLine(out), shown.empty() ? "" : shown[0]);
    } else {
      EXPECT_EQ(out, shown);
    }
    ++checked;
  }
  return checked;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + " ";
  return std::regex_replace(text, std::regex(" +"), " ");
}

// Checks every inline example "`qvdomain ARGS` prints `VERDICT`", which may
// be broken across lines. Returns how many were checked.
int CheckInlineExamples(const std::vector<std::string>& lines) {
  const std::string text = Joined(lines);
  const std::regex inlineExample("`qvdomain ([^`]+)` prints `(True|False)`");
  int checked = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), inlineExample), end; it != end; ++it, ++checked) {
    SCOPED_TRACE((*it)[0].str());
    std::vector<std::string> out = RunArgs((*it)[1].str());
    EXPECT_EQ(LastLine(out), (*it)[2].str());
  }
  return checked;
}

const std::string kSource = QVDOMAIN_SOURCE_DIR;

// A folder of its own for one page's commands, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvdomain-docs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << pattern;
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string ShellQuoted(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Checks every command of the page's ```console blocks: each "$ COMMAND"
// line runs in sh, in one folder for the whole page and with the programs of
// this build first on PATH, so that a recipe's files are there for its later
// commands. The lines below a command, up to the next command or the end of
// the block, are its standard output (with ^@ for a NUL byte); its standard
// error is not shown unless the command sends it to standard output. Returns
// how many commands were checked.
int CheckConsoleBlocks(const std::vector<std::string>& lines) {
  ScratchFolder folder;
  const std::string setup = "cd " + ShellQuoted(folder.Path()) +
                            " || exit 99; PATH=" + ShellQuoted(QVDOMAIN_BIN_DIR) +
                            ":\"$PATH\"; export PATH; ";
  const std::string empty;
  int checked = 0;
  bool inConsole = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) == 0) {
      inConsole = !inConsole && lines[i] == "```console";
      continue;
    }
    if (!inConsole || lines[i].rfind("$ ", 0) != 0) continue;
    const std::string command = lines[i].substr(2);
    std::vector<std::string> shown;
    for (std::size_t j = i + 1;
         j < lines.size() && lines[j].rfind("$ ", 0) != 0 && lines[j].rfind("```", 0) != 0; ++j)
      shown.push_back(lines[j]);
    SCOPED_TRACE("$ " + command);
    const trace::ProgramRun run = trace::RunExecutable("/bin/sh", {"sh", "-c", setup + command}, &empty);
    std::string out = run.out;
    ReplaceAll(out, std::string(1, '\0'), "^@");
    EXPECT_EQ(trace::Lines(out), shown) << run.err;
    ++checked;
  }
  return checked;
}

TEST(Docs, ReadmeRecipesAndInlineExamples) {
  std::vector<std::string> lines = ReadLines(kSource + "/README.md");
  EXPECT_GE(CheckConsoleBlocks(lines), 12);
  EXPECT_GE(CheckInlineExamples(lines), 10);
}

// The backquoted paths of the text from the heading to the next heading of
// its level.
std::vector<std::string> PathsOfSection(const std::vector<std::string>& lines, const std::string& heading) {
  std::vector<std::string> paths;
  const auto start = std::find(lines.begin(), lines.end(), heading);
  EXPECT_NE(start, lines.end()) << heading;
  std::string text;
  for (auto it = start == lines.end() ? start : start + 1; it != lines.end() && it->rfind("## ", 0) != 0;
       ++it)
    text += *it + " ";
  const std::regex path("`([^` *]*/[^` *]*)`");
  for (std::sregex_iterator it(text.begin(), text.end(), path), end; it != end; ++it)
    paths.push_back((*it)[1].str());
  return paths;
}

// The README's Layout names only paths that exist, and every folder at the
// top of the tree (but those the tree ignores, such as build/).
TEST(Docs, ReadmeLayoutIsTheTree) {
  const std::vector<std::string> paths = PathsOfSection(ReadLines(kSource + "/README.md"), "## Layout");
  EXPECT_GE(paths.size(), 20u);
  for (const std::string& p : paths)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(kSource) / p)) << p;
  std::set<std::string> ignored = {".git"};
  for (const std::string& entry : ReadLines(kSource + "/.gitignore"))
    if (!entry.empty() && entry.back() == '/' && entry.find('/') == entry.size() - 1)
      ignored.insert(entry.substr(0, entry.size() - 1));
  for (const auto& entry : std::filesystem::directory_iterator(kSource)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || ignored.count(name) != 0) continue;
    EXPECT_NE(std::find(paths.begin(), paths.end(), name + "/"), paths.end())
        << name << "/ is not in the Layout";
  }
}

// The reference pages: each page's commands and inline examples, found by
// the same rules as the README's (and its "$ qvdomain" lines in any block).
// The trace page shows two whole traces.
TEST(Docs, ReferencePagesCommandsAndInlineExamples) {
  std::map<std::string, int> commands;  // by page file name
  std::map<std::string, int> consoleCommands;
  for (const auto& entry : std::filesystem::directory_iterator(kSource + "/doc")) {
    if (entry.path().extension() != ".md") continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::string> lines = ReadLines(entry.path().string());
    const std::string page = entry.path().filename().string();
    commands[page] = CheckCommands(lines);
    consoleCommands[page] = CheckConsoleBlocks(lines);
    CheckInlineExamples(lines);
  }
  EXPECT_GE(commands.size(), 4u);
  EXPECT_EQ(commands["trace.md"], 2);
  EXPECT_GE(consoleCommands["programs.md"], 15);
}

// The table of label kinds: each pattern matches the name of its fourth
// column and does not match the name of its fifth.
TEST(Docs, ReadmePatternTable) {
  std::vector<std::string> lines = ReadLines(kSource + "/README.md");
  const std::regex row(R"(^\| [a-z ]+ \| `(.+)` \| [^|]+ \| `(.+)` \| `(.+)` \|$)");
  int rows = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    std::string pattern = m[1].str();
    ReplaceAll(pattern, "\\|", "|");
    SCOPED_TRACE(line);
    EXPECT_EQ(LastLine(RunArgs("'" + pattern + "' '" + m[2].str() + "'")), "True");
    EXPECT_EQ(LastLine(RunArgs("'" + pattern + "' '" + m[3].str() + "'")), "False");
    ++rows;
  }
  EXPECT_EQ(rows, 6);
}

// A page as man renders it for a reader, 200 columns wide so that no line of
// it is broken.
std::string Rendered(const std::string& page) {
#ifdef QVDOMAIN_MAN
  const trace::ProgramRun run = trace::RunExecutable(
      "/usr/bin/env", {"env", "MANWIDTH=200", QVDOMAIN_MAN, "-l", kSource + "/doc/" + page + ".1"});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
#else
  (void)page;
  return "";
#endif
}

// The names of the members of JSON text, in the order they first appear.
std::vector<std::string> Members(const std::string& text) {
  std::vector<std::string> names;
  const std::regex member(R"re("([a-z]+)":)re");
  for (std::sregex_iterator it(text.begin(), text.end(), member), end; it != end; ++it)
    if (std::find(names.begin(), names.end(), (*it)[1].str()) == names.end()) names.push_back((*it)[1].str());
  return names;
}

// Every page carries the project's version in its footer, and qvdomain(1)
// points to the other three pages.
TEST(Docs, ManPagesVersionAndSeeAlso) {
#ifndef QVDOMAIN_MAN
  GTEST_SKIP() << "man is not installed";
#endif
  for (const std::string page : {"qvdomain", "qvdomain-grep", "qvdomain-lint", "qvdomain-serve"}) {
    SCOPED_TRACE(page);
    std::vector<std::string> lines = trace::Lines(Rendered(page));
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("qvdomain " QVDOMAIN_PROJECT_VERSION " ", 0), 0u) << lines.back();
  }
  const std::string text = Rendered("qvdomain");
  const std::size_t seeAlso = text.find("\nSEE ALSO\n");
  ASSERT_NE(seeAlso, std::string::npos);
  EXPECT_NE(text.find("qvdomain-grep(1)", seeAlso), std::string::npos);
  EXPECT_NE(text.find("qvdomain-lint(1)", seeAlso), std::string::npos);
  EXPECT_NE(text.find("qvdomain-serve(1)", seeAlso), std::string::npos);
  EXPECT_NE(text.find("\nOPTIONS\n"), std::string::npos);
}

// The lint page's JSON schema reads as the program writes it: the members,
// quoted, in the order of --json's output.
TEST(Docs, LintPageJsonSchema) {
#ifndef QVDOMAIN_MAN
  GTEST_SKIP() << "man is not installed";
#endif
  const std::string text = Rendered("qvdomain-lint");
  const std::size_t from = text.find("{\"pattern\": ");
  ASSERT_NE(from, std::string::npos) << "the schema's quotes are not rendered as written";
  const std::string schema = text.substr(from, text.find("]}", from) + 2 - from);
  // The rule twice: the second has a finding in its list.
  const trace::ProgramRun run = trace::RunExecutable(
      QVDOMAIN_LINT_EXE, {"qvdomain-lint", "--json", "![test|dev].example.com", "![test|dev].example.com"});
  ASSERT_EQ(run.status, 1);
  EXPECT_EQ(Members(schema), Members(run.out)) << schema;
  EXPECT_EQ(Members(schema).size(), 11u);
}

TEST(Docs, ManPageExamples) {
  std::vector<std::string> lines = ReadLines(kSource + "/doc/qvdomain.1");
  for (std::string& l : lines) l = Unroff(l);
  EXPECT_GE(CheckCommands(lines), 15);
}

}  // namespace
