// Map files: PATTERN, blanks and a RESULT a line, as qvdomain-serve answers
// from them and as qvdomain-grep and qvdomain-lint read them with --map-file.
// One reader for all three, so that the programs read the same rules from
// the same file, and refuse the same lines.
#ifndef QVDOMAIN_RULES_MAPFILE_H
#define QVDOMAIN_RULES_MAPFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvdomain::rules {

// The longest RESULT a map line may hold, in bytes.
inline constexpr std::size_t MAX_RESULT = 1000;
// The longest map line read: a pattern's kept bytes, its blanks and a result
// fit well within it; a longer line is an error of the map, never cut.
inline constexpr std::size_t MAX_MAP_LINE = 8192;

// One rule of a map.
struct MapEntry {
  std::string Text;             // the line without its trailing blanks, tabs and CR
  std::size_t PatternSize = 0;  // the pattern: Text's bytes up to the first blank or tab
  std::size_t ResultAt = 0;     // where the result begins in Text; Text.size() when there is none
  std::uint64_t Line = 0;       // its 1-based line number

  [[nodiscard]] std::string_view Pattern() const { return std::string_view(Text).substr(0, PatternSize); }
  // The result as written; "OK" for a line without one, as the service answers.
  [[nodiscard]] std::string_view Result() const {
    return ResultAt == Text.size() ? std::string_view("OK") : std::string_view(Text).substr(ResultAt);
  }
  // The rule as the map writes it, its pattern and result joined by one
  // blank (the pattern alone when the line has no result).
  [[nodiscard]] std::string Shown() const;
};

// A line that cannot be a rule of the map.
struct MapProblem {
  std::uint64_t Line = 0;  // its 1-based line number
  std::string Reason;      // e.g. "the line holds a NUL byte"
};

struct MapFile {
  std::vector<MapEntry> Entries;     // the rules, in file order
  std::vector<MapProblem> Problems;  // the lines refused, in file order
  // The number of the last line when it has no newline, else 0: a map
  // being written, or cut by an interrupted write, ends so. The line is read
  // (into Entries or Problems) all the same; the caller decides.
  std::uint64_t Unfinished = 0;
  std::string Error;    // why the file could not be read (wholly or in part), or empty
  int ErrorNumber = 0;  // its errno value
};

// Reads a map file: a line whose first non-blank byte is '#' is a comment,
// blank lines are skipped, blanks, tabs and a CR at the end of a line are no
// part of it. Refused, each as a MapProblem: a line holding a NUL byte (the
// bytes after it would be lost: a map is never served in part of a line), a
// line that begins with a blank (it has no pattern), a line longer than
// MAX_MAP_LINE and a result longer than MAX_RESULT. path "-" reads standard
// input. False when the file cannot be read (Error says why; what was read
// before is kept).
bool ReadMapFile(const std::string& path, MapFile* out);

}  // namespace qvdomain::rules

#endif
