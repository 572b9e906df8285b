#!/usr/bin/env bash
# Runs the package's tests against the programs of a build, in the virtual
# environment of Debian's python3 that python/environment.sh keeps in the
# build directory: made with doc/python.md's install command, and reused
# while the package's sources are unchanged.
#   bash python/run_tests.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/environment.sh" "$build"
venv="$build/python/venv"
programs="$build"
export QVDOMAIN_EXE="$programs/qvdomain" QVDOMAIN_GREP_EXE="$programs/qvdomain-grep" QVDOMAIN_LINT_EXE="$programs/qvdomain-lint"
# From the build directory, so that the package's sources beside the tests
# are not imported in place of the installed package.
cd "$build/python"
exec "$venv/bin/python" -m pytest -p no:cacheprovider -q "$here/tests"
