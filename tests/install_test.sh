#!/usr/bin/env bash
# Installs the project into a temporary prefix, builds the consumer project
# against the installed package, and checks its verdicts; then the same with
# the library built shared (only the public symbols exported, the qvdomain
# program still static), and C programs built with pkg-config and by a C-only
# CMake project against both.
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
  cmake -S "$source/tests/consumer/c-only" -B "$dir-c-only" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$dir-c-only" >"$dir-c-only.log" 2>&1 || { cat "$dir-c-only.log" >&2; exit 1; }
  [ "$("$dir-c-only/consumer_c_only" '[a|b' b)" = "no match [a]" ]
  local flags
  flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs qvdomain)"
  # shellcheck disable=SC2086
  cc $cxxflags "$source/tests/consumer/main.c" -o "$dir/pkgconfig_c" $flags $ldflags -Wl,-rpath,"$prefix/lib"
  [ "$("$dir/pkgconfig_c" '[a|b' b)" = "no match [a]" ]
}

for f in lib/pkgconfig/qvdomain.pc bin/qvdomain bin/qvdomain-grep share/man/man1/qvdomain-grep.1 bin/qvdomain-lint share/man/man1/qvdomain-lint.1 lib/libQVDomain.a share/man/man1/qvdomain.1 \
         include/qvdomain/QVDomain.h include/qvdomain/QVDomainC.h include/qvdomain/QVDomainRules.h \
         include/qvdomain/QVDomainVersion.h \
         share/bash-completion/completions/qvdomain share/bash-completion/completions/qvdomain-grep \
         share/bash-completion/completions/qvdomain-lint \
         lib/cmake/QVDomain/QVDomainConfig.cmake lib/cmake/QVDomain/QVDomainConfigVersion.cmake; do
  [ -e "$work/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# The headers live under include/qvdomain/ only.
[ -z "$(find "$work/prefix/include" -maxdepth 1 -type f)" ] || { echo "headers at the top of include/" >&2; exit 1; }
# A static library needs the C++ runtime named for a plain link.
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --libs qvdomain | grep -q -- '-lstdc++ -lm' ||
  { echo "pkg-config --libs lacks the C++ runtime of the static library" >&2; exit 1; }
# The installed headers compile as C17 and C++17 without a warning, and a
# result dropped on the floor is a warning in both.
# discarded LANG STD HEADER CALL [USE]: a main that returns USE (by default
# CALL's result compared with 0) must compile with warnings as errors, one
# that discards CALL's result must not.
discarded() {
  local lang="$1" std="$2" header="$3" call="$4" use="${5:-($4) != 0}" src="$work/discard.$1"
  local compiler=(cc -x c)
  [ "$lang" = cpp ] && compiler=(c++ -x c++)
  printf '#include <qvdomain/%s>\nint main(void) { return %s; }\n' "$header" "$use" >"$src"
  "${compiler[@]}" -std="$std" -Wall -Wextra -Wpedantic -Werror -I"$work/prefix/include" -c "$src" -o "$src.o" ||
    { echo "the headers do not compile as $std" >&2; exit 1; }
  printf '#include <qvdomain/%s>\nint main(void) { %s; return 0; }\n' "$header" "$call" >"$src"
  if "${compiler[@]}" -std="$std" -Werror -I"$work/prefix/include" -c "$src" -o "$src.o" 2>/dev/null; then
    echo "discarding $call does not warn ($std)" >&2
    exit 1
  fi
}
discarded c c17 QVDomainC.h 'qvdomain_matches("a", 1, "a", 1)'
discarded c c17 QVDomainC.h 'qvdomain_matches_flags("a", 1, "A", 1, QVDOMAIN_IGNORE_CASE)'
discarded c c17 QVDomainC.h 'qvdomain_version()'
discarded c c17 QVDomainC.h 'qvdomain_set_matches(NULL, "a", 1)'
discarded c c17 QVDomainC.h 'qvdomain_set_first_match(NULL, "a", 1)'
discarded c c17 QVDomainC.h 'qvdomain_pattern_matches(NULL, "a", 1)'
discarded c c17 QVDomainC.h 'qvdomain_set_rule_status(NULL, 0)'
discarded c c17 QVDomainC.h 'qvdomain_rules_load("rules.txt", 0, NULL)'
discarded c c17 QVDomainC.h 'qvdomain_rules_set(NULL)'
discarded c c17 QVDomainC.h 'qvdomain_rules_count(NULL)'
discarded c c17 QVDomainC.h 'qvdomain_rules_line(NULL, 0)'
discarded c c17 QVDomainC.h 'qvdomain_rules_text(NULL, 0, NULL)'
discarded cpp c++17 QVDomainC.h 'qvdomain_set_first_match(nullptr, "a", 1)'
discarded cpp c++17 QVDomain.h 'qvdomain::Matches("a", "a", qvdomain::IgnoreCase)'
discarded cpp c++17 QVDomain.h 'qvdomain::Pattern("a").Matches("a")'
discarded cpp c++17 QVDomain.h 'qvdomain::Version()'
discarded cpp c++17 QVDomainRules.h 'qvdomain::LoadRules("rules.txt")' 'qvdomain::LoadRules("rules.txt").Error.empty()'
discarded cpp c++17 QVDomainRules.h 'qvdomain::StatusOf(qvdomain::Pattern("a"))' 'qvdomain::StatusOf(qvdomain::Pattern("a")).Cut'
discarded cpp c++17 QVDomainRules.h 'qvdomain::FirstMatchOf(qvdomain::PatternSet(), "a")' \
  'qvdomain::FirstMatchOf(qvdomain::PatternSet(), "a").Status.Cut'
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
leaked="$(nm -DC --defined-only "$so" | grep -E ' [TDBR] ' | grep -vE ' (QVDomainMatch|ValidateDomainString|qvdomain::(Matches|Check|Explain|Trace|Version|Pattern::|PatternSet::|LoadRules\(|StatusOf\(|FirstMatchOf\()|qvdomain_matches|qvdomain_check|qvdomain_version|qvdomain_set_|qvdomain_pattern_|qvdomain_rules_)' | grep -v ' _' || true)"
[ -z "$leaked" ] || { echo "the shared library exports more than its interface:" >&2; echo "$leaked" >&2; exit 1; }
if [ -z "$ldflags" ]; then
  file "$work/shared-prefix/bin/qvdomain" | grep -q 'statically linked' || { echo "qvdomain is not static" >&2; exit 1; }
fi
# The shared library is linked to the C++ runtime: only a static link names it.
pc="$work/shared-prefix/lib/pkgconfig"
libs="$(PKG_CONFIG_PATH="$pc" pkg-config --libs qvdomain)"
[[ $libs =~ ^-L[^\ ]+\ -lQVDomain\ *$ ]] || { echo "pkg-config --libs of the shared library: $libs" >&2; exit 1; }
PKG_CONFIG_PATH="$pc" pkg-config --static --libs qvdomain | grep -q -- '-lstdc++ -lm' ||
  { echo "pkg-config --static lacks the C++ runtime" >&2; exit 1; }
consume "$work/shared-prefix" "$work/consumer-shared"
for c in "$work/consumer-shared/consumer_c" "$work/consumer-shared-c-only/consumer_c_only"; do
  ldd "$c" | grep -q libQVDomain.so || { echo "$c: not linked to the shared library" >&2; exit 1; }
done
# The installed programs of the shared build find the library beside them,
# with no LD_LIBRARY_PATH.
for prog in qvdomain-grep qvdomain-lint; do
  out="$(printf 'x.y.b\n' | env -u LD_LIBRARY_PATH "$work/shared-prefix/bin/$prog" --version 2>&1)" ||
    { echo "installed $prog of the shared build does not start: $out" >&2; exit 1; }
done
[ "$(printf 'x.y.b\nb\n' | env -u LD_LIBRARY_PATH "$work/shared-prefix/bin/qvdomain-grep" '*.b')" = "x.y.b" ] ||
  { echo "installed qvdomain-grep of the shared build selects wrongly" >&2; exit 1; }
echo "installed package works"
