// qvdomain-serve: answers lookups of domain names in maps of domain patterns,
// for Postfix as a socketmap server and for Squid as an external ACL helper.
#include <getopt.h>
#include <grp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <qvdomain/QVDomain.h>

#include "CommandLine.h"
#include "Maps.h"
#include "Server.h"
#include "Signals.h"
#include "Squid.h"

namespace {

namespace serve = qvdomain::serve;
using qvdomain::cli::BadUsage;

const char* const USAGE =
    "Usage: qvdomain-serve [OPTION]... --map NAME=FILE... --socketmap ADDRESS...\n"
    "  or:  qvdomain-serve [OPTION]... --map NAME=FILE --squid\n";

void Help() {
  std::fputs(USAGE, stdout);
  std::fputs(
      "Answer lookups of domain names in maps of domain patterns: for Postfix over the\n"
      "socketmap protocol, for Squid as an external ACL helper on standard input.\n"
      "A map file holds one rule a line, PATTERN then blanks and a RESULT (OK when\n"
      "absent); a name gets the RESULT of the first rule whose pattern matches it.\n"
      "\n"
      "  -m, --map=NAME=FILE       serve the rules of FILE as the map NAME (may be given\n"
      "                            more than once)\n"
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
      "      --max-connections=N   at most N connections open at once (default 1000)\n"
      "      --max-request=BYTES   the longest request or Squid line (default 4096)\n"
      "      --idle-timeout=SECONDS  close a connection idle this long (default 60)\n"
      "      --log-lookups         log every lookup with its name and answer\n"
      "      --check               read the maps, report what is wrong and exit\n"
      "      --help                show this help and exit\n"
      "      --version             show the version and exit\n"
      "\n"
      "SIGHUP reads every map again; SIGTERM stops once the requests received are\n"
      "answered. Exit status: 0 after a stop, 2 on an error.\n",
      stdout);
}

struct Command {
  std::vector<serve::MapSource> Maps;  // the maps, in order
  bool IgnoreCase = false;             // -i
  serve::ServerOptions Server;         // the socketmap service
  bool Squid = false;                  // --squid
  serve::SquidOptions SquidOpt;        // the Squid helper
  bool Check = false;                  // --check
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
  OPT_MAX_CONNECTIONS,
  OPT_MAX_REQUEST,
  OPT_IDLE_TIMEOUT,
  OPT_LOG_LOOKUPS,
  OPT_CHECK,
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
                               {"max-connections", required_argument, nullptr, OPT_MAX_CONNECTIONS},
                               {"max-request", required_argument, nullptr, OPT_MAX_REQUEST},
                               {"idle-timeout", required_argument, nullptr, OPT_IDLE_TIMEOUT},
                               {"log-lookups", no_argument, nullptr, OPT_LOG_LOOKUPS},
                               {"check", no_argument, nullptr, OPT_CHECK},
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
    case OPT_HELP: Help(); qvdomain::cli::Exit(qvdomain::cli::EXIT_OK);
    case OPT_VERSION:
      std::printf("qvdomain-serve %s\n", qvdomain::Version());
      qvdomain::cli::Exit(qvdomain::cli::EXIT_OK);
    case ':': qvdomain::cli::OptionError(LONG_OPTIONS, OPT_MAP, true, element);
    default: qvdomain::cli::OptionError(LONG_OPTIONS, OPT_MAP, false, element);
  }
}

// What the options ask together.
void Validate(Command& cmd) {
  if (cmd.Maps.empty()) BadUsage("no map given (--map NAME=FILE)");
  if (cmd.Check) return;
  if (cmd.Squid && !cmd.Server.Addresses.empty()) BadUsage("--squid and --socketmap cannot be used together");
  if (!cmd.Squid && cmd.Server.Addresses.empty()) BadUsage("nothing to serve: give --socketmap or --squid");
  if (cmd.SquidOpt.Channels && !cmd.Squid) BadUsage("--channels is for --squid");
  if (!cmd.Squid) return;
  if (cmd.SquidOpt.MapName.empty()) {
    if (cmd.Maps.size() > 1) BadUsage("--squid serves one map: name it with --squid=NAME");
    cmd.SquidOpt.MapName = cmd.Maps[0].Name;
  }
  bool known = false;
  for (const serve::MapSource& m : cmd.Maps) known = known || m.Name == cmd.SquidOpt.MapName;
  if (!known) BadUsage("--squid: no map named '" + cmd.SquidOpt.MapName + "'");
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

// Serves until a stop; the status of the run.
int Serve(const Command& cmd, serve::MapStore& store, serve::SignalThread& signals) {
  std::vector<serve::Listener> listeners;
  if (!cmd.Squid && !serve::OpenListeners(cmd.Server, &listeners)) return qvdomain::cli::EXIT_TROUBLE;
  if (!signals.Start(&store)) {
    qvdomain::cli::Error("cannot start the signal thread");
    serve::CloseListeners(&listeners);
    return qvdomain::cli::EXIT_TROUBLE;
  }
  const int status = cmd.Squid
                         ? serve::RunSquid(store, cmd.SquidOpt, signals.StopFd())
                         : serve::RunSocketmap(store, cmd.Server, std::move(listeners), signals.StopFd());
  signals.Join();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  qvdomain::cli::SetProgram("qvdomain-serve", USAGE);
  Command cmd = Parse(argc, argv);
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
  if (cmd.Check) return qvdomain::cli::EXIT_OK;
  return qvdomain::cli::Finish(Serve(cmd, store, signals));
}
