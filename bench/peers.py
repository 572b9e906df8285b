#!/usr/bin/env python3
"""Runs bench_peers with interleaved repetitions and prints, for every case,
the fastest repetition's time of each side and its ratio to RE2 and to
fnmatch (on a shared machine, slower repetitions measure the neighbours).
    python3 bench/peers.py [path/to/bench_peers] [repetitions]"""
import csv
import io
import subprocess
import sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench/bench_peers"
reps = sys.argv[2] if len(sys.argv) > 2 else "20"
out = subprocess.run(
    [exe, "--benchmark_min_time=0.05", f"--benchmark_repetitions={reps}",
     "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true",
     "--benchmark_format=csv"],
    check=True, capture_output=True, text=True).stdout
times = {}
for row in csv.reader(io.StringIO(out)):
    if not row or not row[0].endswith("_min"):
        continue
    side, case = row[0][: -len("_min")].split("/")
    times.setdefault(case, {})[side] = float(row[3])
sides = ["Pattern::Matches", "Matches", "RE2", "fnmatch", "std::regex"]
print("| case | " + " | ".join(f"{s} ns" for s in sides) +
      " | Pattern/RE2 | Matches/RE2 | Pattern/fnmatch | Matches/fnmatch | Matches/std::regex |")
print("|---" * (len(sides) + 6) + "|")
for case, t in times.items():
    cells = [f"{t[s]:.0f}" for s in sides]
    ratios = [t["Pattern::Matches"] / t["RE2"], t["Matches"] / t["RE2"],
              t["Pattern::Matches"] / t["fnmatch"], t["Matches"] / t["fnmatch"],
              t["Matches"] / t["std::regex"]]
    print(f"| {case} | " + " | ".join(cells) + " | " + " | ".join(f"{r:.2f}" for r in ratios) + " |")
