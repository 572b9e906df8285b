// qvdomain-lint [--json] [--allow KIND,...] PATTERN... | -f FILE: says when a
// rule means something other than it reads.
#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "lint/Lint.h"

namespace {

constexpr int EXIT_CLEAN = qvdomain::cli::EXIT_OK;
constexpr int EXIT_FINDING = qvdomain::cli::EXIT_NONE;
constexpr int EXIT_TROUBLE = qvdomain::cli::EXIT_TROUBLE;

const char* const USAGE =
    "Usage: qvdomain-lint [-i] [--json] [--allow KIND,...] PATTERN...\n"
    "       qvdomain-lint [-i] [--json] [--allow KIND,...] -f FILE\n";

void Help() {
  std::fputs(USAGE, stdout);
  std::fputs(
      "Report, for each PATTERN, the repair that changes it and the valid names on which\n"
      "qvdomain's verdict differs from the pattern's plain reading (see qvdomain-lint(1)).\n"
      "\n"
      "  -f FILE          read patterns from FILE ('-' for standard input), one a line;\n"
      "                   a line whose first non-blank byte is '#' is a comment\n"
      "  -i, --ignore-case  judge as qvdomain-grep -i does: pattern and names folded to\n"
      "                   lower case (ASCII) before the repair\n"
      "      --json       one JSON object a line per pattern\n"
      "      --allow KIND,...  do not report these kinds: length-limit, list-last-prefix,\n"
      "                   negated-list-shift, star-first-match, star-negation,\n"
      "                   final-list-star, other\n"
      "      --help       show this help and exit\n"
      "      --version    show the version and exit\n"
      "\n"
      "Exit status: 0 when no pattern has a finding, 1 when one has (a repair, or a surprise\n"
      "of a kind not allowed), 2 on an error (an empty pattern, a file that cannot be read).\n",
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
  std::vector<Entry> Patterns;                    // in the order given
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

// The rules of a file; those before a read error are linted too, and the
// error makes the exit status 2.
void ReadFile(Command& cmd, const std::string& path) {
  if (!qvdomain::cli::AddRuleFile(path, &cmd.Patterns)) cmd.Trouble = true;
}

Command Parse(int argc, char** argv) {
  Command cmd;
  enum { OPT_JSON = 256, OPT_ALLOW, OPT_HELP, OPT_VERSION, OPT_IGNORE_CASE };
  static const option longOptions[] = {
      {"ignore-case", no_argument, nullptr, OPT_IGNORE_CASE}, {"json", no_argument, nullptr, OPT_JSON},
      {"allow", required_argument, nullptr, OPT_ALLOW},       {"help", no_argument, nullptr, OPT_HELP},
      {"version", no_argument, nullptr, OPT_VERSION},         {nullptr, 0, nullptr, 0}};
  opterr = 0;
  bool fromFile = false;
  int c;
  while ((c = getopt_long(argc, argv, ":f:i", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'f':
        ReadFile(cmd, optarg);
        fromFile = true;
        break;
      case 'i':
      case OPT_IGNORE_CASE: cmd.Lint.IgnoreCase = true; break;
      case OPT_JSON: cmd.Json = true; break;
      case OPT_ALLOW: Allow(cmd, optarg); break;
      case OPT_HELP: Help(); Exit(EXIT_CLEAN);
      case OPT_VERSION: std::printf("qvdomain-lint %s\n", QVDOMAIN_VERSION); Exit(EXIT_CLEAN);
      case ':': qvdomain::cli::OptionError(longOptions, OPT_JSON, true, argv[optind - 1]);
      default: qvdomain::cli::OptionError(longOptions, OPT_JSON, false, argv[optind - 1]);
    }
  }
  for (int i = optind; i < argc; ++i) cmd.Patterns.push_back({argv[i], "", 0});
  if (cmd.Patterns.empty() && !fromFile) BadUsage("no pattern given");
  return cmd;
}

std::string Where(const Entry& e) { return qvdomain::cli::Where(e.File, e.Line); }

std::string TextReport(const Entry& e, const qvdomain::lint::Report& r,
                       const std::vector<const qvdomain::lint::Surprise*>& shown) {
  const std::size_t findings = shown.size() + (r.Repaired ? 1 : 0);
  std::string out = Where(e) + r.Pattern + ": " +
                    (findings != 0 ? std::to_string(findings) + (findings == 1 ? " finding" : " findings")
                     // Past the cap a clean search proves nothing, so the summary says how far it went.
                     : r.CapReached ? "no finding within the cap"
                                    : "no finding") +
                    "\n";
  if (r.Repaired) out += "  repaired: runs as '" + *r.Repaired + "', not as written\n";
  if (r.ReadCut) out += "  cannot be read past 32 characters: read as '" + r.Read + "'\n";
  if (r.CapReached)
    out += "  the cap of " + std::to_string(r.Probes) + " probes was reached: the search is not exhaustive\n";
  if (r.ProbesCut) out += "  the probe set was cut to bound the work: the search is not exhaustive\n";
  for (const qvdomain::lint::Surprise* s : shown) {
    out +=
        std::string("  ") + qvdomain::lint::KindName(s->Type) + (s->Accepted ? ": accepts " : ": rejects ");
    for (std::size_t k = 0; k < s->Examples.size(); ++k) out += (k == 0 ? "" : ", ") + s->Examples[k];
    out += s->Accepted ? " (the plain reading rejects " : " (the plain reading accepts ";
    out += s->Examples.size() == 1 ? "it)\n" : "them)\n";
    out += std::string("    ") + qvdomain::lint::KindWhy(s->Type) + "\n";
    if (s->Rewrite) out += "    rewrite: " + *s->Rewrite + "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qvdomain::cli::SetProgram("qvdomain-lint", USAGE);
  const Command cmd = Parse(argc, argv);
  int status = cmd.Trouble ? EXIT_TROUBLE : EXIT_CLEAN;
  for (const Entry& e : cmd.Patterns) {
    const qvdomain::lint::Report r = qvdomain::lint::Lint(e.Text, cmd.Lint);
    std::vector<const qvdomain::lint::Surprise*> shown;
    for (const qvdomain::lint::Surprise& s : r.Surprises)
      if (!cmd.Allowed[static_cast<std::size_t>(s.Type)]) shown.push_back(&s);
    const std::string json = e.File.empty() ? qvdomain::lint::JsonLine(r, shown)
                                            : qvdomain::lint::JsonLine(r, shown, e.File, e.Line);
    if (!r.Error.empty()) {
      std::fprintf(stderr, "qvdomain-lint: %s'%s': %s\n", Where(e).c_str(), e.Text.c_str(), r.Error.c_str());
      status = EXIT_TROUBLE;
      if (cmd.Json) std::fputs(json.c_str(), stdout);
      continue;
    }
    if (r.CapReached)
      std::fprintf(stderr,
                   "qvdomain-lint: %s'%s': the cap of %zu probes was reached; the search is not exhaustive\n",
                   Where(e).c_str(), e.Text.c_str(), r.Probes);
    const std::string out = cmd.Json ? json : TextReport(e, r, shown);
    qvdomain::cli::WriteOut(out.data(), out.size());
    if ((r.Repaired || !shown.empty()) && status == EXIT_CLEAN) status = EXIT_FINDING;
  }
  Exit(status);
}
