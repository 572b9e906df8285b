"""The programs the package is held to: QVDOMAIN_EXE, QVDOMAIN_GREP_EXE and
QVDOMAIN_LINT_EXE, or the default build's (build/default) when unset."""

import os
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]


def _program(variable, name):
    path = Path(os.environ.get(variable) or SOURCE_DIR / "build" / "default" / name)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{name} not found at {path}: build it (cmake --workflow --preset default) or set {variable}")
    return str(path)


@pytest.fixture(scope="session")
def qvdomain_exe():
    return _program("QVDOMAIN_EXE", "qvdomain")


@pytest.fixture(scope="session")
def grep_exe():
    return _program("QVDOMAIN_GREP_EXE", "qvdomain-grep")


@pytest.fixture(scope="session")
def lint_exe():
    return _program("QVDOMAIN_LINT_EXE", "qvdomain-lint")


@pytest.fixture(scope="session")
def run_program(qvdomain_exe):
    """The program's stdout for a pair of byte strings."""

    def run(pattern, name):
        done = subprocess.run([qvdomain_exe, pattern, name], stdout=subprocess.PIPE, check=True)
        return done.stdout

    return run
