#!/usr/bin/env bash
# qvdomain-serve with its real clients: Postfix's postmap querying the
# socketmap, a private Postfix smtpd asking it in SMTP sessions, and Squid
# running it as an external ACL helper.
#   serve_clients_test.sh QVDOMAIN_SERVE postmap|smtpd|squid
# Exit 77 (skipped) when the client is not installed, or cannot be run here
# (Postfix and Squid need root to drop to their users); with
# QVDOMAIN_REQUIRE_CLIENTS=1, as CI sets it, either is a failure instead, so
# that a green run has tested every client.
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
missing() { skip "$@"; }

work="$(mktemp -d /tmp/qvdomain-serve-clients.XXXXXX)"
pids=()
postfix_dir=""  # a private Postfix started here, stopped at the end
cleanup() {
  [ -z "$postfix_dir" ] || postfix -c "$postfix_dir" stop >/dev/null 2>&1 || true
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
  command -v postmap >/dev/null || missing "postmap is not installed (Debian package postfix)"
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
  command -v squid >/dev/null || missing "squid is not installed (Debian package squid)"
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

# A private Postfix: its own configuration folder, smtpd on a loopback port,
# the maps on the service's unix socket; SMTP sessions by Python's smtplib.
test_smtpd() {
  command -v postfix >/dev/null || missing "postfix is not installed (Debian package postfix)"
  if [ "$(id -u)" -ne 0 ] || ! id postfix >/dev/null 2>&1; then
    skip "Postfix runs here as root dropping to the user postfix"
  fi
  local pf="$work/pf" port
  port="$(free_port)"
  chmod 755 "$work"
  mkdir -p "$pf/queue" "$pf/data"
  chown postfix "$pf/data"
  # Rules for mail domains, star, list and negation rules among them.
  cat >"$work/rcpt" <<'MAP'
*.locked.example locked
[www|ftp].example.com REJECT not a mail domain
!mail.example.org REJECT not the mail host
*.example.com OK
MAP
  cat >"$work/senders" <<'MAP'
*.bad.example REJECT bad sender
MAP
  # The socket's group is postfix's: smtpd runs as postfix.
  "$exe" --log-lookups --map "rcpt=$work/rcpt" --map "senders=$work/senders" \
    --socketmap "unix:$work/socket" --socket-group postfix 2>"$work/log" &
  pids+=($!)
  wait_for "$work/log" "listening on unix:$work/socket"
  # A socket left in the process's group (root's): smtpd cannot open it.
  "$exe" --map "rcpt=$work/rcpt" --socketmap "unix:$work/locked" 2>"$work/locked.log" &
  pids+=($!)
  wait_for "$work/locked.log" "listening on unix:$work/locked"
  local map="socketmap:unix:$work/socket"
  cat >"$pf/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $pf/queue
data_directory = $pf/data
maillog_file = $pf/maillog
maillog_file_prefixes = $pf
alternate_config_directories = $pf
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mx.test
mydestination = localhost
relay_domains = example.com, example.org
smtpd_delay_reject = no
smtpd_error_sleep_time = 0
smtpd_sender_restrictions = check_sender_access $map:senders
smtpd_recipient_restrictions = check_recipient_access $map:rcpt, permit_auth_destination, reject
smtpd_restriction_classes = locked
locked = check_recipient_access socketmap:unix:$work/locked:rcpt
CONF
  # The stock services, smtpd on the loopback port (not chrooted: the
  # socket's path is outside the queue folder).
  sed "s/^smtp \{1,\}inet .*smtpd\$/127.0.0.1:$port inet n - n - - smtpd/" /etc/postfix/master.cf >"$pf/master.cf"
  grep -q "^127.0.0.1:$port inet" "$pf/master.cf" || fail "no smtpd line in /etc/postfix/master.cf"
  postfix -c "$pf" start >"$work/postfix.out" 2>&1 || { cat "$work/postfix.out" >&2; fail "postfix start"; return; }
  postfix_dir="$pf"
  # MAIL FROM then RCPT TO addresses, each with the reply code the rules give
  # its domain (NOTFOUND: permit_auth_destination lets relay_domains in).
  /usr/bin/python3 - "$port" <<'PY' || fail "the SMTP session's replies (above)"
import smtplib, sys, time
port = int(sys.argv[1])
for _ in range(200):
    try:
        s = smtplib.SMTP("127.0.0.1", port, timeout=20)
        break
    except OSError:
        time.sleep(0.1)
s.ehlo("client.test")
bad = 0
def check(what, got, code, text=""):
    global bad
    ok = got[0] == code and text.encode() in got[1]
    print(("ok  " if ok else "BAD ") + what, got)
    bad += not ok
check("MAIL FROM:<a@x.bad.example>", s.mail("a@x.bad.example"), 554, "bad sender")
check("MAIL FROM:<a@X.Bad.Example>", s.mail("a@X.Bad.Example"), 554, "bad sender")
check("MAIL FROM:<a@bad.example>", s.mail("a@bad.example"), 250)
s.rset()
check("MAIL FROM:<a@good.example>", s.mail("a@good.example"), 250)
for rcpt, code, text in [
    ("u@www.example.com", 554, "not a mail domain"),
    ("u@ftp.example.com", 554, "not a mail domain"),
    ("U@WWW.Example.COM", 554, "not a mail domain"),
    ("u@a.example.com", 250, ""),
    ("u@www.a.example.com", 250, ""),
    ("postmaster@mail.example.org", 250, ""),
    ("u@other.example.org", 554, "not the mail host"),
    ("u@", 501, ""),
    ("u@www.locked.example", 451, "Server configuration error"),
]:
    check("RCPT TO:<%s>" % rcpt, s.rcpt(rcpt), code, text)
s.quit()
sys.exit(1 if bad else 0)
PY
  # What smtpd asked: whole addresses (folded to lower case), the null
  # sender never asked since no MAIL FROM:<> was sent.
  for line in "lookup senders a@x.bad.example: OK REJECT bad sender (by $work/senders:1: *.bad.example)" \
              "lookup rcpt u@www.example.com: OK REJECT not a mail domain (by $work/rcpt:2: [www|ftp].example.com)" \
              "lookup rcpt postmaster@mail.example.org: NOTFOUND (no rule matches)"; do
    grep -qF -- "$line" "$work/log" || fail "not in the service's log: $line"
  done
  # The symptom of a socket smtpd may not open, as the docs show it.
  grep -F "$work/locked" "$pf/maillog" || true
  grep -q "socketmap:unix:$work/locked:rcpt.*Permission denied" "$pf/maillog" ||
    fail "no 'Permission denied' in the mail log: $(grep -i locked "$pf/maillog" || true)"
}

case "$client" in
  postmap) test_postmap ;;
  smtpd) test_smtpd ;;
  squid) test_squid ;;
  *) echo "unknown client $client" >&2; exit 2 ;;
esac
exit "$failed"
