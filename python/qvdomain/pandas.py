"""The accessor ``Series.qvdomain``: the package's batch calls on a column of names.

Importing the module registers it on every pandas Series::

    import pandas as pd
    import qvdomain.pandas

    names = pd.Series(["www.example.com", None, "ads.tracker.net", "example.org"])
    rules = ["*.example.com", "ads.*", "unused.*"]
    names.qvdomain.matches("*.example.com")   # boolean: True, <NA>, False, False
    names.qvdomain.matches(rules)              # any rule: True, <NA>, True, False
    names.qvdomain.first_match(rules)          # Int64: 0, <NA>, 1, -1
    names.qvdomain.rule(rules)                 # string: "*.example.com", <NA>, "ads.*", ""
    names.qvdomain.all_matches(rules)          # object: [0], None, [1], []
    names.qvdomain.rule_counts(rules)          # int64 by rule: 1, 1, 0

Each call gives a Series with the column's index (``rule_counts``: one
indexed by the rules) and runs the same batch call as ``Pattern`` and
``PatternSet`` do, with the GIL released. A missing name (None, NaN,
``pd.NA``, ``pd.NaT``) stays missing in the result, and a name that no rule
matches has a value of its own, never a missing one: -1 for
``first_match`` (as ``first_match_many`` and ``str.find`` give it), the
empty string for ``rule`` (no rule that matches a name is empty: an empty
pattern matches nothing), ``[]`` for ``all_matches``. So ``isna()`` tells
the missing names, ``value_counts()`` counts the names without a rule
beside each rule's, and ``fillna`` fills only the missing ones.
``matches`` is of pandas' nullable ``boolean`` dtype (plain ``bool`` when
``na`` is given or no name is missing), ``first_match`` of ``Int64``,
``rule`` of ``string``. Strings are ``str`` (UTF-8, surrogates for other
bytes) or ``bytes``.
"""

from typing import Iterable as _Iterable
from typing import Union as _Union

import numpy as _numpy
import pandas as _pd

from . import Pattern as _Pattern
from . import PatternSet as _PatternSet

__all__ = ["NO_RULE", "NO_RULE_TEXT", "QVDomainAccessor"]

_Text = _Union[str, bytes]
_Rules = _Union[_PatternSet, _Iterable[_Text]]
# What matches takes: one pattern, or rules of which any may match.
_Matcher = _Union[_Text, _Pattern, _Rules]

# What first_match_many gives a missing name here: below NO_RULE.
_MISSING = -2

NO_RULE = -1
"""``first_match`` of a name that no rule matches."""

NO_RULE_TEXT = ""
"""``rule`` of a name that no rule matches: no matching rule is empty."""


class _Unset:
    """The default of ``na``: missing names stay missing."""

    __slots__ = ()

    def __repr__(self):
        return "<missing>"


_UNSET = _Unset()


def _pattern(pattern: _Matcher, ignore_case: bool) -> _Union[_Pattern, _PatternSet]:
    """What matches runs: a Pattern for one pattern, a PatternSet for rules."""
    if isinstance(pattern, _Pattern):
        if ignore_case and not pattern.ignore_case:
            raise ValueError("qvdomain: ignore_case=True with a Pattern built without it")
        return pattern
    if isinstance(pattern, (str, bytes, bytearray)):
        return _Pattern(pattern, ignore_case=ignore_case)
    return _rule_set(pattern, ignore_case)


def _rule_set(rules: _Rules, ignore_case: bool) -> _PatternSet:
    if isinstance(rules, _PatternSet):
        if ignore_case and not rules.ignore_case:
            raise ValueError("qvdomain: ignore_case=True with a PatternSet built without it")
        return rules
    return _PatternSet(rules, ignore_case=ignore_case)


def _names(series: _pd.Series) -> _numpy.ndarray:
    """The column's values as objects, without a copy for an object column."""
    return series.to_numpy(dtype=object)


def _matches(series: _pd.Series, pattern, ignore_case: bool = False, na=_UNSET) -> _pd.Series:
    """Series.qvdomain.matches."""
    rule = _pattern(pattern, ignore_case)
    names = _names(series)
    if na is not _UNSET:
        return _pd.Series(rule.matches_many(names, na=na), index=series.index, name=series.name)
    # One pass gives the verdicts and the missing names at once, where a
    # second pass of pandas.isna over the objects would cost a fifth of the
    # match again.
    marks = rule._matches_or_missing(names)  # pylint: disable=protected-access
    verdicts = marks == 1
    missing = marks < 0
    if not missing.any():
        return _pd.Series(verdicts, index=series.index, name=series.name)
    return _pd.Series(_pd.arrays.BooleanArray(verdicts, missing), index=series.index, name=series.name)


def _first_match(series: _pd.Series, rules: _Rules, ignore_case: bool = False) -> _pd.Series:
    """Series.qvdomain.first_match."""
    firsts = _rule_set(rules, ignore_case).first_match_many(_names(series), na=_MISSING)
    missing = firsts == _MISSING
    # A missing value's slot holds any number; NO_RULE stays as it is.
    firsts[missing] = 0
    return _pd.Series(_pd.arrays.IntegerArray(firsts, missing), index=series.index, name=series.name)


def _rule(series: _pd.Series, rules: _Rules, ignore_case: bool = False) -> _pd.Series:
    """Series.qvdomain.rule."""
    rule_set = _rule_set(rules, ignore_case)
    firsts = rule_set.first_match_many(_names(series), na=_MISSING)
    # The rules' texts, then NO_RULE_TEXT (at NO_RULE, -1) and None (at
    # _MISSING, -2) from the end, for the names without a rule and the
    # missing names.
    texts = _numpy.array(rule_set.rules + [None, NO_RULE_TEXT], dtype=object)
    return _pd.Series(_pd.array(texts[firsts], dtype="string"), index=series.index, name=series.name)


def _rule_counts(series: _pd.Series, rules: _Rules, ignore_case: bool = False) -> _pd.Series:
    """Series.qvdomain.rule_counts."""
    rule_set = _rule_set(rules, ignore_case)
    counts = rule_set.rule_counts(_names(series), na=-1)
    return _pd.Series(counts, index=_pd.Index(rule_set.rules, dtype=object, name="rule"), name="count")


def _all_matches(series: _pd.Series, rules: _Rules, ignore_case: bool = False) -> _pd.Series:
    """Series.qvdomain.all_matches."""
    lists = _rule_set(rules, ignore_case).all_matches_many(_names(series), na=None)
    return _pd.Series(lists, index=series.index, name=series.name, dtype=object)


@_pd.api.extensions.register_series_accessor("qvdomain")
class QVDomainAccessor:
    """``Series.qvdomain``: the package's batch calls on a column of names.

    Every call takes what the package's calls take (a pattern or a
    ``Pattern``; a list of rules or a ``PatternSet``; ``matches`` either)
    and gives a Series with the column's index; missing names stay missing,
    and names that no rule matches have a value of their own.
    """

    def __init__(self, series: _pd.Series):
        self._series = series

    def matches(self, pattern: _Matcher, ignore_case: bool = False, na=_UNSET) -> _pd.Series:
        """Whether each name matches the pattern, as ``qvdomain.matches``;
        given rules (a list of them or a ``PatternSet``), whether any rule
        matches, as ``PatternSet.matches``.

        ``na``: the verdict of a missing name; the result is then of dtype
        bool. Without it, missing names stay missing: the result is of
        pandas' nullable ``boolean`` dtype when a name is missing, else bool.
        """
        return _matches(self._series, pattern, ignore_case, na)

    def first_match(self, rules: _Rules, ignore_case: bool = False) -> _pd.Series:
        """The index of the first rule that matches each name (``Int64``):
        ``NO_RULE`` (-1) where no rule matches, missing where the name is."""
        return _first_match(self._series, rules, ignore_case)

    def rule(self, rules: _Rules, ignore_case: bool = False) -> _pd.Series:
        """The text of the first rule that matches each name (``string``):
        ``NO_RULE_TEXT`` (the empty string) where no rule matches, missing
        where the name is."""
        return _rule(self._series, rules, ignore_case)

    def rule_counts(self, rules: _Rules, ignore_case: bool = False) -> _pd.Series:
        """How many names each rule is the first match for, indexed by the
        rules in their order, 0 for a rule that is no name's first match."""
        return _rule_counts(self._series, rules, ignore_case)

    def all_matches(self, rules: _Rules, ignore_case: bool = False) -> _pd.Series:
        """The index of every rule that matches each name, ascending, as a
        list: ``[]`` where no rule matches, None where the name is missing."""
        return _all_matches(self._series, rules, ignore_case)
