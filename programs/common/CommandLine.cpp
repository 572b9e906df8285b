#include "CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rules/MapFile.h"
#include "rules/RuleFile.h"

namespace qvdomain::cli {

namespace {

Program TheProgram;   // set by SetProgram before anything is said
int FirstWriteError;  // errno of the first failed WriteOut, or 0

// The long option whose code is val, as "--NAME".
std::string LongName(const option* options, int val) {
  for (; options->name != nullptr; ++options)
    if (options->val == val) return std::string("--") + options->name;
  return "--";
}

}  // namespace

void SetProgram(const char* name, const char* usage) { TheProgram = {name, usage}; }

const char* Name() { return TheProgram.Name; }

void Error(const std::string& message) { std::fprintf(stderr, "%s: %s\n", TheProgram.Name, message.c_str()); }

void BadUsage(const std::string& message) {
  Error(message);
  std::fputs(TheProgram.Usage, stderr);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", TheProgram.Name);
  std::exit(EXIT_TROUBLE);
}

void OptionError(const option* longOptions, int firstLongCode, bool missing, const char* element) {
  // getopt_long gives a long option's code in optopt, a short one's letter,
  // and 0 for a long option it does not know.
  if (optopt >= firstLongCode) {
    BadUsage("option '" + LongName(longOptions, optopt) +
             (missing ? "' requires an argument" : "' doesn't allow an argument"));
  }
  if (optopt == 0) BadUsage(std::string("unrecognized option '") + element + "'");
  BadUsage(std::string(missing ? "option requires an argument -- '" : "invalid option -- '") +
           static_cast<char>(optopt) + "'");
}

bool WriteOut(const void* data, std::size_t size) {
  if (std::fwrite(data, 1, size, stdout) == size) return true;
  if (FirstWriteError == 0) FirstWriteError = errno != 0 ? errno : EIO;
  return false;
}

bool FlushOutput() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return true;
  // A write that failed before this flush leaves only the error flag behind
  // (the flush may then succeed with nothing left to write): its reason is
  // the one WriteOut kept.
  int err = !flushed && errno != 0 ? errno : FirstWriteError;
  if (err == 0) err = EIO;
  std::fprintf(stderr, "%s: write error: %s\n", TheProgram.Name, std::strerror(err));
  return false;
}

int Finish(int status) { return FlushOutput() ? status : EXIT_TROUBLE; }

void Exit(int status) { std::exit(Finish(status)); }

std::string Shown(const std::string& path) { return path == "-" ? "(standard input)" : path; }

std::string Where(const std::string& file, std::uint64_t line) {
  return file.empty() ? std::string() : file + ":" + std::to_string(line) + ": ";
}

bool AddRuleFile(const std::string& path, std::vector<RuleSource>* out) {
  std::vector<rules::Rule> rules;
  std::string error;
  const std::string shown = Shown(path);
  const bool ok = rules::ReadRuleFile(path, &rules, &error);
  if (!ok) Error(shown + ": " + error);
  for (rules::Rule& r : rules) out->push_back({std::move(r.Text), shown, r.Line, {}});
  return ok;
}

bool AddMapFile(const std::string& path, std::vector<RuleSource>* out) {
  rules::MapFile map;
  const std::string shown = Shown(path);
  bool ok = rules::ReadMapFile(path, &map);
  if (!ok) Error(shown + ": " + map.Error);
  for (const rules::MapProblem& p : map.Problems) Error(Where(shown, p.Line) + p.Reason);
  ok = ok && map.Problems.empty();
  if (map.Unfinished != 0)
    Error(Where(shown, map.Unfinished) + "warning: the last line has no newline: the map may be cut");
  for (rules::MapEntry& e : map.Entries) out->push_back({std::string(e.Pattern()), shown, e.Line, e.Shown()});
  return ok;
}

}  // namespace qvdomain::cli
