"""The Python package beside its peers, in one run, as ratios:

- Pattern.matches per call against fnmatch.fnmatchcase and re.fullmatch
  with the nearest expressions (and a compiled re's fullmatch);
- Pattern.matches_many over 5 million names already in a Python list
  against the in-memory Pattern::Matches loop of bench/grep_loop.cpp on the
  same names (bench/gen_names.cpp), and beside them
  PatternSet.first_match_many with the same one rule and with 10,000 rules;
- qvdomain.dask.count on a LocalCluster of 4 worker processes against one
  worker, on the same names in 8 files.

Run with the package installed (README.md, "Python"), after
`cmake --workflow --preset bench`:

    .venv/bin/python bench/bench_python.py build/bench [repetitions]
"""

import fnmatch
import re
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

import qvdomain
import qvdomain.dask

NAMES = 5_000_000
FILES = 8

# (case, pattern, name, fnmatch's nearest, re's nearest). fnmatch has no
# alternation (the list takes two calls) and no negation (the nearest is the
# star); fnmatch's * also crosses dots.
CASES = [
    ("literal", "mail.example.com", "mail.example.com", ["mail.example.com"], r"mail\.example\.com"),
    ("star", "*.example.com", "www.example.com", ["*.example.com"], r"[^.]+(?:\.[^.]+)*\.example\.com"),
    ("list", "[www|mail].example.com", "mail.example.com", ["www.example.com", "mail.example.com"],
     r"(?:www|mail)\.example\.com"),
    ("negated_list", "![dev|test].example.com", "www.example.com", ["*.example.com"],
     r"(?!(?:dev|test)\.example\.com$)[^.]+\.example\.com"),
    ("28_characters", "*.example.com", "abcdefghijklmno.example.com", ["*.example.com"],
     r"[^.]+(?:\.[^.]+)*\.example\.com"),
]


def per_call(sides, repetitions, number=200_000):
    """For each side, the fastest of `repetitions` runs in nanoseconds a call;
    the sides interleaved in every repetition, after one warm-up round."""
    best = [float("inf")] * len(sides)
    for repetition in range(repetitions + 1):
        for i, fn in enumerate(sides):
            seconds = timeit.timeit(fn, number=number)
            if repetition > 0:
                best[i] = min(best[i], seconds / number * 1e9)
    return best


def fnmatch_call(globs, name):
    if len(globs) == 1:
        glob = globs[0]
        return lambda: fnmatch.fnmatchcase(name, glob)
    first, second = globs
    return lambda: fnmatch.fnmatchcase(name, first) or fnmatch.fnmatchcase(name, second)


def bench_calls(repetitions):
    print("| case | Pattern.matches ns | fnmatchcase ns | re.fullmatch ns | compiled re ns "
          "| Pattern/fnmatchcase | Pattern/re.fullmatch |")
    print("|---|---|---|---|---|---|---|")
    for case, pattern, name, globs, expression in CASES:
        rule = qvdomain.Pattern(pattern)
        compiled = re.compile(expression)
        # Each side gives the verdict the case expects.
        assert rule.matches(name) and fnmatch_call(globs, name)() and re.fullmatch(expression, name)
        ours, glob, full, comp = per_call([
            lambda: rule.matches(name),
            fnmatch_call(globs, name),
            lambda: re.fullmatch(expression, name),
            lambda: compiled.fullmatch(name),
        ], repetitions)
        print(f"| {case} | {ours:.0f} | {glob:.0f} | {full:.0f} | {comp:.0f} | {ours / glob:.2f} | {ours / full:.2f} |")


def best(fn, repetitions):
    """The fastest of `repetitions` wall-clock times of fn(), with its last result."""
    times, result = [], None
    for _ in range(repetitions):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def bench_many(build, names_file, repetitions):
    pattern = "*.example.com"
    names = names_file.read_text(encoding="utf-8").splitlines()
    rule = qvdomain.Pattern(pattern)
    many, verdicts = best(lambda: rule.matches_many(names), repetitions)
    loop_times, loop_count = [], None
    for _ in range(repetitions):
        out = subprocess.run([str(build / "bench" / "grep_loop"), pattern, str(names_file)], check=True,
                             stdout=subprocess.PIPE, text=True).stdout.split()
        loop_count = int(out[0])
        loop_times.append(float(out[1]))
    loop = min(loop_times)
    assert int(verdicts.sum()) == loop_count, (int(verdicts.sum()), loop_count)
    print(f"matches_many over {len(names)} names in a list: {many:.3f} s ({len(names) / many / 1e6:.1f} M names/s); "
          f"Pattern::Matches loop: {loop:.3f} s ({len(names) / loop / 1e6:.1f} M names/s); "
          f"throughput ratio {loop / many:.2f}; count {loop_count}")
    bench_set(names, pattern, verdicts, loop, repetitions)
    return names


def rule_list(names, count):
    """count distinct rules in the shape of a block list, from the names
    spread over the list: two thirds exact names, a third `*.` and a name
    without its first label."""
    rules, seen = [], set()
    step = max(1, len(names) // (4 * count))
    for i in range(0, len(names), step):
        name = names[i]
        rule = "*." + name.split(".", 1)[-1] if len(rules) % 3 == 2 else name
        if rule not in seen:
            seen.add(rule)
            rules.append(rule)
        if len(rules) == count:
            break
    return rules


def bench_set(names, pattern, verdicts, loop, repetitions):
    one = qvdomain.PatternSet([pattern])
    seconds, firsts = best(lambda: one.first_match_many(names), repetitions)
    assert ((firsts == 0) == verdicts).all()
    print(f"PatternSet([{pattern!r}]).first_match_many over {len(names)} names: {seconds:.3f} s "
          f"({len(names) / seconds / 1e6:.1f} M names/s); throughput ratio to the loop {loop / seconds:.2f}")
    rules = rule_list(names, 10_000)
    start = time.perf_counter()
    many = qvdomain.PatternSet(rules)
    build = time.perf_counter() - start
    seconds, firsts = best(lambda: many.first_match_many(names), repetitions)
    # The set's answers are the loop's over the rules, spot-checked on the first names.
    patterns = [qvdomain.Pattern(r) for r in rules]
    for name, first in zip(names[:200], firsts[:200].tolist()):
        assert first == next((i for i, p in enumerate(patterns) if p.matches(name)), -1)
    matched = int((firsts >= 0).sum())
    print(f"PatternSet of {len(rules)} rules (built in {build:.3f} s).first_match_many over {len(names)} names: "
          f"{seconds:.3f} s ({len(names) / seconds / 1e6:.1f} M names/s); throughput ratio to the one-rule loop "
          f"{loop / seconds:.2f}; {matched} names matched")


def bench_dask(names, directory, repetitions):
    from dask.distributed import Client, LocalCluster

    shards = []
    size = (len(names) + FILES - 1) // FILES
    for i in range(FILES):
        path = directory / f"names-{i}.txt"
        path.write_text("\n".join(names[i * size:(i + 1) * size]) + "\n", encoding="utf-8")
        shards.append(str(path))
    pattern = "*.example.com"
    expected = int(qvdomain.Pattern(pattern).matches_many(names).sum())
    seconds = {}
    for workers in (1, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster):
            qvdomain.dask.count(pattern, shards)  # workers warmed: the package imported
            seconds[workers], counted = best(lambda: qvdomain.dask.count(pattern, shards), repetitions)
            assert counted == expected, (counted, expected)
    print(f"qvdomain.dask.count over {len(names)} names in {FILES} files: 1 worker {seconds[1]:.3f} s, "
          f"4 workers {seconds[4]:.3f} s; speed-up {seconds[1] / seconds[4]:.2f}")


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: bench_python.py BENCH_BUILD_DIR [repetitions]")
    build = Path(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    bench_calls(repetitions)
    with tempfile.TemporaryDirectory() as work:
        directory = Path(work)
        names_file = directory / "names.txt"
        with open(names_file, "wb") as out:
            subprocess.run([str(build / "bench" / "gen_names"), str(NAMES)], stdout=out, check=True)
        names = bench_many(build, names_file, repetitions)
        bench_dask(names, directory, min(repetitions, 3))


if __name__ == "__main__":
    main()
