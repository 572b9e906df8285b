#!/usr/bin/env bash
# The virtual environment of Debian's python3 that holds the package built
# from this source tree, made with the install command of doc/python.md.
#   bash python/environment.sh BUILD_DIR   makes or reuses BUILD_DIR/python/venv
#   bash python/environment.sh --stamp     prints the stamp of the sources
# The environment is reused while the stamp written beside it after its last
# install equals the stamp of the sources now: a hash of the content of every
# file the install reads (the package, its binding, the library's src/ and
# include/, this script) and of what else shapes the build (the interpreter,
# pybind11, the compiler and its flags). Any change to them, a header's too,
# installs the package again, its extension built from nothing; another
# interpreter makes a new environment.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
python=/usr/bin/python3

# The sources' stamp. Content, not times: a checkout or a touch that leaves
# the bytes as they were keeps the environment. Files that the tree's own
# runs leave behind (bytecode, the egg-info of an install) are not sources.
stamp() {
  {
    (cd "$root" && find python/setup.py python/pyproject.toml python/environment.sh python/qvdomain python/src src include \
      \( -name __pycache__ -o -name '*.egg-info' \) -prune -o -type f ! -name '*.pyc' -print0 |
      LC_ALL=C sort -z | xargs -0 sha256sum)
    "$python" -c 'import sys, sysconfig, pybind11; print(sys.version, sysconfig.get_config_var("CXX"), pybind11.__version__)'
    # shellcheck disable=SC2086  # CXX may hold a command and its arguments
    ${CXX:-c++} --version | head -n 1
    printf 'CC=%s CXX=%s CFLAGS=%s CXXFLAGS=%s CPPFLAGS=%s LDFLAGS=%s\n' "${CC-}" "${CXX-}" "${CFLAGS-}" \
      "${CXXFLAGS-}" "${CPPFLAGS-}" "${LDFLAGS-}"
  } | sha256sum | cut -d ' ' -f 1
}

[ -x "$python" ] || { echo "python/environment.sh: $python (Debian's python3) is needed" >&2; exit 1; }
if [ "${1-}" = --stamp ]; then
  stamp
  exit 0
fi
[ $# -eq 1 ] || { echo "usage: bash python/environment.sh BUILD_DIR | --stamp" >&2; exit 2; }
mkdir -p "$1/python"
build="$(cd "$1" && pwd)"
venv="$build/python/venv"
stamp_file="$build/python/venv.stamp"
# One run at a time makes or reads the environment of a build directory.
exec 9>"$build/python/venv.lock"
flock 9
# Taken before the install: sources edited while it runs leave a stamp that
# differs from theirs, so the next run builds again.
now="$(stamp)"
# What the environment itself stands on: the interpreter it was made by, and
# its own path, which its scripts name.
made_by="$("$python" -c 'import sys; print(sys.version)') $venv"
if [ -x "$venv/bin/python" ] && [ "$(cat "$stamp_file" 2>/dev/null)" = "$made_by $now" ]; then
  echo "python/environment.sh: $venv reused: its sources are unchanged" >&2
  exit 0
fi
rm -f "$stamp_file"
# A changed source needs only the package installed again; another
# interpreter or place needs a new environment.
if ! [ -x "$venv/bin/python" ] || [ "$(cat "$venv.made-by" 2>/dev/null)" != "$made_by" ]; then
  echo "python/environment.sh: making $venv" >&2
  rm -rf "$venv" "$venv.made-by"
  "$python" -m venv --system-site-packages "$venv"
  printf '%s\n' "$made_by" >"$venv.made-by"
fi
echo "python/environment.sh: installing the package into $venv" >&2
# The intermediate files of the extension's build stay in the build
# directory, and go: the build starts from nothing.
export QVDOMAIN_BUILD_DIR="$build/python/setuptools"
rm -rf "$QVDOMAIN_BUILD_DIR"
(cd "$root" && "$venv/bin/pip" install --no-build-isolation --no-index --quiet ./python)
# Written last, so that a failed install leaves no stamp and is done again.
printf '%s %s\n' "$made_by" "$now" >"$stamp_file.tmp"
mv "$stamp_file.tmp" "$stamp_file"
