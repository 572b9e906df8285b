#!/usr/bin/env bash
# Installs the project into a temporary prefix, builds the consumer project
# against the installed package, and checks its verdicts.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX_FLAGS LINKER_FLAGS
set -euo pipefail
build="$1"; source="$2"; cxxflags="$3"; ldflags="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/qvdomain bin/qvdomain-grep share/man/man1/qvdomain-grep.1 bin/qvdomain-lint share/man/man1/qvdomain-lint.1 include/QVDomain.h include/QVDomainC.h lib/libQVDomain.a share/man/man1/qvdomain.1 \
         lib/cmake/QVDomain/QVDomainConfig.cmake lib/cmake/QVDomain/QVDomainConfigVersion.cmake; do
  [ -e "$work/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
cmake -S "$source/tests/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
[ "$("$work/consumer/consumer" '*.b' x.y.b)" = "match" ]
[ "$("$work/consumer/consumer" 'a.b' a.c)" = "no match" ]
[ "$("$work/consumer/consumer17" '*.*.b' x.b)" = "match repaired *.b" ]
[ "$("$work/consumer/consumer17" 'a.b' a.c)" = "no match as written a.b" ]
[ "$("$work/consumer/consumer_c" '[a|b' b)" = "no match [a]" ]
[ "$("$work/consumer/consumer_c" '*.b' x.y.b)" = "match *.b" ]
[ "$("$work/prefix/bin/qvdomain" '*.b' x.y.b | tail -n 1)" = "True" ]
[ "$(printf 'x.y.b\na.c\n' | "$work/prefix/bin/qvdomain-grep" '*.b')" = "x.y.b" ]
echo "installed package works"
