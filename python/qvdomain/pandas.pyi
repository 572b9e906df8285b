from typing import Iterable, Union

import pandas

from ._core import Pattern, PatternSet

_Text = Union[str, bytes]
_Rules = Union[PatternSet, Iterable[_Text]]

__all__: list[str]

NO_RULE: int
NO_RULE_TEXT: str

class QVDomainAccessor:
    """``Series.qvdomain``: the package's batch calls on a column of names."""

    def __init__(self, series: pandas.Series) -> None: ...
    def matches(self, pattern: Union[_Text, Pattern, _Rules], ignore_case: bool = ..., na: bool = ...) -> pandas.Series: ...
    def first_match(self, rules: _Rules, ignore_case: bool = ...) -> pandas.Series: ...
    def rule(self, rules: _Rules, ignore_case: bool = ...) -> pandas.Series: ...
    def rule_counts(self, rules: _Rules, ignore_case: bool = ...) -> pandas.Series: ...
    def all_matches(self, rules: _Rules, ignore_case: bool = ...) -> pandas.Series: ...
