"""Domain name against domain pattern, as the program ``qvdomain`` decides it.

A pattern is labels joined by ``.``: literals, ``*`` (one or more labels),
``!word`` (a label other than the word), ``[a|b]`` (one of the alternatives),
``[*]`` (exactly one label) and ``![a|b]`` (none of them). Both strings are
repaired before the match, as the program repairs them, and every call gives
the program's verdict::

    >>> import qvdomain
    >>> qvdomain.matches("*.example.com", "www.example.com")
    True
    >>> rule = qvdomain.Pattern("*.*.example.com")
    >>> rule.repaired, rule.changed
    ('*.example.com', True)
    >>> rule.matches_many(["a.example.com", "example.com"])
    array([ True, False])
    >>> rules = qvdomain.PatternSet(["www.bar.com", "*.example.com"])
    >>> rules.first_match("x.example.com"), rules.first_match("example.com")
    (1, None)
    >>> rules.first_match_many(["www.bar.com", "example.com"])
    array([ 0, -1])
    >>> qvdomain.matches("*.example.com", "WWW.Example.COM", ignore_case=True)
    True

Strings are ``str`` (taken as UTF-8) or ``bytes``; as on the command line a
NUL ends a string, and of the rest the first 255 bytes are kept. Strings that
the library gives back are ``str``, a byte that is not UTF-8 decoded as a
surrogate (``errors="surrogateescape"``), which every call takes back as that
byte.

Calls:

- ``matches(pattern, name)``: the verdict.
- ``check(pattern, name)``: the verdict and what the repairs did
  (``CheckResult``); refuse a verdict with ``pattern_over_limit`` or
  ``name_over_limit`` set, since past 32 characters the repair checked nothing.
- ``Pattern(pattern)``: repaired once, with ``matches``, ``check``,
  ``matches_many`` (a NumPy bool array for a list or any iterable of names,
  matched with the GIL released), ``repaired`` and ``changed``.
- ``PatternSet(rules)``: a rule list answering a name against every rule at
  once, with ``matches``, ``first_match`` (the lowest matching index, or
  None), ``all_matches``, ``matches_many``, ``first_match_many`` (an int64
  NumPy array, -1 where no rule matches), ``rule(i)``, ``rules`` and ``len``.
- ``trace(pattern, name)``: the program's standard output, as bytes.
- ``explain(pattern, name)``: the same line by line (``TraceLine``), with the
  step that wrote each line (``Phase``) and the positions in force.
- ``lint(pattern)``: the object that ``qvdomain-lint --json`` writes, as a dict.

``ignore_case=True`` (on ``matches``, ``check``, ``Pattern``, ``PatternSet``
and ``lint``) folds both strings to lower case, ASCII only, before the
repair: the verdict is the default verdict on the folded strings. By default
bytes compare as they are, as the program compares them. ``trace`` and
``explain`` have no such flag: they show the very bytes the program compares.

The module ``qvdomain.pandas`` gives every pandas Series the accessor
``qvdomain`` (the batch calls on a column, its index kept, missing names
kept missing, and names that no rule matches given -1, "" or [] of their
own); ``qvdomain.dask`` gives Dask's Series the same, and counts and selects
matching names of a sharded name list on a Dask cluster. doc/python.md in
the source tree is the package's reference.
"""

from typing import Any as _Any
from typing import Dict as _Dict
from typing import Iterable as _Iterable
from typing import Union as _Union

from ._core import (
    CHECKED_LEN,
    KEPT_LEN,
    CheckResult,
    Pattern,
    PatternSet,
    Phase,
    TraceLine,
    check,
    explain,
    matches,
    trace,
)
from ._core import lint as _lint

__all__ = [
    "CHECKED_LEN",
    "KEPT_LEN",
    "CheckResult",
    "Pattern",
    "PatternSet",
    "Phase",
    "TraceLine",
    "check",
    "explain",
    "lint",
    "matches",
    "trace",
]

__version__ = "0.1.0"

for _obj in (CheckResult, Pattern, PatternSet, Phase, TraceLine, check, explain, matches, trace):
    _obj.__module__ = __name__
del _obj


def lint(pattern: _Union[str, bytes], *, allow: _Iterable[str] = (), ignore_case: bool = False) -> _Dict[str, _Any]:
    """The object that ``qvdomain-lint --json [-i] [--allow KIND,...] PATTERN`` writes.

    With ``ignore_case``, the pattern is judged as ``ignore_case=True`` matches
    it (``qvdomain-lint -i``): folded to lower case, ASCII only, with the names.

    Keys: ``pattern``, ``repaired`` (what runs, or None) and ``surprises``
    (each with ``kind``, ``accepted``, ``examples``, ``why`` and ``rewrite``),
    and ``cap_reached`` when the probes were cut at the cap. A pattern that
    cannot be linted (an empty one, or one the repair empties: the program
    exits 2) raises ValueError with the program's reason. Kinds named in
    ``allow`` (``length-limit``, ``list-last-prefix``, ...) are left out; an
    unknown kind raises ValueError. Strings are decoded as every string the
    package gives back (UTF-8, other bytes as surrogates), so each example
    passed back to ``matches`` is the very name the lint tried.
    """
    if isinstance(allow, (str, bytes)):
        raise TypeError("qvdomain.lint(): allow must be an iterable of kinds, not a single " + type(allow).__name__)
    return _lint(pattern, list(allow), bool(ignore_case))


# The typing names served the signatures above; the package's namespace
# holds only its own names (the stubs give the types).
del _Any, _Dict, _Iterable, _Union
