// qvdomain-lint [-i] [-S LEVEL] [--json] [--allow KIND,...] [-e PATTERN | -f FILE | PATTERN]...:
// says when a rule means something other than it reads, and when a rule of
// the list repeats an earlier one or is never the first to match.
#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>

#include "CommandLine.h"
#include "lint/Lint.h"
#include "lint/List.h"
#include "lint/Report.h"

namespace {

using qvdomain::lint::Severity;

constexpr int EXIT_CLEAN = qvdomain::cli::EXIT_OK;
constexpr int EXIT_FINDING = qvdomain::cli::EXIT_NONE;
constexpr int EXIT_TROUBLE = qvdomain::cli::EXIT_TROUBLE;

const char* const USAGE =
    "Usage: qvdomain-lint [-i] [-S LEVEL] [--json] [--allow KIND,...] PATTERN...\n"
    "       qvdomain-lint [-i] [-S LEVEL] [--json] [--allow KIND,...] [-e PATTERN | -f FILE]...\n";

void Help() {
  std::fputs(USAGE, stdout);
  std::fputs(
      "Report, for each PATTERN, the repair that changes it and the valid names on which\n"
      "qvdomain's verdict differs from the pattern's plain reading, and, for the list of all\n"
      "the patterns in command-line order, each rule that repeats an earlier one or that\n"
      "earlier rules shadow (see qvdomain-lint(1)).\n"
      "\n"
      "  -e, --regexp=PATTERN  a pattern of the list (also one that begins with '-')\n"
      "  -f FILE          read patterns from FILE ('-' for standard input), one a line;\n"
      "                   a line whose first non-blank byte is '#' is a comment\n"
      "      --map-file=FILE  read the patterns of a map FILE, PATTERN then blanks and a\n"
      "                   RESULT a line (as qvdomain-serve reads it), with the map's\n"
      "                   FILE:LINE\n"
      "  -i, --ignore-case  judge as qvdomain-grep -i does: pattern and names folded to\n"
      "                   lower case (ASCII) before the repair\n"
      "  -S, --severity=LEVEL  report only findings of LEVEL or above: note (the default),\n"
      "                   warning, error\n"
      "  -j, --jobs=N     lint on N threads (default: one per processor)\n"
      "      --json       one JSON object a line per pattern\n"
      "      --verbose    with -f, report the rules without findings too\n"
      "      --allow KIND,...  do not report these kinds: rule-cut, length-limit,\n"
      "                   list-last-prefix, negated-list-shift, star-first-match,\n"
      "                   star-negation, final-list-star, other\n"
      "      --help       show this help and exit\n"
      "      --version    show the version and exit\n"
      "\n"
      "Exit status: 0 when no finding is reported, 1 when one is (a repair, a duplicate, a\n"
      "shadowed rule, or a surprise of a kind not allowed, each at LEVEL or above), 2 on an\n"
      "error (an empty pattern, a file that cannot be read). With -f, a rule without findings\n"
      "is left out (unless --verbose), and one line on standard error ends the run: the\n"
      "rules read and the findings by severity.\n",
      stdout);
}

using qvdomain::cli::BadUsage;
using qvdomain::cli::Exit;
// A pattern and where it was written: Text, and File and Line when read from a file.
using Entry = qvdomain::cli::RuleSource;

struct Command {
  bool Json = false;                              // one JSON object a line
  qvdomain::lint::LintOptions Lint;               // how each pattern is linted
  bool Allowed[qvdomain::lint::KIND_COUNT] = {};  // kinds not reported
  Severity Least = Severity::Note;                // the least severity reported
  unsigned Jobs = 0;                              // threads (0: one per processor)
  std::vector<Entry> Patterns;                    // in the order given
  std::vector<int> Argument;                      // for each pattern, its argument's index (0: from a file)
  bool Trouble = false;                           // a file could not be read whole
  bool FromFile = false;  // a -f or --map-file was given: the list is quiet and summed up
  bool Verbose = false;   // report the rules without findings too
};

void Allow(Command& cmd, const std::string& list) {
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = list.find(',', at);
    const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    auto kind = qvdomain::lint::KindFromName(name);
    if (!kind) BadUsage("unknown kind '" + name + "'");
    cmd.Allowed[static_cast<std::size_t>(*kind)] = true;
    if (comma == std::string::npos) return;
    at = comma + 1;
  }
}

void Level(Command& cmd, const std::string& name) {
  auto level = qvdomain::lint::SeverityFromName(name);
  if (!level) BadUsage("unknown severity '" + name + "'");
  cmd.Least = *level;
}

// The rules of a file; those before a read error are linted too, and the
// error makes the exit status 2.
void ReadFile(Command& cmd, const std::string& path, bool map = false) {
  const bool ok =
      map ? qvdomain::cli::AddMapFile(path, &cmd.Patterns) : qvdomain::cli::AddRuleFile(path, &cmd.Patterns);
  if (!ok) cmd.Trouble = true;
  cmd.Argument.resize(cmd.Patterns.size(), 0);
}

void AddArgument(Command& cmd, const char* text, int index) {
  cmd.Patterns.push_back({text, "", 0, {}});
  cmd.Argument.push_back(index);
}

Command Parse(int argc, char** argv) {
  Command cmd;
  enum {
    OPT_JSON = 256,
    OPT_ALLOW,
    OPT_HELP,
    OPT_VERSION,
    OPT_IGNORE_CASE,
    OPT_SEVERITY,
    OPT_JOBS,
    OPT_REGEXP,
    OPT_MAP_FILE,
    OPT_VERBOSE
  };
  using qvdomain::cli::MAP_FILE_OPTION;
  static const option longOptions[] = {{"ignore-case", no_argument, nullptr, OPT_IGNORE_CASE},
                                       {"json", no_argument, nullptr, OPT_JSON},
                                       {"allow", required_argument, nullptr, OPT_ALLOW},
                                       {"help", no_argument, nullptr, OPT_HELP},
                                       {"version", no_argument, nullptr, OPT_VERSION},
                                       {"severity", required_argument, nullptr, OPT_SEVERITY},
                                       {"jobs", required_argument, nullptr, OPT_JOBS},
                                       {"regexp", required_argument, nullptr, OPT_REGEXP},
                                       {MAP_FILE_OPTION, required_argument, nullptr, OPT_MAP_FILE},
                                       {"verbose", no_argument, nullptr, OPT_VERBOSE},
                                       {nullptr, 0, nullptr, 0}};
  opterr = 0;
  bool given = false;  // a -e or -f: no operand is needed
  int c;
  // The leading '-' hands operands over in their place among the options,
  // so that the list keeps the command line's order.
  while ((c = getopt_long(argc, argv, "-:e:f:ij:S:", longOptions, nullptr)) != -1) {
    switch (c) {
      case 1: AddArgument(cmd, optarg, optind - 1); break;
      case 'e':
      case OPT_REGEXP:
        AddArgument(cmd, optarg, optind - 1);
        given = true;
        break;
      case 'f':
        ReadFile(cmd, optarg);
        cmd.FromFile = true;
        given = true;
        break;
      case OPT_MAP_FILE:
        ReadFile(cmd, optarg, true);
        cmd.FromFile = true;
        given = true;
        break;
      case 'i':
      case OPT_IGNORE_CASE: cmd.Lint.IgnoreCase = true; break;
      case 'S':
      case OPT_SEVERITY: Level(cmd, optarg); break;
      case 'j':
      case OPT_JOBS:
        cmd.Jobs = static_cast<unsigned>(qvdomain::cli::NumberOption(optarg, "number of jobs", 1, 1024));
        break;
      case OPT_JSON: cmd.Json = true; break;
      case OPT_VERBOSE: cmd.Verbose = true; break;
      case OPT_ALLOW: Allow(cmd, optarg); break;
      case OPT_HELP: Help(); Exit(EXIT_CLEAN);
      case OPT_VERSION: std::printf("qvdomain-lint %s\n", qvdomain::Version()); Exit(EXIT_CLEAN);
      case ':': qvdomain::cli::OptionError(longOptions, OPT_JSON, true, argv[optind - 1]);
      default: qvdomain::cli::OptionError(longOptions, OPT_JSON, false, argv[optind - 1]);
    }
  }
  // What follows "--".
  for (int i = optind; i < argc; ++i) AddArgument(cmd, argv[i], i);
  if (cmd.Patterns.empty() && !given) BadUsage("no pattern given");
  return cmd;
}

std::string Where(const Entry& e) { return qvdomain::cli::Where(e.File, e.Line); }

// How findings of later rules name this one.
std::string Cited(const Entry& e, int argument) {
  return e.File.empty() ? "argument " + std::to_string(argument) : e.File + ":" + std::to_string(e.Line);
}

// The surprises shown: of a kind not allowed, at the level or above.
std::vector<const qvdomain::lint::Surprise*> Shown(const Command& cmd, const qvdomain::lint::Report& r) {
  return qvdomain::lint::ShownSurprises(r, cmd.Allowed, cmd.Least);
}

// The reports of every pattern, in order, with the list's findings.
std::vector<qvdomain::lint::Report> LintAll(const Command& cmd) {
  std::vector<qvdomain::lint::ListRule> rules;
  rules.reserve(cmd.Patterns.size());
  for (std::size_t i = 0; i < cmd.Patterns.size(); ++i)
    rules.push_back({cmd.Patterns[i].Text, Cited(cmd.Patterns[i], cmd.Argument[i])});
  return qvdomain::lint::LintRules(rules, cmd.Lint, cmd.Jobs);
}

// What the summary line of a list counts.
struct Tally {
  std::size_t Rules = 0;           // rules read
  std::size_t Unlinted = 0;        // rules that are errors (exit status 2)
  std::size_t Capped = 0;          // rules whose search reached the cap
  std::size_t BySeverity[3] = {};  // findings shown: note, warning, error
  void Add(const qvdomain::lint::Report& r, const std::vector<const qvdomain::lint::Surprise*>& shown) {
    ++Rules;
    if (!r.Error.empty()) {
      ++Unlinted;
      return;
    }
    if (r.CapReached) ++Capped;
    for (const qvdomain::lint::Surprise* s : shown)
      ++BySeverity[static_cast<std::size_t>(qvdomain::lint::SeverityOf(s->Type))];
    // The repair and the list's findings are errors, as FindingCount says.
    BySeverity[static_cast<std::size_t>(Severity::Error)] += (r.Repaired ? 1 : 0) + r.InList.size();
  }
};

std::string Counted(std::size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// One line: "qvdomain-lint: 3000 rules read: 2 errors, 5 warnings, 0 notes",
// then the rules not linted and the searches that reached the cap, if any.
std::string SummaryLine(const Tally& t) {
  std::string line = "qvdomain-lint: " + Counted(t.Rules, "rule") +
                     " read: " + Counted(t.BySeverity[static_cast<std::size_t>(Severity::Error)], "error") +
                     ", " + Counted(t.BySeverity[static_cast<std::size_t>(Severity::Warning)], "warning") +
                     ", " + Counted(t.BySeverity[static_cast<std::size_t>(Severity::Note)], "note");
  if (t.Unlinted != 0) line += "; " + std::to_string(t.Unlinted) + " not linted";
  if (t.Capped != 0) line += "; " + std::to_string(t.Capped) + " not searched to the end (cap reached)";
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  qvdomain::cli::SetProgram("qvdomain-lint", USAGE);
  const Command cmd = Parse(argc, argv);
  int status = cmd.Trouble ? EXIT_TROUBLE : EXIT_CLEAN;
  const std::vector<qvdomain::lint::Report> reports = LintAll(cmd);
  // A list read from a file is mostly clean rules: only findings are written.
  const bool quiet = cmd.FromFile && !cmd.Verbose;
  Tally tally;
  for (std::size_t i = 0; i < cmd.Patterns.size(); ++i) {
    const Entry& e = cmd.Patterns[i];
    const qvdomain::lint::Report& r = reports[i];
    const std::vector<const qvdomain::lint::Surprise*> shown = Shown(cmd, r);
    tally.Add(r, shown);
    const std::string json = e.File.empty() ? qvdomain::lint::JsonLine(r, shown)
                                            : qvdomain::lint::JsonLine(r, shown, e.File, e.Line);
    if (!r.Error.empty()) {
      qvdomain::cli::Errorf("%s'%s': %s", Where(e).c_str(), e.Text.c_str(), r.Error.c_str());
      status = EXIT_TROUBLE;
      if (cmd.Json) std::fputs(json.c_str(), stdout);
      continue;
    }
    if (r.CapReached)
      qvdomain::cli::Errorf("%s'%s': the cap of %zu probes was reached; the search is not exhaustive",
                            Where(e).c_str(), e.Text.c_str(), r.Probes);
    const bool findings = qvdomain::lint::FindingCount(r, shown) != 0;
    if (findings && status == EXIT_CLEAN) status = EXIT_FINDING;
    if (quiet && !findings) continue;
    const std::string out = cmd.Json ? json : qvdomain::lint::TextReport(Where(e), r, shown);
    qvdomain::cli::WriteOut(out.data(), out.size());
  }
  // On standard error, so that the report (a JSON object a line with --json)
  // holds the rules' findings alone; after every rule's line, so a gate's log
  // ends with it. Not when a file could not be read: the count of a list cut
  // short would read as the count of the list.
  if (cmd.FromFile && !cmd.Trouble) {
    // The report is written out first, so that a terminal shows the line last.
    if (!qvdomain::cli::FlushOutput()) std::exit(EXIT_TROUBLE);
    std::fputs(SummaryLine(tally).c_str(), stderr);
  }
  Exit(status);
}
