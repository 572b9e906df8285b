#!/usr/bin/env bash
# The bash completions offer every option that each program's --help lists,
# the lint's kinds after --allow, and no option after --.
#   completion_test.sh SOURCE_DIR QVDOMAIN QVDOMAIN_GREP QVDOMAIN_LINT
set -euo pipefail
source="$1"
declare -A exe=([qvdomain]="$2" [qvdomain-grep]="$3" [qvdomain-lint]="$4")
failed=0
fail() { echo "$*" >&2; failed=1; }

# complete PROGRAM WORD...: what the completion offers for the last word.
complete_words() {
  local program="$1"
  shift
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local fn
  fn="$(complete -p "$program" | sed -E 's/.* -F ([^ ]+) .*/\1/')"
  "$fn"
  printf '%s\n' "${COMPREPLY[@]}"
}

# The options of --help: on each line that begins with blanks and a dash,
# the dashed words before the description.
help_options() {
  { "${exe[$1]}" --help || true; } | grep -E '^ +-' | sed -E 's/^ +//; s/   .*//' |
    grep -oE -- '(^|[ ,])--?[A-Za-z][-A-Za-z]*' | sed -E 's/^[ ,]//'
}

for program in qvdomain qvdomain-grep qvdomain-lint; do
  # shellcheck disable=SC1090
  source "$source/completion/$program"
  offered="$(complete_words "$program" -)"
  for option in $(help_options "$program"); do
    grep -qxF -- "$option" <<<"$offered" || fail "$program: --help lists $option, the completion does not offer it"
  done
done
[ "$(complete_words qvdomain --h)" = "--help" ] || fail "qvdomain: --h does not complete to --help"
for program in qvdomain-grep qvdomain-lint; do
  for option in -i --ignore-case --; do
    grep -qxF -- "$option" <<<"$(complete_words "$program" -)" || fail "$program: $option not offered"
  done
  [ -z "$(complete_words "$program" -- -)" ] || fail "$program: options offered after --"
done
grep -qxF -- "$source/README.md" <<<"$(complete_words qvdomain-grep '*.b' "$source/READ")" ||
  fail "qvdomain-grep: files not offered after the pattern"
grep -qxF -- "$source/README.md" <<<"$(complete_words qvdomain-lint -f "$source/READ")" ||
  fail "qvdomain-lint: files not offered after -f"
[ -z "$(complete_words qvdomain-grep -e -)" ] || fail "qvdomain-grep: options offered as -e's pattern"

# Every kind the lint's --help names, also as the next of a list and after =.
kinds="$("${exe[qvdomain-lint]}" --help | sed -n '/^ *--allow/,/^ *--help/p' | grep -oE '[a-z]+(-[a-z]+)+|other' |
  grep -vE '^(allow|help)$' || true)"
[ -n "$kinds" ] || fail "qvdomain-lint: no kind found in --help"
for kind in $kinds; do
  grep -qxF -- "$kind" <<<"$(complete_words qvdomain-lint --allow '')" || fail "qvdomain-lint: kind $kind not offered"
  grep -qxF -- "length-limit,$kind" <<<"$(complete_words qvdomain-lint --allow "length-limit,")" ||
    fail "qvdomain-lint: kind $kind not offered after a comma"
  grep -qxF -- "$kind" <<<"$(complete_words qvdomain-lint --allow = '')" ||
    fail "qvdomain-lint: kind $kind not offered after --allow="
done
exit "$failed"
