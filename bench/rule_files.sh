#!/usr/bin/env bash
# Rule files through qvdomain-grep -s -j 1 -c -f against one pattern on the
# same names, every side writing to a file, in one run: bench/grep.sh's list
# of 100,000 rules drawn from its 5 million names; a generated realistic list
# and one organisation's list (bench/gen_rules.cpp), 100,000 rules each over
# 1,000,000 names; 10,000 copies of one rule against one copy. Each time is
# the best of [runs]; each ratio is to the one pattern over the same names.
# Then each list, and one of the shapes of bench/shape_rules.awk, against
# 100,000 exact-host rules over the same names, unique and as a Zipf stream.
#   [OLD_GREP=path/to/qvdomain-grep] bash bench/rule_files.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
cmake --preset bench >/dev/null
cmake --build --preset bench -j 4 >/dev/null
bin="$PWD/build/bench"
grep_bin="$bin/qvdomain-grep"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

source bench/timing.sh

row() {  # label, rule file, names, the one pattern
  local one many count
  one=$(best "$grep_bin" -s -j 1 -c "$4" "$3")
  many=$(best "$grep_bin" -s -j 1 -c -f "$2" "$3")
  count=$(cat "$work/out")
  printf '| %s | %s | %s | %s | %.2f |\n' "$1" "$4" "$one" "$many" "$(echo "$many / $one" | bc -l)"
  echo "$1: $count names selected" >>"$work/counts"
}

echo "cores: $(nproc) (a shared guest); every side -j 1"
printf '| list | one pattern | its time (s) | list time (s) | ratio |\n|---|---|---|---|---|\n'

# bench/grep.sh's names and its list of 100,000 rules, made the same way.
"$bin/bench/gen_names" 5000000 >"$work/grep.names"
awk -v want=100000 -f bench/grep_rules.awk "$work/grep.names" >"$work/grep.rules"
row "bench/grep.sh, 100,000 rules, 5,000,000 names" "$work/grep.rules" "$work/grep.names" '*.example.com'

for kind in realistic org; do
  "$bin/bench/gen_rules" "$kind" 100000 1000000 "$work/$kind.rules" "$work/$kind.names"
  first=$(grep -m 1 '^\*\.' "$work/$kind.rules")
  row "$kind, 100,000 rules, 1,000,000 names" "$work/$kind.rules" "$work/$kind.names" "$first"
done

# Against the shape a hash table answers in one probe: each list beside
# 100,000 exact-host rules (drawn from the names themselves) over the same
# names, once unique and once as a Zipf-like stream of 1,000,000 of them
# (rank k drawn with a probability of about 1/k), as logs repeat names. With
# OLD_GREP=path, another build of qvdomain-grep is timed on the same files
# in the same run.
awk -v want=100000 -v names=1000000 -v rules="$work/shapes.rules" -v out="$work/shapes.names" \
  -f bench/shape_rules.awk
unique_of() { awk '!seen[$0]++ { print; if (++n == 1000000) exit }' "$1" >"$2"; }
zipf_of() {
  awk 'BEGIN { srand(3) } { u[n++] = $0 }
    END { for (i = 0; i < 1000000; i++) { k = int(exp(rand() * log(n))); if (k >= n) k = n - 1; print u[k] } }' \
    "$1" >"$2"
}
printf '\n| list | names | 100,000 exact hosts (s) | the list (s) | ratio |%s\n|---|---|---|---|---|%s\n' \
  "${OLD_GREP:+ the list, OLD_GREP (s) | its ratio |}" "${OLD_GREP:+---|---|}"
peer_row() {  # label, rule file, names
  unique_of "$3" "$work/u.names"
  head -n 100000 "$work/u.names" >"$work/peer.rules"
  zipf_of "$work/u.names" "$work/z.names"
  local stream names p m o
  for stream in unique zipf; do
    names="$work/u.names"
    [ "$stream" = zipf ] && names="$work/z.names"
    p=$(best "$grep_bin" -s -j 1 -c -f "$work/peer.rules" "$names")
    m=$(best "$grep_bin" -s -j 1 -c -f "$2" "$names")
    printf '| %s | %s %s | %s | %s | %.2f |' "$1" "$(wc -l <"$names")" "$stream" "$p" "$m" "$(echo "$m / $p" | bc -l)"
    if [ -n "${OLD_GREP:-}" ]; then
      o=$(best "$OLD_GREP" -s -j 1 -c -f "$2" "$names")
      printf ' %s | %.2f |' "$o" "$(echo "$o / $p" | bc -l)"
    fi
    echo
  done
}
peer_row "bench/grep.sh's list" "$work/grep.rules" "$work/grep.names"
peer_row "realistic" "$work/realistic.rules" "$work/realistic.names"
peer_row "organisation" "$work/org.rules" "$work/org.names"
peer_row "shapes (bench/shape_rules.awk)" "$work/shapes.rules" "$work/shapes.names"

# 10,000 copies of one rule against a file of that rule once.
printf '*.example.com\n' >"$work/copy1.rules"
awk 'BEGIN { for (i = 0; i < 10000; i++) print "*.example.com" }' >"$work/copies.rules"
c1=$(best "$grep_bin" -s -j 1 -c -f "$work/copy1.rules" "$work/grep.names")
cn=$(best "$grep_bin" -s -j 1 -c -f "$work/copies.rules" "$work/grep.names")
printf '| 10,000 copies of *.example.com, 5,000,000 names | -f of one copy | %s | %s | %.2f |\n' "$c1" "$cn" \
  "$(echo "$cn / $c1" | bc -l)"
cat "$work/counts"

# What a lookup costs on each shape of the realistic list, each shape alone.
echo "realistic list by shape, over its 1,000,000 names:"
r="$work/realistic.rules"
shape() { printf '  %s: ' "$1"; "$bin/bench/set_shapes" "$2" "$work/realistic.names"; }
grep -v '[][!*]' "$r" >"$work/s.exact"; shape "exact hosts" "$work/s.exact"
grep '^\*\.' "$r" >"$work/s.star"; shape "*.domain.tld" "$work/s.star"
grep '^\[' "$r" | grep -v '^\[static|staging|ab|cdn\]' >"$work/s.list"; shape "led by a list" "$work/s.list"
grep '^!' "$r" >"$work/s.neg"; shape "led by ![dev|test]" "$work/s.neg"
grep '\.\[com|net|org\]$' "$r" >"$work/s.tld"; shape "domain.[com|net|org]" "$work/s.tld"
grep '^\[static|staging|ab|cdn\]' "$r" >"$work/s.long"; shape "past 32 characters, a list in front" "$work/s.long"
shape "the whole list" "$r"
echo "the organisation's list, over its names:"
grep '^!' "$work/org.rules" >"$work/o.neg"
printf '  led by a negated list: '; "$bin/bench/set_shapes" "$work/o.neg" "$work/org.names"
printf '  the whole list: '; "$bin/bench/set_shapes" "$work/org.rules" "$work/org.names"
echo "the shapes list (bench/shape_rules.awk), over its names:"
grep '^!' "$work/shapes.rules" | awk 'length($0) > 32' >"$work/sh.neg"
printf '  past 32 characters, a negated list in front: '; "$bin/bench/set_shapes" "$work/sh.neg" "$work/shapes.names"
grep '^\*\.\[' "$work/shapes.rules" >"$work/sh.star"
printf '  a list right after a star: '; "$bin/bench/set_shapes" "$work/sh.star" "$work/shapes.names"
printf '  the whole list: '; "$bin/bench/set_shapes" "$work/shapes.rules" "$work/shapes.names"
