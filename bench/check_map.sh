#!/usr/bin/env bash
# qvdomain-serve --check on a generated map of ordinary rules (exact hosts,
# `*.domain.tld`, `[*].domain.tld`, a few lists and negations, each with a
# result), beside its peer `qvdomain-lint -S error --map-file` on the same map
# in the same run, both on all processors, then the service's start on the
# same map (its reader's checks only, as on a reload). Output to files.
#   bash bench/check_map.sh [rules]
set -euo pipefail
cd "$(dirname "$0")/.."
rules="${1:-1000000}"

cmake --preset default >/dev/null
cmake --build --preset default --target qvdomain-serve qvdomain-lint >/dev/null
build="$PWD/build/default"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$rules" >"$work/map" <<'PY'
import random, sys
n = int(sys.argv[1])
r = random.Random(2000)
hosts = ["www", "mail", "api", "cdn", "login", "smtp", "static", "img", "app", "m"]
tlds = ["com", "net", "org", "de", "eu", "io", "fr"]
results = ["OK", "REJECT", "REJECT not a mail domain", "DISCARD", "HOLD", "550 5.7.1 refused"]
seen = set()
while len(seen) < n:
    domain = "site%d.%s" % (r.randrange(n), r.choice(tlds))
    k = r.random()
    if k < 0.55: rule = r.choice(hosts) + "." + domain
    elif k < 0.85: rule = "*." + domain
    elif k < 0.93: rule = "[*]." + domain
    elif k < 0.97: rule = "[" + "|".join(r.sample(hosts, 2)) + "]." + domain
    else: rule = "![" + "|".join(r.sample(hosts, 2)) + "]." + domain
    seen.add(rule)
for rule in sorted(seen, key=lambda s: r.random()):
    print(rule + "\t" + r.choice(results))
PY

run() {  # wall seconds and peak KB of "$@", output to files
  /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" >"$work/out.txt" 2>"$work/err.txt" || true
  tail -1 "$work/time.txt"
}

echo "rules: $(wc -l <"$work/map"), nproc: $(nproc), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
check=$(run "$build/qvdomain-serve" -m m="$work/map" --check)
echo "qvdomain-serve --check:               ${check% *} s, ${check#* } KB, $(wc -l <"$work/out.txt") lines reported"
lint=$(run "$build/qvdomain-lint" -S error --map-file="$work/map")
echo "qvdomain-lint -S error --map-file:    ${lint% *} s, ${lint#* } KB"
echo "ratio --check / lint: $(awk -v a="${check% *}" -v b="${lint% *}" 'BEGIN {printf "%.2f", a / b}')"
# The reader's checks alone: the service reading the map, as at start and on
# a reload (--socketmap on a socket of the work folder, stopped once it
# serves).
start=$(date +%s.%N)
"$build/qvdomain-serve" -m m="$work/map" -s unix:"$work/sock" 2>"$work/serve.txt" &
pid=$!
until [ -S "$work/sock" ] || ! kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
end=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid" || true
echo "the service reading the map (start): $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b - a}') s"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
