# Sourced by the benchmark scripts: best COMMAND... prints the best of $runs
# wall-clock times of the command, in seconds, its output written to
# $work/out (a file: GNU grep stops at its first match on /dev/null).
best() {
  local best="" t s e
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s.%N)
    "$@" >"$work/out" 2>/dev/null || true
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  printf '%.3f' "$best"
}
