#!/usr/bin/env bash
# Measures the candidate archive readers over a folder of archives: for each file
# and reader, how many members it lists and whether its test of every member passes.
# Prints one table row per archive: NAME then, per reader, "listed/ok", "listed/FAIL"
# or "-" when the reader does not take the file at all. Nothing is written beside
# the archives. Usage: measure_readers.sh FOLDER [SECONDS]
set -uo pipefail
dir=${1%/}
limit=${2:-20}

count_lines() { grep -c . || true; }

# Each reader: a lister printing one member per line, and a tester whose exit code
# says whether every member decoded.
list_unar() { lsar -j "$1" 2>/dev/null | python3 -c '
import json, sys
try: d = json.load(sys.stdin)
except Exception: sys.exit(1)
for e in d.get("lsarContents", []): print(e.get("XADFileName"))'; }
# lsar exits 0 whatever failed; its last line counts the failures.
test_unar() { lsar -t "$1" 2>&1 | tail -n 1 | grep -qE ' 0 failed\.$'; }
list_libarchive() { bsdtar -tf "$1" 2>/dev/null; }
test_libarchive() { bsdtar -xOf "$1" >/dev/null 2>&1; }
list_lhasa() { lha -lq "$1" 2>/dev/null | awk 'NF>=6 {print $NF}'; }
test_lhasa() { lha t "$1" 2>&1 | grep -qiE 'error|fail|crc|unknown' && return 1 || lha t "$1" >/dev/null 2>&1; }
list_arj() { arj l "$1" -y 2>/dev/null | awk '/^------------ /{n++; next} n==1 && NF>0 {print $1}'; }
test_arj() { arj t "$1" -y >/dev/null 2>&1; }
list_nomarch() { nomarch -l "$1" 2>/dev/null; }
test_nomarch() { nomarch -t "$1" 2>&1 | grep -qiE 'error|fail|bad|unknown' && return 1 || nomarch -t "$1" >/dev/null 2>&1; }
list_7z() { 7z l -slt "$1" 2>/dev/null | awk -F' = ' '/^Path = /{n++; if (n>1) print $2}'; }
test_7z() { 7z t "$1" >/dev/null 2>&1; }

readers=(unar libarchive lhasa arj nomarch 7z)
printf '%-14s' archive; printf ' %-11s' "${readers[@]}"; echo
for f in "$dir"/*; do
  [ -f "$f" ] || continue
  printf '%-14s' "$(basename "$f")"
  for r in "${readers[@]}"; do
    listed=$(timeout "$limit" bash -c "$(declare -f list_$r); list_$r \"\$1\"" _ "$f" | count_lines)
    if [ "${listed:-0}" -eq 0 ]; then printf ' %-11s' '-'; continue; fi
    if timeout "$limit" bash -c "$(declare -f test_$r); test_$r \"\$1\"" _ "$f"; then
      printf ' %-11s' "$listed/ok"
    else
      printf ' %-11s' "$listed/FAIL"
    fi
  done
  echo
done
