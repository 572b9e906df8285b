#!/usr/bin/env bash
# qvdomain-serve with its real clients: Postfix's postmap querying the
# socketmap, and Squid running it as an external ACL helper.
#   serve_clients_test.sh QVDOMAIN_SERVE postmap|squid
# Exit 77 (skipped) when the client is not installed, or Squid cannot be run
# (it needs root to drop to its user); with QVDOMAIN_REQUIRE_CLIENTS=1, as CI
# sets it, that is a failure instead, so that a green run has tested both.
set -euo pipefail
exe="$1"
client="$2"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
# The client cannot be tried here: skipped, or failed where it is required.
skip() {
  if [ "${QVDOMAIN_REQUIRE_CLIENTS:-}" = 1 ]; then
    echo "FAIL: $* (and QVDOMAIN_REQUIRE_CLIENTS=1 requires it)" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

work="$(mktemp -d /tmp/qvdomain-serve-clients.XXXXXX)"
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

cat >"$work/hosts" <<'MAP'
# the first rule that matches answers; none matches mail.allowed.test
*.tagged.test REJECT listed
!mail.allowed.test
MAP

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

test_postmap() {
  if ! command -v postmap >/dev/null; then
    skip "postmap is not installed (Debian package postfix)"
  fi
  # postmap reads a main.cf; an empty one of its own keeps it from the system's.
  mkdir "$work/postfix"
  : >"$work/postfix/main.cf"
  "$exe" --map "hosts=$work/hosts" --socketmap "unix:$work/socket" 2>"$work/log" &
  pids+=($!)
  wait_for "$work/log" "listening on unix:$work/socket"
  local map="socketmap:unix:$work/socket:hosts"
  # KEY, then the data postmap must print and its status.
  while IFS='|' read -r key data status; do
    got="$(postmap -c "$work/postfix" -q "$key" "$map" 2>"$work/postmap.err")" && rc=0 || rc=$?
    [ "$rc" = "$status" ] || fail "postmap -q $key: status $rc, expected $status ($(cat "$work/postmap.err"))"
    [ "$got" = "$data" ] || fail "postmap -q $key: '$got', expected '$data'"
  done <<'CASES'
www.tagged.test|REJECT listed|0
www.allowed.test|OK|0
mail.allowed.test||1
nothing.example||1
CASES
  # An unknown map is a permanent error, which postmap reports.
  if postmap -c "$work/postfix" -q www.allowed.test "socketmap:unix:$work/socket:other" 2>"$work/postmap.err"; then
    fail "postmap on an unknown map succeeded"
  fi
  grep -q "permanent error: unknown map" "$work/postmap.err" || fail "postmap: $(cat "$work/postmap.err")"
  # Several keys on one connection, as postmap -q - sends them.
  got="$(printf 'a.tagged.test\nnothing.example\nb.allowed.test\n' | postmap -c "$work/postfix" -q - "$map")"
  [ "$got" = "$(printf 'a.tagged.test\tREJECT listed\nb.allowed.test\tOK')" ] || fail "postmap -q -: '$got'"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

test_squid() {
  if ! command -v squid >/dev/null; then
    skip "squid is not installed (Debian package squid)"
  fi
  if [ "$(id -u)" -ne 0 ] || ! id proxy >/dev/null 2>&1; then
    skip "Squid runs here as root dropping to the user proxy"
  fi
  # Squid runs the helper as proxy: the program, the map and every folder on
  # their path readable by that user.
  chmod 755 "$work"
  cp "$exe" "$work/qvdomain-serve"
  chmod 755 "$work/qvdomain-serve"
  chmod 644 "$work/hosts"
  mkdir "$work/logs"
  chown proxy "$work/logs"
  local port
  port="$(free_port)"
  cat >"$work/squid.conf" <<CONF
http_port 127.0.0.1:$port
pid_filename $work/logs/squid.pid
cache_log $work/logs/cache.log
access_log stdio:$work/logs/access.log
coredump_dir $work/logs
cache deny all
netdb_filename none
pinger_enable off
shutdown_lifetime 1 seconds
external_acl_type qvdomain ttl=0 negative_ttl=0 children-max=2 concurrency=10 %DST $work/qvdomain-serve --map hosts=$work/hosts --squid --channels
acl listed external qvdomain
http_access allow listed
http_access deny all
CONF
  squid -N -f "$work/squid.conf" >"$work/squid.out" 2>&1 &
  pids+=($!)
  local up=0
  for _ in $(seq 200); do
    if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" 2>/dev/null; then
      up=1
      break
    fi
    sleep 0.1
  done
  if [ "$up" != 1 ]; then
    cat "$work/squid.out" "$work/logs/cache.log" >&2 || true
    fail "squid did not start"
    return
  fi
  # HOST, then whether the proxy must refuse it (403) or let it through (any
  # other status: 502 or 503 here without a network).
  while read -r host refused; do
    code="$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' -x "http://127.0.0.1:$port" "http://$host/")" || true
    if [ "$refused" = yes ]; then
      [ "$code" = 403 ] || fail "$host through Squid: $code, expected 403"
    else
      [ "$code" != 403 ] && [ "$code" != 000 ] || fail "$host through Squid: $code, expected it let through"
    fi
  done <<'CASES'
www.tagged.test no
www.allowed.test no
mail.allowed.test yes
nothing.example yes
CASES
  grep -q "qvdomain-serve: map hosts: 2 rules" "$work/logs/cache.log" ||
    fail "the helper's log is not in Squid's cache.log: $(cat "$work/logs/cache.log")"
}

case "$client" in
  postmap) test_postmap ;;
  squid) test_squid ;;
  *) echo "unknown client $client" >&2; exit 2 ;;
esac
exit "$failed"
