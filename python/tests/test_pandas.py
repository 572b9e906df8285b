"""The accessor Series.qvdomain against qvdomain-grep on a column of generated
names with missing values and an index of its own; its nullable dtypes; rule
counts with unused rules; the Dask accessor against pandas'; and the package
without pandas."""

import contextlib
import io
import random
import subprocess
import sys
from pathlib import Path

import dask.dataframe as dd
import numpy
import pandas as pd
import pytest

import qvdomain
import qvdomain.dask
import qvdomain.pandas

from test_set import generated_names, generated_rules

MISSING = [None, numpy.nan, pd.NA]


@pytest.fixture(scope="module")
def column():
    """Names (some missing) under a shuffled index of strings, and the text
    names in order, as qvdomain-grep reads them from a file."""
    rng = random.Random(20261224)
    rules = generated_rules(rng, 60)
    values = generated_names(rng, rules, 4000)
    for i in rng.sample(range(len(values)), 300):
        values[i] = rng.choice(MISSING)
    labels = [f"n{i}" for i in range(len(values))]
    rng.shuffle(labels)
    return pd.Series(values, index=labels, name="query"), rng


def grep_file(tmp_path, series):
    """The column's text names in a file, one a line; the index label of each line."""
    texts = [(label, name) for label, name in series.items() if isinstance(name, str)]
    path = tmp_path / "names.txt"
    path.write_bytes(b"".join(name.encode("utf-8", "surrogateescape") + b"\n" for _, name in texts))
    return path, [label for label, _ in texts]


def grep(grep_exe, *args):
    done = subprocess.run([grep_exe, "-a", "-n", *args], stdout=subprocess.PIPE, check=False)
    assert done.returncode in (0, 1)
    # "LINE:TEXT", with the text written as read; line numbers from 1.
    return [line.split(b":", 1) for line in done.stdout.split(b"\n")[:-1]]


PATTERNS = ["*.example.com", "[www|mail].*", "![a|b].*", "*.com"]


@pytest.mark.parametrize("pattern", PATTERNS)
def test_matches_like_grep(grep_exe, tmp_path, column, pattern):
    series, _ = column
    path, labels = grep_file(tmp_path, series)
    chosen = {labels[int(number) - 1] for number, _ in grep(grep_exe, pattern, str(path))}
    assert 0 < len(chosen) < len(labels)
    missing = series.isna()
    got = series.qvdomain.matches(pattern)
    assert got.dtype == "boolean" and got.index.equals(series.index) and got.name == "query"
    assert got.isna().equals(missing)
    assert set(got[got.fillna(False)].index) == chosen
    for na in (False, True):
        filled = series.qvdomain.matches(pattern, na=na)
        assert filled.dtype == bool and filled.index.equals(series.index)
        assert set(filled[filled].index) == chosen | (set(series.index[missing]) if na else set())
    present = series.dropna().qvdomain.matches(pattern)
    assert present.dtype == bool and set(present[present].index) == chosen


def distinct_rules(rng):
    """Rules qvdomain-grep -f reads as they are: distinct, none blank; and two
    that are no name's first match (one matches nothing, one follows a rule
    that takes every name it would)."""
    rules = []
    for rule in generated_rules(rng, 80) + ["*.example.com", "*.com"]:
        if rule.strip() and not rule.startswith("#") and rule not in rules:
            rules.append(rule)
    return rules + ["never.matches.q", "www.example.com"]


def test_first_match_rule_and_counts_like_grep(grep_exe, tmp_path, column):
    series, rng = column
    rules = distinct_rules(rng)
    path, labels = grep_file(tmp_path, series)
    rule_file = tmp_path / "rules.txt"
    rule_file.write_text("".join(rule + "\n" for rule in rules))
    firsts = {}
    for number, rest in grep(grep_exe, "--rule", "-f", str(rule_file), str(path)):
        firsts[labels[int(number) - 1]] = rules.index(rest.split(b"\t", 1)[0].decode())
    got = series.qvdomain.first_match(rules)
    assert got.dtype == "Int64" and got.index.equals(series.index)
    assert got.dropna().astype(int).to_dict() == firsts
    text = series.qvdomain.rule(rules)
    assert text.dtype == "string" and text.dropna().to_dict() == {k: rules[i] for k, i in firsts.items()}
    counts = series.qvdomain.rule_counts(rules)
    expected = [list(firsts.values()).count(i) for i in range(len(rules))]
    assert counts.index.tolist() == rules and counts.tolist() == expected and counts.dtype == numpy.int64
    assert counts.iloc[-1] == 0 and counts.iloc[-2] == 0 and 0 < counts.sum() < len(series)
    # The accessor takes a PatternSet built beforehand as well.
    assert series.qvdomain.first_match(qvdomain.PatternSet(rules)).equals(got)


def test_all_matches_equals_the_loop(column):
    series, rng = column
    rules = generated_rules(rng, 40)
    patterns = [qvdomain.Pattern(rule) for rule in rules]
    got = series.qvdomain.all_matches(rules)
    assert got.index.equals(series.index)
    for name, matched in zip(series, got):
        if isinstance(name, str):
            assert matched == [i for i, p in enumerate(patterns) if p.matches(name)]
        else:
            assert matched is None


def test_string_dtype_and_case_folding():
    series = pd.Series(["WWW.Example.COM", pd.NA, "mail.example.com"], dtype="string", index=[7, 3, 5])
    assert series.qvdomain.matches("*.example.com").tolist() == [False, pd.NA, True]
    assert series.qvdomain.matches("*.example.com", ignore_case=True).tolist() == [True, pd.NA, True]
    assert series.qvdomain.first_match(["x.y", "*.EXAMPLE.com"], ignore_case=True).tolist() == [1, pd.NA, 1]
    assert series.qvdomain.rule_counts(["x.y", "*.example.com"]).tolist() == [0, 1]
    with pytest.raises(ValueError, match="ignore_case"):
        series.qvdomain.matches(qvdomain.Pattern("*.b"), ignore_case=True)
    with pytest.raises(TypeError, match=r"names\[0\] must be str or bytes, not int"):
        pd.Series([1, "a"]).qvdomain.matches("*.b")


def test_dask_equals_pandas(column):
    series, rng = column
    rules = distinct_rules(rng)
    frame = dd.from_pandas(series.to_frame(), npartitions=7)
    col = frame["query"]
    assert col.npartitions == 7
    pairs = [
        (col.qvdomain.matches("*.example.com"), series.qvdomain.matches("*.example.com")),
        (col.qvdomain.matches("*.com", na=False), series.qvdomain.matches("*.com", na=False)),
        (col.qvdomain.first_match(rules), series.qvdomain.first_match(rules)),
        (col.qvdomain.rule(rules), series.qvdomain.rule(rules)),
        (col.qvdomain.all_matches(rules), series.qvdomain.all_matches(rules)),
    ]
    for lazy, eager in pairs:
        computed = lazy.compute()
        assert computed.dtype == lazy.dtype == eager.dtype
        pd.testing.assert_series_equal(computed.loc[eager.index], eager)
    counts = col.qvdomain.rule_counts(rules)
    pd.testing.assert_series_equal(counts.compute(), series.qvdomain.rule_counts(rules))
    # Without missing names pandas gives bool; Dask keeps the nullable dtype of its meta.
    expected = series.dropna().qvdomain.matches("*.com")
    present = dd.from_pandas(series.dropna(), npartitions=3).qvdomain.matches("*.com").compute()
    assert present.dtype == "boolean" and present.loc[expected.index].tolist() == expected.tolist()


WITHOUT_PANDAS = """
import sys
sys.modules["pandas"] = None
import qvdomain
import qvdomain.dask
assert qvdomain.Pattern("*.b").matches_many(["x.b", None], na=False).tolist() == [True, False]
try:
    import qvdomain.pandas
except ImportError:
    print("no accessor")
"""


def test_package_without_pandas():
    done = subprocess.run([sys.executable, "-c", WITHOUT_PANDAS], stdout=subprocess.PIPE, timeout=120, check=True)
    assert done.stdout == b"no accessor\n"


PAGE = Path(__file__).resolve().parents[2] / "doc" / "python.md"


def readme_examples():
    """The section "pandas and Dask" of the package's page: each Python block
    with the output shown after it."""
    text = PAGE.read_text(encoding="utf-8")
    section = text.split("\n### pandas and Dask\n", 1)[1].split("\n### ", 1)[0]
    examples = []
    for part in section.split("```python\n")[1:]:
        code, rest = part.split("```\n", 1)
        shown = rest.split("```\n", 1)[1].split("```\n", 1)[0]
        examples.append((code, shown))
    return examples


def test_readme_examples_print_what_they_show():
    examples = readme_examples()
    assert len(examples) == 2
    namespace = {}
    for code, shown in examples:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, "doc/python.md", "exec"), namespace)  # pylint: disable=exec-used
        assert out.getvalue() == shown
