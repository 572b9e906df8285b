// What every program of the project does the same way on its command line:
// its name in messages, usage errors and option errors in grep's words, rule
// files read through the library's reader with FILE:LINE: prefixes, and the
// flush of standard output that turns a failed write into exit status 2.
#ifndef QVDOMAIN_PROGRAMS_COMMON_COMMANDLINE_H
#define QVDOMAIN_PROGRAMS_COMMON_COMMANDLINE_H

#include <getopt.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvdomain::cli {

// grep's exit statuses: a line selected (or no finding), none (or a finding),
// and trouble.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NONE = 1;
inline constexpr int EXIT_TROUBLE = 2;

// The name and usage lines every message of this process uses; set once,
// first thing in main().
struct Program {
  const char* Name = "qvdomain";  // as in "NAME: message"
  const char* Usage = "";         // the usage lines, each ending in '\n'
};
void SetProgram(const char* name, const char* usage);
const char* Name();

// "NAME: message" and a newline: every message of this process starts so.
std::string Message(const std::string& message);
// "NAME: message" on stderr.
void Error(const std::string& message);
// The same, the message made by printf from format and its arguments.
void Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "NAME: message", the usage and grep's hint to --help, on stderr; exit 2.
[[noreturn]] void BadUsage(const std::string& message);

// What getopt_long (called with opterr = 0 and an optstring that begins with
// ':') refused, said as grep says it; missing when it returned ':'. Long
// options must have codes of firstLongCode or above; element is the
// argument getopt_long was reading (argv[optind - 1]).
[[noreturn]] void OptionError(const option* longOptions, int firstLongCode, bool missing,
                              const char* element);

// The number that arg spells in decimal digits alone, from min to max; else
// (no digit, a sign, a blank, another byte, too large) the usage error
// "invalid WHAT: 'ARG'", exit 2. Every number option of the programs is read so.
std::uint64_t NumberOption(const char* arg, const char* what, std::uint64_t min, std::uint64_t max);

// Writes all size bytes of data to the descriptor fd, past short writes and
// interruptions; returns 0, or the errno of the write that failed.
int WriteAll(int fd, const void* data, std::size_t size);

// Writes size bytes to stdout; false when they could not all be written,
// whose reason FlushOutput then gives.
bool WriteOut(const void* data, std::size_t size);
// Writes what stdout holds. On a failed write (now or at any earlier write,
// seen in the stream's error flag) says "NAME: write error: REASON" and
// returns false. Allocates nothing.
bool FlushOutput();
// FlushOutput, then the exit status: status, or 2 when the output was lost.
int Finish(int status);
[[noreturn]] void Exit(int status);

// How an input is named in messages and prefixes: "(standard input)" for "-".
std::string Shown(const std::string& path);
// "FILE:LINE: " for something read from a file, nothing for the command line.
std::string Where(const std::string& file, std::uint64_t line);

// A rule and where it was given.
struct RuleSource {
  std::string Text;        // the rule as read
  std::string File;        // as shown in messages ("(standard input)" for -); empty for the command line
  std::uint64_t Line = 0;  // its line in File
  std::string Shown;       // a map's rule as the map writes it, with its result (see AddMapFile); else empty
};

// Adds the rules of the rule file at path to *out, in order. A file that
// cannot be read (wholly or in part) is told as "NAME: FILE: REASON", the
// rules before the error are kept, and false is returned.
bool AddRuleFile(const std::string& path, std::vector<RuleSource>* out);

// --map-file=FILE (also --map-file FILE): the rules of a map file, PATTERN
// then blanks and a RESULT a line, as qvdomain-serve reads it. The option's
// name, for the programs' option tables.
inline constexpr const char* MAP_FILE_OPTION = "map-file";

// Adds the rules of the map file at path to *out, in order: Text is a
// line's pattern, Shown the pattern and its result joined by a blank, File
// and Line the map's. A line the map reader refuses (a NUL byte, no pattern,
// too long) is told as "NAME: FILE:LINE: REASON" and left out, a file that
// cannot be read as "NAME: FILE: REASON"; either returns false. A last line
// without a newline is read, with a warning that the file may be cut (the
// service refuses such a map: a program that reads one for a look at it
// need not).
bool AddMapFile(const std::string& path, std::vector<RuleSource>* out);

}  // namespace qvdomain::cli

#endif
