#!/usr/bin/env bash
# qvdomain-grep against its peers on 5 million generated names, every side
# writing its output to a file: one thread against the in-memory loop of
# Pattern::Matches, GNU grep and wc -l; all cores against one; peak memory for
# 100 MB and 1 GB of names through a pipe, and for output far longer than
# the input; a rule file of one rule and one of 100,000 rules against the
# pattern given on the command line.
#   bash bench/grep.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
for tool in grep wc /usr/bin/time nproc; do
  command -v "$tool" >/dev/null || { echo "bench/grep.sh needs $tool (Debian packages grep, coreutils, time)" >&2; exit 1; }
done
cmake --preset bench >/dev/null
cmake --build --preset bench -j 6 >/dev/null
bin="$PWD/build/bench"
grep_bin="$bin/qvdomain-grep"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
names="$work/names.txt"
"$bin/bench/gen_names" 5000000 >"$names"
pattern='*.example.com'
regex='^[^.]+(\.[^.]+)*\.example\.com$'

source bench/timing.sh

cores=$(nproc)
loop_best=""
for ((i = 0; i < runs; i++)); do
  read -r loop_count t < <("$bin/bench/grep_loop" "$pattern" "$names")
  if [ -z "$loop_best" ] || (( $(echo "$t < $loop_best" | bc -l) )); then loop_best=$t; fi
done
one=$(best "$grep_bin" -s -j 1 -c "$pattern" "$names")
one_count=$(cat "$work/out")
all=$(best "$grep_bin" -s -c "$pattern" "$names")
gnu=$(best env LC_ALL=C grep -cE "$regex" "$names")
gnu_count=$(cat "$work/out")
wcl=$(best wc -l "$names")

# Rule files: the one pattern alone, and an allow list of 100,000 distinct
# rules drawn from the names (a label of their own added to one in three, so
# that most rules match no name): 60% exact names, 25% *.domain.tld, lists
# and negations mostly on the last label, 1.5% with a list or a negation as
# the first label, trailing stars. The same list without the rules whose
# first label is a list or a negation shows what those cost: on short names
# the set keys them by their words or by the name after their first label,
# while on names of 32 characters or more negation-led rules are still
# checked on many names (about 70 checks a long name here).
printf '%s\n' "$pattern" >"$work/one.rules"
awk -v want=100000 -f bench/grep_rules.awk "$names" >"$work/many.rules"
grep -v '^[![]' "$work/many.rules" >"$work/keyed.rules"
set_one=$(best "$grep_bin" -s -j 1 -c -f "$work/one.rules" "$names")
set_many=$(best "$grep_bin" -s -j 1 -c -f "$work/many.rules" "$names")
set_count=$(cat "$work/out")
set_keyed=$(best "$grep_bin" -s -j 1 -c -f "$work/keyed.rules" "$names")

echo "names: 5000000 ($(wc -c <"$names") bytes, $(awk 'length($0) > 32' "$names" | wc -l) longer than 32 characters); cores: $cores"
echo "counts: qvdomain-grep $one_count, loop $loop_count, grep -cE $gnu_count (the regex is only the nearest)"
printf '| side | seconds | ratio |\n|---|---|---|\n'
printf '| Pattern::Matches loop, names in memory | %.3f | 1.00 |\n' "$loop_best"
printf '| qvdomain-grep -j 1 -c | %s | %.2f of the loop, %.2f of grep |\n' "$one" "$(echo "$one / $loop_best" | bc -l)" "$(echo "$one / $gnu" | bc -l)"
printf '| qvdomain-grep -c (%s threads) | %s | %.2f of grep; speed-up %.2f = %.2f x cores |\n' "$cores" "$all" \
  "$(echo "$all / $gnu" | bc -l)" "$(echo "$one / $all" | bc -l)" "$(echo "$one / $all / $cores" | bc -l)"
printf '| LC_ALL=C grep -cE | %s | |\n' "$gnu"
printf '| wc -l | %s | |\n' "$wcl"
echo "rule files, -j 1 -c: the 100,000 rules select $set_count names"
printf '| qvdomain-grep -j 1 -c -f (1 rule) | %s | %.2f of the pattern given as an argument |\n' "$set_one" \
  "$(echo "$set_one / $one" | bc -l)"
printf '| qvdomain-grep -j 1 -c -f (100,000 rules) | %s | %.2f of the one pattern |\n' "$set_many" \
  "$(echo "$set_many / $one" | bc -l)"
printf '| the same without the %s rules led by a list or a negation | %s | %.2f of the one pattern |\n' \
  "$((100000 - $(wc -l <"$work/keyed.rules")))" "$set_keyed" "$(echo "$set_keyed / $one" | bc -l)"

# What this machine gives to perfectly parallel work: as many copies of the
# in-memory loop as there are cores, at once, against one copy.
head -c 30000000 "$names" >"$work/part.txt"
read -r _ solo < <("$bin/bench/grep_loop" "$pattern" "$work/part.txt")
for ((i = 0; i < cores; i++)); do "$bin/bench/grep_loop" "$pattern" "$work/part.txt" >"$work/copy.$i" & done
wait
slowest=$(cat "$work"/copy.* | awk 'BEGIN { m = 0 } $2 > m { m = $2 } END { print m }')
printf 'machine ceiling: %s copies of the loop at once run %.2f x one copy'"'"'s throughput (%.2f x cores)\n' \
  "$cores" "$(echo "$cores * $solo / $slowest" | bc -l)" "$(echo "$solo / $slowest" | bc -l)"

echo "peak memory (max RSS), names through a pipe:"
rss() { /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || true; cat "$work/rss"; }
printf '  5M names file: %s KB\n' "$(rss "$grep_bin" -s -c "$pattern" "$names")"
# About 100 MB and 1 GB of names.
for n in 4300000 43000000; do
  "$bin/bench/gen_names" "$n" | /usr/bin/time -f '%M' -o "$work/rss" "$grep_bin" -s -c "$pattern" >/dev/null
  printf '  %s names (about %s MB) through a pipe: %s KB\n' "$n" "$((n * 235 / 10000000))" "$(cat "$work/rss")"
done
# Output far longer than the input, held within the budget: empty lines at a
# path of about 985 characters with -H, and numbered empty lines to a reader
# that waits before it reads.
long="$work"
while [ ${#long} -lt 975 ]; do long="$long/."; done
long="$long/empty.txt"
head -c 2000000 /dev/zero | tr '\0' '\n' >"$work/empty.txt"
for j in 1 4; do
  printf '  2 MB of empty lines, -H -v at a 985-character path, -j %s: %s KB\n' "$j" \
    "$(rss "$grep_bin" -H -v -j "$j" zzz "$long")"
done
head -c 100000000 /dev/zero | tr '\0' '\n' |
  /usr/bin/time -f '%M' -o "$work/rss" "$grep_bin" -n -v zzz | (sleep 2; cat >/dev/null)
printf '  100 MB of empty lines, -n -v to a reader that waits 2 s: %s KB\n' "$(cat "$work/rss")"
