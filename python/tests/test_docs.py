"""doc/python.md's examples: each Python block, run in order in one
namespace and in a directory of its own, prints the output shown after it."""

import contextlib
import io
import re
from pathlib import Path

PAGE = Path(__file__).resolve().parents[2] / "doc" / "python.md"


def examples():
    """Each Python block of the page with the block shown after its "prints"."""
    text = PAGE.read_text(encoding="utf-8")
    found = re.findall(r"```python\n(.*?)```\n\nprints\n\n```\n(.*?)```\n", text, re.S)
    # A Python block without its output would go untested.
    assert len(found) == text.count("```python\n")
    return found


def test_examples_print_what_they_show(tmp_path, monkeypatch):
    found = examples()
    assert len(found) >= 5
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for number, (code, shown) in enumerate(found, 1):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, f"doc/python.md example {number}", "exec"), namespace)  # pylint: disable=exec-used
        assert out.getvalue() == shown, f"example {number}"
