// qvdomain-serve: answers lookups of domain names in maps of domain patterns,
// for Postfix as a socketmap server and for Squid as an external ACL helper.
#include <getopt.h>
#include <grp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>

#include "CommandLine.h"
#include "DnsMessage.h"
#include "DnsServer.h"
#include "Log.h"
#include "Maps.h"
#include "Server.h"
#include "Signals.h"
#include "Squid.h"
#include "lint/Lint.h"
#include "lint/List.h"

namespace {

namespace serve = qvdomain::serve;
using qvdomain::cli::BadUsage;

const char* const USAGE =
    "Usage: qvdomain-serve [OPTION]... --map NAME=FILE... --socketmap ADDRESS...\n"
    "  or:  qvdomain-serve [OPTION]... --map NAME=FILE --squid\n"
    "  or:  qvdomain-serve [OPTION]... --map NAME=FILE --dns ADDRESS:PORT --upstream ADDRESS:PORT...\n";

void Help() {
  std::fputs(USAGE, stdout);
  std::fputs(
      "Answer lookups of domain names in maps of domain patterns: for Postfix over the\n"
      "socketmap protocol, for Squid as an external ACL helper on standard input,\n"
      "for DNS clients in front of a resolver.\n"
      "A map file holds one rule a line, PATTERN then blanks and a RESULT (OK when\n"
      "absent); a name gets the RESULT of the first rule whose pattern matches it.\n"
      "\n"
      "  -m, --map=NAME=FILE       serve the rules of FILE as the map NAME (may be given\n"
      "                            more than once)\n"
      "      --whole-keys=NAME     ask the map NAME about whole keys; otherwise a key\n"
      "                            holding '@' is an address, asked by its domain (the\n"
      "                            part after the last '@') (may be given more than once)\n"
      "  -i, --ignore-case         fold ASCII letters to lower case in rules and names\n"
      "  -s, --socketmap=ADDRESS   serve the socketmap protocol on ADDRESS: unix:PATH,\n"
      "                            inet:PORT (127.0.0.1) or inet:HOST:PORT (may be given\n"
      "                            more than once)\n"
      "      --socket-mode=MODE    the mode of unix sockets, in octal (default 0660)\n"
      "      --socket-group=GROUP  the group of unix sockets (default: the process's)\n"
      "      --allow-remote        allow inet addresses other than loopback (the protocol\n"
      "                            has no authentication)\n"
      "      --squid[=NAME]        be a Squid external ACL helper for the map NAME (the\n"
      "                            only map when not given)\n"
      "      --channels            Squid's lines begin with a channel number\n"
      "                            (concurrency=N greater than 0)\n"
      "      --dns=ADDRESS:PORT    answer DNS queries on ADDRESS:PORT, UDP and TCP\n"
      "                            (127.0.0.1:5353, [::1]:5353)\n"
      "      --dns-map=NAME        the map DNS names are looked up in (the only map\n"
      "                            when not given); its results are NXDOMAIN, NODATA,\n"
      "                            REFUSED, SINKHOLE or PASS\n"
      "      --upstream=ADDRESS:PORT  the resolver other queries are forwarded to (may\n"
      "                            be given more than once: tried in order)\n"
      "      --dns-ttl=SECONDS     the TTL of blocked answers (default 60)\n"
      "      --max-connections=N   at most N connections open at once (default 1000)\n"
      "      --max-request=BYTES   the longest request or Squid line (default 4096)\n"
      "      --idle-timeout=SECONDS  close a connection idle this long (default 60)\n"
      "      --log-lookups         log every lookup with its key, its answer and the\n"
      "                            rule that gave it (FILE:LINE: PATTERN)\n"
      "      --check               read the maps, report what is wrong in them (as\n"
      "                            qvdomain-lint -S error does) and exit\n"
      "      --allow=KIND,...      with --check, do not report these kinds: repaired,\n"
      "                            duplicate, shadowed, rule-cut (and the lint's other\n"
      "                            kinds, which are below error); all: run no lint,\n"
      "                            only the reader's checks (those of a reload)\n"
      "      --help                show this help and exit\n"
      "      --version             show the version and exit\n"
      "\n"
      "SIGHUP reads every map again; SIGTERM stops once the requests received are\n"
      "answered. Exit status: 0 after a stop, 2 on an error; with --check, 0 when\n"
      "nothing is reported, 1 when a finding is, 2 when a map cannot be read or holds\n"
      "an error.\n",
      stdout);
}

// The kinds of finding --check does not report.
struct Allowance {
  bool Kinds[qvdomain::lint::KIND_COUNT] = {};  // the lint's kinds of surprise, by index
  bool Repaired = false;                        // a rule the repair changes
  bool Duplicate = false;                       // a rule that repeats an earlier one
  bool Shadowed = false;                        // a rule earlier rules shadow
  bool All = false;                             // "all": the reader's checks alone, no lint
};

struct Command {
  std::vector<serve::MapSource> Maps;  // the maps, in order
  bool IgnoreCase = false;             // -i
  serve::ServerOptions Server;         // the socketmap service
  bool Squid = false;                  // --squid
  serve::SquidOptions SquidOpt;        // the Squid helper
  bool Dns = false;                    // --dns
  serve::DnsOptions DnsOpt;            // the DNS front end
  bool Check = false;                  // --check
  Allowance Allow;                     // --allow
  bool AllowGiven = false;             // --allow was given
  std::vector<std::string> WholeKeys;  // --whole-keys, in order
};

enum LongOption {
  OPT_MAP = 256,
  OPT_IGNORE_CASE,
  OPT_SOCKETMAP,
  OPT_SOCKET_MODE,
  OPT_SOCKET_GROUP,
  OPT_ALLOW_REMOTE,
  OPT_SQUID,
  OPT_CHANNELS,
  OPT_DNS,
  OPT_DNS_MAP,
  OPT_UPSTREAM,
  OPT_DNS_TTL,
  OPT_MAX_CONNECTIONS,
  OPT_MAX_REQUEST,
  OPT_IDLE_TIMEOUT,
  OPT_LOG_LOOKUPS,
  OPT_CHECK,
  OPT_ALLOW,
  OPT_WHOLE_KEYS,
  OPT_HELP,
  OPT_VERSION
};

const option LONG_OPTIONS[] = {{"map", required_argument, nullptr, OPT_MAP},
                               {"ignore-case", no_argument, nullptr, OPT_IGNORE_CASE},
                               {"socketmap", required_argument, nullptr, OPT_SOCKETMAP},
                               {"socket-mode", required_argument, nullptr, OPT_SOCKET_MODE},
                               {"socket-group", required_argument, nullptr, OPT_SOCKET_GROUP},
                               {"allow-remote", no_argument, nullptr, OPT_ALLOW_REMOTE},
                               {"squid", optional_argument, nullptr, OPT_SQUID},
                               {"channels", no_argument, nullptr, OPT_CHANNELS},
                               {"dns", required_argument, nullptr, OPT_DNS},
                               {"dns-map", required_argument, nullptr, OPT_DNS_MAP},
                               {"upstream", required_argument, nullptr, OPT_UPSTREAM},
                               {"dns-ttl", required_argument, nullptr, OPT_DNS_TTL},
                               {"max-connections", required_argument, nullptr, OPT_MAX_CONNECTIONS},
                               {"max-request", required_argument, nullptr, OPT_MAX_REQUEST},
                               {"idle-timeout", required_argument, nullptr, OPT_IDLE_TIMEOUT},
                               {"log-lookups", no_argument, nullptr, OPT_LOG_LOOKUPS},
                               {"check", no_argument, nullptr, OPT_CHECK},
                               {"allow", required_argument, nullptr, OPT_ALLOW},
                               {"whole-keys", required_argument, nullptr, OPT_WHOLE_KEYS},
                               {"help", no_argument, nullptr, OPT_HELP},
                               {"version", no_argument, nullptr, OPT_VERSION},
                               {nullptr, 0, nullptr, 0}};

int ShortOf(int c) {
  switch (c) {
    case OPT_MAP: return 'm';
    case OPT_IGNORE_CASE: return 'i';
    case OPT_SOCKETMAP: return 's';
    default: return c;
  }
}

mode_t ParseMode(const char* arg) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(arg, &end, 8);
  if (end == arg || *end != '\0' || arg[0] == '-' || arg[0] == '+' || n > 0777)
    BadUsage(std::string("invalid socket mode: '") + arg + "'");
  return static_cast<mode_t>(n);
}

// A group by name, or by number.
gid_t ParseGroup(const char* arg) {
  if (const group* g = getgrnam(arg)) return g->gr_gid;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(arg, &end, 10);
  if (errno != 0 || end == arg || *end != '\0' || arg[0] == '-' || n >= static_cast<gid_t>(-1))
    BadUsage(std::string("unknown group: '") + arg + "'");
  return static_cast<gid_t>(n);
}

// A map's name goes between a blank and the key in a socketmap request and
// after the last ':' of Postfix's socketmap:unix:PATH:NAME.
bool GoodMapName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (std::strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-", c) == nullptr)
      return false;
  return true;
}

void AddMap(Command& cmd, const std::string& arg) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq + 1 == arg.size()) BadUsage("a map is given as NAME=FILE: '" + arg + "'");
  const std::string name = arg.substr(0, eq);
  if (!GoodMapName(name)) BadUsage("invalid map name '" + name + "' (letters, digits, '_', '.', '-')");
  for (const serve::MapSource& m : cmd.Maps)
    if (m.Name == name) BadUsage("the map '" + name + "' is given twice");
  cmd.Maps.push_back({name, arg.substr(eq + 1)});
}

void AddAddress(Command& cmd, const char* arg) {
  serve::Address a;
  std::string error;
  if (!serve::ParseAddress(arg, &a, &error)) BadUsage(std::string("invalid address '") + arg + "': " + error);
  cmd.Server.Addresses.push_back(a);
}

// --allow's list: the lint's kinds, and the kinds of its findings that are
// no surprise.
void AddAllowed(Command& cmd, const std::string& list) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = list.find(',', at);
    const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (name == "all") {
      cmd.Allow.All = true;
    } else if (name == "repaired") {
      cmd.Allow.Repaired = true;
    } else if (name == "duplicate") {
      cmd.Allow.Duplicate = true;
    } else if (name == "shadowed") {
      cmd.Allow.Shadowed = true;
    } else if (const auto kind = qvdomain::lint::KindFromName(name)) {
      cmd.Allow.Kinds[static_cast<std::size_t>(*kind)] = true;
    } else {
      BadUsage("unknown kind '" + name + "'");
    }
    if (comma == std::string::npos) return;
    at = comma + 1;
  }
}

serve::Endpoint ParseEndpoint(const char* arg) {
  serve::Endpoint e;
  std::string error;
  if (!serve::ParseEndpoint(arg, &e, &error))
    BadUsage(std::string("invalid address '") + arg + "': " + error);
  return e;
}

void Apply(Command& cmd, int c, const char* element) {
  switch (ShortOf(c)) {
    case 'm': AddMap(cmd, optarg); break;
    case 'i': cmd.IgnoreCase = true; break;
    case 's': AddAddress(cmd, optarg); break;
    case OPT_SOCKET_MODE: cmd.Server.SocketMode = ParseMode(optarg); break;
    case OPT_SOCKET_GROUP: cmd.Server.SocketGroup = ParseGroup(optarg); break;
    case OPT_ALLOW_REMOTE: cmd.Server.AllowRemote = true; break;
    case OPT_SQUID:
      cmd.Squid = true;
      if (optarg != nullptr) cmd.SquidOpt.MapName = optarg;
      break;
    case OPT_CHANNELS: cmd.SquidOpt.Channels = true; break;
    case OPT_DNS:
      cmd.Dns = true;
      cmd.DnsOpt.Listen = ParseEndpoint(optarg);
      break;
    case OPT_DNS_MAP: cmd.DnsOpt.MapName = optarg; break;
    case OPT_UPSTREAM: cmd.DnsOpt.Upstreams.push_back(ParseEndpoint(optarg)); break;
    case OPT_DNS_TTL:
      cmd.DnsOpt.Ttl = static_cast<std::uint32_t>(qvdomain::cli::NumberOption(optarg, "TTL", 0, 604800));
      break;
    case OPT_MAX_CONNECTIONS:
      cmd.Server.Limit.MaxConnections =
          qvdomain::cli::NumberOption(optarg, "number of connections", 1, 1000000);
      break;
    case OPT_MAX_REQUEST:
      cmd.Server.Limit.MaxRequest = qvdomain::cli::NumberOption(optarg, "request size", 16, 1000000);
      break;
    case OPT_IDLE_TIMEOUT:
      cmd.Server.Limit.IdleSeconds =
          static_cast<unsigned>(qvdomain::cli::NumberOption(optarg, "idle timeout", 1, 86400));
      break;
    case OPT_LOG_LOOKUPS: cmd.Server.LogLookups = true; break;
    case OPT_CHECK: cmd.Check = true; break;
    case OPT_ALLOW:
      AddAllowed(cmd, optarg);
      cmd.AllowGiven = true;
      break;
    case OPT_WHOLE_KEYS: cmd.WholeKeys.emplace_back(optarg); break;
    case OPT_HELP: Help(); qvdomain::cli::Exit(qvdomain::cli::EXIT_OK);
    case OPT_VERSION:
      std::printf("qvdomain-serve %s\n", qvdomain::Version());
      qvdomain::cli::Exit(qvdomain::cli::EXIT_OK);
    case ':': qvdomain::cli::OptionError(LONG_OPTIONS, OPT_MAP, true, element);
    default: qvdomain::cli::OptionError(LONG_OPTIONS, OPT_MAP, false, element);
  }
}

// The DNS front end's options: its map, whose lines are checked for its
// words, its upstreams and its address.
void ValidateDns(Command& cmd) {
  serve::DnsOptions& dns = cmd.DnsOpt;
  if (!cmd.Dns) {
    if (!dns.MapName.empty() || !dns.Upstreams.empty()) BadUsage("--dns-map and --upstream are for --dns");
    return;
  }
  if (dns.MapName.empty()) {
    if (cmd.Maps.size() > 1) BadUsage("--dns serves one map: name it with --dns-map=NAME");
    dns.MapName = cmd.Maps[0].Name;
  }
  bool known = false;
  for (serve::MapSource& m : cmd.Maps)
    if (m.Name == dns.MapName) {
      m.CheckLine = serve::dns::CheckDnsLine;
      known = true;
    }
  if (!known) BadUsage("--dns-map: no map named '" + dns.MapName + "'");
  if (cmd.Check) return;
  if (dns.Upstreams.empty()) BadUsage("--dns needs an --upstream to forward the names it passes to");
  if (!cmd.Server.AllowRemote && !serve::IsLoopback(dns.Listen))
    BadUsage("--dns " + dns.Listen.Shown + " is not a loopback address (give --allow-remote to allow it)");
  dns.MaxConnections = cmd.Server.Limit.MaxConnections;
  dns.IdleSeconds = cmd.Server.Limit.IdleSeconds;
  dns.LogLookups = cmd.Server.LogLookups;
}

// What the options ask together.
void Validate(Command& cmd) {
  if (cmd.Maps.empty()) BadUsage("no map given (--map NAME=FILE)");
  for (const std::string& name : cmd.WholeKeys) {
    bool known = false;
    for (serve::MapSource& m : cmd.Maps) {
      if (m.Name != name) continue;
      m.WholeKeys = true;
      known = true;
    }
    if (!known) BadUsage("--whole-keys: no map named '" + name + "'");
  }
  // The lookup log names the rule that decided: each rule's line and text
  // are kept for it.
  for (serve::MapSource& m : cmd.Maps) m.KeepWhere = cmd.Server.LogLookups;
  ValidateDns(cmd);
  // A map --squid names must exist for --check too: the check passes no
  // command line that the service refuses.
  if (!cmd.SquidOpt.MapName.empty()) {
    bool named = false;
    for (const serve::MapSource& m : cmd.Maps) named = named || m.Name == cmd.SquidOpt.MapName;
    if (!named) BadUsage("--squid: no map named '" + cmd.SquidOpt.MapName + "'");
  }
  if (cmd.Check) return;
  if (cmd.AllowGiven) BadUsage("--allow is for --check");
  if (cmd.Squid && !cmd.Server.Addresses.empty()) BadUsage("--squid and --socketmap cannot be used together");
  if (!cmd.Squid && cmd.Server.Addresses.empty() && !cmd.Dns)
    BadUsage("nothing to serve: give --socketmap, --squid or --dns");
  if (cmd.SquidOpt.Channels && !cmd.Squid) BadUsage("--channels is for --squid");
  if (!cmd.Squid) return;
  if (cmd.SquidOpt.MapName.empty()) {
    if (cmd.Maps.size() > 1) BadUsage("--squid serves one map: name it with --squid=NAME");
    cmd.SquidOpt.MapName = cmd.Maps[0].Name;
  }
  cmd.SquidOpt.MaxLine = cmd.Server.Limit.MaxRequest;
  cmd.SquidOpt.LogLookups = cmd.Server.LogLookups;
}

Command Parse(int argc, char** argv) {
  Command cmd;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":m:is:", LONG_OPTIONS, nullptr)) != -1)
    Apply(cmd, c, argv[optind - 1]);
  if (optind < argc) BadUsage(std::string("unexpected operand '") + argv[optind] + "'");
  Validate(cmd);
  return cmd;
}

// Takes out of a report the findings of the kinds allowed.
void DropAllowed(const Allowance& allow, qvdomain::lint::Report& r) {
  if (allow.Repaired) r.Repaired.reset();
  std::erase_if(r.InList, [&](const qvdomain::lint::ListFinding& f) {
    return f.Duplicate ? allow.Duplicate : allow.Shadowed;
  });
}

// --check: each map read as the service reads it (its errors, as at start:
// status 2), then its patterns linted as `qvdomain-lint -S error
// --map-file=FILE` lints them (-i as -i): what the lint reports, this
// reports, in its words (status 1). The lint runs on every processor; a
// reload keeps to the reader's own checks, which take no search.
int Check(const Command& cmd) {
  namespace lint = qvdomain::lint;
  int status = qvdomain::cli::EXIT_OK;
  const auto raise = [&status](int s) { status = std::max(status, s); };
  for (const serve::MapSource& source : cmd.Maps) {
    std::vector<std::string> errors;
    std::vector<qvdomain::rules::MapEntry> entries;
    if (serve::LoadMap(source, cmd.IgnoreCase ? qvdomain::IgnoreCase : 0U, &errors, &entries) == nullptr) {
      for (const std::string& e : errors) qvdomain::cli::Error(e);
      raise(qvdomain::cli::EXIT_TROUBLE);
      continue;
    }
    // Nothing could be reported: the reader's checks are all, as on a reload.
    if (cmd.Allow.All) continue;
    std::vector<lint::ListRule> rules;
    rules.reserve(entries.size());
    for (const qvdomain::rules::MapEntry& e : entries)
      rules.push_back({std::string(e.Pattern()), source.File + ":" + std::to_string(e.Line)});
    lint::LintOptions options;
    options.IgnoreCase = cmd.IgnoreCase;
    std::vector<lint::Report> reports = lint::LintRules(rules, options, 0);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      lint::Report& r = reports[i];
      const std::string where = qvdomain::cli::Where(source.File, entries[i].Line);
      // A pattern the lint cannot judge is an error of the map, as in the lint.
      if (!r.Error.empty()) {
        qvdomain::cli::Error(where + "'" + rules[i].Text + "': " + r.Error);
        raise(qvdomain::cli::EXIT_TROUBLE);
        continue;
      }
      if (r.CapReached)
        qvdomain::cli::Error(where + "'" + rules[i].Text + "': the cap of " + std::to_string(r.Probes) +
                             " probes was reached; the search is not exhaustive");
      DropAllowed(cmd.Allow, r);
      const std::vector<const lint::Surprise*> shown =
          lint::ShownSurprises(r, cmd.Allow.Kinds, lint::Severity::Error);
      if (lint::FindingCount(r, shown) == 0) continue;
      const std::string out = lint::TextReport(where, r, shown);
      qvdomain::cli::WriteOut(out.data(), out.size());
      raise(qvdomain::cli::EXIT_NONE);
    }
  }
  return qvdomain::cli::Finish(status);
}

// How long the end waits for the log's last lines to be written.
constexpr std::chrono::milliseconds LOG_DRAIN_TIME{2000};

// Serves until a stop; the status of the run.
int Serve(const Command& cmd, serve::MapStore& store, serve::SignalThread& signals) {
  std::vector<serve::Listener> listeners;
  serve::DnsServer dns;
  if (cmd.Dns && !dns.Open(cmd.DnsOpt)) return qvdomain::cli::EXIT_TROUBLE;
  if (!cmd.Squid && !serve::OpenListeners(cmd.Server, &listeners)) return qvdomain::cli::EXIT_TROUBLE;
  if (!signals.Start(&store)) {
    qvdomain::cli::Error("cannot start the signal thread");
    serve::CloseListeners(&listeners);
    return qvdomain::cli::EXIT_TROUBLE;
  }
  serve::StartLogWriter();
  // The DNS front end runs beside the other service (or alone: the socketmap
  // loop with no listener then waits for the stop) and stops with it.
  if (cmd.Dns && !dns.Start(store, signals.StopFd())) {
    qvdomain::cli::Error("cannot start the DNS thread");
    serve::CloseListeners(&listeners);
    signals.Join();
    serve::StopLogWriter(LOG_DRAIN_TIME);
    return qvdomain::cli::EXIT_TROUBLE;
  }
  int status = cmd.Squid ? serve::RunSquid(store, cmd.SquidOpt, signals.StopFd())
                         : serve::RunSocketmap(store, cmd.Server, std::move(listeners), signals.StopFd());
  if (dns.Join() != qvdomain::cli::EXIT_OK) status = qvdomain::cli::EXIT_TROUBLE;
  const bool reloading = signals.Join();
  if (reloading) serve::Log("stopped during a reload: the reload is abandoned");
  serve::StopLogWriter(LOG_DRAIN_TIME);
  // A stop does not wait for a reload: the process ends here, the maps being
  // only in memory, without the destructors the reload thread still uses.
  if (reloading) std::_Exit(qvdomain::cli::Finish(status));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  qvdomain::cli::SetProgram("qvdomain-serve", USAGE);
  Command cmd = Parse(argc, argv);
  if (cmd.Check) return Check(cmd);
  // The signals are held from before the maps are read: a SIGHUP or SIGTERM
  // while they load (a reload asked as soon as the service started) is
  // taken once serving begins, instead of ending the process.
  serve::SignalThread signals;
  if (!cmd.Check && !signals.Block()) {
    qvdomain::cli::Error(std::string("eventfd: ") + std::strerror(errno));
    return qvdomain::cli::EXIT_TROUBLE;
  }
  serve::MapStore store(cmd.Maps, cmd.IgnoreCase ? qvdomain::IgnoreCase : 0U);
  if (!store.Load()) return qvdomain::cli::EXIT_TROUBLE;
  return qvdomain::cli::Finish(Serve(cmd, store, signals));
}
