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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainRules.h>
#include "CommandLine.h"
#include "LineSelection.h"
#include "OrderedPipeline.h"

namespace {

constexpr int EXIT_SELECTED = qvdomain::cli::EXIT_OK;
constexpr int EXIT_NONE = qvdomain::cli::EXIT_NONE;
constexpr int EXIT_TROUBLE = qvdomain::cli::EXIT_TROUBLE;

const char* const USAGE = "Usage: qvdomain-grep [OPTION]... PATTERN [FILE]...\n";

void Help() {
  std::fputs(USAGE, stdout);
  std::fputs(
      "Write the lines of each FILE whose name matches PATTERN, as `qvdomain PATTERN NAME`\n"
      "decides it. With no FILE, or when FILE is -, read standard input.\n"
      "\n"
      "  -e, --regexp=PATTERN      use PATTERN (may be given more than once: a line is\n"
      "                            selected when any rule matches)\n"
      "  -f, --file=FILE           use the rules of FILE, one a line ('#' starts a comment,\n"
      "                            blank lines are skipped); may be given more than once\n"
      "      --map-file=FILE       use the rules of the map FILE, PATTERN then blanks and\n"
      "                            a RESULT a line (as qvdomain-serve reads it); may be\n"
      "                            given more than once, in order with -e and -f\n"
      "  -i, --ignore-case         fold ASCII letters to lower case in rules and names\n"
      "  -v, --invert-match        select the lines that do not match\n"
      "  -c, --count               print a count of selected lines per input instead\n"
      "  -l, --files-with-matches  print only the names of inputs with a selected line\n"
      "  -L, --files-without-match print only the names of inputs without one\n"
      "  -m, --max-count=NUM       stop reading an input after NUM selected lines\n"
      "  -q, --quiet, --silent     write nothing on standard output; exit 0 at the first\n"
      "                            selected line\n"
      "  -s, --no-messages         no messages about unreadable inputs, refused names, or\n"
      "                            the summaries of long and repaired rules and names\n"
      "  -n, --line-number         prefix each line with its line number\n"
      "  -H, --with-filename       prefix each line with its input's name (the default\n"
      "                            for several)\n"
      "  -h, --no-filename         never prefix the input's name\n"
      "  -a, --text                write the lines of an input holding a NUL byte as\n"
      "                            they are, instead of 'binary file matches'\n"
      "  -j, --threads=N           judge lines on N threads (default: the number of\n"
      "                            cores, used when the input is large enough to gain)\n"
      "  -o, --only-matching       take each line as text: judge every name in it (a run\n"
      "                            of letters, digits, '-', '_' and '.', without the dots\n"
      "                            at its ends) and write each selected name alone\n"
      "      --field=N             judge field N of each line (split at blanks and tabs);\n"
      "                            a line without it is not selected\n"
      "      --field-separator=C   split the fields at each byte C instead\n"
      "      --rule                write the first rule that matched and a tab before\n"
      "                            each selected line\n"
      "      --all-rules           write a selected line once for every rule that\n"
      "                            accepts it, each rule and a tab before it\n"
      "      --rule-counts         after all inputs, write for each rule how many names\n"
      "                            it was the first to accept: COUNT, FILE:LINE, RULE\n"
      "      --strict              refuse a pattern that the repair changes, and never\n"
      "                            select a name that the repair changes or that is\n"
      "                            longer than 32 characters\n"
      "      --line-buffered       write each selected line as soon as it is found\n"
      "      --help                show this help and exit\n"
      "      --version             show the version and exit\n"
      "\n"
      "Exit status: 0 when a line was selected, 1 when none was, 2 on an error (with -q,\n"
      "0 when a line was selected even if an error occurred).\n",
      stdout);
}

using qvdomain::cli::BadUsage;
using qvdomain::cli::NumberOption;

// A rule, with where it was given.
using Source = qvdomain::cli::RuleSource;

struct Command {
  qvdomain::grep::Options Opt;     // what the options ask
  std::vector<Source> Rules;       // every rule of -e, -f and the operand, in order
  std::vector<std::string> Where;  // where each rule was given: FILE:LINE, or -e:N
  bool RulesGiven = false;         // -e or -f was given
  bool RuleFileTrouble = false;    // a rule file could not be read
  std::vector<std::string> Files;  // the inputs
  int Names = -1;                  // -H 1, -h 0, unset -1
};

// Every long option has a code of its own past the bytes, even one that
// does what a short option does: an error then names the option as given.
enum LongOption {
  OPT_STRICT = 256,
  OPT_LINE_BUFFERED,
  OPT_HELP,
  OPT_VERSION,
  OPT_RULE,
  OPT_REGEXP,
  OPT_FILE,
  OPT_IGNORE_CASE,
  OPT_INVERT,
  OPT_COUNT,
  OPT_FILES_WITH,
  OPT_FILES_WITHOUT,
  OPT_MAX_COUNT,
  OPT_QUIET,
  OPT_SILENT,
  OPT_NO_MESSAGES,
  OPT_LINE_NUMBER,
  OPT_WITH_FILENAME,
  OPT_NO_FILENAME,
  OPT_TEXT,
  OPT_THREADS,
  OPT_ONLY_MATCHING,
  OPT_FIELD,
  OPT_FIELD_SEPARATOR,
  OPT_ALL_RULES,
  OPT_RULE_COUNTS,
  OPT_MAP_FILE
};

const option LONG_OPTIONS[] = {{"strict", no_argument, nullptr, OPT_STRICT},
                               {"line-buffered", no_argument, nullptr, OPT_LINE_BUFFERED},
                               {"help", no_argument, nullptr, OPT_HELP},
                               {"version", no_argument, nullptr, OPT_VERSION},
                               {"rule", no_argument, nullptr, OPT_RULE},
                               {"regexp", required_argument, nullptr, OPT_REGEXP},
                               {"file", required_argument, nullptr, OPT_FILE},
                               {"ignore-case", no_argument, nullptr, OPT_IGNORE_CASE},
                               {"invert-match", no_argument, nullptr, OPT_INVERT},
                               {"count", no_argument, nullptr, OPT_COUNT},
                               {"files-with-matches", no_argument, nullptr, OPT_FILES_WITH},
                               {"files-without-match", no_argument, nullptr, OPT_FILES_WITHOUT},
                               {"max-count", required_argument, nullptr, OPT_MAX_COUNT},
                               {"quiet", no_argument, nullptr, OPT_QUIET},
                               {"silent", no_argument, nullptr, OPT_SILENT},
                               {"no-messages", no_argument, nullptr, OPT_NO_MESSAGES},
                               {"line-number", no_argument, nullptr, OPT_LINE_NUMBER},
                               {"with-filename", no_argument, nullptr, OPT_WITH_FILENAME},
                               {"no-filename", no_argument, nullptr, OPT_NO_FILENAME},
                               {"text", no_argument, nullptr, OPT_TEXT},
                               {"threads", required_argument, nullptr, OPT_THREADS},
                               {"only-matching", no_argument, nullptr, OPT_ONLY_MATCHING},
                               {"field", required_argument, nullptr, OPT_FIELD},
                               {"field-separator", required_argument, nullptr, OPT_FIELD_SEPARATOR},
                               {"all-rules", no_argument, nullptr, OPT_ALL_RULES},
                               {"rule-counts", no_argument, nullptr, OPT_RULE_COUNTS},
                               {qvdomain::cli::MAP_FILE_OPTION, required_argument, nullptr, OPT_MAP_FILE},
                               {nullptr, 0, nullptr, 0}};

// The short option a long one spells out, or c itself.
int ShortOf(int c) {
  static const int PAIRS[][2] = {{OPT_REGEXP, 'e'},        {OPT_FILE, 'f'},         {OPT_IGNORE_CASE, 'i'},
                                 {OPT_INVERT, 'v'},        {OPT_COUNT, 'c'},        {OPT_FILES_WITH, 'l'},
                                 {OPT_FILES_WITHOUT, 'L'}, {OPT_MAX_COUNT, 'm'},    {OPT_QUIET, 'q'},
                                 {OPT_SILENT, 'q'},        {OPT_NO_MESSAGES, 's'},  {OPT_LINE_NUMBER, 'n'},
                                 {OPT_WITH_FILENAME, 'H'}, {OPT_NO_FILENAME, 'h'},  {OPT_TEXT, 'a'},
                                 {OPT_THREADS, 'j'},       {OPT_ONLY_MATCHING, 'o'}};
  for (const auto& p : PAIRS)
    if (p[0] == c) return p[1];
  return c;
}

// Adds the rules of a rule file (or of a map file, with map); one that
// cannot be read, or a map line refused, is told, and the run ends with
// status 2 once the options are read.
void AddRuleFile(Command& cmd, const std::string& path, bool map = false) {
  const std::size_t before = cmd.Rules.size();
  const bool ok =
      map ? qvdomain::cli::AddMapFile(path, &cmd.Rules) : qvdomain::cli::AddRuleFile(path, &cmd.Rules);
  if (!ok) cmd.RuleFileTrouble = true;
  for (std::size_t i = before; i < cmd.Rules.size(); ++i)
    cmd.Where.push_back(cmd.Rules[i].File + ":" + std::to_string(cmd.Rules[i].Line));
}

// A rule of the command line: the N-th -e is -e:N, and so is the pattern
// operand, which stands alone.
void AddRule(Command& cmd, const char* text) {
  std::size_t n = 1;
  for (const Source& s : cmd.Rules) n += s.File.empty() ? 1 : 0;
  cmd.Rules.push_back({text, "", 0, {}});
  cmd.Where.push_back("-e:" + std::to_string(n));
}

char ParseSeparator(const char* arg) {
  if (arg[0] == '\0' || arg[1] != '\0' || arg[0] == '\n')
    BadUsage(std::string("the field separator must be one byte: '") + arg + "'");
  return arg[0];
}

// One option of the command line into cmd.
void Apply(Command& cmd, int c, const char* element) {
  switch (ShortOf(c)) {
    case 'e':
      AddRule(cmd, optarg);
      cmd.RulesGiven = true;
      break;
    case 'f':
      AddRuleFile(cmd, optarg);
      cmd.RulesGiven = true;
      break;
    case OPT_MAP_FILE:
      AddRuleFile(cmd, optarg, true);
      cmd.RulesGiven = true;
      break;
    case 'i': cmd.Opt.IgnoreCase = true; break;
    case 'l': cmd.Opt.FilesWith = true; break;
    case 'L': cmd.Opt.FilesWithout = true; break;
    case 'm':
      cmd.Opt.MaxCount = static_cast<std::int64_t>(NumberOption(optarg, "max count", 0, INT64_MAX));
      break;
    case 'a': cmd.Opt.Text = true; break;
    case OPT_RULE: cmd.Opt.ShowRule = true; break;
    case 'o': cmd.Opt.OnlyMatching = true; break;
    case OPT_FIELD:
      cmd.Opt.Field = static_cast<std::size_t>(NumberOption(optarg, "field number", 1, SIZE_MAX));
      break;
    case OPT_FIELD_SEPARATOR: cmd.Opt.FieldSeparator = ParseSeparator(optarg); break;
    case OPT_ALL_RULES: cmd.Opt.AllRules = true; break;
    case OPT_RULE_COUNTS: cmd.Opt.RuleCounts = true; break;
    case 'v': cmd.Opt.Invert = true; break;
    case 'c': cmd.Opt.Count = true; break;
    case 'q': cmd.Opt.Quiet = true; break;
    case 's': cmd.Opt.NoMessages = true; break;
    case 'n': cmd.Opt.LineNumbers = true; break;
    case 'H': cmd.Names = 1; break;
    case 'h': cmd.Names = 0; break;
    case 'j':
      cmd.Opt.Threads = static_cast<unsigned>(NumberOption(optarg, "number of threads", 1, 1024));
      break;
    case OPT_STRICT: cmd.Opt.Strict = true; break;
    case OPT_LINE_BUFFERED: cmd.Opt.LineBuffered = true; break;
    case OPT_HELP: Help(); qvdomain::cli::Exit(EXIT_SELECTED);
    case OPT_VERSION:
      std::printf("qvdomain-grep %s\n", qvdomain::Version());
      qvdomain::cli::Exit(EXIT_SELECTED);
    case ':': qvdomain::cli::OptionError(LONG_OPTIONS, OPT_STRICT, true, element);
    default: qvdomain::cli::OptionError(LONG_OPTIONS, OPT_STRICT, false, element);
  }
}

Command Parse(int argc, char** argv) {
  Command cmd;
  unsigned cores = std::thread::hardware_concurrency();
  cmd.Opt.Threads = cores == 0 ? 1 : cores;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":e:f:ivclLm:qsnHhaj:o", LONG_OPTIONS, nullptr)) != -1)
    Apply(cmd, c, argv[optind - 1]);
  int i = optind;
  if (!cmd.RulesGiven) {
    if (i >= argc) BadUsage("no pattern given");
    AddRule(cmd, argv[i++]);
  }
  // --rule names the rule that let a line through; these write no line, or
  // lines that no rule matched.
  const qvdomain::grep::Options& o = cmd.Opt;
  if (o.ShowRule && (o.Invert || o.Count || o.Quiet || o.FilesWith || o.FilesWithout))
    BadUsage("--rule cannot be used with -v, -c, -q, -l or -L");
  // --all-rules writes lines too, with other rules before them.
  if (o.AllRules && (o.Invert || o.Count || o.Quiet || o.FilesWith || o.FilesWithout || o.ShowRule))
    BadUsage("--all-rules cannot be used with -v, -c, -q, -l, -L or --rule");
  // --rule-counts writes its table instead of lines, counts or names; with
  // -v no rule accepts a selected name.
  if (o.RuleCounts &&
      (o.Invert || o.Count || o.Quiet || o.FilesWith || o.FilesWithout || o.ShowRule || o.AllRules))
    BadUsage("--rule-counts cannot be used with -v, -c, -q, -l, -L, --rule or --all-rules");
  // -o writes the selected names of a line; -v would select lines with none.
  if (o.OnlyMatching && o.Invert) BadUsage("-o cannot be used with -v");
  for (; i < argc; ++i) cmd.Files.emplace_back(argv[i]);
  if (cmd.Files.empty()) cmd.Files.emplace_back("-");
  cmd.Opt.WithNames = cmd.Names == 1 || (cmd.Names == -1 && cmd.Files.size() > 1);
  return cmd;
}

std::string Where(const Source& s) { return qvdomain::cli::Where(s.File, s.Line); }

// A rule's text in a message: its first RULE_SHOWN_BYTES bytes.
std::string ShownRule(const std::string& text) { return text.substr(0, qvdomain::grep::RULE_SHOWN_BYTES); }

// "1 rule" or "N rules".
std::string Rules(std::size_t n) { return std::to_string(n) + (n == 1 ? " rule" : " rules"); }

// At most `shown` entries of a list, then "and N more".
std::string FirstOf(const std::vector<std::string>& entries, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < entries.size() && i < shown; ++i) out += (i == 0 ? "" : ", ") + entries[i];
  if (entries.size() > shown) out += " and " + std::to_string(entries.size() - shown) + " more";
  return out;
}

// The rules read past 32 characters and those the repair changes, told in
// one summary of at most three lines (each rule's place with --strict,
// which refuses the changed ones).
void TellRules(const Command& cmd, const qvdomain::PatternSet& set, bool& refused) {
  constexpr std::size_t PLACES_SHOWN = 5;  // places of each kind in the summary
  constexpr std::size_t FORMS_SHOWN = 3;   // changed rules shown with their repaired form
  std::vector<std::string> longer;         // places of the rules longer than 32 characters
  std::vector<std::string> changed;        // places of the changed rules, the first few with their forms
  for (std::size_t i = 0; i < cmd.Rules.size(); ++i) {
    const std::string& given = cmd.Rules[i].Text;
    if (given.size() > qvdomain::CHECKED_LEN) {
      longer.push_back(cmd.Where[i]);
      if (cmd.Opt.Strict && !cmd.Opt.NoMessages)
        qvdomain::cli::Errorf("%s--strict: the pattern '%s' is longer than 32 characters",
                              Where(cmd.Rules[i]).c_str(), ShownRule(given).c_str());
    }
    // The rule's Pattern is built again only for the few the repair changes.
    if (!qvdomain::StatusOf(set, i).Repaired) continue;
    const std::string repaired(set.Rule(i).Repaired());
    if (cmd.Opt.Strict) {
      qvdomain::cli::Errorf("%s--strict: the repair changes the pattern '%s' to '%s'",
                            Where(cmd.Rules[i]).c_str(), ShownRule(given).c_str(), repaired.c_str());
      refused = true;
    }
    // A form is shown whole or not at all: a cut form would mislead.
    const bool forms = changed.size() < FORMS_SHOWN && given.size() <= 40;
    std::string entry = cmd.Where[i];
    if (forms) entry.append(" '").append(given).append("' as '").append(repaired).append("'");
    changed.push_back(std::move(entry));
  }
  if (cmd.Opt.Strict || cmd.Opt.NoMessages || (longer.empty() && changed.empty())) return;
  qvdomain::cli::Errorf(
      "%s longer than 32 characters (each read on its first 32 only), %s changed by "
      "the repair (--strict lists them all)",
      Rules(longer.size()).c_str(), Rules(changed.size()).c_str());
  if (!longer.empty())
    qvdomain::cli::Errorf("longer than 32 characters: %s", FirstOf(longer, PLACES_SHOWN).c_str());
  if (!changed.empty())
    qvdomain::cli::Errorf("changed by the repair: %s", FirstOf(changed, PLACES_SHOWN).c_str());
}

// The rule set, with the case flag under -i; the rules read past 32
// characters and those the repair changes are told, the changed ones
// refused with --strict.
qvdomain::grep::RuleList Compile(const Command& cmd, bool& refused) {
  qvdomain::grep::RuleList out;
  {
    std::vector<std::string_view> texts;
    texts.reserve(cmd.Rules.size());
    for (const Source& s : cmd.Rules) texts.emplace_back(s.Text);
    out.Set = qvdomain::PatternSet(texts, cmd.Opt.IgnoreCase ? qvdomain::IgnoreCase : 0U);
  }
  TellRules(cmd, out.Set, refused);
  out.Texts.reserve(cmd.Rules.size());
  // A map's rule is shown with its result, as the map writes it.
  for (const Source& s : cmd.Rules) out.Texts.push_back(s.Shown.empty() ? ShownRule(s.Text) : s.Shown);
  out.Where = cmd.Where;
  return out;
}

// "1 name" or "N names".
std::string Names(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " name" : " names"); }

// The message on lines taken on their first block names its size.
static_assert(qvdomain::grep::CHUNK_BYTES == std::size_t{256} * 1024);

// "1 name or line" or "N names or lines".
std::string Selections(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " name or line" : " names or lines");
}

// "1 line" or "N lines".
std::string Lines(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

}  // namespace

int main(int argc, char** argv) {
  qvdomain::cli::SetProgram("qvdomain-grep", USAGE);
  Command cmd = Parse(argc, argv);
  if (cmd.RuleFileTrouble) return EXIT_TROUBLE;
  bool refused = false;
  qvdomain::grep::RuleList rules = Compile(cmd, refused);
  if (refused) return EXIT_TROUBLE;
  // -m 0 selects nothing and reads nothing, as in grep.
  if (cmd.Opt.MaxCount == 0) return EXIT_NONE;
  bool trouble = false;
  qvdomain::grep::Totals totals;
  {
    qvdomain::grep::Scanner scanner(std::move(rules), cmd.Opt);
    for (const std::string& file : cmd.Files) {
      if (scanner.Stopped()) break;
      const bool isStdin = file == "-";
      const std::string shown = qvdomain::cli::Shown(file);
      int fd = isStdin ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      int err = fd < 0 ? errno : scanner.Scan(fd, shown);
      if (fd >= 0 && !isStdin) ::close(fd);
      if (err != 0) {
        trouble = true;
        if (!cmd.Opt.NoMessages) qvdomain::cli::Errorf("%s: %s", shown.c_str(), std::strerror(err));
      }
    }
    totals = scanner.Finish();
  }
  if (totals.WriteError != 0) {
    qvdomain::cli::Errorf("write error: %s", std::strerror(totals.WriteError));
    return EXIT_TROUBLE;
  }
  if (totals.Refused > 0) trouble = true;
  if (!cmd.Opt.Quiet && !cmd.Opt.NoMessages && (totals.OverLimit > 0 || totals.Repaired > 0))
    qvdomain::cli::Errorf(
        "%s longer than 32 characters, %s changed by the repair "
        "(past 32 characters a verdict is not a verdict on the whole name)",
        Names(totals.OverLimit).c_str(), Names(totals.Repaired).c_str());
  // A line judged in part, or a selected one not written whole, is trouble:
  // the status must not say that every line was judged and written.
  if (!cmd.Opt.Quiet && !cmd.Opt.NoMessages && totals.HeadOnly > 0)
    qvdomain::cli::Errorf(
        "%s judged in part: -o with --field seeks names in a line's first 256 KiB "
        "only, and -o does not judge a name next to 256 KiB or more of dots",
        Lines(totals.HeadOnly).c_str());
  if (!cmd.Opt.Quiet && !cmd.Opt.NoMessages && totals.Unwritten > 0)
    qvdomain::cli::Errorf(
        "%s selected but not written: -o writes no name of 256 KiB or more, "
        "and a line of 256 KiB or more is read again (for --all-rules, or a --field not settled in "
        "its first 256 KiB) only from a regular file",
        Selections(totals.Unwritten).c_str());
  if (totals.HeadOnly > 0 || totals.Unwritten > 0) trouble = true;
  if (cmd.Opt.Quiet && totals.Selected > 0) return EXIT_SELECTED;
  if (trouble) return EXIT_TROUBLE;
  return totals.Selected > 0 ? EXIT_SELECTED : EXIT_NONE;
}
