#!/usr/bin/env bash
# How many realistic patterns reach the lint's cap: each pattern of
# bench/lint_patterns.py linted alone (--json, -j 1), by label count.
#   bash bench/lint_cap.sh [seed] [count] [lint]
set -euo pipefail
cd "$(dirname "$0")/.."
seed="${1:-25}"
count="${2:-750}"
lint="${3:-}"
if [[ -z "$lint" ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target qvdomain-lint >/dev/null
  lint="$PWD/build/default/qvdomain-lint"
fi
python3 bench/lint_patterns.py "$seed" "$count" |
  xargs -P4 -d '\n' -I{} sh -c 'if "$0" -j 1 --json -e "$1" 2>/dev/null | grep -q "\"cap_reached\": true"; then echo "capped $1"; else echo "done $1"; fi' "$lint" {} |
  awk '{n = split($2, l, "."); all[n]++; if ($1 == "capped") { cap[n]++; total++ } }
       END { for (n in all) printf "%d labels: %d of %d capped\n", n, cap[n], all[n]; printf "all: %d of %d capped\n", total, NR }' | sort
