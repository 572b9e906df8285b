#!/usr/bin/env bash
# Installs the project into a temporary prefix, builds the consumer project
# against the installed package, and checks its verdicts; then the same with
# the library built shared (only the public symbols exported, the qvdomain
# program still static), and C programs built with pkg-config against both.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX_FLAGS LINKER_FLAGS
set -euo pipefail
build="$1"; source="$2"; cxxflags="$3"; ldflags="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# consume PREFIX: the CMake consumers and a pkg-config one, against PREFIX.
consume() {
  local prefix="$1" dir="$2"
  cmake -S "$source/tests/consumer" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$dir" >"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
  [ "$("$dir/consumer" '*.b' x.y.b)" = "match" ]
  [ "$("$dir/consumer" 'a.b' a.c)" = "no match" ]
  [ "$("$dir/consumer17" '*.*.b' x.b)" = "match repaired *.b" ]
  [ "$("$dir/consumer17" 'a.b' a.c)" = "no match as written a.b" ]
  [ "$("$dir/consumer_c" '[a|b' b)" = "no match [a]" ]
  [ "$("$dir/consumer_c" '*.b' x.y.b)" = "match *.b" ]
  local flags
  flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs qvdomain)"
  # shellcheck disable=SC2086
  cc $cxxflags "$source/tests/consumer/main.c" -o "$dir/pkgconfig_c" $flags $ldflags -Wl,-rpath,"$prefix/lib"
  [ "$("$dir/pkgconfig_c" '[a|b' b)" = "no match [a]" ]
}

for f in lib/pkgconfig/qvdomain.pc bin/qvdomain bin/qvdomain-grep share/man/man1/qvdomain-grep.1 bin/qvdomain-lint share/man/man1/qvdomain-lint.1 include/QVDomain.h include/QVDomainC.h lib/libQVDomain.a share/man/man1/qvdomain.1 \
         lib/cmake/QVDomain/QVDomainConfig.cmake lib/cmake/QVDomain/QVDomainConfigVersion.cmake; do
  [ -e "$work/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
consume "$work/prefix" "$work/consumer"
[ "$("$work/prefix/bin/qvdomain" '*.b' x.y.b | tail -n 1)" = "True" ]
[ "$(printf 'x.y.b\na.c\n' | "$work/prefix/bin/qvdomain-grep" '*.b')" = "x.y.b" ]

# The shared library: exports the interface and nothing of its insides.
cmake -S "$source" -B "$work/shared" -G Ninja -DBUILD_SHARED_LIBS=ON -DQVDOMAIN_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DQVDOMAIN_STATIC_EXE="$( [ -z "$ldflags" ] && echo ON || echo OFF )" >/dev/null
cmake --build "$work/shared" >"$work/shared.log" 2>&1 || { cat "$work/shared.log" >&2; exit 1; }
cmake --install "$work/shared" --prefix "$work/shared-prefix" >/dev/null
so="$work/shared-prefix/lib/libQVDomain.so"
[ -e "$so" ] || { echo "not installed: lib/libQVDomain.so" >&2; exit 1; }
leaked="$(nm -DC --defined-only "$so" | grep -E ' [TDBR] ' | grep -vE ' (QVDomainMatch|ValidateDomainString|qvdomain::(Matches|Check|Explain|Trace|Pattern::|PatternSet::)|qvdomain_matches|qvdomain_check|qvdomain_set_|qvdomain_pattern_)' | grep -v ' _' || true)"
[ -z "$leaked" ] || { echo "the shared library exports more than its interface:" >&2; echo "$leaked" >&2; exit 1; }
if [ -z "$ldflags" ]; then
  file "$work/shared-prefix/bin/qvdomain" | grep -q 'statically linked' || { echo "qvdomain is not static" >&2; exit 1; }
fi
consume "$work/shared-prefix" "$work/consumer-shared"
ldd "$work/consumer-shared/consumer_c" | grep -q libQVDomain.so || { echo "not linked to the shared library" >&2; exit 1; }
echo "installed package works"
