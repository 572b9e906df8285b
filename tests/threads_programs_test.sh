#!/usr/bin/env bash
# The programs' threads, as a user starts them: qvdomain-grep on 8 threads
# writes what it writes on one, byte for byte, over an input of runs of short
# lines between lines longer than a 256 KiB block; qvdomain-lint runs the
# probe pools of capped patterns. Built with ThreadSanitizer, a data race
# ends the program with status 66 and a report on stderr.
#   threads_programs_test.sh QVDOMAIN_GREP QVDOMAIN_LINT
set -euo pipefail
grep_exe="$1"
lint_exe="$2"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1} exitcode=66"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "$*" >&2; failed=1; }

# Blocks of short lines, then short lines (some selected by *.b, some not) between long lines of 300000
# and of 262144 + 7 bytes, one of them selected.
awk 'function run(c, n,   s) { s = c; while (length(s) < n) s = s s; return substr(s, 1, n) }
BEGIN {
  long = run("a", 300000)
  edge = run("b", 262151)
  # A run of blocks of short lines first, shared among the workers.
  for (i = 0; i < 200000; ++i) printf "r%d.%s\n", i, (i % 5 == 0 ? "b" : "c")
  for (pair = 0; pair < 12; ++pair) {
    for (i = 0; i < 3000; ++i) printf "s%d-%d.%s\n", pair, i, (i % 3 == 0 ? "b" : "c")
    printf "l%d.%s\n", pair, (pair % 2 == 0 ? long : edge)
    printf "x%d.b\n", pair
  }
}' >"$work/input"

# run OUT COMMAND...: stdout into OUT; the status must be 0 or 1, and stderr
# must hold no report of ThreadSanitizer.
run() {
  local out="$1"
  shift
  local status=0
  "$@" >"$out" 2>"$work/err" || status=$?
  if [ "$status" -gt 1 ] || grep -q ThreadSanitizer "$work/err"; then
    fail "$* exited $status"
    head -c 4000 "$work/err" >&2
  fi
}

for opts in "-n -v zzz" "-n *.b" "-c *.b" "--rule -e x.y -e *.b" "-H -n --rule -e *.c -e l0.*"; do
  # shellcheck disable=SC2086
  run "$work/one" "$grep_exe" -s -j 1 $opts "$work/input"
  # shellcheck disable=SC2086
  run "$work/eight" "$grep_exe" -s -j 8 $opts "$work/input"
  [ -s "$work/one" ] || fail "qvdomain-grep $opts wrote nothing"
  cmp -s "$work/one" "$work/eight" || fail "qvdomain-grep -j 8 $opts differs from -j 1"
done
# Through a pipe, so that the reading pauses as a live input's does.
# shellcheck disable=SC2002
cat "$work/input" | run "$work/piped" "$grep_exe" -s -j 8 -n '*.b'
run "$work/one" "$grep_exe" -s -j 1 -n '*.b' "$work/input"
cmp -s "$work/one" "$work/piped" || fail "qvdomain-grep -j 8 on a pipe differs from -j 1"

# Capped patterns run their probes on a pool of threads.
run "$work/lint" "$lint_exe" '!io.*.!www.a.!sample' '!example.*.!api.prod.login' '!x.[*].!test.[*].![example|a]'
grep -q 'the cap of' "$work/lint" || fail "qvdomain-lint reached no cap: its pool did not run"
exit "$failed"
