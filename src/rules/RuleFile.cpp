#include "rules/RuleFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace qvdomain::rules {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The rule a line holds, if it holds one (not blank, not a comment).
void AddLine(std::string_view line, std::uint64_t number, std::vector<Rule>* out) {
  std::size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  // A blank line or a comment holds no rule.
  if (first == line.size() || line[first] == '#') return;
  std::string_view text = line.substr(0, line.find('\0'));
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  out->push_back({std::string(text), number});
}

// Splits what was read into lines; an unfinished last line stays in pending.
struct LineSplitter {
  std::string Pending;       // bytes of a line whose newline has not been read yet
  std::uint64_t Number = 0;  // lines finished so far

  void Feed(std::string_view chunk, std::vector<Rule>* out) {
    for (;;) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        Pending.append(chunk);
        return;
      }
      // Most lines lie whole inside one chunk and need no copy.
      if (Pending.empty()) {
        AddLine(chunk.substr(0, nl), ++Number, out);
      } else {
        Pending.append(chunk.substr(0, nl));
        AddLine(Pending, ++Number, out);
        Pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }

  void Finish(std::vector<Rule>* out) {
    if (!Pending.empty()) AddLine(Pending, ++Number, out);
    Pending.clear();
  }
};

}  // namespace

bool ReadRuleFile(const std::string& path, std::vector<Rule>* out, std::string* error) {
  const bool standardInput = path == "-";
  std::FILE* in = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  LineSplitter lines;
  char buf[65536];
  bool ok = true;
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(buf, 1, sizeof buf, in);
    lines.Feed(std::string_view(buf, got), out);
    if (got == sizeof buf) continue;
    if (std::ferror(in) != 0) {
      // fread keeps the system's errno; a stream error without one says no more.
      *error = std::strerror(errno != 0 ? errno : EIO);
      ok = false;
    }
    break;
  }
  // The rules before a read error are kept, the unfinished line too.
  lines.Finish(out);
  if (standardInput) {
    std::clearerr(in);
  } else {
    std::fclose(in);
  }
  return ok;
}

}  // namespace qvdomain::rules
