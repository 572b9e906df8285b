"""The package's batch calls and its pandas accessor on the same generated
names, in one run, as ratios:

- each accessor call (Series.qvdomain.matches, first_match, rule,
  rule_counts, all_matches) against the batch call it runs, given the
  column's values as the accessor gives them (with na=);
- with --compare, the batch and per-name calls of two (or more) installed
  builds of the package, each interpreter run in turn, the rounds
  interleaved: the figures of the others as ratios to the first's.

The names are host names in the shape of a query log (1% of them missing
in the column); the rules a list of 300 in the shape of a block list, two
thirds exact names and a third `*.` over a name's parent.

    .venv/bin/python bench/python_batch.py [--names N] [--repetitions R]
    /usr/bin/python3 bench/python_batch.py --compare A/bin/python B/bin/python [--names N] [--rounds K]
"""

import argparse
import json
import random
import subprocess
import sys
import time
import timeit
from pathlib import Path

LABELS = ["www", "mail", "api", "cdn", "static", "img", "login", "dev", "test", "m", "shop", "news"]
DOMAINS = ["example", "tracker", "ads", "video", "social", "bank", "search", "maps", "cloud", "mail"]
TLDS = ["com", "net", "org", "io", "de"]
RULES = 300


def generated_names(count, seed=20270101):
    """count host names: one to three labels, a domain with a number, a TLD."""
    rng = random.Random(seed)
    names = []
    for _ in range(count):
        labels = [rng.choice(LABELS) for _ in range(rng.randint(0, 2))]
        domain = f"{rng.choice(DOMAINS)}{rng.randint(0, 499)}.{rng.choice(TLDS)}"
        names.append(".".join(labels + [domain]))
    return names


def generated_rules(names, count=RULES):
    """count distinct rules from names spread over the list."""
    rules, seen = [], set()
    for name in names[:: max(1, len(names) // (4 * count))]:
        rule = "*." + name.split(".", 1)[-1] if len(rules) % 3 == 2 else name
        if rule not in seen:
            seen.add(rule)
            rules.append(rule)
        if len(rules) == count:
            break
    return rules


def best(fn, repetitions):
    """The fastest of `repetitions` wall-clock times of fn() and its last result."""
    times, result = [], None
    for _ in range(repetitions):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def per_call(fn, repetitions, number=200_000):
    """The fastest of `repetitions` runs of `number` calls, in ns a call."""
    return min(timeit.timeit(fn, number=number) for _ in range(repetitions)) / number * 1e9


def batch_figures(count, repetitions):
    """Seconds for each batch call over `count` names in a list, and ns per
    per-name call: what --compare sets beside another build's."""
    import qvdomain

    names = generated_names(count)
    rules = generated_rules(names)
    rule = qvdomain.Pattern("*.example7.com")
    rule_set = qvdomain.PatternSet(rules)
    figures = {}
    calls = {
        "Pattern.matches_many": lambda: rule.matches_many(names),
        "PatternSet.matches_many": lambda: rule_set.matches_many(names),
        "PatternSet.first_match_many": lambda: rule_set.first_match_many(names),
        "PatternSet.rule_counts": lambda: rule_set.rule_counts(names),
        "PatternSet.all_matches_many": lambda: rule_set.all_matches_many(names),
    }
    for call, fn in calls.items():
        figures[call], _ = best(fn, repetitions)
    name = "www.example7.com"
    singles = {
        "Pattern.matches (ns)": lambda: rule.matches(name),
        "PatternSet.matches (ns)": lambda: rule_set.matches(name),
        "PatternSet.first_match (ns)": lambda: rule_set.first_match(name),
    }
    for call, fn in singles.items():
        figures[call] = per_call(fn, repetitions)
    return figures


def accessor_figures(count, repetitions):
    """Each accessor call against the batch call it runs, on one column."""
    import numpy
    import pandas as pd

    import qvdomain
    import qvdomain.pandas  # noqa: F401  registers Series.qvdomain

    values = generated_names(count)
    rng = random.Random(7)
    for i in rng.sample(range(count), count // 100):
        values[i] = None
    series = pd.Series(values, index=pd.RangeIndex(10, 10 + count), name="host")
    rules = generated_rules([v for v in values if v is not None])
    rule_set = qvdomain.PatternSet(rules)
    rule = qvdomain.Pattern("*.example7.com")
    array = series.to_numpy(dtype=object)
    pairs = [
        ("matches", lambda: series.qvdomain.matches(rule), lambda: rule.matches_many(array, na=False)),
        ("matches, na=False", lambda: series.qvdomain.matches(rule, na=False),
         lambda: rule.matches_many(array, na=False)),
        ("first_match", lambda: series.qvdomain.first_match(rule_set),
         lambda: rule_set.first_match_many(array, na=-2)),
        ("rule", lambda: series.qvdomain.rule(rule_set), lambda: rule_set.first_match_many(array, na=-2)),
        ("rule_counts", lambda: series.qvdomain.rule_counts(rule_set), lambda: rule_set.rule_counts(array, na=-1)),
        ("all_matches", lambda: series.qvdomain.all_matches(rule_set),
         lambda: rule_set.all_matches_many(array, na=None)),
    ]
    print(f"{count} names (1% missing), {len(rules)} rules; the fastest of {repetitions} runs each")
    print("| accessor call | accessor s | batch call s | accessor/batch |")
    print("|---|---|---|---|")
    for call, accessor, batch in pairs:
        # The sides interleaved, so that both see the same machine.
        ours, theirs = float("inf"), float("inf")
        for _ in range(repetitions):
            ours = min(ours, best(accessor, 1)[0])
            theirs = min(theirs, best(batch, 1)[0])
        print(f"| {call} | {ours:.3f} | {theirs:.3f} | {ours / theirs:.2f} |")
    # The accessor's answers are the batch call's.
    firsts = rule_set.first_match_many(array, na=-2)
    got = series.qvdomain.first_match(rule_set)
    assert (got.fillna(-1).to_numpy(dtype=numpy.int64) == numpy.where(firsts == -2, -1, firsts)).all()


def compare(pythons, count, rounds, repetitions):
    """Runs batch_figures in each interpreter, round after round; prints the
    best of each and the ratios to the first interpreter's."""
    results = [{} for _ in pythons]
    for _ in range(rounds):
        for i, python in enumerate(pythons):
            out = subprocess.run([python, __file__, "--figures", "--names", str(count), "--repetitions",
                                  str(repetitions)], stdout=subprocess.PIPE, check=True, text=True).stdout
            for call, value in json.loads(out).items():
                results[i][call] = min(results[i].get(call, float("inf")), value)
    # An interpreter of a virtual environment is named by the environment.
    labels = [Path(p).parent.parent.name if Path(p).parent.name == "bin" else p for p in pythons]
    print(f"{count} names, {RULES} rules; the best of {rounds} rounds of {repetitions} runs, interpreters interleaved")
    print("| call | " + " | ".join(labels) + " | " + " | ".join(f"{p}/{labels[0]}" for p in labels[1:]) + " |")
    print("|---" * (2 * len(pythons)) + "|")
    for call in results[0]:
        unit = "" if "(ns)" in call else " s"
        cells = [f"{r[call]:.3f}{unit}" if unit else f"{r[call]:.0f}" for r in results]
        ratios = [f"{r[call] / results[0][call]:.3f}" for r in results[1:]]
        print(f"| {call} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--names", type=int, default=2_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--compare", nargs="+", metavar="PYTHON")
    parser.add_argument("--figures", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.figures:
        json.dump(batch_figures(args.names, args.repetitions), sys.stdout)
    elif args.compare:
        compare(args.compare, args.names, args.rounds, args.repetitions)
    else:
        accessor_figures(args.names, args.repetitions)


if __name__ == "__main__":
    main()
