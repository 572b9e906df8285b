#!/usr/bin/env bash
# The lint on a rule list: `qvdomain-lint -f` on a generated list of ordinary
# rules (exact hosts, `*.domain.tld`, `[*].domain.tld`, a few lists and
# negations), on all processors and on one (-j 1), each the best of a few runs,
# output to a file.
#   bash bench/lint_list.sh [rules] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
rules="${1:-2000}"
runs="${2:-3}"

cmake --preset default >/dev/null
cmake --build --preset default --target qvdomain-lint >/dev/null
lint="$PWD/build/default/qvdomain-lint"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$rules" >"$work/rules.txt" <<'PY'
import random, sys
n = int(sys.argv[1])
r = random.Random(2000)
hosts = ["www", "mail", "api", "cdn", "login", "smtp", "static", "img", "app", "m"]
tlds = ["com", "net", "org", "de", "eu", "io", "fr"]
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
print("\n".join(sorted(seen, key=lambda s: r.random())))
PY

best() {  # best wall time in seconds of "$@" over $runs runs
  local t best=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" >"$work/out.txt" 2>/dev/null || true
    t=$(tail -1 "$work/time.txt")
    if [[ -z "$best" ]] || awk -v a="${t% *}" -v b="${best% *}" 'BEGIN {exit !(a < b)}'; then best="$t"; fi
  done
  echo "$best"
}

all=$(best "$lint" -f "$work/rules.txt")
one=$(best "$lint" -j 1 -f "$work/rules.txt")
echo "rules: $(wc -l <"$work/rules.txt"), nproc: $(nproc)"
echo "all processors: ${all% *} s, ${all#* } KB"
echo "-j 1:           ${one% *} s, ${one#* } KB"
