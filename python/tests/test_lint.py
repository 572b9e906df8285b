"""lint() gives the object that qvdomain-lint --json writes."""

import json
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
]


@pytest.mark.parametrize("case,pattern,allow", CASES, ids=[f"lint{c[0]}" for c in CASES])
def test_lint_like_program(lint_exe, case, pattern, allow):
    del case
    command = [lint_exe, "--json"] + (["--allow", ",".join(allow)] if allow else []) + ["--", pattern]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    assert done.returncode in (0, 1, 2)
    expected = json.loads(done.stdout)
    got = qvdomain.lint(pattern, allow=allow)
    assert got == expected
    assert ("error" in got) == (done.returncode == 2)
    assert all(s["kind"] not in allow for s in got["surprises"])


def test_lint_finds_the_readme_surprise():
    kinds = {s["kind"]: s for s in qvdomain.lint("![test|dev].example.com")["surprises"]}
    assert kinds["negated-list-shift"]["rewrite"] == "![dev|test].example.com"
    assert "dev.example.com" in kinds["negated-list-shift"]["examples"]
