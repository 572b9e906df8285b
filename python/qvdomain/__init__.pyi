from typing import Any, Dict, Iterable, Union

from ._core import CHECKED_LEN as CHECKED_LEN
from ._core import KEPT_LEN as KEPT_LEN
from ._core import CheckResult as CheckResult
from ._core import Pattern as Pattern
from ._core import PatternSet as PatternSet
from ._core import Phase as Phase
from ._core import TraceLine as TraceLine
from ._core import check as check
from ._core import explain as explain
from ._core import matches as matches
from ._core import trace as trace

__version__: str

def lint(pattern: Union[str, bytes], *, allow: Iterable[str] = ..., ignore_case: bool = ...) -> Dict[str, Any]: ...
