#include "CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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

std::string Message(const std::string& message) {
  return std::string(TheProgram.Name) + ": " + message + "\n";
}

void Error(const std::string& message) { std::fputs(Message(message).c_str(), stderr); }

void Errorf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  Error(message);
}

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

std::uint64_t NumberOption(const char* arg, const char* what, std::uint64_t min, std::uint64_t max) {
  char* end = nullptr;
  errno = 0;
  // strtoull alone would take blanks, a sign and a negative number (as its
  // complement): the first byte must be a digit.
  const unsigned long long n = arg[0] >= '0' && arg[0] <= '9' ? std::strtoull(arg, &end, 10) : 0;
  if (end == nullptr || *end != '\0' || errno != 0 || n < min || n > max)
    BadUsage(std::string("invalid ") + what + ": '" + arg + "'");
  return n;
}

int WriteAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing would be tried forever: it fails as an I/O error.
    if (n <= 0) return n < 0 ? errno : EIO;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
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
