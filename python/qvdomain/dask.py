"""Matching names of a sharded name list on a Dask cluster.

The names are text files, one name a line (a glob, a list of paths, or
anything ``dask.bytes.read_bytes`` takes); each partition of the bag, a file
or a block of one, is judged by ``Pattern.matches_many`` on the worker that
reads it. In place of one pattern, every call takes a list of rules (or a
``PatternSet``): a line is then selected when any rule matches its name, as
``qvdomain-grep -e RULE -e RULE ...`` selects it, and the set is built once
and sent to the workers. Lines are split as ``qvdomain-grep`` splits them: at
``\\n`` only, the newline and one ``\\r`` before it are not part of the
name, every other byte is (a lone ``\\r`` too), a NUL ends the name, and
bytes that are not UTF-8 are matched as the bytes they are.

A Dask DataFrame's column of names has the accessor ``qvdomain`` of
``qvdomain.pandas`` (registered by importing this module, when pandas and
``dask.dataframe`` are installed), judged partition by partition::

    import dask.dataframe as dd
    import qvdomain.dask

    frame = dd.read_parquet("/data/queries/")
    blocked = frame[frame.name.qvdomain.matches("*.ads.example", na=False)]
    per_rule = frame.name.qvdomain.rule_counts(["*.ads.example", "tracker.*"]).compute()

The results are those of pandas (a missing name stays missing, a name that
no rule matches gets -1, "" or [] from ``first_match``, ``rule`` and
``all_matches``), with one difference that a lazy column needs:
``matches`` without ``na`` is always of the nullable ``boolean`` dtype.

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

from typing import Any as _Any
from typing import Iterable as _Iterable
from typing import List as _List
from typing import Optional as _Optional
from typing import Union as _Union

import dask as _dask
import dask.bag as _bag
import dask.bytes as _bytes

from . import Pattern as _Pattern
from . import PatternSet as _PatternSet

__all__ = ["names", "matching", "count", "select"]

Paths = _Union[str, _List[str]]
# One pattern, or a list of rules of which any may match.
Rules = _Union[str, bytes, _Pattern, _PatternSet, _Iterable[_Union[str, bytes]]]


def _split(block: bytes) -> _List[str]:
    """The lines of a block, each with its newline: split at b"\\n" only."""
    parts = block.split(b"\n")
    lines = [part + b"\n" for part in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return [line.decode("utf-8", "surrogateescape") for line in lines]


def names(paths: Paths, *, blocksize: _Optional[_Union[int, str]] = None) -> _bag.Bag:
    """A bag of the lines of ``paths``, each with its newline, as ``qvdomain-grep`` splits them.

    One partition per file, or per block of ``blocksize`` bytes (such as
    ``"64MiB"``) for large files; blocks end at a newline. Bytes that are not
    UTF-8 are kept as surrogates, which the matcher takes back as those bytes.
    """
    _, blocks = _bytes.read_bytes(paths, delimiter=b"\n", blocksize=blocksize, sample=False)
    split = _dask.delayed(_split, pure=True)
    return _bag.from_delayed([split(block) for file_blocks in blocks for block in file_blocks])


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


def _count_partition(lines: _List[str], pattern: _Union[_Pattern, _PatternSet]) -> _List[int]:
    return [int(pattern.matches_many([_name(line) for line in lines]).sum())]


def _select_partition(lines: _List[str], pattern: _Union[_Pattern, _PatternSet]) -> _List[str]:
    lines = list(lines)
    verdicts = pattern.matches_many([_name(line) for line in lines])
    return [_line(line) for line, keep in zip(lines, verdicts) if keep]


def _pattern(pattern: Rules) -> _Union[_Pattern, _PatternSet]:
    """What judges the names: a Pattern for one pattern, a PatternSet for a list of rules."""
    if isinstance(pattern, (_Pattern, _PatternSet)):
        return pattern
    if isinstance(pattern, (str, bytes, bytearray)):
        return _Pattern(pattern)
    return _PatternSet(pattern)


def matching(pattern: Rules, bag: _bag.Bag) -> _bag.Bag:
    """The lines of a bag of lines (such as ``names(paths)``) whose name matches.

    Lazy: compute it, or go on with the bag. Lines keep their order, as
    ``qvdomain-grep`` writes them (without the newline).
    """
    return bag.map_partitions(_select_partition, _pattern(pattern))


def count(pattern: Rules, paths: Paths, *, blocksize: _Optional[_Union[int, str]] = None,
          **compute: _Any) -> int:
    """How many lines of ``paths`` match, as ``qvdomain-grep -c`` counts them (summed over files).

    Keyword arguments other than ``blocksize`` go to ``compute``.
    """
    per_partition = names(paths, blocksize=blocksize).map_partitions(_count_partition, _pattern(pattern))
    return int(per_partition.sum().compute(**compute))


def select(pattern: Rules, paths: Paths, *, blocksize: _Optional[_Union[int, str]] = None,
           **compute: _Any) -> _List[str]:
    """The matching lines of ``paths`` in order, as ``qvdomain-grep -h`` writes them.

    Keyword arguments other than ``blocksize`` go to ``compute``.
    """
    return list(matching(pattern, names(paths, blocksize=blocksize)).compute(**compute))


def _frames_installed() -> bool:
    """Whether pandas and dask.dataframe can be imported: the bag calls above need neither."""
    try:
        import dask.dataframe  # noqa: F401  pylint: disable=import-outside-toplevel,unused-import
    except ImportError:
        return False
    return True


if _frames_installed():
    # Registers Series.qvdomain on Dask's Series.
    from ._dask_frame import DaskQVDomainAccessor
