#!/usr/bin/env bash
# qvdomain-serve's DNS front end with real DNS software, all on loopback:
# dig asking it directly over UDP and TCP; a caching unbound forwarding every
# zone to it, with a second unbound serving test records as its upstream, so
# that names pass through two real resolvers; and a reload under dnsperf's
# load, every answer from the old map or the new one.
#   dns_clients_test.sh QVDOMAIN_SERVE
# Exit 77 (skipped) when dig, unbound or dnsperf is not installed.
set -euo pipefail
exe="$1"
for tool in dig unbound dnsperf; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (Debian packages bind9-dnsutils, unbound, dnsperf)"
    exit 77
  fi
done
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

work="$(mktemp -d /tmp/qvdomain-dns-clients.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the file holds the text, for at most 20 s.
wait_for() {
  for _ in $(seq 200); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "--- $1:" >&2
  cat "$1" >&2 || true
  return 1
}

# Ports free for UDP and TCP alike.
free_ports() {
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
ports = []
held = []
while len(ports) < int(sys.argv[1]):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    port = u.getsockname()[1]
    t = socket.socket()
    try:
        t.bind(("127.0.0.1", port))
    except OSError:
        u.close()
        continue
    held += [u, t]
    ports.append(port)
print(" ".join(map(str, ports)))
PY
}
read -r upstream_port serve_port front_port <<<"$(free_ports 3)"

# An unbound of the test's own in the foreground: NAME PORT, then the lines of
# its server: section on stdin.
start_unbound() {
  local name="$1" port="$2"
  mkdir -p "$work/$name"
  {
    echo "server:"
    printf '  %s\n' "interface: 127.0.0.1" "port: $port" "do-daemonize: no" 'chroot: ""' 'username: ""' \
      "directory: \"$work/$name\"" "pidfile: \"$work/$name/pid\"" "use-syslog: no" 'logfile: ""' \
      "access-control: 127.0.0.0/8 allow" "do-ip6: no" "num-threads: 1" "verbosity: 1"
    sed 's/^/  /'
    printf 'remote-control:\n  control-enable: no\n'
  } >"$work/$name/unbound.conf"
  unbound -d -c "$work/$name/unbound.conf" >"$work/$name/log" 2>&1 &
  pids+=($!)
  # Up once it answers.
  for _ in $(seq 200); do
    dig -p "$port" @127.0.0.1 +time=1 +tries=1 localhost >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  cat "$work/$name/log" >&2
  return 1
}

# The upstream: test records under example.
start_unbound upstream "$upstream_port" <<'CONF'
local-zone: "example." static
local-data: "www.pass.example. 60 IN A 192.0.2.7"
local-data: "pass.ads.example. 60 IN A 192.0.2.8"
local-data: "banner.ads.example. 60 IN A 192.0.2.9"
local-data: "mail.pass.example. 60 IN MX 10 mx.pass.example."
local-data: "n1.load.example. 60 IN A 192.0.2.10"
CONF

# The first rule that matches answers; a name no rule matches is forwarded.
cat >"$work/map" <<'MAP'
pass.ads.example PASS
*.ads.example NXDOMAIN
*.Tracker.example NODATA
*.refused.example REFUSED
*.sink.example SINKHOLE
MAP
"$exe" --map "dns=$work/map" --ignore-case --dns "127.0.0.1:$serve_port" --upstream "127.0.0.1:$upstream_port" \
  --log-lookups 2>"$work/serve.log" &
pids+=($!)
serve_pid=$!
wait_for "$work/serve.log" "dns: listening on udp and tcp 127.0.0.1:$serve_port"

# dig's header line status, then its answer data (+short), for NAME TYPE via
# PORT, over UDP or TCP as the rest of the options say.
ask() {
  local port="$1" name="$2" type="$3"
  shift 3
  local out
  out="$(dig -p "$port" @127.0.0.1 +time=3 +tries=1 "$@" "$name" "$type")"
  local status
  status="$(sed -n 's/.*status: \([A-Z]*\),.*/\1/p' <<<"$out")"
  local data
  data="$(dig -p "$port" @127.0.0.1 +time=3 +tries=1 +short "$@" "$name" "$type" | tr '\n' ' ' | sed 's/ $//')"
  echo "$status|$data"
}

# NAME TYPE, then the status and data dig must show, asked directly.
direct_cases='www.pass.example|A|NOERROR|192.0.2.7
pass.ads.example|A|NOERROR|192.0.2.8
banner.ads.example|A|NXDOMAIN|
BANNER.Ads.Example.|A|NXDOMAIN|
x.tracker.example|A|NOERROR|
x.refused.example|A|REFUSED|
x.sink.example|A|NOERROR|0.0.0.0
x.sink.example|AAAA|NOERROR|::
x.sink.example|MX|NOERROR|
mail.pass.example|MX|NOERROR|10 mx.pass.example.
a\.b.ads.example|A|REFUSED|
a*.pass.example|A|REFUSED|'
for transport in +notcp +tcp; do
  while IFS='|' read -r name type status data; do
    got="$(ask "$serve_port" "$name" "$type" "$transport")"
    [ "$got" = "$status|$data" ] || fail "dig $transport $name $type: '$got', expected '$status|$data'"
  done <<<"$direct_cases"
done
# A blocked answer: authoritative, recursion available, the question's case
# kept, no AD even when asked for, an SOA with the TTL of 60 s.
out="$(dig -p "$serve_port" @127.0.0.1 +adflag +dnssec BANNER.Ads.Example A)"
grep -q "flags: qr aa rd ra;" <<<"$out" || fail "flags of a blocked answer: $out"
grep -q "^;BANNER.Ads.Example.[[:space:]]*IN[[:space:]]*A" <<<"$out" || fail "question not echoed: $out"
grep -Eq "^BANNER.Ads.Example.[[:space:]]+60[[:space:]]+IN[[:space:]]+SOA" <<<"$out" || fail "no SOA: $out"
grep -q "flags: do; udp: 1232" <<<"$out" || fail "OPT of a blocked answer: $out"

# The front resolver: a caching unbound forwarding every zone here, without
# validation (the names blocked would be bogus in a signed zone).
start_unbound front "$front_port" <<CONF
module-config: "iterator"
do-not-query-localhost: no
qname-minimisation: no
forward-zone:
  name: "."
  forward-addr: 127.0.0.1@$serve_port
CONF
# Through two real resolvers: the front unbound, this service, the upstream.
# A REFUSED from a forwarder is a failure to unbound: its client gets SERVFAIL.
front_cases='www.pass.example|A|NOERROR|192.0.2.7
pass.ads.example|A|NOERROR|192.0.2.8
banner.ads.example|A|NXDOMAIN|
deeper.banner.ads.example|A|NXDOMAIN|
x.tracker.example|A|NOERROR|
x.sink.example|A|NOERROR|0.0.0.0
mail.pass.example|MX|NOERROR|10 mx.pass.example.
x.refused.example|A|SERVFAIL|'
for transport in +notcp +tcp; do
  while IFS='|' read -r name type status data; do
    got="$(ask "$front_port" "$name" "$type" "$transport")"
    [ "$got" = "$status|$data" ] || fail "through unbound, dig $transport $name $type: '$got', expected '$status|$data'"
  done <<<"$front_cases"
done

# A reload under load: dnsperf asks 200 names the old map answers NXDOMAIN
# and the new one REFUSED; every query is answered, with one of the two.
for i in $(seq 200); do echo "n$i.load.example A"; done >"$work/queries"
for i in $(seq 200); do echo "n$i.load.example NXDOMAIN"; done >"$work/map.new"
cat "$work/map" >>"$work/map.new"
mv "$work/map.new" "$work/map"
kill -HUP "$serve_pid"
wait_for "$work/serve.log" "reload: done"
[ "$(ask "$serve_port" n7.load.example A)" = "NXDOMAIN|" ] || fail "the first map not served"
stdbuf -oL dnsperf -s 127.0.0.1 -p "$serve_port" -d "$work/queries" -l 4 -Q 4000 >"$work/dnsperf.out" 2>&1 &
perf_pid=$!
pids+=($perf_pid)
wait_for "$work/dnsperf.out" "Sending queries"
# Once 100 of dnsperf's queries got the old map's answer: the new map, then
# the reload.
for _ in $(seq 200); do
  [ "$(grep -c "load.example type 1: NXDOMAIN" "$work/serve.log")" -gt 100 ] && break
  sleep 0.1
done
for i in $(seq 200); do echo "n$i.load.example REFUSED"; done >"$work/map.new"
cat "$work/map" >>"$work/map.new"
mv "$work/map.new" "$work/map"
kill -HUP "$serve_pid"
for _ in $(seq 200); do
  [ "$(grep -c "reload: done" "$work/serve.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(ask "$serve_port" n9.load.example A)" = "REFUSED|" ] || fail "the new map not served after the reload"
wait "$perf_pid" || fail "dnsperf failed: $(cat "$work/dnsperf.out")"
lost="$(sed -n 's/.*Queries lost: *\([0-9]*\).*/\1/p' "$work/dnsperf.out")"
codes="$(sed -n 's/.*Response codes: *//p' "$work/dnsperf.out")"
[ "$lost" = 0 ] || fail "dnsperf lost $lost queries: $(cat "$work/dnsperf.out")"
grep -Eq '^NXDOMAIN [0-9]+ \([0-9.]+%\), REFUSED [0-9]+ \([0-9.]+%\)$' <<<"$codes" ||
  fail "answers other than the two maps' under the reload: '$codes'"
echo "under the reload: $codes"

if [ "$failed" != 0 ]; then
  echo "--- serve.log:" >&2
  tail -n 30 "$work/serve.log" >&2
fi
exit "$failed"
