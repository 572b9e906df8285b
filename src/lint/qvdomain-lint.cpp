// qvdomain-lint [--json] [--allow KIND,...] PATTERN... | -f FILE: says when a
// rule means something other than it reads.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lint/Lint.h"

namespace {

// The status that main returns only ever rises from 0: trouble outranks a finding, so one failed
// pattern makes the run end with 2 whatever the others gave.
constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_FINDING = 1;
constexpr int EXIT_TROUBLE = 2;

const char* const USAGE =
    "Usage: qvdomain-lint [--json] [--allow KIND,...] PATTERN...\n"
    "       qvdomain-lint [--json] [--allow KIND,...] -f FILE\n";

void Help() {
  std::fputs(USAGE, stdout);
  std::fputs(
      "Report, for each PATTERN, the repair that changes it and the valid names on which\n"
      "qvdomain's verdict differs from the pattern's plain reading (see qvdomain-lint(1)).\n"
      "\n"
      "  -f FILE          read patterns from FILE, one a line ('#' starts a comment line)\n"
      "      --json       one JSON object a line per pattern\n"
      "      --allow KIND,...  do not report these kinds: length-limit, list-last-prefix,\n"
      "                   negated-list-shift, star-first-match, star-negation,\n"
      "                   final-list-star, other\n"
      "      --help       show this help and exit\n"
      "      --version    show the version and exit\n"
      "\n"
      "Exit status: 0 when no pattern has a finding, 1 when one has (a repair, or a surprise\n"
      "of a kind not allowed), 2 on an error (such as an empty pattern).\n",
      stdout);
}

// Because this does not return, callers need no branch after it: Allow can dereference its kind
// right after the check.
[[noreturn]] void BadUsage(const std::string& message) {
  std::fprintf(stderr, "qvdomain-lint: %s\n", message.c_str());
  std::fputs(USAGE, stderr);
  std::fputs("Try 'qvdomain-lint --help' for more information.\n", stderr);
  std::exit(EXIT_TROUBLE);
}

struct Command {
  bool Json = false;
  bool Allowed[qvlint::KIND_COUNT] = {};
  std::vector<std::string> Patterns;
};

// Repeated --allow options add up, since flags are set here and not cleared. For
// "star-negation,other" the first comma is at 13, so the name is the 13 bytes from 0 and the next
// search starts at 14; no comma is left there, so the rest, "other", is the last name and the walk
// ends.
void Allow(Command& cmd, const std::string& list) {
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = list.find(',', at);
    const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    auto kind = qvlint::KindFromName(name);
    if (!kind) BadUsage("unknown kind '" + name + "'");
    cmd.Allowed[static_cast<std::size_t>(*kind)] = true;
    if (comma == std::string::npos) return;
    at = comma + 1;
  }
}

// This runs while options are parsed, so a file's patterns stand in the list before those given as
// arguments, and a file that cannot be opened ends the program before any pattern is linted.
void ReadFile(Command& cmd, const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qvdomain-lint: %s: cannot be read\n", path);
    std::exit(EXIT_TROUBLE);
  }
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so a line ending in CRLF keeps its CR; left there, it
    // would become part of the pattern.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a '#' in the first column starts a comment: " #a" is kept as a pattern, with its
    // leading blank.
    if (!line.empty() && line[0] == '#') continue;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    cmd.Patterns.push_back(line);
  }
}

Command Parse(int argc, char** argv) {
  Command cmd;
  // Values from 256 up cannot collide with a character that getopt_long returns, such as 'f', ':'
  // or '?'.
  enum { OPT_JSON = 256, OPT_ALLOW, OPT_HELP, OPT_VERSION };
  static const option longOptions[] = {{"json", no_argument, nullptr, OPT_JSON},
                                       {"allow", required_argument, nullptr, OPT_ALLOW},
                                       {"help", no_argument, nullptr, OPT_HELP},
                                       {"version", no_argument, nullptr, OPT_VERSION},
                                       {nullptr, 0, nullptr, 0}};
  opterr = 0;
  bool fromFile = false;
  int c;
  // The leading ':' in the option string makes a missing argument come back as ':' instead of '?',
  // so that it gets its own message; opterr is 0 to keep getopt_long from printing one too.
  while ((c = getopt_long(argc, argv, ":f:", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'f':
        ReadFile(cmd, optarg);
        fromFile = true;
        break;
      case OPT_JSON: cmd.Json = true; break;
      case OPT_ALLOW: Allow(cmd, optarg); break;
      case OPT_HELP: Help(); std::exit(std::fflush(stdout) == 0 ? 0 : EXIT_TROUBLE);
      case OPT_VERSION:
        std::printf("qvdomain-lint %s\n", QVDOMAIN_VERSION);
        std::exit(std::fflush(stdout) == 0 ? 0 : EXIT_TROUBLE);
      case ':': BadUsage(std::string("option requires an argument -- '") + argv[optind - 1] + "'");
      default:
        if (optopt != 0) BadUsage(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        BadUsage(std::string("unrecognized option '") + argv[optind - 1] + "'");
    }
  }
  for (int i = optind; i < argc; ++i) cmd.Patterns.emplace_back(argv[i]);
  // A file holding only comments or blank lines is no usage error: with -f the list may stay
  // empty, and the program then reports nothing and exits with 0.
  if (cmd.Patterns.empty() && !fromFile) BadUsage("no pattern given");
  return cmd;
}

std::string TextReport(const qvlint::Report& r, const std::vector<const qvlint::Surprise*>& shown) {
  const std::size_t findings = shown.size() + (r.Repaired ? 1 : 0);
  std::string out =
      r.Pattern + ": " +
      (findings == 0 ? "no finding" : std::to_string(findings) + (findings == 1 ? " finding" : " findings")) +
      "\n";
  if (r.Repaired) out += "  repaired: runs as '" + *r.Repaired + "', not as written\n";
  if (r.ReadCut) out += "  cannot be read past 32 characters: read as '" + r.Read + "'\n";
  for (const qvlint::Surprise* s : shown) {
    out += std::string("  ") + qvlint::KindName(s->Type) + (s->Accepted ? ": accepts " : ": rejects ");
    for (std::size_t k = 0; k < s->Examples.size(); ++k) out += (k == 0 ? "" : ", ") + s->Examples[k];
    out += s->Accepted ? " (the plain reading rejects " : " (the plain reading accepts ";
    out += s->Examples.size() == 1 ? "it)\n" : "them)\n";
    out += std::string("    ") + qvlint::KindWhy(s->Type) + "\n";
    if (s->Rewrite) out += "    rewrite: " + *s->Rewrite + "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Command cmd = Parse(argc, argv);
  int status = EXIT_CLEAN;
  for (const std::string& pattern : cmd.Patterns) {
    const qvlint::Report r = qvlint::Lint(pattern);
    std::vector<const qvlint::Surprise*> shown;
    for (const qvlint::Surprise& s : r.Surprises)
      if (!cmd.Allowed[static_cast<std::size_t>(s.Type)]) shown.push_back(&s);
    // A pattern with an error still gets its JSON object, so that --json writes one line for each
    // pattern; in text mode it shows only on stderr.
    if (!r.Error.empty()) {
      std::fprintf(stderr, "qvdomain-lint: '%s': %s\n", pattern.c_str(), r.Error.c_str());
      status = EXIT_TROUBLE;
      if (cmd.Json) std::fputs(qvlint::JsonLine(r, shown).c_str(), stdout);
      continue;
    }
    if (r.CapReached)
      std::fprintf(stderr,
                   "qvdomain-lint: '%s': the cap of %zu probes was reached; the search is not exhaustive\n",
                   pattern.c_str(), r.Probes);
    const std::string out = cmd.Json ? qvlint::JsonLine(r, shown) : TextReport(r, shown);
    // The text is written by length, so a NUL byte in it would not cut the output short as it
    // would with std::fputs.
    std::fwrite(out.data(), 1, out.size(), stdout);
    if ((r.Repaired || !shown.empty()) && status == EXIT_CLEAN) status = EXIT_FINDING;
  }
  // Output is buffered, so a full disk may show only here; a failed flush yields 2, whatever the
  // patterns gave.
  if (std::fflush(stdout) != 0) {
    std::perror("qvdomain-lint: write error");
    return EXIT_TROUBLE;
  }
  return status;
}
