#!/usr/bin/env bash
# Instructions a call, counted by callgrind: each side on each case at N and
# at 2N calls, (count at 2N - count at N) / N, and the ratios to fnmatch
# (FNM_EXTMATCH). Needs valgrind and a build of bench_calls.
#   bash bench/calls.sh [BUILD_DIR] [N]      (default build/bench, 20000)
set -euo pipefail
build="${1:-build/bench}"
n="${2:-20000}"
exe="$build/bench/bench_calls"
[ -x "$exe" ] || { echo "calls.sh: no $exe; build the bench preset first" >&2; exit 2; }
cases=(exact star star_16 list negated_list exact_www list_star star_other exact_other trailing_star)
sides=(pattern matches fnmatch)

# The instructions of a whole run of CALLS calls.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$exe" "$1" "$2" "$3" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

echo "| case | Pattern::Matches | Matches | fnmatch | Pattern/fnmatch | Matches/fnmatch |"
echo "|---|---:|---:|---:|---:|---:|"
for c in "${cases[@]}"; do
  declare -A per=()
  for s in "${sides[@]}"; do
    one=$(count "$s" "$c" "$n")
    two=$(count "$s" "$c" $((2 * n)))
    per[$s]=$(( (two - one) / n ))
  done
  awk -v c="$c" -v p="${per[pattern]}" -v m="${per[matches]}" -v f="${per[fnmatch]}" \
    'BEGIN { printf "| %s | %d | %d | %d | %.2f | %.2f |\n", c, p, m, f, p / f, m / f }'
  unset per
done
