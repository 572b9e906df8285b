// qvdomain-grep PATTERN [FILE...]: writes the lines whose names match the
// pattern, as `qvdomain PATTERN NAME` decides it, the way grep does.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QVDomain.h"
#include "grep/LineScan.h"

namespace {

constexpr int EXIT_SELECTED = 0;
constexpr int EXIT_NONE = 1;
constexpr int EXIT_TROUBLE = 2;

const char* const USAGE = "Usage: qvdomain-grep [OPTION]... PATTERN [FILE]...\n";

void Help() {
  std::fputs(USAGE, stdout);
  std::fputs(
      "Write the lines of each FILE whose name matches PATTERN, as `qvdomain PATTERN NAME`\n"
      "decides it. With no FILE, or when FILE is -, read standard input.\n"
      "\n"
      "  -e PATTERN       use PATTERN (may be given more than once: a line is selected\n"
      "                   when any of them matches)\n"
      "  -v               select the lines that do not match\n"
      "  -c               print a count of selected lines per input instead\n"
      "  -q               write nothing on standard output; exit 0 at the first selected line\n"
      "  -s               no messages about unreadable inputs, refused names, or the\n"
      "                   summary of long and repaired names\n"
      "  -n               prefix each line with its line number\n"
      "  -H               prefix each line with its input's name (the default for several)\n"
      "  -h               never prefix the input's name\n"
      "  -j N             judge lines on N threads (default: the number of cores, used\n"
      "                   when the input is large enough to gain from it)\n"
      "      --strict     refuse a pattern that the repair changes, and never select a\n"
      "                   name that the repair changes or that is longer than 32 characters\n"
      "      --help       show this help and exit\n"
      "      --version    show the version and exit\n"
      "\n"
      "Exit status: 0 when a line was selected, 1 when none was, 2 on an error (with -q,\n"
      "0 when a line was selected even if an error occurred).\n",
      stdout);
}

[[noreturn]] void BadUsage(const std::string& message) {
  std::fprintf(stderr, "qvdomain-grep: %s\n", message.c_str());
  std::fputs(USAGE, stderr);
  std::fputs("Try 'qvdomain-grep --help' for more information.\n", stderr);
  std::exit(EXIT_TROUBLE);
}

struct Command {
  qvgrep::Options Opt;
  std::vector<std::string> Patterns;
  std::vector<std::string> Files;
  int Names = -1;  // -H 1, -h 0, unset -1
};

unsigned ParseThreads(const char* arg) {
  char* end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(arg, &end, 10);
  if (errno != 0 || end == arg || *end != '\0' || n == 0 || n > 1024 || arg[0] == '-')
    BadUsage(std::string("invalid number of threads: '") + arg + "'");
  return static_cast<unsigned>(n);
}

Command Parse(int argc, char** argv) {
  Command cmd;
  unsigned cores = std::thread::hardware_concurrency();
  cmd.Opt.Threads = cores == 0 ? 1 : cores;
  enum { OPT_STRICT = 256, OPT_HELP, OPT_VERSION };
  static const option longOptions[] = {{"strict", no_argument, nullptr, OPT_STRICT},
                                       {"help", no_argument, nullptr, OPT_HELP},
                                       {"version", no_argument, nullptr, OPT_VERSION},
                                       {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":e:vcqsnHhj:", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'e': cmd.Patterns.emplace_back(optarg); break;
      case 'v': cmd.Opt.Invert = true; break;
      case 'c': cmd.Opt.Count = true; break;
      case 'q': cmd.Opt.Quiet = true; break;
      case 's': cmd.Opt.NoMessages = true; break;
      case 'n': cmd.Opt.LineNumbers = true; break;
      case 'H': cmd.Names = 1; break;
      case 'h': cmd.Names = 0; break;
      case 'j': cmd.Opt.Threads = ParseThreads(optarg); break;
      case OPT_STRICT: cmd.Opt.Strict = true; break;
      case OPT_HELP: Help(); std::exit(std::fflush(stdout) == 0 ? 0 : EXIT_TROUBLE);
      case OPT_VERSION:
        std::printf("qvdomain-grep %s\n", QVDOMAIN_VERSION);
        std::exit(std::fflush(stdout) == 0 ? 0 : EXIT_TROUBLE);
      case ':': BadUsage(std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'");
      default:
        if (optopt != 0) BadUsage(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        BadUsage(std::string("unrecognized option '") + argv[optind - 1] + "'");
    }
  }
  int i = optind;
  if (cmd.Patterns.empty()) {
    if (i >= argc) BadUsage("no pattern given");
    cmd.Patterns.emplace_back(argv[i++]);
  }
  for (; i < argc; ++i) cmd.Files.emplace_back(argv[i]);
  if (cmd.Files.empty()) cmd.Files.emplace_back("-");
  cmd.Opt.WithNames = cmd.Names == 1 || (cmd.Names == -1 && cmd.Files.size() > 1);
  return cmd;
}

// The repaired patterns; a repair that changes one is noted, or refused.
std::vector<qvdomain::Pattern> Compile(const Command& cmd, bool& refused) {
  std::vector<qvdomain::Pattern> out;
  for (const std::string& p : cmd.Patterns) {
    out.emplace_back(p);
    const qvdomain::Pattern& q = out.back();
    if (!q.Changed()) continue;
    const std::string repaired(q.Repaired());
    if (cmd.Opt.Strict) {
      std::fprintf(stderr, "qvdomain-grep: --strict: the repair changes the pattern '%s' to '%s'\n",
                   p.c_str(), repaired.c_str());
      refused = true;
    } else if (!cmd.Opt.NoMessages) {
      std::fprintf(stderr, "qvdomain-grep: the pattern '%s' is matched as '%s'\n", p.c_str(),
                   repaired.c_str());
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Command cmd = Parse(argc, argv);
  bool refused = false;
  std::vector<qvdomain::Pattern> patterns = Compile(cmd, refused);
  if (refused) return EXIT_TROUBLE;
  bool trouble = false;
  qvgrep::Totals totals;
  {
    qvgrep::Scanner scanner(std::move(patterns), cmd.Opt);
    for (const std::string& file : cmd.Files) {
      if (scanner.Stopped()) break;
      const bool isStdin = file == "-";
      const std::string shown = isStdin ? "(standard input)" : file;
      int fd = isStdin ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      int err = fd < 0 ? errno : scanner.Scan(fd, shown);
      if (fd >= 0 && !isStdin) ::close(fd);
      if (err != 0) {
        trouble = true;
        if (!cmd.Opt.NoMessages)
          std::fprintf(stderr, "qvdomain-grep: %s: %s\n", shown.c_str(), std::strerror(err));
      }
    }
    totals = scanner.Finish();
  }
  if (totals.WriteError != 0) {
    std::fprintf(stderr, "qvdomain-grep: write error: %s\n", std::strerror(totals.WriteError));
    return EXIT_TROUBLE;
  }
  if (totals.Refused > 0) trouble = true;
  if (!cmd.Opt.Quiet && !cmd.Opt.NoMessages && (totals.OverLimit > 0 || totals.Repaired > 0))
    std::fprintf(stderr,
                 "qvdomain-grep: %llu names longer than 32 characters, %llu names changed by the repair "
                 "(past 32 characters a verdict is not a verdict on the whole name)\n",
                 static_cast<unsigned long long>(totals.OverLimit),
                 static_cast<unsigned long long>(totals.Repaired));
  if (cmd.Opt.Quiet && totals.Selected > 0) return EXIT_SELECTED;
  if (trouble) return EXIT_TROUBLE;
  return totals.Selected > 0 ? EXIT_SELECTED : EXIT_NONE;
}
