#!/usr/bin/env bash
# What the extractor gives for every member of every archive in the folders named:
# one line per archive and member, the SHA-256 of the bytes written or "refused"
# (with the number of lines it printed on standard error). Kept beside the
# extractor's corpus so that a change of readers can be compared against the state
# before it: run it before and after and diff the two outputs.
#   usage: coverage.sh BIN_DIR FOLDER...
# The members tried: FILE_ID.DIZ, DESC.SDI and every top-level name lsar lists.
set -uo pipefail
bin=$(cd "$1" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for dir in "$@"; do
  find "$dir" -type f | sort | while read -r archive; do
    members=$( { echo FILE_ID.DIZ; echo DESC.SDI;
                 timeout 20 lsar "$archive" 2>/dev/null | tail -n +2 | grep -v / ; } |
               grep -v '[[:space:]*?]' | sort -u)
    for m in $members; do
      rm -rf "$work/out" && mkdir "$work/out"
      (cd "$work/out" && timeout 60 "$bin/PKUNZIP.EXE" "$archive" "$m" >/dev/null 2>"$work/err")
      if [ -f "$work/out/$m" ]; then
        result=$(sha256sum < "$work/out/$m" | cut -c1-16)
      else
        result="refused/$(wc -l < "$work/err")"
      fi
      echo "${archive#"$dir"/} $m $result"
    done
  done
done
