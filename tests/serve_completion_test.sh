#!/usr/bin/env bash
# The bash completion of qvdomain-serve offers every option its --help lists,
# map files after NAME=, and unix socket paths.
#   serve_completion_test.sh SOURCE_DIR QVDOMAIN_SERVE
set -euo pipefail
source="$1"
exe="$2"
failed=0
fail() { echo "$*" >&2; failed=1; }

complete_words() {
  COMP_WORDS=(qvdomain-serve "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qvdomain_serve
  printf '%s\n' "${COMPREPLY[@]}"
}

# shellcheck disable=SC1091
source "$source/completion/qvdomain-serve"
offered="$(complete_words -)"
options="$("$exe" --help | grep -E '^ +-' | sed -E 's/^ +//; s/   .*//' | grep -oE -- '(^|[ ,])--?[A-Za-z][-A-Za-z]*' |
  sed -E 's/^[ ,]//')"
[ -n "$options" ] || fail "no option found in --help"
for option in $options; do
  grep -qxF -- "$option" <<<"$offered" || fail "--help lists $option, the completion does not offer it"
done
grep -qxF -- "hosts=$source/README.md" <<<"$(complete_words --map "hosts=$source/READ")" ||
  fail "map files not offered after --map NAME="
grep -qxF -- "unix:$source/README.md" <<<"$(complete_words --socketmap "unix:$source/READ")" ||
  fail "paths not offered after --socketmap unix:"
[ -z "$(complete_words --max-request -)" ] || fail "options offered as a number"
exit "$failed"
