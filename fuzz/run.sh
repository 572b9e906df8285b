#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them all at once, each for the
# given number of seconds (default 60) from the seed corpus. Any crash, hang,
# sanitizer report or broken contract fails the run; the failing inputs stay
# in build/fuzz-artifacts/TARGET/, whose path is printed. With
# FUZZ_KEEP_CORPUS=1 the grown corpus stays in build/fuzz-corpus/TARGET/.
#   bash fuzz/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=(match validate pipeline api lint set serve fast dns)
artifacts="$PWD/build/fuzz-artifacts"
corpus="$PWD/build/fuzz-corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pids=()
for target in "${targets[@]}"; do
  rm -rf "${artifacts:?}/$target"
  mkdir -p "$artifacts/$target"
  grown="$work/corpus-$target"
  [ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] && grown="$corpus/$target"
  mkdir -p "$grown"
  echo "== fuzz_$target: ${seconds}s"
  ./build/fuzz/fuzz/fuzz_$target "$grown" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=2 -max_len=1024 -artifact_prefix="$artifacts/$target/" \
    -print_final_stats=1 >"$work/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target.log" | sed "s/^/fuzz_$target: /" || true
  else
    failed=1
    tail -n 60 "$work/$target.log" >&2
    echo "fuzz_$target failed; failing inputs kept in $artifacts/$target/:" >&2
    ls -l "$artifacts/$target" >&2
    for f in "$artifacts/$target"/*; do
      [ -e "$f" ] && { echo "$f:" >&2; od -c "$f" | head -n 20 >&2; }
    done
  fi
done
[ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] && echo "grown corpus kept in $corpus/"
[ "$failed" = 0 ] || exit 1
rmdir "$artifacts"/* 2>/dev/null || true
echo "fuzzing: no failure"
