"""python/environment.sh: the stamp of a copy of the sources, edited file by
file, changes exactly when a file the install reads changes; and on a small
package of the same layout, a second run reuses the environment, and a
changed source is installed by the next run, after a failed install too."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
SCRIPT = SOURCE_DIR / "python" / "environment.sh"
LEFT_BEHIND = shutil.ignore_patterns("__pycache__", "*.egg-info", "build")


def run_script(root, *args, env=None, check=True):
    return subprocess.run(["bash", str(root / "python" / "environment.sh"), *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=300, check=check)


def stamp(root, **env):
    return run_script(root, "--stamp", env=dict(os.environ, **env)).stdout.strip()


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A copy of what the install reads, and of the package's tests."""
    root = tmp_path_factory.mktemp("tree")
    for folder in ("python", "src", "include"):
        shutil.copytree(SOURCE_DIR / folder, root / folder, ignore=LEFT_BEHIND)
    return root


@pytest.fixture(scope="module")
def tree_stamp(tree):
    return stamp(tree)


def append(path):
    with open(path, "ab") as f:
        f.write(b"\n")


def touch(path):
    os.utime(path, (1, 1))


def create_beside(path):
    (path.parent / "Added.h").write_text("// a new header\n")


# (path, edit, whether the stamp changes): every kind of source, and what
# leaves the bytes of the sources as they were.
EDITS = [
    ("python/qvdomain/pandas.py", append, True),
    ("python/qvdomain/_core.pyi", append, True),
    ("python/src/module.cpp", append, True),
    ("python/setup.py", append, True),
    ("python/pyproject.toml", append, True),
    ("python/environment.sh", append, True),
    ("src/sources.cmake", append, True),
    ("src/core/Bytes.h", append, True),
    ("include/qvdomain/QVDomain.h", append, True),
    ("include/qvdomain/QVDomain.h", create_beside, True),
    ("src/core/Bytes.h", Path.unlink, True),
    ("src/core/Bytes.h", touch, False),
    ("python/tests/test_api.py", append, False),
    ("python/run_tests.sh", append, False),
    ("python/qvdomain/__pycache__/pandas.cpython-311.pyc", None, False),
]


@pytest.mark.parametrize("path,edit,changes", EDITS,
                         ids=[f"{p}-{e.__name__ if e else 'bytecode'}" for p, e, _ in EDITS])
def test_stamp_follows_the_sources(tree, tree_stamp, path, edit, changes):
    before = tree_stamp
    target = tree / path
    saved = target.read_bytes() if target.exists() else None
    if edit is None:
        target.parent.mkdir(exist_ok=True)
        target.write_bytes(b"bytecode")
    else:
        edit(target)
    try:
        assert (stamp(tree) != before) == changes
    finally:
        if saved is None:
            target.unlink()
        else:
            target.write_bytes(saved)
        (target.parent / "Added.h").unlink(missing_ok=True)
    assert stamp(tree) == before


def test_stamp_follows_the_compiler_flags(tree):
    assert stamp(tree, CXXFLAGS="-O0") != stamp(tree, CXXFLAGS="") == stamp(tree, CXXFLAGS="")


PYPROJECT = """[build-system]
requires = ["setuptools>=61"]
build-backend = "setuptools.build_meta"

[project]
name = "qvdomain"
version = "0"
"""


@pytest.fixture()
def small_tree(tmp_path):
    """A package of the same layout that builds in a second: MARK tells
    which version of its sources is installed."""
    root = tmp_path / "small"
    (root / "python" / "qvdomain").mkdir(parents=True)
    (root / "python" / "src").mkdir()
    (root / "src").mkdir()
    (root / "include").mkdir()
    shutil.copy(SCRIPT, root / "python" / "environment.sh")
    (root / "python" / "pyproject.toml").write_text(PYPROJECT)
    (root / "python" / "setup.py").write_text('from setuptools import setup\n\nsetup(packages=["qvdomain"])\n')
    (root / "python" / "qvdomain" / "__init__.py").write_text("MARK = 1\n")
    return root


def installed(build):
    """The installed package's MARK, and the identity of its installed file,
    which a run that installs nothing leaves as it was."""
    venv = build / "python" / "venv"
    done = subprocess.run([str(venv / "bin" / "python"), "-c", "import qvdomain; print(qvdomain.MARK, qvdomain.__file__)"],
                          stdout=subprocess.PIPE, cwd=build, timeout=60, check=True)
    mark, path = done.stdout.decode().split()
    assert Path(path).is_relative_to(venv)
    status = os.stat(path)
    return int(mark), (status.st_ino, status.st_mtime_ns)


def test_environment_reused_until_a_source_changes(small_tree, tmp_path):
    build = tmp_path / "build"
    first = run_script(small_tree, str(build))
    assert b"making" in first.stderr and b"installing" in first.stderr
    mark, file = installed(build)
    assert mark == 1
    again = run_script(small_tree, str(build))
    assert b"reused" in again.stderr and b"installing" not in again.stderr and installed(build) == (1, file)
    # A changed source whose install fails leaves no stamp: the next run,
    # with the install mended, installs the change into the same environment.
    (small_tree / "python" / "qvdomain" / "__init__.py").write_text("MARK = 2\n")
    setup = small_tree / "python" / "setup.py"
    good = setup.read_text()
    setup.write_text("raise SystemExit('broken')\n")
    assert run_script(small_tree, str(build), check=False).returncode != 0
    assert not (build / "python" / "venv.stamp").exists()
    setup.write_text(good)
    changed = run_script(small_tree, str(build))
    assert b"installing" in changed.stderr and b"making" not in changed.stderr and installed(build)[0] == 2


def test_installed_package_is_the_sources():
    """The package this suite runs is the one of the sources beside it: a
    reused environment holds no file of an older version."""
    import qvdomain

    installed = Path(qvdomain.__file__).parent
    sources = SOURCE_DIR / "python" / "qvdomain"
    assert installed != sources
    kinds = ("*.py", "*.pyi", "py.typed")
    names = {p.name for kind in kinds for p in sources.glob(kind)}
    assert {p.name for kind in kinds for p in installed.glob(kind)} == names and "pandas.py" in names
    for name in names:
        assert (installed / name).read_bytes() == (sources / name).read_bytes(), name
