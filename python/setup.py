"""Builds the extension module from the library's own sources in ../src.

The module is compiled from the same files as the library and the programs:
every src/*.cpp, src/set/*.cpp, src/rules/*.cpp and src/lint/*.cpp except the
programs' main files. A new source file in one of those directories is picked
up with no change here.
"""

import os
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

HERE = Path(__file__).resolve().parent
SRC = HERE.parent / "src"

# The directories whose sources make up the library and the lint.
LIBRARY_DIRS = ["", "set", "rules", "lint"]
# The programs' main files: each defines main().
PROGRAMS = {"main.cpp", "qvdomain-lint.cpp", "qvdomain-grep.cpp"}


def library_sources():
    """The library's and the lint's sources, sorted, relative to this directory."""
    found = []
    for sub in LIBRARY_DIRS:
        for path in sorted((SRC / sub).glob("*.cpp")):
            if path.name not in PROGRAMS:
                found.append(os.path.relpath(path, HERE))
    if not found:
        raise SystemExit(f"qvdomain: no library sources under {SRC}; build from the source tree")
    return found


# At most 6 compilers at once (the machine may be shared); NPY_NUM_BUILD_JOBS
# sets another number.
ParallelCompile("NPY_NUM_BUILD_JOBS", default=min(6, os.cpu_count() or 1)).install()

extension = Pybind11Extension(
    "qvdomain._core",
    ["src/module.cpp", *library_sources()],
    include_dirs=[str(SRC)],
    cxx_std=20,
    extra_compile_args=["-Wall", "-Wextra", "-Wpedantic", "-fvisibility=hidden"],
)

# QVDOMAIN_BUILD_DIR keeps the build's intermediate files out of the source tree.
options = {}
if os.environ.get("QVDOMAIN_BUILD_DIR"):
    options["build"] = {"build_base": os.environ["QVDOMAIN_BUILD_DIR"]}

setup(
    packages=["qvdomain"],
    package_data={"qvdomain": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    options=options,
)
