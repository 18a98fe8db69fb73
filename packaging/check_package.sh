#!/usr/bin/env bash
# Checks the Debian package that `./dev package` built the way a sysop's machine
# gets it: lintian, the layout unpacked by dpkg-deb into a scratch root, the manual
# pages, the dependencies apt would pull in, the demo run against the unpacked
# binaries, and the examples of contrib/ (systemd units, cron line, logrotate rule).
set -euo pipefail
cd "$(dirname "$0")/.."
debs=(build-package/zandrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single build-package/zandrel_*.deb" >&2; exit 1; }
deb=$(realpath "${debs[0]}")
scratch=$(mktemp -d /tmp/zandrel-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

step() { printf '\n==== %s\n' "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a checker that reports by what it prints: any output is a failure.
silent() { local out; out=$("$@" 2>&1) || fail "$* exited non-zero: $out"; [ -z "$out" ] || fail "$*: $out"; }

step "lintian $(basename "$deb")"
# Info tags are shown but do not fail; see packaging/package.cmake for the layout.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1 |
  grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"

step "layout"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/zandrel usr/bin/bbstool usr/lib/zandrel/PKUNZIP.EXE usr/lib/zandrel/pkunzip-libarchive \
         usr/share/man/man1/zandrel.1.gz usr/share/man/man1/bbstool.1.gz \
         usr/share/doc/zandrel/copyright usr/share/doc/zandrel/README.md \
         usr/share/doc/zandrel/examples/zandrel.service usr/share/doc/zandrel/examples/zandrel.timer \
         usr/share/doc/zandrel/examples/zandrel.cron usr/share/doc/zandrel/examples/zandrel.logrotate; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
for f in PKUNZIP.EXE pkunzip-libarchive; do
  [ ! -e "$root/usr/bin/$f" ] || fail "$f must stay off PATH, in /usr/lib/zandrel"
done
(cd "$root" && find . -type f | sort)

step "manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  silent mandoc -T lint -W warning "$page"
  silent sh -c "zcat '$page' | groff -mandoc -ww -z"
  MANWIDTH=80 man -l "$page" >/dev/null || fail "man cannot show $page"
done
echo "zandrel(1) and bbstool(1): no warnings"

step "dependencies apt would install"
dpkg-deb -f "$deb" Depends
apt-get install -s "$deb" >"$scratch/apt.txt" 2>&1 || { cat "$scratch/apt.txt"; fail "apt cannot install the package"; }

step "zandrel --version and --help"
"$root/usr/bin/zandrel" --version | tee "$scratch/version.txt"
grep -qx "Zandrel v1.7a" "$scratch/version.txt" || fail "--version does not name Zandrel v1.7a"
"$root/usr/bin/zandrel" --help >/dev/null || fail "--help does not exit 0"

step "the extractor and its companion"
# A bzip2 member is beyond PKUNZIP.EXE's own decoding: it must find pkunzip-libarchive
# beside it in /usr/lib/zandrel.
zips=$scratch/zips
mkdir -p "$zips/out"
for i in $(seq 1 40); do printf 'Line %s of a description packed with bzip2\r\n' "$i"; done >"$zips/FILE_ID.DIZ"
(cd "$zips" && zip -q -Z bzip2 bzip2.zip FILE_ID.DIZ)
unzip -v "$zips/bzip2.zip" | grep -q BZip2 || fail "zip did not pack the member with bzip2"
(cd "$zips/out" && "$root/usr/lib/zandrel/PKUNZIP.EXE" "$zips/bzip2.zip" FILE_ID.DIZ) ||
  fail "PKUNZIP.EXE could not extract a bzip2 member"
cmp -s "$zips/FILE_ID.DIZ" "$zips/out/FILE_ID.DIZ" || fail "the bzip2 member came out changed"
echo "a bzip2 member came out whole through pkunzip-libarchive"

step "the demo against the unpacked binaries"
# PATH stays as it is: zandrel finds PKUNZIP.EXE in its own ../lib/zandrel/.
demo/run_demo.sh "$root/usr/bin" >"$scratch/demo.txt" 2>&1 || { cat "$scratch/demo.txt"; fail "the demo failed"; }
for expected in "exit code: 0" "DESCRIPTION FILE: FILE_ID.DIZ" "Announcement Posted To GENERAL" \
                "all BBS files are consistent"; do
  grep -qF "$expected" "$scratch/demo.txt" || { cat "$scratch/demo.txt"; fail "the demo did not show: $expected"; }
done
echo "the demo ran: uploads entered, descriptions extracted, announcements posted"

step "contrib: systemd units"
units=$scratch/units
mkdir -p "$units"
for unit in zandrel.service zandrel.timer; do
  # Pointed at the unpacked binary, since the package is not installed here.
  sed "s|/usr/bin/zandrel|$root/usr/bin/zandrel|" contrib/$unit >"$units/$unit"
done
if command -v systemd-analyze >/dev/null; then
  silent systemd-analyze verify --man=no "$units/zandrel.service" "$units/zandrel.timer"
  systemd-analyze calendar "$(sed -n 's/^OnCalendar=//p' contrib/zandrel.timer)" >/dev/null ||
    fail "zandrel.timer: OnCalendar is no calendar event"
  echo "systemd-analyze verify: no complaints"
else
  # No systemd here: every line is a comment, a [Section] or Key=value.
  grep -vE '^(#.*|\[[A-Za-z]+\]|[A-Za-z]+=.*|)$' contrib/zandrel.service contrib/zandrel.timer &&
    fail "a unit line is neither comment, section nor setting"
  echo "systemd-analyze not installed: syntax check only"
fi

step "contrib: cron line"
# /etc/cron.d form: five time fields, the user, the command; the command must be
# the packaged binary.
job=$(grep -vE '^(#|[A-Z]+=|$)' contrib/zandrel.cron)
[ "$(printf '%s\n' "$job" | wc -l)" -eq 1 ] || fail "contrib/zandrel.cron must hold one job"
read -r minute hour day month weekday user command <<<"$job"
for field in "$minute" "$hour" "$day" "$month" "$weekday"; do
  [[ $field =~ ^[0-9*,/-]+$ ]] || fail "cron time field '$field'"
done
[[ $user =~ ^[a-z_][a-z0-9_-]*$ ]] || fail "cron user '$user'"
[[ $command == *" /usr/bin/zandrel"* ]] || fail "the cron job does not run /usr/bin/zandrel"
echo "$minute $hour $day $month $weekday as $user: $command"

step "contrib: logrotate rule"
# The rule, pointed at a scratch log and the current user, rotates for real.
logs=$scratch/logs
mkdir -p "$logs"
printf 'a line of the log\r\n' >"$logs/zandrel.log"
sed -e "s|/srv/zandrel/zandrel.log|$logs/zandrel.log|" -e "s|/var/log/zandrel|$scratch/old|" \
    -e "s|bbs bbs|$(id -un) $(id -gn)|g" contrib/zandrel.logrotate >"$scratch/logrotate.conf"
logrotate -f -s "$scratch/logrotate.state" "$scratch/logrotate.conf" || fail "logrotate refused the rule"
[ -f "$scratch/old/zandrel.log.1" ] && [ ! -e "$logs/zandrel.log" ] && [ -z "$(ls -A "$logs")" ] ||
  fail "logrotate did not move zandrel.log out of HomeDir into the old logs' folder"
echo "zandrel.log rotated to the old logs' folder; zandrel starts a new one"

echo
echo "package checks passed"
