"""Builds the extension module from the library's own sources in ../src.

The module is compiled from the same files as the library: the lists of
src/sources.cmake, which every build of the library reads.
"""

import os
import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
SRC = ROOT / "src"

# The lists of src/sources.cmake the module is built from.
LISTS = ("QVDOMAIN_CORE_SOURCES", "QVDOMAIN_SET_SOURCES", "QVDOMAIN_RULES_SOURCES", "QVDOMAIN_LINT_SOURCES")


def library_sources():
    """The library's and the lint's sources, relative to this directory."""
    try:
        text = (SRC / "sources.cmake").read_text()
    except OSError:
        raise SystemExit(f"qvdomain: no {SRC / 'sources.cmake'}; build from the source tree") from None
    lists = {name: body.split() for name, body in re.findall(r"set\((\w+)\s([^)]*)\)", text)}
    found = []
    for name in LISTS:
        if name not in lists:
            raise SystemExit(f"qvdomain: {name} is missing from src/sources.cmake")
        found += [os.path.relpath(SRC / f, HERE) for f in lists[name]]
    return found


def library_headers():
    """The headers the sources include: a change to one builds the extension
    again, which setuptools otherwise does only for a newer source file."""
    return sorted(os.path.relpath(h, HERE) for folder in (ROOT / "include", SRC) for h in folder.rglob("*.h"))


# At most 6 compilers at once (the machine may be shared); NPY_NUM_BUILD_JOBS
# sets another number.
ParallelCompile("NPY_NUM_BUILD_JOBS", default=min(6, os.cpu_count() or 1)).install()

extension = Pybind11Extension(
    "qvdomain._core",
    ["src/module.cpp", *library_sources()],
    include_dirs=[str(ROOT / "include"), str(SRC)],
    depends=library_headers(),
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
