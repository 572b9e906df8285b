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
#include "lint/Parallel.h"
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
      "  -i, --ignore-case  judge as qvdomain-grep -i does: pattern and names folded to\n"
      "                   lower case (ASCII) before the repair\n"
      "  -S, --severity=LEVEL  report only findings of LEVEL or above: note (the default),\n"
      "                   warning, error\n"
      "  -j, --jobs=N     lint on N threads (default: one per processor)\n"
      "      --json       one JSON object a line per pattern\n"
      "      --allow KIND,...  do not report these kinds: rule-cut, length-limit,\n"
      "                   list-last-prefix, negated-list-shift, star-first-match,\n"
      "                   star-negation, final-list-star, other\n"
      "      --help       show this help and exit\n"
      "      --version    show the version and exit\n"
      "\n"
      "Exit status: 0 when no finding is reported, 1 when one is (a repair, a duplicate, a\n"
      "shadowed rule, or a surprise of a kind not allowed, each at LEVEL or above), 2 on an\n"
      "error (an empty pattern, a file that cannot be read).\n",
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
void ReadFile(Command& cmd, const std::string& path) {
  if (!qvdomain::cli::AddRuleFile(path, &cmd.Patterns)) cmd.Trouble = true;
  cmd.Argument.resize(cmd.Patterns.size(), 0);
}

void AddArgument(Command& cmd, const char* text, int index) {
  cmd.Patterns.push_back({text, "", 0});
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
    OPT_REGEXP
  };
  static const option longOptions[] = {{"ignore-case", no_argument, nullptr, OPT_IGNORE_CASE},
                                       {"json", no_argument, nullptr, OPT_JSON},
                                       {"allow", required_argument, nullptr, OPT_ALLOW},
                                       {"help", no_argument, nullptr, OPT_HELP},
                                       {"version", no_argument, nullptr, OPT_VERSION},
                                       {"severity", required_argument, nullptr, OPT_SEVERITY},
                                       {"jobs", required_argument, nullptr, OPT_JOBS},
                                       {"regexp", required_argument, nullptr, OPT_REGEXP},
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
  std::vector<const qvdomain::lint::Surprise*> shown;
  for (const qvdomain::lint::Surprise& s : r.Surprises)
    if (!cmd.Allowed[static_cast<std::size_t>(s.Type)] && qvdomain::lint::SeverityOf(s.Type) >= cmd.Least)
      shown.push_back(&s);
  return shown;
}

// The reports of every pattern, in order, with the list's findings.
std::vector<qvdomain::lint::Report> LintAll(const Command& cmd) {
  std::vector<qvdomain::lint::Report> reports(cmd.Patterns.size());
  qvdomain::lint::LintOptions options = cmd.Lint;
  // One pattern takes the threads itself; many share them out a pattern each.
  const bool many = cmd.Patterns.size() > 1;
  options.Threads = many ? 1 : cmd.Jobs;
  qvdomain::lint::ParallelFor(cmd.Patterns.size(), many ? cmd.Jobs : 1, [&](std::size_t i) {
    reports[i] = qvdomain::lint::Lint(cmd.Patterns[i].Text, options);
  });
  if (many) {
    std::vector<qvdomain::lint::ListRule> rules;
    for (std::size_t i = 0; i < cmd.Patterns.size(); ++i)
      rules.push_back({cmd.Patterns[i].Text, Cited(cmd.Patterns[i], cmd.Argument[i])});
    qvdomain::lint::CheckList(rules, cmd.Lint, cmd.Jobs, reports);
  }
  return reports;
}

}  // namespace

int main(int argc, char** argv) {
  qvdomain::cli::SetProgram("qvdomain-lint", USAGE);
  const Command cmd = Parse(argc, argv);
  int status = cmd.Trouble ? EXIT_TROUBLE : EXIT_CLEAN;
  const std::vector<qvdomain::lint::Report> reports = LintAll(cmd);
  for (std::size_t i = 0; i < cmd.Patterns.size(); ++i) {
    const Entry& e = cmd.Patterns[i];
    const qvdomain::lint::Report& r = reports[i];
    const std::vector<const qvdomain::lint::Surprise*> shown = Shown(cmd, r);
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
    const std::string out = cmd.Json ? json : qvdomain::lint::TextReport(Where(e), r, shown);
    qvdomain::cli::WriteOut(out.data(), out.size());
    if (qvdomain::lint::FindingCount(r, shown) != 0 && status == EXIT_CLEAN) status = EXIT_FINDING;
  }
  Exit(status);
}
