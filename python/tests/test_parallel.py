"""doc/python.md's GNU parallel recipe, run locally (-S :): its output and its
summed counts equal qvdomain-grep's on the whole file, and its exit status
counts the blocks without a match. The names hold NUL bytes, so both sides
read them as text (-a): without it each side writes "binary file matches"
and no line, and a block's qvdomain-grep that stops at its first match is
killed by SIGPIPE, which parallel counts as a failed block."""

import os
import shutil
import subprocess

import pytest

from names import name_lines

# (id, pattern): a list (which needs -q), a star, one that never matches.
PATTERNS = [(1, "[www|mail].example.com"), (2, "*.example.com"), (3, "nothing.matches.this")]


@pytest.fixture(scope="module")
def big_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("parallel") / "names.txt"
    path.write_bytes(b"\n".join(name_lines(7, 20000)) + b"\n")
    return path


def recipe(grep_exe, path, tmp_path, *options):
    """parallel -q --pipe --keep-order --block 64k -S : qvdomain-grep ..., with
    a job log: the status and each block's exit value."""
    assert shutil.which("parallel"), "GNU parallel (Debian package parallel) is needed"
    log = tmp_path / "jobs.log"
    env = dict(os.environ, PATH=os.path.dirname(grep_exe) + os.pathsep + os.environ["PATH"])
    with open(path, "rb") as stdin:
        done = subprocess.run(["parallel", "--will-cite", "-q", "--pipe", "--keep-order", "--block", "64k", "-S", ":",
                               "--joblog", str(log), "qvdomain-grep", *options], stdin=stdin,
                              stdout=subprocess.PIPE, env=env, check=False)
    exits = [int(row.split("\t")[6]) for row in log.read_text().splitlines()[1:]]
    return done, exits


@pytest.mark.parametrize("case,pattern", PATTERNS, ids=[f"recipe{c[0]}" for c in PATTERNS])
def test_recipe_like_grep(grep_exe, big_file, tmp_path, case, pattern):
    del case
    whole = subprocess.run([grep_exe, "-a", pattern, str(big_file)], stdout=subprocess.PIPE, check=False)
    whole_count = subprocess.run([grep_exe, "-a", "-c", pattern, str(big_file)], stdout=subprocess.PIPE, check=False)
    assert (whole.stdout != b"") == (pattern != "nothing.matches.this")
    done, exits = recipe(grep_exe, big_file, tmp_path, "-a", pattern)
    assert done.stdout == whole.stdout
    assert len(exits) > 4 and set(exits) <= {0, 1}
    # The status is the number of blocks that exited non-zero: here, without a match.
    assert done.returncode == exits.count(1)
    assert (whole.returncode == 0) == (exits.count(0) > 0)
    counted, count_exits = recipe(grep_exe, big_file, tmp_path, "-a", "-c", pattern)
    assert sum(int(n) for n in counted.stdout.split()) == int(whole_count.stdout)
    assert len(count_exits) == len(exits)
