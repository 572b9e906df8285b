/*
 * Turns the lines of a map file into entries and problems. ReadMapFile has ReadRuleFile fetch the
 * lines, then Split either fills an entry or gives a reason for refusal, so each fetched line
 * lands in exactly one of the two lists, in file order. Lines fetched before a read failure are
 * split too, and refused lines do not make the result false.
 */
#include "rules/MapFile.h"

#include "rules/RuleFile.h"

namespace qvdomain::rules {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The rule-file reader's line, as a map entry; false with *reason set when
// the line cannot be one.
bool Split(Rule& rule, MapEntry* out, std::string* reason) {
  if (rule.Nul) {
    *reason = "the line holds a NUL byte";
    return false;
  }
  if (rule.Cut) {
    *reason = "the line is longer than " + std::to_string(MAX_MAP_LINE) + " bytes";
    return false;
  }
  // This refers to rule.Text, which the last step moves away, so both offsets must be found before
  // that.
  const std::string& text = rule.Text;
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  // A blank before the pattern would leave it empty.
  if (end == 0) {
    *reason = "the line begins with a blank: no pattern";
    return false;
  }
  // For "a*  yes" the pattern ends at 2 and the result begins at 4; for "a*" alone both are 2, the
  // text's size, which marks a missing result.
  std::size_t result = end;
  while (result < text.size() && IsBlank(text[result])) ++result;
  if (text.size() - result > MAX_RESULT) {
    *reason = "the result is longer than " + std::to_string(MAX_RESULT) + " bytes";
    return false;
  }
  *out = {std::move(rule.Text), end, result, rule.Line};
  return true;
}

}  // namespace

std::string MapEntry::Shown() const {
  std::string out(Pattern());
  if (ResultAt != Text.size()) out.append(" ").append(Result());
  return out;
}

bool ReadMapFile(const std::string& path, MapFile* out) {
  std::vector<Rule> lines;
  ReadOptions options;
  options.KeepBytes = MAX_MAP_LINE;
  options.NulEndsPattern = false;
  const bool read = ReadRuleFile(path, options, &lines, &out->Error, &out->ErrorNumber, &out->Unfinished);
  out->Entries.reserve(lines.size());
  for (Rule& r : lines) {
    MapEntry e;
    std::string reason;
    if (Split(r, &e, &reason)) {
      out->Entries.push_back(std::move(e));
    } else {
      out->Problems.push_back({r.Line, std::move(reason)});
    }
  }
  return read;
}

}  // namespace qvdomain::rules
