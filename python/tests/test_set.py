"""PatternSet against the loop of Pattern.matches over its rules, the batch
calls against the single calls, ignore_case against the calls on strings
lowered beforehand (ASCII only), and bad input."""

import concurrent.futures
import pickle
import random
import subprocess

import numpy
import pytest

import qvdomain

LABELS = ["a", "b", "ab", "com", "example", "www", "mail", "dev", "x" * 20, "abcdefghijklmnopqrstuvwxyz012345"]


def generated_rules(rng, count):
    """Rules of every kind of label, some cut or broken, in mixed case."""

    def label():
        kind = rng.randrange(8)
        if kind == 0:
            return "*"
        if kind == 1:
            return "!" + rng.choice(LABELS)
        if kind == 2:
            return "[" + "|".join(rng.sample(LABELS, rng.randint(1, 3))) + "]"
        if kind == 3:
            return rng.choice(["[*]", "![a|b]", "[a|", "|", ".", ""])
        return rng.choice(LABELS)

    rules = []
    for _ in range(count):
        rule = ".".join(label() for _ in range(rng.randint(1, 4)))
        rules.append(mixed_case(rng, rule))
    return rules


def generated_names(rng, rules, count):
    """Names made of the rules' own labels and of the alphabet's, of every length class."""
    names = []
    for _ in range(count):
        parts = []
        for _ in range(rng.randint(1, 5)):
            if rules and rng.random() < 0.5:
                parts.append(rng.choice(rng.choice(rules).split(".")) or "a")
            else:
                parts.append(rng.choice(LABELS))
        name = ".".join(parts)
        roll = rng.random()
        if roll < 0.15:
            name = "q" * rng.randint(1, 40) + "." + name
        elif roll < 0.2:
            name = "q" * 260 + "." + name
        elif roll < 0.25:
            name += "\0x.com"
        names.append(mixed_case(rng, name))
    return names


def mixed_case(rng, s):
    return "".join(c.upper() if c.isascii() and rng.random() < 0.3 else c for c in s)


def lowered(s):
    """ASCII letters to lower case, and nothing else, as ignore_case promises."""
    return s.encode("utf-8", "surrogateescape").lower()


def loop(rules, name, ignore_case):
    return [i for i, rule in enumerate(rules) if qvdomain.Pattern(rule, ignore_case=ignore_case).matches(name)]


@pytest.mark.parametrize("ignore_case", [False, True], ids=["exact", "folding"])
def test_set_equals_the_loop(ignore_case):
    rng = random.Random(20261222 + ignore_case)
    matched = total = 0
    for round_ in range(60):
        rules = generated_rules(rng, 1500 if round_ == 0 else rng.randint(1, 40))
        rule_set = qvdomain.PatternSet(rules, ignore_case=ignore_case)
        assert len(rule_set) == len(rules) and rule_set.ignore_case is ignore_case
        names = generated_names(rng, rules, 30)
        for name in names:
            expected = loop(rules, name, ignore_case)
            assert rule_set.all_matches(name) == expected, (rules, name)
            assert rule_set.first_match(name) == (expected[0] if expected else None)
            assert rule_set.matches(name) is bool(expected)
            matched += bool(expected)
            total += 1
        firsts = [rule_set.first_match(name) for name in names]
        many = rule_set.first_match_many(names)
        assert many.dtype == numpy.int64 and many.shape == (len(names),)
        assert many.tolist() == [-1 if f is None else f for f in firsts]
        assert rule_set.matches_many(names).tolist() == [f is not None for f in firsts]
        if ignore_case:
            # Folding is the default set on strings lowered beforehand.
            exact = qvdomain.PatternSet([lowered(r) for r in rules])
            assert many.tolist() == exact.first_match_many([lowered(n) for n in names]).tolist()
    # Both answers come up often enough to mean something.
    assert total // 20 < matched < total - total // 20


def test_batch_over_chunks_bytes_and_iterators():
    rule_set = qvdomain.PatternSet(["www.bar.com", "*.example.com"])
    names = [("x.example.com", "www.bar.com", "example.com")[i % 3] for i in range(200003)]
    expected = [(1, 0, -1)[i % 3] for i in range(200003)]
    assert rule_set.first_match_many(names).tolist() == expected
    assert rule_set.first_match_many(iter(names)).tolist() == expected
    assert rule_set.first_match_many(n.encode() for n in names).tolist() == expected
    assert rule_set.matches_many(tuple(names)).tolist() == [e >= 0 for e in expected]
    empty = rule_set.first_match_many([])
    assert empty.shape == (0,) and empty.dtype == numpy.int64


# (id, rules, name, first): the README's examples, repairs, a NUL, and folding.
CASES = [
    (1, ["www.bar.com", "*.example.com", "[www|mail].foo.com"], "x.example.com", 1),
    (2, ["www.bar.com", "*.example.com", "[www|mail].foo.com"], "mail.foo.com", 2),
    (3, ["www.bar.com", "*.example.com", "[www|mail].foo.com"], "example.com", None),
    (4, ["*.*.b", "a.b"], "x.b", 0),
    (5, ["a.b\0junk", "*"], "a.b", 0),
    (6, [b"\xff.c", "x"], b"\xff.c", 0),
    (7, [], "a", None),
]


@pytest.mark.parametrize("case,rules,name,first", CASES, ids=[f"set{c[0]}" for c in CASES])
def test_cases(case, rules, name, first):
    del case
    rule_set = qvdomain.PatternSet(rules)
    assert rule_set.first_match(name) == first
    assert rule_set.all_matches(name) == loop(rules, name, False)


def test_rules_rule_and_pickle():
    rules = ["*.*.b", "A.b", "a.b\0junk", b"\xff.c"]
    rule_set = qvdomain.PatternSet(rules, ignore_case=True)
    assert rule_set.rules == ["*.*.b", "A.b", "a.b", b"\xff.c".decode("utf-8", "surrogateescape")]
    for i, rule in enumerate(rules):
        expected = qvdomain.Pattern(rule, ignore_case=True)
        got = rule_set.rule(i)
        assert (got.repaired, got.changed, got.ignore_case) == (expected.repaired, expected.changed, True)
    assert rule_set.rule(-1).repaired == rule_set.rule(3).repaired
    assert rule_set.rule(1).matches("a.B")
    with pytest.raises(IndexError):
        rule_set.rule(4)
    again = pickle.loads(pickle.dumps(rule_set))
    assert (again.rules, again.ignore_case, again.all_matches("A.B")) == (rule_set.rules, True, [0, 1, 2])
    folding = pickle.loads(pickle.dumps(qvdomain.Pattern("*.B", ignore_case=True)))
    assert folding.ignore_case and folding.matches("x.b")


def test_threads_same_answers():
    rng = random.Random(5)
    rules = generated_rules(rng, 500)
    names = generated_names(rng, rules, 3000)
    rule_set = qvdomain.PatternSet(rules)
    expected = rule_set.first_match_many(names).tolist()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda _: rule_set.first_match_many(names).tolist(), range(16)))
    assert all(r == expected for r in results)


# Pairs whose verdict turns on case, and bytes that only look like letters.
FOLDING = [
    ("*.example.com", "WWW.Example.COM"),
    ("WWW.bar.com", "www.BAR.com"),
    ("![DEV|test].example.com", "dev.example.com"),
    ("a@.com", "A@.com"),
    ("a`.com", "A@.com"),
    ("é.fr", "É.fr"),
    ("[A|b].C", "a.c"),
    ("*.EXAMPLE.com", "q" * 24 + ".example.evil"),
]


@pytest.mark.parametrize("pattern,name", FOLDING, ids=[f"fold{i}" for i in range(len(FOLDING))])
def test_ignore_case_is_the_call_on_lowered_strings(pattern, name):
    low_p, low_n = lowered(pattern), lowered(name)
    verdict = qvdomain.matches(low_p, low_n)
    assert qvdomain.matches(pattern, name, ignore_case=True) is verdict
    assert qvdomain.Pattern(pattern, ignore_case=True).matches(name) is verdict
    assert qvdomain.Pattern(pattern, ignore_case=True).matches_many([name]).tolist() == [verdict]
    assert qvdomain.PatternSet([pattern], ignore_case=True).matches(name) is verdict
    got, want = qvdomain.check(pattern, name, ignore_case=True), qvdomain.check(low_p, low_n)
    assert (got.matched, got.repaired_pattern, got.repaired_name, got.name_over_limit) == (
        want.matched, want.repaired_pattern, want.repaired_name, want.name_over_limit)
    assert got.pattern_repaired == want.pattern_repaired  # folding is not a repair


def test_ignore_case_changes_verdicts_and_stays_ascii():
    assert qvdomain.matches("*.example.com", "WWW.Example.COM") is False
    assert qvdomain.matches("*.example.com", "WWW.Example.COM", ignore_case=True) is True
    assert qvdomain.matches("é.fr", "É.fr", ignore_case=True) is False
    assert qvdomain.matches("![DEV|test].example.com", "dev.example.com") is True
    assert qvdomain.matches("![DEV|test].example.com", "dev.example.com", ignore_case=True) is False
    assert qvdomain.check("A.b", "a.B", ignore_case=True).repaired_pattern == "a.b"


@pytest.mark.parametrize("pattern", ["*.EXAMPLE.com", "![Dev|test].example.com", "A.b"])
def test_lint_ignore_case_like_program(lint_exe, pattern):
    done = subprocess.run([lint_exe, "--json", "-i", "--", pattern], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=False)
    assert done.returncode in (0, 1)
    import json

    assert qvdomain.lint(pattern, ignore_case=True) == json.loads(done.stdout)


def test_lint_ignore_case_changes_the_examples():
    assert qvdomain.lint("*.EXAMPLE.com", ignore_case=True) != qvdomain.lint("*.EXAMPLE.com")


class Rules:
    """An iterable that fails part of the way through."""

    def __iter__(self):
        yield "a.b"
        raise RuntimeError("source failed")


# (id, call, message): bad input raises TypeError naming what was wrong.
BAD = [
    (1, lambda: qvdomain.PatternSet(None), r"PatternSet\(\): rules must be an iterable of str or bytes, not NoneType"),
    (2, lambda: qvdomain.PatternSet("a.b"), r"PatternSet\(\): rules must be an iterable of rules, not a single str"),
    (3, lambda: qvdomain.PatternSet(["a", None]), r"PatternSet\(\): rules\[1\] must be str or bytes, not NoneType"),
    (4, lambda: qvdomain.PatternSet(["a"]).matches(1), r"matches\(\): name must be str or bytes, not int"),
    (5, lambda: qvdomain.PatternSet(["a"]).first_match(None), r"first_match\(\): name must be str or bytes"),
    (6, lambda: qvdomain.PatternSet(["a"]).all_matches(b"a".hex), r"all_matches\(\): name must be str or bytes"),
    (7, lambda: qvdomain.PatternSet(["a"]).first_match_many(7), r"names must be an iterable of str or bytes, not int"),
    (8, lambda: qvdomain.PatternSet(["a"]).first_match_many(["a", None]), r"names\[1\] must be str or bytes"),
    (9, lambda: qvdomain.PatternSet(["a"]).matches_many("a.b"), r"not a single str"),
    (10, lambda: qvdomain.PatternSet(5), r"rules must be an iterable of str or bytes, not int"),
    (11, lambda: qvdomain.PatternSet(["a"]).matches(), r"matches\(\) missing argument 'name'"),
    (12, lambda: qvdomain.PatternSet(["a"]).first_match("a", "b"), r"first_match\(\) takes 1 arguments \(2 given\)"),
    (13, lambda: qvdomain.PatternSet(["a"]).first_match(nam="a"), r"unexpected or repeated keyword argument 'nam'"),
    (14, lambda: qvdomain.PatternSet.__new__(qvdomain.PatternSet).matches("a"), r"never initialized"),
]


@pytest.mark.parametrize("case,call,message", BAD, ids=[f"bad{c[0]}" for c in BAD])
def test_bad_input_raises_type_error(case, call, message):
    del case
    with pytest.raises(TypeError, match=message):
        call()


def test_keyword_arguments():
    rule_set = qvdomain.PatternSet(rules=["*.B", "a"], ignore_case=True)
    assert rule_set.matches(name="x.b") is True and rule_set.first_match(name="a") == 1
    assert rule_set.first_match(name="b") is None and rule_set.all_matches(name="A") == [1]


def test_failing_rule_source_raises_its_error():
    with pytest.raises(RuntimeError, match="source failed"):
        qvdomain.PatternSet(Rules())


def first_loop(rules, name):
    """The first matching rule by the plain loop, or -1."""
    return next((i for i, rule in enumerate(rules) if qvdomain.Pattern(rule).matches(name)), -1)


def test_all_matches_many_and_rule_counts_equal_the_loop():
    rng = random.Random(11)
    rules = generated_rules(rng, 300) + ["never.matches.q", "a.b", "a.b"]
    names = generated_names(rng, rules, 3000) + [None, float("nan")]
    rule_set = qvdomain.PatternSet(rules)
    texts = [n for n in names if isinstance(n, str)]
    assert rule_set.all_matches_many(names, na=None) == [loop(rules, n, False) for n in texts] + [None, None]
    firsts = [first_loop(rules, n) for n in texts]
    expected = [firsts.count(i) for i in range(len(rules))]
    counts = rule_set.rule_counts(texts)
    assert counts.dtype == numpy.int64 and counts.tolist() == expected
    # Unused rules count 0: a rule no name matches, and a copy behind its twin.
    assert counts[-3] == 0 and counts[-1] == 0 and 0 < sum(expected) < len(texts)
    assert rule_set.rule_counts(names, na=-1).tolist() == expected
    assert rule_set.rule_counts(names, na=0).tolist() == [expected[0] + 2] + expected[1:]
    assert rule_set.first_match_many(names, na=-2).tolist() == firsts + [-2, -2]
    assert rule_set.matches_many(names, na=True).tolist() == [f >= 0 for f in firsts] + [True, True]
    assert rule_set.rule_counts(iter(texts * 30)).tolist() == [30 * e for e in expected]


def test_batch_missing_names_need_na():
    rule_set = qvdomain.PatternSet(["a.b"])
    for call in (rule_set.matches_many, rule_set.first_match_many, rule_set.all_matches_many, rule_set.rule_counts):
        with pytest.raises(TypeError, match=r"names\[1\] must be str or bytes, not NoneType"):
            call(["a.b", None])
    with pytest.raises(ValueError, match="na must be -1 or the index of a rule"):
        rule_set.rule_counts(["a.b"], na=1)
    with pytest.raises(TypeError, match="na must be an int"):
        rule_set.first_match_many(["a.b"], na=1.0)
    assert rule_set.rule_counts([]).tolist() == [0]
    assert qvdomain.PatternSet([]).rule_counts(["a"]).shape == (0,)
