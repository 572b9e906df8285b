#!/usr/bin/env bash
# The install of qvdomain-serve: the program, its page, its completion and a
# systemd unit that names the installed program and passes systemd's check.
#   serve_install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d /tmp/qvdomain-serve-install.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
failed=0
for f in bin/qvdomain-serve share/man/man1/qvdomain-serve.1 share/bash-completion/completions/qvdomain-serve \
         lib/systemd/system/qvdomain-serve.service; do
  [ -e "$work/prefix/$f" ] || { echo "not installed: $f" >&2; failed=1; }
done
unit="$work/prefix/lib/systemd/system/qvdomain-serve.service"
grep -q "^ExecStart=$work/prefix/bin/qvdomain-serve " "$unit" || { echo "ExecStart does not name the installed program" >&2; failed=1; }
for setting in NoNewPrivileges=yes PrivateTmp=yes ProtectSystem=strict RuntimeDirectory=qvdomain-serve; do
  grep -qx "$setting" "$unit" || { echo "the unit lacks $setting" >&2; failed=1; }
done
"$work/prefix/bin/qvdomain-serve" --version | grep -q '^qvdomain-serve ' || { echo "the installed program does not run" >&2; failed=1; }
if command -v systemd-analyze >/dev/null; then
  out="$(MANPATH="$work/prefix/share/man" systemd-analyze verify "$unit" 2>&1)" ||
    { echo "systemd-analyze verify: $out" >&2; failed=1; }
else
  echo "systemd-analyze not installed: the unit's syntax is not checked"
fi
exit "$failed"
