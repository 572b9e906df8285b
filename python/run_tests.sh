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
pytest=("$venv/bin/python" -m pytest -p no:cacheprovider -q)
# The environment's own tests wait on installs, not on the processor: they
# run beside the others, with a directory of their own for their files.
environment_tests="$here/tests/test_environment.py"
"${pytest[@]}" --basetemp="$build/python/environment-tests" "$environment_tests" >environment-tests.log 2>&1 &
environment=$!
status=0
"${pytest[@]}" --ignore="$environment_tests" "$here/tests" || status=$?
if wait "$environment"; then
  tail -n 1 environment-tests.log
else
  cat environment-tests.log
  status=1
fi
exit "$status"
