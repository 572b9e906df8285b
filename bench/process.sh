#!/usr/bin/env bash
# Whole-process benchmark: qvdomain on a few cases against the floor, a
# minimal statically linked program that writes the same number of bytes
# with one write. Needs hyperfine, strace, python3 and gcc.
#   bash bench/process.sh [rounds] [runs-per-round]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-10}"
runs="${2:-300}"

# The tools first, each with the Debian package that brings it.
missing=()
for tool in hyperfine:hyperfine strace:strace python3:python3 gcc:gcc; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
  echo "bench/process.sh needs: ${missing[*]} (sudo apt-get install ${missing[*]})" >&2
  exit 1
fi

cmake --preset default >/dev/null
cmake --build --preset default --target qvdomain >/dev/null
qv="$PWD/build/default/qvdomain"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cases=(
  "literal|www.example.com|www.example.com"
  "star|*.com|a.b.c.d.example.com"
  "list|[www|mail|ftp].example|ftp.example"
  "negated_list|*.![a|b|c].com|x.y.d.com"
)

echo "== one write per run when stdout is a file or a pipe"
for c in "${cases[@]}"; do
  IFS='|' read -r label pattern name <<<"$c"
  # The pattern may itself hold `|`: everything between the first and the
  # last field is the pattern.
  pattern="${c#*|}"; pattern="${pattern%|*}"; name="${c##*|}"
  strace -qq -f -e trace=write -o "$work/file.strace" "$qv" "$pattern" "$name" >"$work/out"
  strace -qq -f -e trace=write -o "$work/pipe.strace" "$qv" "$pattern" "$name" | cat >/dev/null
  printf '%-14s file: %d write(s), pipe: %d write(s), %d bytes\n' "$label" \
    "$(grep -c '^[0-9]* *write(1' "$work/file.strace")" "$(grep -c '^[0-9]* *write(1' "$work/pipe.strace")" \
    "$(wc -c <"$work/out")"
done

# One floor program per output size; the commands alternate qvdomain and its
# floor, and every round runs them all again, so that drifts of the machine
# hit both alike.
commands=()
names=()
for c in "${cases[@]}"; do
  label="${c%%|*}"; pattern="${c#*|}"; pattern="${pattern%|*}"; name="${c##*|}"
  bytes=$("$qv" "$pattern" "$name" | wc -c)
  gcc -O2 -static -DOUTPUT_BYTES="$bytes" bench/floor.c -o "$work/floor-$bytes"
  commands+=("$qv '$pattern' '$name'" "$work/floor-$bytes")
  names+=("$label" "floor-$label")
done

# The same work on a name of 10 bytes and of 131071 (the longest single
# argument Linux takes): the name is cut at its `*`, so only the argument's
# length differs. hyperfine gets the long name as a parameter, since it would
# not fit in one command line.
long="x.b*$(head -c 131067 /dev/zero | tr '\0' a)"
bytes=$("$qv" '*.b' 'x.b*aaaaaa' | wc -c)
gcc -O2 -static -DOUTPUT_BYTES="$bytes" bench/floor.c -o "$work/floor-$bytes"
commands+=("$qv *.b x.b*aaaaaa" "$qv *.b {name}" "$work/floor-$bytes x.b*aaaaaa" "$work/floor-$bytes {name}")
names+=("name_of_10" "name_of_131071" "floor-name_of_10" "floor-name_of_131071")

# Odd rounds run the commands in reverse order, so that no command always
# follows the same one.
reversed=()
for ((i = ${#commands[@]} - 1; i >= 0; i--)); do reversed+=("${commands[i]}"); done
for r in $(seq "$rounds"); do
  if ((r % 2)); then order=("${reversed[@]}"); else order=("${commands[@]}"); fi
  hyperfine -N --style none --warmup 20 --runs "$runs" --parameter-list name "$long" \
    --export-json "$work/round-$r.json" "${order[@]}" >/dev/null 2>&1
done

python3 - "$work" "$rounds" "${names[@]}" <<'PY'
import json, statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {n: [] for n in names}
for r in range(1, rounds + 1):
    order = names[::-1] if r % 2 else names
    for n, res in zip(order, json.load(open(f"{work}/round-{r}.json"))["results"]):
        times[n].extend(res["times"])
med = {n: statistics.median(t) for n, t in times.items()}
print(f"== whole process, median of {len(times[names[0]])} runs each, {rounds} interleaved rounds")
ok = True
def show(what, a, b, target=None):
    global ok
    ratio = med[a] / med[b]
    verdict = "" if target is None else ("  within %.2f" % target if ratio <= target else "  OVER %.2f" % target)
    ok = ok and (target is None or ratio <= target)
    print(f"{what:<44} {ratio:5.3f}{verdict}")
for n in names:
    if not n.startswith("floor-") and not n.startswith("name_of"):
        show(f"{n} / its floor", n, "floor-" + n, 1.10)
show("name_of_131071 / its floor", "name_of_131071", "floor-name_of_131071", 1.10)
show("name_of_10 / its floor", "name_of_10", "floor-name_of_10", 1.10)
show("name_of_131071 / name_of_10", "name_of_131071", "name_of_10")
show("floor: 131071-byte argument / 10-byte", "floor-name_of_131071", "floor-name_of_10")
# What the long argument costs qvdomain beyond what it costs any process (the
# kernel copies the argument at exec):
growth = (med["name_of_131071"] / med["name_of_10"]) / (med["floor-name_of_131071"] / med["floor-name_of_10"])
ok = ok and growth <= 1.10
print(f"{'name_of_131071 / name_of_10, beyond the floor':<44} {growth:5.3f}" + ("  within 1.10" if growth <= 1.10 else "  OVER 1.10"))
print("all targets met" if ok else "a target was missed")
PY
