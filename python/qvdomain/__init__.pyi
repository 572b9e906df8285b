from typing import Any as _Any
from typing import Dict as _Dict
from typing import Iterable as _Iterable
from typing import List as _List
from typing import Union as _Union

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

__all__: _List[str]
__version__: str

def lint(pattern: _Union[str, bytes], *, allow: _Iterable[str] = ..., ignore_case: bool = ...) -> _Dict[str, _Any]: ...
