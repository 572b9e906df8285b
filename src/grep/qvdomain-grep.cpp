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

// Turns a command line into one scan over a list of inputs and an exit status. Parse fills a
// Command from the options and operands, Compile builds the patterns from it, and main hands both
// to a Scanner, feeds it the inputs one at a time and maps the totals to 0, 1 or 2. Usage errors
// leave through BadUsage, which exits at once, so the parsing helpers return only usable values.
// Selected lines are written by the Scanner; the code here prints help, version and messages.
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
      "      --line-buffered  write each selected line as soon as it is found\n"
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

// Accepts a decimal number from 1 to 1024 and exits with a usage error on the rest: "1024" passes,
// while "0", "1025", "4x" and "" are refused. The sign is tested separately because strtoul
// negates instead of failing, so with a 64-bit long "-18446744073709551615" would come back as 1.
unsigned ParseThreads(const char* arg) {
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an older error would look
  // like one of its own.
  errno = 0;
  unsigned long n = std::strtoul(arg, &end, 10);
  if (errno != 0 || end == arg || *end != '\0' || n == 0 || n > 1024 || arg[0] == '-')
    BadUsage(std::string("invalid number of threads: '") + arg + "'");
  return static_cast<unsigned>(n);
}

// Every long option has a code of its own past the bytes, even one that
// does what a short option does: an error then names the option as given.
enum LongOption { OPT_STRICT = 256, OPT_LINE_BUFFERED, OPT_HELP, OPT_VERSION };

// The all-null last entry ends the table for getopt_long; LongName walks the whole array and has
// to skip it.
const option LONG_OPTIONS[] = {{"strict", no_argument, nullptr, OPT_STRICT},
                               {"line-buffered", no_argument, nullptr, OPT_LINE_BUFFERED},
                               {"help", no_argument, nullptr, OPT_HELP},
                               {"version", no_argument, nullptr, OPT_VERSION},
                               {nullptr, 0, nullptr, 0}};

// The long option whose code is c.
std::string LongName(int c) {
  for (const option& o : LONG_OPTIONS)
    if (o.name != nullptr && o.val == c) return std::string("--") + o.name;
  return "--";
}

// What getopt_long refused, said as grep says it; `missing` when an argument
// is missing, else the option is unknown or takes no argument.
[[noreturn]] void OptionError(bool missing, const char* element) {
  // getopt_long leaves a long option's code in optopt when the option was recognized but misused,
  // so `--help=x` is reported as '--help' not allowing an argument. An unknown long option leaves
  // 0, and a short one leaves its character.
  if (optopt >= OPT_STRICT) {
    BadUsage("option '" + LongName(optopt) +
             (missing ? "' requires an argument" : "' doesn't allow an argument"));
  }
  if (optopt == 0) BadUsage(std::string("unrecognized option '") + element + "'");
  BadUsage(std::string(missing ? "option requires an argument -- '" : "invalid option -- '") +
           static_cast<char>(optopt) + "'");
}

// Writes what stdout holds and exits: 0, or 2 with a message when it could
// not be written.
[[noreturn]] void ExitAfterOutput() {
  // Output to stdout is buffered, so a full disk or closed descriptor may show only at the flush;
  // std::exit would flush too, but drop the failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "qvdomain-grep: write error: %s\n", std::strerror(errno));
    std::exit(EXIT_TROUBLE);
  }
  std::exit(EXIT_SELECTED);
}

// One option of the command line into cmd.
void Apply(Command& cmd, int c, const char* element) {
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
    case OPT_LINE_BUFFERED: cmd.Opt.LineBuffered = true; break;
    // No break is needed here or in the cases below: what they call last does not return.
    case OPT_HELP: Help(); ExitAfterOutput();
    case OPT_VERSION: std::printf("qvdomain-grep %s\n", QVDOMAIN_VERSION); ExitAfterOutput();
    case ':': OptionError(true, element);
    default: OptionError(false, element);
  }
}

Command Parse(int argc, char** argv) {
  Command cmd;
  unsigned cores = std::thread::hardware_concurrency();
  cmd.Opt.Threads = cores == 0 ? 1 : cores;
  // Silences getopt_long's own messages, since OptionError words them.
  opterr = 0;
  int c;
  // The leading ':' in the option string makes a missing argument come back as ':' instead of '?',
  // which is how Apply tells the two errors apart. argv[optind - 1] is the element just consumed,
  // needed to quote an unknown long option.
  while ((c = getopt_long(argc, argv, ":e:vcqsnHhj:", LONG_OPTIONS, nullptr)) != -1)
    Apply(cmd, c, argv[optind - 1]);
  int i = optind;
  // The first operand is the pattern only when no -e was given: `a b` and `-e a b` both search b
  // for a. Afterwards Patterns holds at least one entry, which the Scanner relies on when it
  // judges by the front one.
  if (cmd.Patterns.empty()) {
    if (i >= argc) BadUsage("no pattern given");
    cmd.Patterns.emplace_back(argv[i++]);
  }
  for (; i < argc; ++i) cmd.Files.emplace_back(argv[i]);
  if (cmd.Files.empty()) cmd.Files.emplace_back("-");
  // An explicit -H or -h wins over the number of inputs; unset, one input gives no prefix and two
  // give one.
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
      // The loop goes on, so every changed pattern is reported before main gives up. -s does not
      // silence these messages.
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
    // The enclosing block ends the Scanner, and so joins its workers, before the closing messages
    // and the exit status.
    qvgrep::Scanner scanner(std::move(patterns), cmd.Opt);
    for (const std::string& file : cmd.Files) {
      if (scanner.Stopped()) break;
      const bool isStdin = file == "-";
      // Chunks keep a pointer to this string, not a copy. That holds because Scan drains every
      // chunk before it returns.
      const std::string shown = isStdin ? "(standard input)" : file;
      int fd = isStdin ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      // The error is saved before close can overwrite errno. A failed input is noted and the loop
      // moves on to the next.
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
  // Must come before the trouble test: with one unreadable file and a match in another, -q exits
  // 0, and without -q the status is 2.
  if (cmd.Opt.Quiet && totals.Selected > 0) return EXIT_SELECTED;
  if (trouble) return EXIT_TROUBLE;
  return totals.Selected > 0 ? EXIT_SELECTED : EXIT_NONE;
}
