"""doc/python.md's examples print the output shown after each: its Python
blocks run one after another as one script, in a directory of its own,
except a block that starts worker processes, which runs as a script of its
own (the workers import the script again, as they would a user's)."""

import re
import subprocess
import sys
from pathlib import Path

PAGE = Path(__file__).resolve().parents[2] / "doc" / "python.md"
GUARD = 'if __name__ == "__main__":'


def examples():
    """Each Python block of the page with the block shown after its "prints"."""
    text = PAGE.read_text(encoding="utf-8")
    found = re.findall(r"```python\n(.*?)```\n\nprints\n\n```\n(.*?)```\n", text, re.S)
    # A Python block without its output would go untested.
    assert len(found) == text.count("```python\n")
    return found


def run_script(directory, name, blocks):
    """What the blocks print as one script. Between two blocks, a line of
    its own tells where a difference is."""
    marks = [f"--- example {number}\n" for number, _, _ in blocks[:-1]] + [""]
    script = "".join(code + (f"print({mark[:-1]!r})\n" if mark else "") for (_, code, _), mark in zip(blocks, marks))
    (directory / name).write_text(script, encoding="utf-8")
    done = subprocess.run([sys.executable, name], cwd=directory, stdout=subprocess.PIPE, timeout=300, check=True)
    assert done.stdout.decode() == "".join(shown + mark for (_, _, shown), mark in zip(blocks, marks))


def test_examples_print_what_they_show(tmp_path):
    blocks = [(number, code, shown) for number, (code, shown) in enumerate(examples(), 1)]
    alone = [block for block in blocks if GUARD in block[1]]
    assert len(blocks) >= 5 and len(alone) == 1
    run_script(tmp_path, "examples.py", [block for block in blocks if block not in alone])
    for block in alone:
        run_script(tmp_path, f"example{block[0]}.py", [block])
