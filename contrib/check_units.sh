#!/bin/bash
# The shipped systemd units as a sysop copies them: systemd-analyze verify has
# nothing to say about them (an unquoted SLBBS=C:\SLBBS would be "Invalid syntax,
# ignoring"), and zandrel.service lets zandrel write every folder it hands it:
# HomeDir (WorkingDirectory=) and each drive of the Environment= line.
# Usage: check_units.sh SOURCE_DIR BIN_DIR. Exit code 77: systemd-analyze missing.
set -euo pipefail
contrib=$1/contrib
bin=$2
service=$contrib/zandrel.service
fail() { echo "FAIL: $*" >&2; exit 1; }

writable=" $(sed -n 's/^ReadWritePaths=//p' "$service") "
folders=$(sed -n 's/^WorkingDirectory=//p' "$service")
folders+=" $(sed -n 's/^Environment=//p' "$service" | grep -o 'ZANDREL_DRIVE_[A-Z]=[^ "]*' | cut -d= -f2)"
for folder in $folders; do
  [[ $writable == *" $folder "* ]] || fail "zandrel.service hands zandrel $folder but ReadWritePaths= lacks it"
done
echo "writable: $folders"

command -v systemd-analyze >/dev/null || { echo "systemd-analyze not installed"; exit 77; }
units=$(mktemp -d)
trap 'rm -rf "$units"' EXIT
# Pointed at the build's binary: verify wants the program to exist.
sed "s|/usr/bin/zandrel|$bin/zandrel|" "$service" >"$units/zandrel.service"
cp "$contrib/zandrel.timer" "$units/"
said=$(systemd-analyze verify --man=no "$units/zandrel.service" "$units/zandrel.timer" 2>&1) ||
  fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify: $said"
echo "systemd-analyze verify: nothing to say"
