"""Every call against the program: verdicts and traces on the README's
examples and on generated pairs, batch calls against single calls, threads,
and bad input."""

import concurrent.futures
import pickle
import random
import re
import shlex
from pathlib import Path

import numpy
import pytest

import qvdomain

README = Path(__file__).resolve().parents[2] / "README.md"
PAGE = Path(__file__).resolve().parents[2] / "doc" / "python.md"


def readme_pairs():
    """The (pattern, name) of every `qvdomain PATTERN NAME` in the README:
    inline examples and command lines."""
    lines = README.read_text(encoding="utf-8").splitlines()
    pairs = []
    for line in lines:
        if line.startswith("$ qvdomain "):
            command = line[len("$ qvdomain "):].removesuffix(" | tail -n 1")
            pairs.append(tuple(shlex.split(command)[:2]))
    text = re.sub(" +", " ", " ".join(lines))
    for args in re.findall(r"`qvdomain ([^`]+)` prints `(?:True|False)`", text):
        pairs.append(tuple(shlex.split(args)[:2]))
    return pairs


README_PAIRS = readme_pairs()


def test_readme_has_examples():
    assert len(README_PAIRS) >= 12


def generated_pairs(count, seed=20261222):
    """Patterns of every kind of label, some broken, and names built from the
    same words, so that many pairs match."""
    rng = random.Random(seed)
    words = ["a", "b", "ab", "www", "mail", "dev", "test", "x" * 20, ""]
    broken = ["[a|b", "a..b", "*.*", "![a|", ".a", "a.", "a|b", "[*", "!", "[a|]"]

    def label():
        kind = rng.randrange(7)
        if kind == 0:
            return "*"
        if kind == 1:
            return "!" + rng.choice(words[:-1])
        if kind == 2:
            return "[" + "|".join(rng.sample(words[:-1], rng.randint(1, 3))) + "]"
        if kind == 3:
            return "[*]"
        if kind == 4:
            return "![" + "|".join(rng.sample(words[:-1], rng.randint(1, 3))) + "]"
        return rng.choice(words[:-1])

    pairs = []
    for _ in range(count):
        pattern = ".".join(label() for _ in range(rng.randint(1, 4)))
        if rng.random() < 0.1:
            pattern += rng.choice(broken)
        name = ".".join(rng.choice(words) for _ in range(rng.randint(1, 5)))
        if rng.random() < 0.05:
            name += rng.choice(broken)
        pairs.append((pattern, name))
    return pairs


GENERATED = generated_pairs(3000)


def program_results(run_program, pairs):
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        return list(pool.map(lambda pair: run_program(*pair), pairs))


def assert_like_program(pattern, name, out):
    verdict = out.endswith(b"True\n")
    assert out.endswith(b"True\n") or out.endswith(b"False\n")
    assert qvdomain.trace(pattern, name) == out
    assert qvdomain.matches(pattern, name) is verdict
    assert qvdomain.matches(pattern.encode(), name.encode()) is verdict
    assert qvdomain.Pattern(pattern).matches(name) is verdict
    assert qvdomain.check(pattern, name).matched is verdict
    assert qvdomain.Pattern(pattern).check(name).matched is verdict
    lines = qvdomain.explain(pattern, name)
    assert b"".join(line.text for line in lines) == out
    assert lines[-1].phase == qvdomain.Phase.VERDICT


@pytest.mark.parametrize("pattern,name", README_PAIRS, ids=[f"readme{i}" for i in range(len(README_PAIRS))])
def test_readme_examples_like_program(run_program, pattern, name):
    assert_like_program(pattern, name, run_program(pattern, name))


def test_generated_pairs_like_program(run_program):
    outs = program_results(run_program, GENERATED)
    assert 300 < sum(out.endswith(b"True\n") for out in outs) < len(outs) - 300
    for (pattern, name), out in zip(GENERATED, outs):
        assert_like_program(pattern, name, out)


def test_batch_equals_single_calls():
    names = [name for _, name in GENERATED]
    for pattern, _ in GENERATED[:200]:
        rule = qvdomain.Pattern(pattern)
        single = [qvdomain.matches(pattern, name) for name in names]
        batch = rule.matches_many(names)
        assert batch.dtype == numpy.bool_ and batch.shape == (len(names),)
        assert batch.tolist() == single
        assert rule.matches_many(name.encode() for name in names).tolist() == single
        assert rule.matches_many(tuple(names)).tolist() == single


def test_batch_copies_keep_every_verdict():
    # The batch call copies only what the library keeps of each name: random
    # bytes with NULs, of up to 400 bytes, get the single call's verdict.
    rng = random.Random(7)
    alphabet = b"ab.*!|[]\0x"
    names = [bytes(rng.choice(alphabet) for _ in range(rng.choice([3, 30, 254, 255, 256, 400]))) for _ in range(2000)]
    names += [b"a" * k + b".b" for k in (252, 253, 254, 255, 300)]
    for pattern in ("*.b", "[*]", "a.b", "!a.*", "*"):
        single = [qvdomain.matches(pattern, name) for name in names]
        assert any(single) or pattern == "a.b"
        assert qvdomain.Pattern(pattern).matches_many(names).tolist() == single


def test_batch_over_chunks_and_empty():
    rule = qvdomain.Pattern("*.example.com")
    # More names than one chunk holds, in an order that shows any shift.
    names = [("www.example.com" if i % 3 else "example.com") for i in range(200003)]
    assert rule.matches_many(names).tolist() == [i % 3 != 0 for i in range(200003)]
    assert rule.matches_many(iter(names)).tolist() == [i % 3 != 0 for i in range(200003)]
    empty = rule.matches_many([])
    assert empty.shape == (0,) and empty.dtype == numpy.bool_


# (id, pattern, name, same verdict as name): a NUL ends a string, the first
# 255 bytes are kept, str is UTF-8 and a surrogate stands for its byte.
STRINGS = [
    (1, "a.b", "a.b\0.c", "a.b"),
    (2, "a.b\0x", "a.b", "a.b"),
    (3, "*.com", "a" * 300 + ".com", "a" * 300),
    (4, "*.xn--bcher", "bücher.xn--bcher", "bücher.xn--bcher".encode()),
    (5, "[\xff|b].c", b"\xff.c".decode("utf-8", "surrogateescape"), b"\xff.c"),
]


@pytest.mark.parametrize("case,pattern,name,same", STRINGS, ids=[f"strings{c[0]}" for c in STRINGS])
def test_strings_and_bytes(run_program, case, pattern, name, same):
    del case
    if isinstance(same, str) and "\0" not in pattern:
        assert qvdomain.trace(pattern, name) == qvdomain.trace(pattern, same)
    assert qvdomain.matches(pattern, name) == qvdomain.matches(pattern, same)
    assert qvdomain.Pattern(pattern).matches_many([name, same]).tolist() == [qvdomain.matches(pattern, name)] * 2
    if isinstance(same, bytes) and "\0" not in pattern:
        out = run_program(pattern.encode("utf-8", "surrogateescape"), same)
        assert qvdomain.trace(pattern, name) == out


def test_nul_and_long_names_verdicts():
    assert qvdomain.matches("a.b", "a.b\0.c") is True
    assert qvdomain.matches("a.b.c", "a.b\0.c") is False
    # The README's limit examples: past 32 characters the repair checks nothing.
    result = qvdomain.check("*.example.com", "a" * 24 + ".example.evil")
    assert result.matched and result.name_over_limit and not result.pattern_over_limit
    assert qvdomain.matches("[*].com", "a" * 40 + ".xyz") is True


# (id, pattern, repaired, changed): the repairs the README describes.
REPAIRS = [
    (1, "*.*.example.com", "*.example.com", True),
    (2, "[a|b", "[a]", True),
    (3, "*.example.com", "*.example.com", False),
    (4, "[www|mail|].example.com", "[www|mail]", True),
]


@pytest.mark.parametrize("case,pattern,repaired,changed", REPAIRS, ids=[f"repair{c[0]}" for c in REPAIRS])
def test_pattern_repair(case, pattern, repaired, changed):
    del case
    rule = qvdomain.Pattern(pattern)
    assert (rule.repaired, rule.changed, rule.pattern) == (repaired, changed, pattern)
    result = qvdomain.check(pattern, "x.example.com")
    assert (result.repaired_pattern, result.pattern_repaired) == (repaired, changed)
    assert pickle.loads(pickle.dumps(rule)).repaired == repaired


def test_name_repair_fields():
    result = qvdomain.check("a.b", "a..b")
    assert (result.matched, result.name_repaired, result.repaired_name) == (False, True, "a")


def test_explain_phases_and_positions():
    lines = qvdomain.explain("*.b", "x.y.b")
    order = [qvdomain.Phase.PATTERN_REPAIR, qvdomain.Phase.NAME_REPAIR, qvdomain.Phase.MATCHER, qvdomain.Phase.VERDICT]
    phases = [order.index(line.phase) for line in lines]
    assert phases == sorted(phases) and set(phases) == {0, 1, 2, 3}
    for line in lines:
        repair = line.phase in (qvdomain.Phase.PATTERN_REPAIR, qvdomain.Phase.NAME_REPAIR)
        if line.phase == qvdomain.Phase.MATCHER:
            assert 0 <= line.control_idx <= 3 and 0 <= line.match_idx <= 5 and line.idx == -1
        if repair:
            assert line.control_idx == -1 and line.match_idx == -1
        assert line.text.endswith(b"\n") and isinstance(line.args, tuple)


def test_threads_same_answers():
    names = [name for _, name in GENERATED] * 30
    patterns = [pattern for pattern, _ in GENERATED[:16]]
    expected = {p: qvdomain.Pattern(p).matches_many(names).tolist() for p in patterns}
    shared = {p: qvdomain.Pattern(p) for p in patterns}
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        batches = list(pool.map(lambda p: (p, shared[p].matches_many(names).tolist()), patterns * 4))
        singles = list(pool.map(lambda p: (p, [shared[p].matches(n) for n in names[:3000]]), patterns))
    for p, got in batches:
        assert got == expected[p]
    for p, got in singles:
        assert got == expected[p][:3000]


class Names:
    """An iterable that fails part of the way through."""

    def __iter__(self):
        yield "a.b"
        raise RuntimeError("source failed")


# (id, call, message): bad input raises TypeError naming what was wrong.
BAD = [
    (1, lambda: qvdomain.matches(None, "a"), r"matches\(\): pattern must be str or bytes, not NoneType"),
    (2, lambda: qvdomain.matches("a", 3), r"matches\(\): name must be str or bytes, not int"),
    (3, lambda: qvdomain.Pattern(None), r"Pattern\(\): pattern must be str or bytes, not NoneType"),
    (4, lambda: qvdomain.Pattern("a").matches(1.5), r"name must be str or bytes, not float"),
    (5, lambda: qvdomain.Pattern("a").matches_many(["a", "b", None]), r"names\[2\] must be str or bytes, not NoneType"),
    (6, lambda: qvdomain.Pattern("a").matches_many(7), r"names must be an iterable of str or bytes, not int"),
    (7, lambda: qvdomain.Pattern("a").matches_many(None), r"names must be an iterable of str or bytes, not NoneType"),
    (8, lambda: qvdomain.Pattern("a").matches_many("a.b"), r"not a single str"),
    (9, lambda: qvdomain.trace("a", ["a"]), r"trace\(\): name must be str or bytes, not list"),
    (10, lambda: qvdomain.explain(1, "a"), r"explain\(\): pattern must be str or bytes, not int"),
    (11, lambda: qvdomain.check("a", None), r"check\(\): name must be str or bytes, not NoneType"),
    (12, lambda: qvdomain.lint(None), r"lint\(\): pattern must be str or bytes, not NoneType"),
    (13, lambda: qvdomain.lint("a", allow="length-limit"), r"allow must be an iterable of kinds"),
    (14, lambda: qvdomain.Pattern("a").matches_many([b"a"] * 70000 + [0]), r"names\[70000\] must be str or bytes"),
    (15, lambda: qvdomain.matches("a"), r"matches\(\) missing argument 'name'"),
    (16, lambda: qvdomain.matches("a", "b", "c"), r"matches\(\) takes 2 arguments \(3 given\)"),
    (17, lambda: qvdomain.Pattern("a").matches(), r"matches\(\) missing argument 'name'"),
    (18, lambda: qvdomain.Pattern("a").matches(nam="a"), r"unexpected or repeated keyword argument 'nam'"),
    (19, lambda: qvdomain.matches("a", pattern="b"), r"unexpected or repeated keyword argument 'pattern'"),
    (20, lambda: qvdomain.Pattern.__new__(qvdomain.Pattern).matches("a"), r"never initialized"),
]


@pytest.mark.parametrize("case,call,message", BAD, ids=[f"bad{c[0]}" for c in BAD])
def test_bad_input_raises_type_error(case, call, message):
    del case
    with pytest.raises(TypeError, match=message):
        call()


# Every call on an object made by __new__ alone, which holds no pattern or
# set: each must raise rather than read an object that was never built.
UNBUILT = [
    (qvdomain.Pattern, lambda p: p.matches("a")),
    (qvdomain.Pattern, lambda p: p.check("a")),
    (qvdomain.Pattern, lambda p: p.matches_many(["a"])),
    (qvdomain.Pattern, lambda p: p.repaired),
    (qvdomain.Pattern, lambda p: p.pattern),
    (qvdomain.Pattern, lambda p: p.ignore_case),
    (qvdomain.Pattern, repr),
    (qvdomain.Pattern, lambda p: p.__getstate__()),
    (qvdomain.PatternSet, lambda s: s.first_match("a")),
    (qvdomain.PatternSet, lambda s: s.all_matches("a")),
    (qvdomain.PatternSet, lambda s: s.first_match_many(["a"])),
    (qvdomain.PatternSet, lambda s: s.rule_counts(["a"])),
    (qvdomain.PatternSet, lambda s: s.all_matches_many(["a"])),
    (qvdomain.PatternSet, lambda s: s.rules),
    (qvdomain.PatternSet, lambda s: s.rule(0)),
    (qvdomain.PatternSet, len),
]


@pytest.mark.parametrize("cls,call", UNBUILT, ids=[f"unbuilt{i}" for i in range(len(UNBUILT))])
def test_unbuilt_object_raises_type_error(cls, call):
    with pytest.raises(TypeError, match=cls.__name__ + ": the object was never initialized"):
        call(cls.__new__(cls))


def test_keyword_arguments():
    rule = qvdomain.Pattern(pattern="*.b")
    assert rule.matches(name="x.b") is True and rule.matches(name="b") is False
    assert qvdomain.matches(name="x.b", pattern="*.b") is True
    assert qvdomain.matches("*.b", name="b") is False


def test_bad_iterables_and_kinds():
    with pytest.raises(RuntimeError, match="source failed"):
        qvdomain.Pattern("a").matches_many(Names())
    with pytest.raises(ValueError, match="unknown kind 'no-such-kind'"):
        qvdomain.lint("a", allow=["no-such-kind"])
    # A kind that is not UTF-8 is named as the package gives strings back.
    for kind in (b"no-\xff", "no-\udcff"):
        with pytest.raises(ValueError, match="unknown kind 'no-\udcff'"):
            qvdomain.lint("a", allow=[kind])
    with pytest.raises(UnicodeEncodeError):
        qvdomain.matches("a", "\ud800")


def test_docstring_examples():
    import doctest

    failed, attempted = doctest.testmod(qvdomain, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert attempted >= 5 and failed == 0


def test_page_python_block_runs():
    text = PAGE.read_text(encoding="utf-8")
    block = text.split("## Python: the package qvdomain", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    namespace = {}
    exec(compile(block, "doc/python.md", "exec"), namespace)  # pylint: disable=exec-used
    assert (namespace["rule"].repaired, namespace["rule"].changed) == ("*.example.com", True)
    assert (namespace["r"].matched, namespace["r"].name_over_limit) == (True, True)


# The first batch calls of a process, made from many threads at once before
# anything imported NumPy: each must return (a thread waiting with the GIL on
# NumPy's first lookup hung the process).
FIRST_CALLS = """
import concurrent.futures
import qvdomain

rule = qvdomain.Pattern("*.b")
rules = qvdomain.PatternSet(["a.b", "*.b"])
names = ["x.b", "b", "a.b"] * 1000
calls = [lambda: int(rule.matches_many(names).sum()), lambda: int(rules.matches_many(names).sum()),
         lambda: int(rules.first_match_many(names).sum())]
with concurrent.futures.ThreadPoolExecutor(8) as pool:
    print(sum(pool.map(lambda i: calls[i % 3](), range(48))))
"""


def test_first_batch_calls_from_threads():
    import subprocess
    import sys

    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", FIRST_CALLS], stdout=subprocess.PIPE, timeout=60, check=True)
        # 16 rounds of the three calls: 2000 True verdicts twice, and first
        # matches 1, -1 and 0 for each 3 names, which sum to 0.
        assert int(done.stdout) == 16 * (2000 + 2000 + 0)


# (value, missing): what a batch call takes for a missing name, and values
# that are no name and stay an error.
MISSING = [None, float("nan"), numpy.nan, numpy.float32("nan")]
NOT_NAMES = [1.5, 3, [], numpy.int64(2)]


def test_batch_na_gives_missing_names_a_verdict():
    rule = qvdomain.Pattern("*.b")
    names = ["x.b", *MISSING, "b"]
    for na in (True, False, numpy.bool_(True)):
        got = rule.matches_many(names, na=na)
        assert got.dtype == numpy.bool_
        assert got.tolist() == [True] + [bool(na)] * len(MISSING) + [False]
    with pytest.raises(TypeError, match=r"names\[1\] must be str or bytes, not NoneType \(na= gives"):
        rule.matches_many(names)
    for value in NOT_NAMES:
        with pytest.raises(TypeError, match=r"names\[1\] must be str or bytes"):
            rule.matches_many(["x.b", value], na=False)
    with pytest.raises(TypeError, match="na must be a bool"):
        rule.matches_many(names, na=None)


def test_dir_shows_the_package_names():
    # Submodules imported meanwhile (qvdomain.pandas, ...) are attributes too.
    public = {name for name in dir(qvdomain) if not name.startswith("_") and not isinstance(getattr(qvdomain, name), type(re))}
    assert public == set(qvdomain.__all__)
    assert {"Any", "Dict", "Iterable", "Union", "json"}.isdisjoint(dir(qvdomain))
    private = {n for n in dir(qvdomain) if n.startswith("_") and not n.startswith("__")}
    assert {n for n in private if not isinstance(getattr(qvdomain, n), type(re))} == {"_lint"}


def stub_names(path):
    """The public names a stub file defines, and the public methods and
    properties of each class it defines."""
    import ast

    tree = ast.parse(path.read_text(encoding="utf-8"))
    names, classes = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets)
        elif isinstance(node, ast.ImportFrom):
            names.update(alias.asname for alias in node.names if alias.asname == alias.name)
        # An enum's members are its values, not calls.
        if isinstance(node, ast.ClassDef) and "enum" not in ast.unparse(node.bases[0] if node.bases else node):
            classes[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
    return {n for n in names if not n.startswith("_")}, classes


def test_stubs_cover_the_modules():
    import qvdomain.dask
    import qvdomain.pandas

    package = Path(qvdomain.__file__).parent
    for module, stub in [(qvdomain, "__init__.pyi"), (qvdomain._core, "_core.pyi"), (qvdomain.pandas, "pandas.pyi"),
                         (qvdomain.dask, "dask.pyi")]:
        names, classes = stub_names(package / stub)
        public = {n for n in dir(module) if not n.startswith("_") and not isinstance(getattr(module, n), type(re))}
        assert names == public, (stub, names ^ public)
        for cls, methods in classes.items():
            runtime = {n for n in dir(getattr(module, cls)) if not n.startswith("_")}
            assert {m for m in methods if not m.startswith("_")} == runtime, (stub, cls, runtime ^ methods)
