"""Counting and selecting over 8 files on a local cluster of 4 worker
processes gives what qvdomain-grep gives on the same files."""

import subprocess

import pytest
from dask.distributed import Client, LocalCluster

import qvdomain.dask

from names import write_shards

PATTERNS = ["*.example.com", "[www|mail].example.com", "![dev|test].*", "nothing.matches.this"]


@pytest.fixture(scope="module")
def shards(tmp_path_factory):
    return write_shards(tmp_path_factory.mktemp("shards"), 8, 5000)


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as c:
        yield c


def grep(grep_exe, *args):
    # -a: the shards hold NUL bytes, whose lines qvdomain-grep writes only on request.
    done = subprocess.run([grep_exe, *args], stdout=subprocess.PIPE, check=False)
    assert done.returncode in (0, 1)
    return done.stdout


def grep_lines(out):
    """The lines qvdomain-grep wrote: each ends in \\n, and a \\r before it is the line's."""
    assert out == b"" or out.endswith(b"\n")
    return out.split(b"\n")[:-1]


@pytest.mark.parametrize("pattern", PATTERNS, ids=[f"pattern{i}" for i in range(len(PATTERNS))])
def test_count_and_select_like_grep(client, grep_exe, shards, pattern):
    files = [str(p) for p in shards]
    glob = str(shards[0].parent / "names-*.txt")
    counts = [int(grep(grep_exe, "-a", "-c", pattern, f)) for f in files]
    lines = grep_lines(grep(grep_exe, "-a", "-h", pattern, *files))
    assert len(client.scheduler_info()["workers"]) == 4
    assert qvdomain.dask.count(pattern, glob) == sum(counts)
    selected = qvdomain.dask.select(pattern, glob)
    assert [line.encode("utf-8", "surrogateescape") for line in selected] == lines
    # Blocks of a file split at line boundaries: the same answers.
    assert qvdomain.dask.count(pattern, files, blocksize=4096) == sum(counts)
    assert qvdomain.dask.names(files, blocksize=4096).npartitions > len(files)


def test_counts_cover_both_verdicts(client, grep_exe, shards):
    total = sum(len(p.read_bytes().splitlines()) for p in shards)
    matched = qvdomain.dask.count("*.example.com", [str(p) for p in shards])
    assert 1000 < matched < total - 1000
    assert qvdomain.dask.count("nothing.matches.this", [str(p) for p in shards]) == 0


def test_pattern_object_travels(client, shards):
    rule = qvdomain.Pattern("*.example.com")
    files = [str(p) for p in shards]
    assert qvdomain.dask.count(rule, files) == qvdomain.dask.count("*.example.com", files)


# (id, rules): lists of rules, of which a line's name matches when any does.
RULE_LISTS = [
    (1, ["www.example.com", "*.example.net", "[dev|test].com"]),
    (2, ["![dev|test].*", "nothing.matches.this"]),
    (3, ["nothing.matches.this", "neither.does.this"]),
]


@pytest.mark.parametrize("case,rules", RULE_LISTS, ids=[f"rules{c[0]}" for c in RULE_LISTS])
def test_rule_lists_count_and_select_like_grep(client, grep_exe, shards, case, rules, tmp_path):
    del case
    files = [str(p) for p in shards]
    rule_file = tmp_path / "rules.txt"
    rule_file.write_text("".join(rule + "\n" for rule in rules))
    options = ["-f", str(rule_file)]
    counts = [int(grep(grep_exe, "-a", "-c", *options, f)) for f in files]
    lines = grep_lines(grep(grep_exe, "-a", "-h", *options, *files))
    assert qvdomain.dask.count(rules, files) == sum(counts)
    assert [line.encode("utf-8", "surrogateescape") for line in qvdomain.dask.select(rules, files)] == lines
    # The same as a PatternSet built beforehand, and as the library's loop.
    assert qvdomain.dask.count(qvdomain.PatternSet(rules), files, blocksize=4096) == sum(counts)
    patterns = [qvdomain.Pattern(rule) for rule in rules]
    looped = 0
    for path in shards:
        for line in path.read_bytes().split(b"\n"):
            name = line[:-1] if line.endswith(b"\r") else line
            looped += bool(line) and any(p.matches(name) for p in patterns)
    assert looped == sum(counts)


def test_rule_list_with_ignore_case_travels(client, shards):
    files = [str(p) for p in shards]
    rules = ["*.example.com", "[www|mail].example.net"]
    upper = qvdomain.PatternSet([rule.upper() for rule in rules], ignore_case=True)
    assert qvdomain.dask.count(upper, files) == qvdomain.dask.count(rules, files) > 0
    assert qvdomain.dask.count([rule.upper() for rule in rules], files) == 0


# Lines qvdomain-grep splits at \n only: a lone \r inside a name, \r\r\n (one
# \r dropped, the other part of the name), a NUL, a blank \r\n line, a last
# line without newline.
ODD_LINES = (b"a.x.com\rb.x.com\nc.x.com\r\r\nd.x.com\0junk\ne.x.com\r\n\r\n"
             b"q\rf.x.com\n\xff.x.com\nz.x.com")


@pytest.mark.parametrize("pattern", ["*.x.com", "[a|c].x.com", "![e|z].x.com"])
def test_lines_split_like_grep(client, grep_exe, tmp_path, pattern):
    path = tmp_path / "odd.txt"
    path.write_bytes(ODD_LINES)
    expected = grep_lines(grep(grep_exe, "-a", pattern, str(path)))
    assert qvdomain.dask.count(pattern, str(path)) == int(grep(grep_exe, "-a", "-c", pattern, str(path)))
    assert [line.encode("utf-8", "surrogateescape") for line in qvdomain.dask.select(pattern, str(path))] == expected
    # Every line of the file, as read: its bytes back with the newlines.
    lines = qvdomain.dask.names(str(path)).compute()
    assert "".join(lines).encode("utf-8", "surrogateescape") == ODD_LINES and len(lines) == 8
    assert qvdomain.dask.count(pattern, str(path), blocksize=8) == len(expected)


# The threaded scheduler runs the first batch calls of a fresh process from
# several threads at once; the count must come back.
THREADED = """
import sys
import qvdomain.dask
print(qvdomain.dask.count("*.example.com", sys.argv[1:], scheduler="threads"))
"""


def test_count_on_threaded_scheduler(grep_exe, shards):
    import sys

    files = [str(p) for p in shards]
    done = subprocess.run([sys.executable, "-c", THREADED, *files], stdout=subprocess.PIPE, timeout=120, check=True)
    assert int(done.stdout) == sum(int(grep(grep_exe, "-a", "-c", "*.example.com", f)) for f in files)
