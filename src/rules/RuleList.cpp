// The library's loader: a rule file read as the programs read it, into a set.
#include <stdexcept>
#include <string_view>

#include <qvdomain/QVDomainRules.h>
#include "rules/RuleFile.h"

namespace qvdomain {

RuleList LoadRules(const std::string& path, unsigned flags) {
  // A bit the set does not know would be ignored; a caller who set it meant something.
  if ((flags & ~static_cast<unsigned>(IgnoreCase)) != 0)
    throw std::invalid_argument("qvdomain::LoadRules: unknown flags");
  RuleList list;
  list.File = path == "-" ? "(standard input)" : path;
  std::vector<rules::Rule> read;
  // The set keeps KEPT_LEN bytes of a rule, so the reader holds no more.
  // A list that holds part of a file would pass for the whole of it: a file
  // not read to its end gives no rules, only its error.
  if (!rules::ReadRuleFile(path, rules::ReadOptions{KEPT_LEN}, &read, &list.Error, &list.ErrorNumber))
    return list;
  std::vector<std::string_view> texts;
  texts.reserve(read.size());
  list.Origins.reserve(read.size());
  for (rules::Rule& r : read) list.Origins.push_back({std::move(r.Text), r.Line, r.Cut});
  for (const RuleOrigin& o : list.Origins) texts.emplace_back(o.Text);
  list.Set = PatternSet(texts, flags);
  return list;
}

}  // namespace qvdomain
