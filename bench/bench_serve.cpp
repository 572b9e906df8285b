// qvdomain-serve under load: a map of generated rules (exact names,
// *.domain, lists, negations), the service started on one core, and a client
// of C connections over a unix socket, each keeping D requests in flight.
// Reports lookups per second, the latency percentiles (from a request's
// write to its reply's read) and the service's memory beside the rule set's
// own size in this process. The peer, in the same run: the same names looked
// up in the same rules in this process on one thread, without any protocol.
// --reload-every MS sends the service SIGHUP that often while measuring (its
// reloads are built on a thread of their own: --cpus 2 gives it a core).
//   bench_serve SERVE_EXE [--rules N] [--connections C] [--depth D]
//               [--seconds S] [--cpu K] [--cpus N] [--threads T]
//               [--hit-ratio R] [--reload-every MS]
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "rule_lists.h"

namespace {

using Clock = std::chrono::steady_clock;

using rules::Random;  // the tests' deterministic generator

std::string Word(Random& r) {
  static const char CHARS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  const std::size_t n = 4 + r.Below(10);
  for (std::size_t i = 0; i < n; ++i) s += CHARS[r.Below(i == 0 ? 26 : 36)];
  return s;
}

const char* const TLDS[] = {"com", "net", "org", "de", "io", "fr", "info"};

struct Generated {
  std::vector<std::string> Lines;  // PATTERN RESULT
  std::vector<std::string> Names;  // what the client asks
};

// Rules of four shapes; half the names are made to match one of them, the
// others are of domains no rule names.
Generated Generate(std::size_t rules, double hitRatio) {
  Random r{42};
  Generated g;
  std::vector<std::string> hits;
  for (std::size_t i = 0; i < rules; ++i) {
    const std::string d = Word(r) + "." + TLDS[r.Below(7)];
    std::string pattern;
    std::string hit;
    switch (r.Below(4)) {
      case 0: pattern = hit = "www." + d; break;
      case 1:
        pattern = "*." + d;
        hit = "mail." + d;
        break;
      case 2:
        pattern = "[www|mail|ftp]." + d;
        hit = "ftp." + d;
        break;
      default:
        pattern = "!www." + d;
        hit = "smtp." + d;
        break;
    }
    g.Lines.push_back(pattern + " REJECT listed " + std::to_string(i % 7));
    hits.push_back(hit);
  }
  for (std::size_t i = 0; i < 100000; ++i) {
    const bool hit = static_cast<double>(r.Below(1000)) < hitRatio * 1000;
    g.Names.push_back(hit ? hits[r.Below(hits.size())] : "host." + Word(r) + ".example." + TLDS[r.Below(7)]);
  }
  return g;
}

pid_t Start(const char* exe, const std::string& map, const std::string& socket, int cpu, int cpus,
            const std::string& log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int k = 0; k < cpus; ++k) CPU_SET(cpu + k, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDERR_FILENO);
  const std::string mapArg = "bench=" + map;
  const std::string sockArg = "unix:" + socket;
  execl(exe, "qvdomain-serve", "--map", mapArg.c_str(), "--socketmap", sockArg.c_str(), "--max-request=4096",
        static_cast<char*>(nullptr));
  _exit(127);
}

std::size_t CountInLog(const std::string& log, const std::string& what) {
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool WaitListening(const std::string& log) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("listening on") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A field of the process's status in KiB: VmRSS (resident now) or VmHWM (its peak).
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

struct Conn {
  int Fd = -1;                         // the socket
  std::deque<Clock::time_point> Sent;  // when each request in flight was written
  std::string In;                      // reply bytes not yet parsed
  std::size_t Next = 0;                // the next name to ask
};

struct Result {
  std::vector<std::uint32_t> LatencyNs;  // one per reply in the measured time
  std::uint64_t Replies = 0;             // in the measured time
  std::uint64_t Found = 0;               // of them, OK replies
};

std::string Request(const std::string& name) {
  const std::string data = "bench " + name;
  return std::to_string(data.size()) + ":" + data + ",";
}

// One client thread: its connections, D requests in flight on each.
void Client(const std::string& path, const Generated& g, std::size_t conns, std::size_t depth,
            std::size_t seed, const std::atomic<int>& phase, Result* out) {
  std::vector<Conn> cs(conns);
  const int ep = epoll_create1(0);
  for (std::size_t i = 0; i < conns; ++i) {
    cs[i].Fd = Connect(path);
    cs[i].Next = (seed * 7919 + i * 104729) % g.Names.size();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, cs[i].Fd, &ev);
  }
  auto send = [&](Conn& c, std::size_t n) {
    std::string batch;
    for (std::size_t k = 0; k < n; ++k) {
      batch += Request(g.Names[c.Next]);
      c.Next = (c.Next + 1) % g.Names.size();
    }
    const auto now = Clock::now();
    for (std::size_t k = 0; k < n; ++k) c.Sent.push_back(now);
    // Requests are small and few in flight: the socket buffer takes them.
    if (write(c.Fd, batch.data(), batch.size()) != static_cast<ssize_t>(batch.size())) std::abort();
  };
  for (Conn& c : cs) send(c, depth);
  epoll_event events[64];
  char buf[65536];
  while (phase.load(std::memory_order_relaxed) < 2) {
    const int n = epoll_wait(ep, events, 64, 100);
    const bool measuring = phase.load(std::memory_order_relaxed) == 1;
    for (int e = 0; e < n; ++e) {
      Conn& c = cs[events[e].data.u64];
      const ssize_t got = read(c.Fd, buf, sizeof buf);
      if (got <= 0) continue;
      c.In.append(buf, static_cast<std::size_t>(got));
      const auto now = Clock::now();
      std::size_t done = 0;
      std::size_t at = 0;
      for (;;) {
        const std::size_t colon = c.In.find(':', at);
        if (colon == std::string::npos) break;
        const std::size_t len = std::strtoul(c.In.c_str() + at, nullptr, 10);
        if (c.In.size() < colon + len + 2) break;
        if (measuring) {
          out->LatencyNs.push_back(static_cast<std::uint32_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(now - c.Sent.front()).count()));
          ++out->Replies;
          out->Found += c.In.compare(colon + 1, 2, "OK") == 0 ? 1 : 0;
        }
        c.Sent.pop_front();
        at = colon + len + 2;
        ++done;
      }
      c.In.erase(0, at);
      if (done > 0) send(c, done);
    }
  }
  for (Conn& c : cs) close(c.Fd);
  close(ep);
}

std::size_t Arg(int argc, char** argv, const char* name, std::size_t fallback) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::strtoul(argv[i + 1], nullptr, 10);
  return fallback;
}

struct Peer {
  std::size_t SetBytes = 0;     // the rule set's own size: what building it allocates
  double LookupsPerSecond = 0;  // its first matches on one thread, in this process
};

Peer RunPeer(const Generated& g) {
  std::vector<std::string> patterns;
  for (const std::string& l : g.Lines) patterns.push_back(l.substr(0, l.find(' ')));
  // Blocks from the heap and those mapped on their own.
  const auto used = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::size_t before = used();
  const qvdomain::PatternSet set(patterns);
  Peer p;
  p.SetBytes = used() - before;
  std::size_t found = 0;
  std::size_t done = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(1))
    for (std::size_t k = 0; k < 10000; ++k, ++done)
      found += set.FirstMatch(g.Names[done % g.Names.size()]) != qvdomain::PatternSet::npos ? 1 : 0;
  p.LookupsPerSecond =
      static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
  if (found == 0) std::fputs("(no name found by the peer)\n", stderr);
  return p;
}

// Waits until end, sending pid SIGHUP every reloadMs meanwhile (never when
// 0); the number sent.
std::size_t Measure(pid_t pid, Clock::time_point end, std::size_t reloadMs) {
  std::size_t reloads = 0;
  if (reloadMs > 0) {
    for (auto next = Clock::now() + std::chrono::milliseconds(reloadMs); next < end;
         next += std::chrono::milliseconds(reloadMs)) {
      std::this_thread::sleep_until(next);
      kill(pid, SIGHUP);
      ++reloads;
    }
  }
  std::this_thread::sleep_until(end);
  return reloads;
}

// The rate, the latencies and the peer's rate beside.
void Report(const std::vector<Result>& results, double elapsed, const Peer& peer) {
  std::vector<std::uint32_t> all;
  std::uint64_t replies = 0;
  std::uint64_t found = 0;
  for (const Result& r : results) {
    all.insert(all.end(), r.LatencyNs.begin(), r.LatencyNs.end());
    replies += r.Replies;
    found += r.Found;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty() ? 0.0
                       : all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))] / 1000.0;
  };
  const double rate = static_cast<double>(replies) / elapsed;
  std::printf(
      "%.0f lookups/s (%.0f%% found); latency us: p50 %.1f, p90 %.1f, p99 %.1f, p99.9 %.1f, max %.1f\n", rate,
      replies ? 100.0 * static_cast<double>(found) / static_cast<double>(replies) : 0.0, pct(0.5), pct(0.9),
      pct(0.99), pct(0.999), pct(1.0));
  std::printf("peer: the same lookups in this process on one thread, %.0f/s: the service serves %.2f of it\n",
              peer.LookupsPerSecond, rate / peer.LookupsPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: bench_serve SERVE_EXE [--rules N] [--connections C] [--depth D] [--seconds S] [--cpu K] "
        "[--cpus N] [--threads T] [--hit-ratio PERCENT] [--reload-every MS]\n");
    return 2;
  }
  const std::size_t rules = Arg(argc, argv, "--rules", 100000);
  const std::size_t conns = Arg(argc, argv, "--connections", 64);
  const std::size_t depth = Arg(argc, argv, "--depth", 4);
  const std::size_t seconds = Arg(argc, argv, "--seconds", 5);
  const int cpu = static_cast<int>(Arg(argc, argv, "--cpu", 2));
  const int cpus = static_cast<int>(Arg(argc, argv, "--cpus", 1));
  const std::size_t reloadMs = Arg(argc, argv, "--reload-every", 0);
  const std::size_t threads = std::min(Arg(argc, argv, "--threads", 4), conns);
  const double hitRatio = static_cast<double>(Arg(argc, argv, "--hit-ratio", 50)) / 100;

  char dir[] = "/tmp/bench-serve.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string map = std::string(dir) + "/map";
  const std::string socket = std::string(dir) + "/socket";
  const std::string log = std::string(dir) + "/log";
  const Generated g = Generate(rules, hitRatio);
  {
    std::ofstream out(map);
    for (const std::string& l : g.Lines) out << l << '\n';
  }
  const auto loadStart = Clock::now();
  const pid_t pid = Start(argv[1], map, socket, cpu, cpus, log);
  if (!WaitListening(log)) {
    std::fprintf(stderr, "the service did not start (see %s)\n", log.c_str());
    return 1;
  }
  const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
  const long rss = StatusKiB(pid, "VmRSS");
  const Peer peer = RunPeer(g);
  const long loadPeak = StatusKiB(pid, "VmHWM");
  std::printf(
      "rules %zu: service ready in %.2f s, RSS %.1f MiB (its peak while loading %.1f MiB); the rule set "
      "alone %.1f MiB\n",
      rules, loadSeconds, static_cast<double>(rss) / 1024, static_cast<double>(loadPeak) / 1024,
      static_cast<double>(peer.SetBytes) / (1024.0 * 1024.0));

  std::atomic<int> phase{0};
  std::vector<Result> results(threads);
  std::vector<std::thread> clients;
  for (std::size_t t = 0; t < threads; ++t)
    clients.emplace_back(Client, socket, std::cref(g), conns / threads + (t < conns % threads ? 1 : 0), depth,
                         t, std::cref(phase), &results[t]);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
  phase = 1;
  const auto start = Clock::now();
  const std::size_t reloads = Measure(pid, start + std::chrono::seconds(seconds), reloadMs);
  phase = 2;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::thread& t : clients) t.join();

  std::printf(
      "connections %zu, depth %zu (%zu in flight), client threads %zu, service on cpu %d (%d cpu(s)), "
      "%zu SIGHUP(s); nproc %u\n",
      conns, depth, conns * depth, threads, cpu, cpus, reloads, std::thread::hardware_concurrency());
  Report(results, elapsed, peer);
  // The memory once the reloads asked for are done.
  for (int i = 0; i < 3000 && CountInLog(log, "reload: done") < CountInLog(log, "reload: SIGHUP"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("service RSS at the end %.1f MiB, its peak %.1f MiB\n",
              static_cast<double>(StatusKiB(pid, "VmRSS")) / 1024,
              static_cast<double>(StatusKiB(pid, "VmHWM")) / 1024);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  for (const std::string& f : {map, log}) unlink(f.c_str());
  rmdir(dir);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
