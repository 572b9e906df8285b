#!/usr/bin/env bash
# qvdomain-serve's DNS front end against unbound, measured with dnsperf:
# - blocked: the same N exact names blocked on both sides (rules "NAME
#   NXDOMAIN"; unbound "local-zone: NAME. always_nxdomain"), each server on
#   one core of its own, dnsperf asking for those names;
# - forwarded: names no rule matches, through qvdomain-serve (the N rules
#   loaded) to an unbound serving them as local-data, beside that unbound
#   asked alone;
# - the latency of blocked answers while dnsperf holds the rate unbound
#   reached, by bench/dns_latency.py (dnsperf gives no percentiles).
# Each pair runs alternately, $runs times, so both sides meet the same load.
# dnsperf keeps up to $outstanding queries in flight (default 2000): fewer,
# and on a busy machine the rate is that of the round trip, not the servers.
#   bash bench/dns.sh [N] [SECONDS] [RUNS]
# Needs the bench build (cmake --preset bench && cmake --build --preset bench),
# unbound and dnsperf. Cores: the servers on 2 and 3, dnsperf on 4-7, the
# latency client on 8 (taskset).
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-100000}"
seconds="${2:-10}"
runs="${3:-3}"
outstanding="${outstanding:-2000}"
exe="$PWD/build/bench/qvdomain-serve"
[ -x "$exe" ] || { echo "build the bench preset first" >&2; exit 2; }
work="$(mktemp -d /tmp/qvdomain-bench-dns.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Names as block lists hold them: a word, sometimes with digits or a dash,
# under a word of a domain and a TLD, two to four labels, all different.
awk -v n="$n" 'BEGIN {
  srand(7);
  split("ads track pixel stat metric beacon cdn img static api click sync tag log event count promo banner media", w);
  split("com net org io de co.uk info biz fr ru", t);
  for (i = 1; i <= n; i++) {
    host = w[int(rand() * 19) + 1];
    if (rand() < 0.5) host = host int(rand() * 100);
    if (rand() < 0.3) host = host "-" w[int(rand() * 19) + 1];
    dom = w[int(rand() * 19) + 1] sprintf("%x", i) (rand() < 0.3 ? "-" w[int(rand() * 19) + 1] : "");
    name = host "." dom "." t[int(rand() * 10) + 1];
    if (rand() < 0.2) name = w[int(rand() * 19) + 1] "." name;
    print name;
  }
}' >"$work/names"
awk '{ print $0 " NXDOMAIN" }' "$work/names" >"$work/map"
awk '{ print $0 " A" }' "$work/names" >"$work/blocked.queries"
for i in $(seq 10000); do echo "www$i.pass.example A"; done >"$work/forwarded.queries"

read -r p_block_q p_block_u p_up <<<"$(/usr/bin/python3 -c '
import socket
s = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(3)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')"

unbound_conf() {  # NAME PORT, the extra server: lines on stdin
  mkdir -p "$work/$1"
  {
    echo "server:"
    printf '  %s\n' "interface: 127.0.0.1" "port: $2" "do-daemonize: no" 'chroot: ""' 'username: ""' \
      "directory: \"$work/$1\"" "pidfile: \"$work/$1/pid\"" "use-syslog: no" 'logfile: ""' \
      "access-control: 127.0.0.0/8 allow" "do-ip6: no" "num-threads: 1" "verbosity: 0" \
      "so-rcvbuf: 4m" "so-sndbuf: 4m"
    sed 's/^/  /'
    printf 'remote-control:\n  control-enable: no\n'
  } >"$work/$1/unbound.conf"
}
wait_answer() {  # PORT NAME
  for _ in $(seq 600); do
    dig -p "$1" @127.0.0.1 +time=1 +tries=1 "$2" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "nothing answers on $1" >&2
  exit 2
}

sed 's/.*/local-zone: "&." always_nxdomain/' "$work/names" | unbound_conf block "$p_block_u"
for i in $(seq 10000); do echo "local-data: \"www$i.pass.example. 300 IN A 192.0.2.$((i % 250 + 1))\""; done |
  { echo 'local-zone: "example." static'; cat; } | unbound_conf up "$p_up"
taskset -c 3 unbound -d -c "$work/block/unbound.conf" >"$work/block/log" 2>&1 &
pids+=($!)
unbound_block=$!
taskset -c 2 "$exe" --map "dns=$work/map" --dns "127.0.0.1:$p_block_q" --upstream "127.0.0.1:$p_up" \
  2>"$work/serve.log" &
pids+=($!)
serve=$!
wait_answer "$p_block_u" "$(head -n 1 "$work/names")"
wait_answer "$p_block_q" "$(head -n 1 "$work/names")"

# The CPU time of the processes given, in clock ticks.
ticks() { for p in "$@"; do awk '{ print $14 + $15 }' "/proc/$p/stat"; done | awk '{ t += $1 } END { print t }'; }
qps() {  # PORT QUERYFILE PID... (the servers whose CPU time is shown)
  local port="$1" file="$2"
  shift 2
  local before
  before="$(ticks "$@")"
  taskset -c 4-7 dnsperf -s 127.0.0.1 -p "$port" -d "$file" -l "$seconds" -c 16 -T 4 -q "$outstanding" >"$work/perf" 2>&1
  local rate lost busy
  busy="$(echo "$(ticks "$@") $before $(getconf CLK_TCK) $seconds" | awk '{ printf "%.0f", 100 * ($1 - $2) / $3 / $4 }')"
  rate="$(sed -n 's/.*Queries per second: *\([0-9.]*\).*/\1/p' "$work/perf")"
  lost="$(sed -n 's/.*Queries lost: *\([0-9]*\).*/\1/p' "$work/perf")"
  printf '%.0f (lost %s, CPU %s%%)' "$rate" "$lost" "$busy"
}
ratio() { echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; }
# The one-minute load average, beside each figure.
load() { echo "load $(cut -d' ' -f1 /proc/loadavg)"; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== blocked: $n names, NXDOMAIN"
for ((r = 1; r <= runs; r++)); do
  q="$(qps "$p_block_q" "$work/blocked.queries" "$serve")"
  u="$(qps "$p_block_u" "$work/blocked.queries" "$unbound_block")"
  echo "run $r: qvdomain-serve $q/s, unbound $u/s, ratio $(ratio "${q%% *}" "${u%% *}"), $(load)"
  last_unbound="${u%% *}"
done

# The latency client's queries among dnsperf's, at a rate dnsperf holds.
latency_at() {  # PORT RATE
  taskset -c 4-7 dnsperf -s 127.0.0.1 -p "$1" -d "$work/blocked.queries" -l "$((seconds + 5))" -c 16 -T 4 \
    -q "$outstanding" -Q "$2" >"$work/perf.bg" 2>&1 &
  local perf=$!
  pids+=($perf)
  wait_answer "$1" "$(head -n 1 "$work/names")"
  local l
  l="$(taskset -c 8 /usr/bin/python3 bench/dns_latency.py 127.0.0.1 "$1" "$work/blocked.queries" 20000 2000)"
  wait "$perf" || true
  echo "$l, dnsperf beside it $(sed -n 's/.*Queries per second: *\([0-9]*\).*/\1/p' "$work/perf.bg")/s, $(load)"
}
echo "== latency of blocked answers (the same client for both, each server on its core)"
half="$((${last_unbound%.*} / 2))"
echo "at unbound's rate ($last_unbound/s): qvdomain-serve $(latency_at "$p_block_q" "$last_unbound")"
echo "at unbound's rate ($last_unbound/s): unbound        $(latency_at "$p_block_u" "$last_unbound")"
echo "at half of it ($half/s):   qvdomain-serve $(latency_at "$p_block_q" "$half")"
echo "at half of it ($half/s):   unbound        $(latency_at "$p_block_u" "$half")"
echo "without dnsperf: qvdomain-serve" \
  "$(taskset -c 8 /usr/bin/python3 bench/dns_latency.py 127.0.0.1 "$p_block_q" "$work/blocked.queries" 20000 2000), $(load)"
echo "without dnsperf: unbound       " \
  "$(taskset -c 8 /usr/bin/python3 bench/dns_latency.py 127.0.0.1 "$p_block_u" "$work/blocked.queries" 20000 2000), $(load)"

kill "$unbound_block"
taskset -c 3 unbound -d -c "$work/up/unbound.conf" >"$work/up/log" 2>&1 &
pids+=($!)
unbound_up=$!
wait_answer "$p_up" www1.pass.example
echo "== forwarded: 10,000 names served by unbound (local-data), $n rules loaded"
for ((r = 1; r <= runs; r++)); do
  q="$(qps "$p_block_q" "$work/forwarded.queries" "$serve" "$unbound_up")"
  u="$(qps "$p_up" "$work/forwarded.queries" "$unbound_up")"
  echo "run $r: through qvdomain-serve $q/s, unbound alone $u/s, ratio $(ratio "${q%% *}" "${u%% *}") (target >= 0.77), $(load)"
done
echo "machine after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
