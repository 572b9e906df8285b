"""lint() gives the object that qvdomain-lint --json writes, its strings
decoded as the package decodes every string it gives back, and its examples
get the verdict the lint reports when passed back to matches."""

import json
import re
import subprocess

import pytest

import qvdomain

# (id, pattern, allowed kinds): the README's patterns, a repaired one and an error.
CASES = [
    (1, "![test|dev].example.com", []),
    (2, "*.example.com", []),
    (3, "[www|mail].example.com", ["length-limit"]),
    (4, "*.b.c", ["length-limit", "star-first-match"]),
    (5, "[www|mail|].example.com", []),
    (6, "a.[*]", []),
    (7, "", []),
    (8, "[ab|\u00e9\u00e9].x.com", []),
    (9, b"[a|\xff\xfe].x.com", []),
    (10, "..", []),
]


def as_package(value):
    """The program's JSON value with each string as the package gives it back:
    the program writes byte B as U+00BB, the package decodes the bytes as UTF-8
    with surrogateescape."""
    if isinstance(value, str):
        return value.encode("latin-1").decode("utf-8", "surrogateescape")
    if isinstance(value, list):
        return [as_package(v) for v in value]
    if isinstance(value, dict):
        return {k: as_package(v) for k, v in value.items()}
    return value


@pytest.mark.parametrize("case,pattern,allow", CASES, ids=[f"lint{c[0]}" for c in CASES])
def test_lint_like_program(lint_exe, case, pattern, allow):
    del case
    command = [lint_exe, "--json"] + (["--allow", ",".join(allow)] if allow else []) + ["--", pattern]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    assert done.returncode in (0, 1, 2)
    expected = as_package(json.loads(done.stdout))
    if done.returncode == 2:
        # A pattern the program cannot lint raises, with the program's reason.
        with pytest.raises(ValueError, match=re.escape(expected["error"])):
            qvdomain.lint(pattern, allow=allow)
        return
    got = qvdomain.lint(pattern, allow=allow)
    assert got == expected
    assert all(s["kind"] not in allow for s in got["surprises"])


@pytest.mark.parametrize("pattern", ["[ab|\u00e9\u00e9].x.com", b"[a|\xff\xfe].x.com", "![test|dev].example.com"])
@pytest.mark.parametrize("ignore_case", [False, True], ids=["exact", "folding"])
def test_examples_round_trip(lint_exe, pattern, ignore_case):
    # Each example is the name the program tried: its bytes are the program's,
    # and matches gives it the verdict the lint reports.
    command = [lint_exe, "--json"] + (["-i"] if ignore_case else []) + ["--", pattern]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    program = json.loads(done.stdout)
    got = qvdomain.lint(pattern, ignore_case=ignore_case)
    assert got["surprises"], "the case needs a surprise to hold examples"
    for ours, theirs in zip(got["surprises"], program["surprises"]):
        assert [e.encode("utf-8", "surrogateescape") for e in ours["examples"]] == [
            e.encode("latin-1") for e in theirs["examples"]]
        for example in ours["examples"]:
            assert qvdomain.matches(pattern, example, ignore_case=ignore_case) is ours["accepted"]
    assert got["pattern"].encode("utf-8", "surrogateescape") == (
        pattern if isinstance(pattern, bytes) else pattern.encode())


@pytest.mark.parametrize("pattern", ["", "..", "\0a.b"])
def test_unlintable_pattern_raises(pattern):
    with pytest.raises(ValueError, match="qvdomain.lint"):
        qvdomain.lint(pattern)


def test_lint_finds_the_readme_surprise():
    kinds = {s["kind"]: s for s in qvdomain.lint("![test|dev].example.com")["surprises"]}
    assert kinds["negated-list-shift"]["rewrite"] == "![dev|test].example.com"
    assert "dev.example.com" in kinds["negated-list-shift"]["examples"]
