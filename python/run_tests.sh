#!/usr/bin/env bash
# Installs the package with README.md's command into a fresh virtual
# environment of Debian's python3 in the build directory, then runs its tests
# there against the programs of that build.
#   bash python/run_tests.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
[ -x "$python" ] || { echo "python/run_tests.sh: $python (Debian's python3) is needed" >&2; exit 1; }
venv="$build/python/venv"
rm -rf "$venv"
mkdir -p "$build/python"
"$python" -m venv --system-site-packages "$venv"
# The intermediate files of the extension's build stay in the build directory.
export QVDOMAIN_BUILD_DIR="$build/python/setuptools"
(cd "$here/.." && "$venv/bin/pip" install --no-build-isolation --no-index --quiet ./python)
programs="$build"
export QVDOMAIN_EXE="$programs/qvdomain" QVDOMAIN_GREP_EXE="$programs/qvdomain-grep" QVDOMAIN_LINT_EXE="$programs/qvdomain-lint"
# From the build directory, so that the package's sources beside the tests
# are not imported in place of the installed package.
cd "$build/python"
exec "$venv/bin/python" -m pytest -p no:cacheprovider -q "$here/tests"
