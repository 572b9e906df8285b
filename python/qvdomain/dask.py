"""Matching names of a sharded name list on a Dask cluster.

The names are text files, one name a line (a glob, a list of paths, or
anything ``dask.bag.read_text`` takes); each partition of the bag, a file or
a block of one, is judged by ``Pattern.matches_many`` on the worker that
reads it. In place of one pattern, every call takes a list of rules (or a
``PatternSet``): a line is then selected when any rule matches its name, as
``qvdomain-grep -e RULE -e RULE ...`` selects it, and the set is built once
and sent to the workers. Lines are read as ``qvdomain-grep`` reads them: the newline and a
``\\r`` before it are not part of the name, a NUL ends the name, and bytes
that are not UTF-8 are matched as the bytes they are.

On one machine, ``dask.distributed.LocalCluster``; on many, a scheduler
(``dask scheduler``) and workers (``dask worker tcp://HOST:8786``), each with
qvdomain installed::

    from dask.distributed import Client
    import qvdomain.dask

    with Client("tcp://HOST:8786"):
        total = qvdomain.dask.count("*.example.com", "/data/names/*.txt")
        names = qvdomain.dask.select("*.example.com", "/data/names/*.txt")
        blocked = qvdomain.dask.count(["*.ads.example", "tracker.*"], "/data/names/*.txt")

Without a client, Dask's default scheduler runs the partitions.
"""

from typing import Any, Iterable, List, Optional, Union

import dask.bag

from . import Pattern, PatternSet

__all__ = ["names", "matching", "count", "select"]

Paths = Union[str, List[str]]
# One pattern, or a list of rules of which any may match.
Rules = Union[str, bytes, Pattern, PatternSet, Iterable[Union[str, bytes]]]


def names(paths: Paths, *, blocksize: Optional[Union[int, str]] = None) -> dask.bag.Bag:
    """A bag of the lines of ``paths``, each with its newline.

    One partition per file, or per block of ``blocksize`` bytes (such as
    ``"64MiB"``) for large files. Bytes that are not UTF-8 are kept as
    surrogates, which the matcher takes back as those bytes.
    """
    return dask.bag.read_text(paths, blocksize=blocksize, encoding="utf-8", errors="surrogateescape")


def _name(line: str) -> str:
    """The name on a line: without its newline and a carriage return before it."""
    if line.endswith("\n"):
        line = line[:-1]
    if line.endswith("\r"):
        line = line[:-1]
    return line


def _line(line: str) -> str:
    """A selected line as qvdomain-grep writes it: as read, without the newline."""
    return line[:-1] if line.endswith("\n") else line


def _count_partition(lines: List[str], pattern: Union[Pattern, PatternSet]) -> List[int]:
    return [int(pattern.matches_many([_name(line) for line in lines]).sum())]


def _select_partition(lines: List[str], pattern: Union[Pattern, PatternSet]) -> List[str]:
    lines = list(lines)
    verdicts = pattern.matches_many([_name(line) for line in lines])
    return [_line(line) for line, keep in zip(lines, verdicts) if keep]


def _pattern(pattern: Rules) -> Union[Pattern, PatternSet]:
    """What judges the names: a Pattern for one pattern, a PatternSet for a list of rules."""
    if isinstance(pattern, (Pattern, PatternSet)):
        return pattern
    if isinstance(pattern, (str, bytes, bytearray)):
        return Pattern(pattern)
    return PatternSet(pattern)


def matching(pattern: Rules, bag: dask.bag.Bag) -> dask.bag.Bag:
    """The lines of a bag of lines (such as ``names(paths)``) whose name matches.

    Lazy: compute it, or go on with the bag. Lines keep their order, as
    ``qvdomain-grep`` writes them (without the newline).
    """
    return bag.map_partitions(_select_partition, _pattern(pattern))


def count(pattern: Rules, paths: Paths, *, blocksize: Optional[Union[int, str]] = None,
          **compute: Any) -> int:
    """How many lines of ``paths`` match, as ``qvdomain-grep -c`` counts them (summed over files).

    Keyword arguments other than ``blocksize`` go to ``compute``.
    """
    per_partition = names(paths, blocksize=blocksize).map_partitions(_count_partition, _pattern(pattern))
    return int(per_partition.sum().compute(**compute))


def select(pattern: Rules, paths: Paths, *, blocksize: Optional[Union[int, str]] = None,
           **compute: Any) -> List[str]:
    """The matching lines of ``paths`` in order, as ``qvdomain-grep -h`` writes them.

    Keyword arguments other than ``blocksize`` go to ``compute``.
    """
    return list(matching(pattern, names(paths, blocksize=blocksize)).compute(**compute))
