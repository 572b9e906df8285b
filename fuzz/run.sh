#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of
# seconds (default 60) from the seed corpus. Any crash, hang, sanitizer report
# or broken contract fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in match validate pipeline api; do
  mkdir -p "$work/$target"
  echo "== fuzz_$target: ${seconds}s"
  log="$work/$target.log"
  if ! ./build/fuzz/fuzz/fuzz_$target "$work/$target" "fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=2 -max_len=1024 -artifact_prefix="$work/$target-" \
      -print_final_stats=1 >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    for f in "$work/$target"-*; do
      [ -e "$f" ] && { echo "failing input $f:" >&2; od -c "$f" | head -n 20 >&2; }
    done
    echo "fuzz_$target failed" >&2
    exit 1
  fi
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
done
echo "fuzzing: no failure"
