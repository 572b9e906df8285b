// Writes a generated rule list and names to look up in it, from a fixed seed.
//   gen_rules realistic|org RULES NAMES rules.txt names.txt
// realistic: rules over many random registered domains: exact hosts, about a
// third *.domain.tld, lists and negated lists in front (`[www|mail|api].d`,
// `![dev|test].d`), lists of top-level domains, and one in twenty past 32
// characters with a list in front (`[static|staging|ab|cdn].` and a long
// domain). org: one organisation's list: 12 registered domains shared by
// every rule, hosts and departments below them, a fifth led by a list or a
// negated list, one in twenty past 32 characters with a list in front.
// Names: half are instances of rules (most accepted), half other hosts of
// the same domains or of none; about one in ten is 32 characters or more.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

std::mt19937_64 rng(20270101);

std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

std::string Word(std::size_t min, std::size_t max) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (std::size_t n = min + Below(max - min + 1); n > 0; --n) s += kChars[Below(36)];
  return s;
}

const char* const kTlds[] = {"com", "net", "org", "de", "co.uk", "io", "fr", "info", "ru", "com.br"};
const char* const kHosts[] = {"www",  "mail", "api", "cdn",  "static", "dev",    "test",
                              "app",  "db",   "vpn", "smtp", "mx",     "portal", "vpn",
                              "shop", "img",  "git", "sso",  "ci",     "staging"};

std::string Host() { return Below(3) == 0 ? Word(2, 10) : kHosts[Below(20)]; }

std::string List(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) s += '|';
    s += Host();
  }
  return s + "]";
}

// One rule over registered domain d, and a name it is meant to accept.
struct Rule {
  std::string Text;
  std::string Hit;
};

Rule Realistic(const std::string& d) {
  const std::size_t k = Below(100);
  if (k < 50) {
    const std::string h = Below(3) == 0 ? d : Host() + "." + d;
    return {h, h};
  }
  if (k < 80) return {"*." + d, Host() + "." + Host() + "." + d};
  if (k < 87) {
    const std::string l = List(2 + Below(3));
    return {l + "." + d, l.substr(1, l.find_first_of("|]") - 1) + "." + d};
  }
  if (k < 93) return {"![dev|test]." + d, Host() + "." + d};
  if (k < 95) {
    const std::string base = d.substr(0, d.find('.'));
    return {base + ".[com|net|org]", base + ".net"};
  }
  // Past 32 characters with a list in front: the 32-character read cuts the domain's label.
  const std::string longDomain = Word(11, 16) + "." + kTlds[Below(10)];
  return {"[static|staging|ab|cdn]." + longDomain, "cdn." + longDomain};
}

Rule Organisation(const std::vector<std::string>& domains) {
  const std::string& d = domains[Below(domains.size())];
  const std::string dept = Word(3, 8);
  const std::size_t k = Below(100);
  if (k < 5) {  // past 32 characters with a list in front
    const std::string l = List(2 + Below(3));
    const std::string tail = Word(14, 22) + "." + d;
    return {l + "." + tail, l.substr(1, l.find_first_of("|]") - 1) + "." + tail};
  }
  if (k < 15) {
    const std::string l = List(2 + Below(3));
    return {l + "." + dept + "." + d, l.substr(1, l.find_first_of("|]") - 1) + "." + dept + "." + d};
  }
  if (k < 20) {
    std::string negated = "!";
    negated += List(2);
    return {negated + "." + dept + "." + d, Host() + "." + dept + "." + d};
  }
  if (k < 45) return {"*." + dept + "." + d, Host() + "." + dept + "." + d};
  const std::string h = Host() + "." + dept + "." + d;
  return {h, h};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: gen_rules realistic|org RULES NAMES rules.txt names.txt\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::size_t rules = std::strtoul(argv[2], nullptr, 10), names = std::strtoul(argv[3], nullptr, 10);
  std::vector<std::string> domains;
  for (std::size_t i = 0; i < (kind == "org" ? 12 : rules / 2); ++i)
    domains.push_back(Word(4, 12) + "." + kTlds[Below(10)]);
  std::vector<Rule> list;
  std::unordered_set<std::string> seen;
  while (list.size() < rules) {
    Rule r = kind == "org" ? Organisation(domains) : Realistic(domains[Below(domains.size())]);
    if (seen.insert(r.Text).second) list.push_back(std::move(r));
  }
  std::FILE* out = std::fopen(argv[4], "w");
  if (out == nullptr) return 1;
  for (const Rule& r : list) std::fprintf(out, "%s\n", r.Text.c_str());
  if (std::fclose(out) != 0) return 1;
  out = std::fopen(argv[5], "w");
  if (out == nullptr) return 1;
  for (std::size_t i = 0; i < names; ++i) {
    std::string name;
    if (i % 2 == 0)
      name = list[Below(list.size())].Hit;
    else if (Below(3) == 0)
      name = Host() + "." + Word(3, 12) + "." + kTlds[Below(10)];  // no rule's domain
    else
      name = Host() + "." + domains[Below(domains.size())];
    if (Below(10) == 0) name.insert(0, Word(24, 30) + ".");  // 32 characters or more
    std::fprintf(out, "%s\n", name.c_str());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
