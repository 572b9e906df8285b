// The library's loader in C++ and C: a rule file read as the programs read
// it, into a set whose rules keep their lines; read errors; rule statuses;
// flags that a handle does not know.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>
#include <qvdomain/QVDomainC.h>
#include <qvdomain/QVDomainRules.h>

namespace {

// A rule file of its own, removed with the object.
struct RuleFile {
  std::string Path;  // where it is

  explicit RuleFile(const std::string& bytes) {
    char path[] = "/tmp/qvdomain-loader-test-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    Path = path;
  }
  ~RuleFile() { std::remove(Path.c_str()); }
  RuleFile(const RuleFile&) = delete;
  RuleFile& operator=(const RuleFile&) = delete;
};

// A small list with a comment, a blank line, CR-LF, leading and trailing
// blanks, a rule the repair changes and one longer than 255 bytes.
const std::string LONG_RULE = std::string(300, 'a') + ".com";
const std::string FIXTURE =
    "# mail hosts\n"
    "*.example.com\n"
    "\n"
    "  mail.x \r\n"
    "*.*.b\n"
    "[a|b\n" +
    LONG_RULE + "\n";

// Each rule of FIXTURE as read, with its line.
struct Expected {
  std::string Text;    // as read
  std::uint64_t Line;  // where
};
const std::vector<Expected> FIXTURE_RULES = {
    {"*.example.com", 2},
    {"  mail.x", 4},
    {"*.*.b", 5},
    {"[a|b", 6},
    {std::string(300, 'a').substr(0, 255), 7},
};

// Names on which the set must answer as a loop over the rules does.
const std::vector<std::string> NAMES = {"www.example.com", "  mail.x", "x.b", "x.y.b", "a", "b", "",
                                        "mail.x"};

TEST(LoadRules, ReadsAsTheProgramsDo) {
  const RuleFile file(FIXTURE);
  const qvdomain::RuleList list = qvdomain::LoadRules(file.Path);
  EXPECT_EQ(list.Error, "");
  EXPECT_EQ(list.ErrorNumber, 0);
  EXPECT_EQ(list.File, file.Path);
  ASSERT_EQ(list.Origins.size(), FIXTURE_RULES.size());
  ASSERT_EQ(list.Set.size(), FIXTURE_RULES.size());
  for (std::size_t i = 0; i < FIXTURE_RULES.size(); ++i) {
    SCOPED_TRACE("rule " + std::to_string(i));
    EXPECT_EQ(list.Origins[i].Text, FIXTURE_RULES[i].Text);
    EXPECT_EQ(list.Origins[i].Line, FIXTURE_RULES[i].Line);
    EXPECT_EQ(list.Origins[i].LongLine, i == 4);
    EXPECT_EQ(list.Set.Rule(i).Repaired(), qvdomain::Pattern(FIXTURE_RULES[i].Text).Repaired());
  }
  // The long rule's verdicts are those of the whole line.
  EXPECT_EQ(list.Set.Rule(4).Repaired(), qvdomain::Pattern(LONG_RULE).Repaired());
  for (const std::string& name : NAMES) {
    std::size_t first = qvdomain::PatternSet::npos;
    for (std::size_t i = FIXTURE_RULES.size(); i-- > 0;)
      if (qvdomain::Pattern(FIXTURE_RULES[i].Text).Matches(name)) first = i;
    EXPECT_EQ(list.Set.FirstMatch(name), first) << name;
  }
}

TEST(LoadRules, StandardInputAndCase) {
  const RuleFile file("*.EXAMPLE.com\n");
  const int saved = dup(STDIN_FILENO);
  const int fd = open(file.Path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
  close(fd);
  const qvdomain::RuleList list = qvdomain::LoadRules("-", qvdomain::IgnoreCase);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(list.File, "(standard input)");
  EXPECT_EQ(list.Error, "");
  ASSERT_EQ(list.Origins.size(), 1U);
  EXPECT_TRUE(list.Set.Matches("www.example.COM"));
}

// Standard input that gives two rules, then fails: a loopback connection
// whose writer resets it after the rules, so that a read takes the rules and
// the next one fails with ECONNRESET. Neither loader hands out the rules
// read before the failure: a list of part of a file would pass for all of it.
TEST(LoadRules, AReadFailingAfterRulesGivesNone) {
  for (const bool c : {false, true}) {
    SCOPED_TRACE(c ? "C" : "C++");
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int reader = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(reader, reinterpret_cast<sockaddr*>(&address), size), 0);
    const int writer = accept(listener, nullptr, nullptr);
    ASSERT_GE(writer, 0);
    close(listener);
    const std::string rules = "*.example.com\nwww.example.org\n";
    ASSERT_EQ(write(writer, rules.data(), rules.size()), static_cast<ssize_t>(rules.size()));
    const linger reset{1, 0};  // close sends a reset
    ASSERT_EQ(setsockopt(writer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    close(writer);

    const int saved = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(reader, STDIN_FILENO), STDIN_FILENO);
    close(reader);
    qvdomain::RuleList list;
    int error = 0;
    struct qvdomain_rules* loaded = nullptr;
    if (c)
      loaded = qvdomain_rules_load("-", 0, &error);
    else
      list = qvdomain::LoadRules("-");
    dup2(saved, STDIN_FILENO);
    close(saved);
    std::clearerr(stdin);
    if (c) {
      EXPECT_EQ(loaded, nullptr);
      EXPECT_EQ(error, ECONNRESET);
      qvdomain_rules_free(loaded);
    } else {
      EXPECT_EQ(list.ErrorNumber, ECONNRESET);
      EXPECT_EQ(list.Error, "Connection reset by peer");
      EXPECT_EQ(list.Set.size(), 0U);
      EXPECT_TRUE(list.Origins.empty());
      EXPECT_FALSE(list.Set.Matches("www.example.com"));
    }
  }
}

// A file that cannot be read gives its reason, in C++ and in C.
TEST(LoadRules, ErrorsSayWhy) {
  struct Case {
    int id;
    const char* path;
    const char* error;
    int number;
  };
  const std::vector<Case> table = {
      {1, "/tmp", "Is a directory", EISDIR},
      {2, "/proc/self/mem", "Input/output error", EIO},
      {3, "/nonexistent/rules.txt", "No such file or directory", ENOENT},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("case " + std::to_string(c.id));
    const qvdomain::RuleList list = qvdomain::LoadRules(c.path);
    EXPECT_EQ(list.Error, c.error);
    EXPECT_EQ(list.ErrorNumber, c.number);
    EXPECT_EQ(list.Set.size(), 0U);
    int error = 0;
    EXPECT_EQ(qvdomain_rules_load(c.path, 0, &error), nullptr);
    EXPECT_EQ(error, c.number);
  }
}

TEST(LoadRulesC, ReadsAsTheProgramsDo) {
  const RuleFile file(FIXTURE);
  int error = -1;
  qvdomain_rules* rules = qvdomain_rules_load(file.Path.c_str(), 0, &error);
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(qvdomain_rules_count(rules), FIXTURE_RULES.size());
  for (std::size_t i = 0; i < FIXTURE_RULES.size(); ++i) {
    SCOPED_TRACE("rule " + std::to_string(i));
    std::size_t len = 0;
    const char* text = qvdomain_rules_text(rules, i, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, len), FIXTURE_RULES[i].Text);
    EXPECT_EQ(std::string(text), FIXTURE_RULES[i].Text);
    EXPECT_EQ(qvdomain_rules_line(rules, i), FIXTURE_RULES[i].Line);
  }
  // Past the last rule, and without a handle, there is nothing.
  EXPECT_EQ(qvdomain_rules_text(rules, FIXTURE_RULES.size(), nullptr), nullptr);
  EXPECT_EQ(qvdomain_rules_line(rules, FIXTURE_RULES.size()), 0U);
  EXPECT_EQ(qvdomain_rules_count(nullptr), 0U);
  EXPECT_EQ(qvdomain_rules_set(nullptr), nullptr);
  const qvdomain_set* set = qvdomain_rules_set(rules);
  for (const std::string& name : NAMES) {
    ptrdiff_t first = -1;
    for (std::size_t i = FIXTURE_RULES.size(); i-- > 0;)
      if (qvdomain::Pattern(FIXTURE_RULES[i].Text).Matches(name)) first = static_cast<ptrdiff_t>(i);
    EXPECT_EQ(qvdomain_set_first_match(set, name.data(), name.size()), first) << name;
  }
  qvdomain_rules_free(rules);
  qvdomain_rules_free(nullptr);
}

// The status of a rule: repaired when the repair changes it, cut when the
// repaired rule is longer than the 32 characters the matcher parses.
TEST(RuleStatus, RepairedAndCut) {
  struct Case {
    int id;
    std::string rule;
    bool repaired;
    bool cut;
  };
  const std::vector<Case> table = {
      {1, "a.b", false, false},
      {2, "*.*.b", true, false},                       // collapsed to *.b
      {3, "a..b", true, false},                        // cut to a
      {4, std::string(40, 'a'), false, true},          // passes whole; 32 characters are read
      {5, std::string(32, 'a'), false, false},         // exactly the limit
      {6, std::string(31, 'a') + ".bc", true, false},  // the `.` has no room within 32
      {7, "[" + std::string(40, 'a'), true, true},     // closed at its 32nd character, the rest stays
      {8, std::string(300, 'a'), false, true},         // kept as its first 255 bytes
  };
  std::vector<qvdomain_string> c;
  std::vector<std::string> rules;
  c.reserve(table.size());
  rules.reserve(table.size());
  for (const Case& k : table) rules.push_back(k.rule);
  for (const std::string& r : rules) c.push_back({r.data(), r.size()});
  const qvdomain::PatternSet set(rules);
  qvdomain_set* cset = qvdomain_set_new(c.data(), c.size());
  ASSERT_NE(cset, nullptr);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Case& k = table[i];
    SCOPED_TRACE("case " + std::to_string(k.id));
    const qvdomain::Pattern p(k.rule);
    // The table agrees with what the Pattern says of itself.
    EXPECT_EQ(p.Changed(), k.repaired);
    EXPECT_EQ(p.Repaired().size() > 32, k.cut);
    const qvdomain::RuleStatus s = qvdomain::StatusOf(set, i);
    EXPECT_EQ(s.Repaired, k.repaired);
    EXPECT_EQ(s.Cut, k.cut);
    const qvdomain::RuleStatus alone = qvdomain::StatusOf(p);
    EXPECT_EQ(alone.Repaired, k.repaired);
    EXPECT_EQ(alone.Cut, k.cut);
    const int bits = (k.repaired ? QVDOMAIN_RULE_REPAIRED : 0) | (k.cut ? QVDOMAIN_RULE_CUT : 0);
    EXPECT_EQ(qvdomain_set_rule_status(cset, i), bits);
  }
  EXPECT_THROW((void)qvdomain::StatusOf(set, table.size()), std::out_of_range);
  EXPECT_EQ(qvdomain_set_rule_status(cset, table.size()), -1);
  EXPECT_EQ(qvdomain_set_rule_status(nullptr, 0), -1);
  qvdomain_set_free(cset);
}

// A bit that no flag names is refused where a set, a pattern or a loaded list
// is built; the one-call functions ignore it.
TEST(Flags, UnknownBitsRefused) {
  const RuleFile file("A.b\n");
  const qvdomain_string rule{"A.b", 3};
  for (const unsigned unknown : {2U, 4U, 1U << 31}) {
    SCOPED_TRACE("flags " + std::to_string(unknown));
    for (const unsigned flags : {unknown, unknown | QVDOMAIN_IGNORE_CASE}) {
      EXPECT_EQ(qvdomain_set_new_flags(&rule, 1, flags), nullptr);
      EXPECT_EQ(qvdomain_pattern_new_flags("A.b", 3, flags), nullptr);
      int error = 0;
      EXPECT_EQ(qvdomain_rules_load(file.Path.c_str(), flags, &error), nullptr);
      EXPECT_EQ(error, EINVAL);
      EXPECT_THROW((void)qvdomain::LoadRules(file.Path, flags), std::invalid_argument);
      // The one-call functions answer as with the known bits alone.
      const unsigned known = flags & QVDOMAIN_IGNORE_CASE;
      EXPECT_EQ(qvdomain_matches_flags("A.b", 3, "a.b", 3, flags),
                qvdomain_matches_flags("A.b", 3, "a.b", 3, known));
    }
  }
  // The known flags build handles.
  for (const unsigned flags : {0U, QVDOMAIN_IGNORE_CASE}) {
    qvdomain_set* set = qvdomain_set_new_flags(&rule, 1, flags);
    qvdomain_pattern* p = qvdomain_pattern_new_flags("A.b", 3, flags);
    qvdomain_rules* rules = qvdomain_rules_load(file.Path.c_str(), flags, nullptr);
    EXPECT_NE(set, nullptr);
    EXPECT_NE(p, nullptr);
    ASSERT_NE(rules, nullptr);
    const int folded = flags != 0 ? 1 : 0;
    EXPECT_EQ(qvdomain_set_matches(set, "a.b", 3), folded);
    EXPECT_EQ(qvdomain_pattern_matches(p, "a.b", 3), folded);
    EXPECT_EQ(qvdomain_set_matches(qvdomain_rules_set(rules), "a.b", 3), folded);
    qvdomain_set_free(set);
    qvdomain_pattern_free(p);
    qvdomain_rules_free(rules);
  }
  EXPECT_EQ(qvdomain_rules_load(nullptr, 0, nullptr), nullptr);
}

}  // namespace
