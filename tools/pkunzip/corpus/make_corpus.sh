#!/usr/bin/env bash
# Makes the corpus the extractor is measured and tested on, with Debian's own
# archivers: for every kind one of them writes, an archive per case
#   diz     FILE_ID.DIZ (and DESC.SDI) at the top level
#   sdi     DESC.SDI only
#   none    neither
#   sub     FILE_ID.DIZ only in a folder
#   lower   file_id.diz, in lower case
#   damaged FILE_ID.DIZ alone, long enough that garbling the archive's middle hits
#           its data
# and self-extractors: a DOS program's header in front of the diz archive of each
# kind a self-extractor carries (ZIP, ARJ, LHA). A kind whose archiver is missing is
# left out and named on standard error.
#   usage: make_corpus.sh OUT_DIR        (OUT_DIR/<kind>/<case>.<ext>)
# The description files' bytes: OUT_DIR/FILE_ID.DIZ, OUT_DIR/DESC.SDI and, as it was
# before the damage, OUT_DIR/DAMAGED.DIZ.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'GAME v2.0 (1996)\r\n\xc9\xcd\xcd\xbb The sequel, with \x84 and \xe1\r\n' > "$out/FILE_ID.DIZ"
printf 'Disk cache for DOS 3.3 and later\r\n' > "$out/DESC.SDI"
head -c 3000 /dev/urandom > "$work/GAME.EXE"
{ cat "$out/FILE_ID.DIZ"; head -c 3000 /dev/urandom; } > "$out/DAMAGED.DIZ"

# The members of each case, in a folder of their own.
make_case() {
  local dir=$work/src/$1
  mkdir -p "$dir"
  [ "$1" = damaged ] || cp "$work/GAME.EXE" "$dir/"
  case $1 in
    damaged) cp "$out/DAMAGED.DIZ" "$dir/FILE_ID.DIZ" ;;
    diz) cp "$out/FILE_ID.DIZ" "$out/DESC.SDI" "$dir/" ;;
    sdi) cp "$out/DESC.SDI" "$dir/" ;;
    sub) mkdir -p "$dir/DOCS" && cp "$out/FILE_ID.DIZ" "$dir/DOCS/" ;;
    lower) cp "$out/FILE_ID.DIZ" "$dir/file_id.diz" ;;
  esac
}
cases=(diz sdi none sub lower damaged)
for c in "${cases[@]}"; do make_case "$c"; done

# The relative names of one case's members, folders' contents included.
members() { (cd "$work/src/$1" && find . -type f | sed 's|^\./||' | sort); }

have() {
  if command -v "$1" >/dev/null; then return 0; fi
  echo "make_corpus: $1 not installed, no $2 archives" >&2
  return 1
}

# pack KIND EXT COMMAND...: runs COMMAND ARCHIVE MEMBERS... in each case's folder.
pack() {
  local kind=$1 ext=$2
  shift 2
  mkdir -p "$out/$kind"
  for c in "${cases[@]}"; do
    # Made under a short path first: arc takes no long one.
    # shellcheck disable=SC2046
    (cd "$work/src/$c" && "$@" "$work/made.$ext" $(members "$c") >/dev/null 2>&1)
    mv "$work/made.$ext" "$out/$kind/$c.$ext"
  done
}

if have zip ZIP; then pack zip zip zip -q -X; fi
if have arj ARJ; then
  arj_add() { local a=$1; shift; arj a -y -i "$a" "$@"; }
  pack arj arj arj_add
fi
if have jlha LHA; then
  lha_add() { local a=$1; shift; jlha aq "$a" "$@"; }
  pack lha lzh lha_add
fi
if have arc ARC; then
  # ARC keeps no folders: the case with the folder stores the bare name, so it is
  # left out.
  arc_add() { local a=$1; shift; arc aq "$a" "$@"; }
  pack arc arc arc_add
  rm -f "$out/arc/sub.arc"
fi
if have 7z 7-Zip; then
  seven_add() { local a=$1; shift; 7z a -bd -y "$a" "$@"; }
  pack 7z 7z seven_add
fi
if have gcab CAB; then
  cab_add() { local a=$1; shift; gcab -c -z "$a" "$@"; }
  pack cab cab cab_add
fi
if have tar tar; then
  tgz_add() { local a=$1; shift; tar -czf "$a" "$@"; }
  pack tar tgz tgz_add
fi

# damaged: 64 bytes in the archive's middle overwritten.
for archive in "$out"/*/damaged.*; do
  size=$(stat -c %s "$archive")
  head -c 64 /dev/zero | tr '\0' '\125' |
    dd of="$archive" bs=1 seek=$((size / 2)) conv=notrunc status=none
done

# Self-extractors: a DOS program header whose image is 1 KiB, its code, the archive.
mkdir -p "$out/sfx"
stub() { printf 'MZ\x00\x00\x02\x00'; head -c 1018 /dev/zero | tr '\0' '\220'; }
for pair in zip:zip arj:arj lha:lzh; do
  kind=${pair%%:*} ext=${pair#*:}
  [ -f "$out/$kind/diz.$ext" ] || continue
  { stub; cat "$out/$kind/diz.$ext"; } > "$out/sfx/$kind.exe"
done
# A ZIP self-extractor's offsets count from the file's start: zip -A mends them.
if [ -f "$out/sfx/zip.exe" ]; then zip -q -A "$out/sfx/zip.exe"; fi
