#!/usr/bin/env bash
# The whole mission on a sample BBS: two file areas, two subboards, a member, the
# sysop's header.txt and footer.txt, a handful of uploads, one zandrel run, and what
# it left in the log, the file directories and the message bases.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
work=$(mktemp -d /tmp/zandrel-demo.XXXXXX)
bbs=$work/SLBBS
home=$work/ZANDREL
export PATH="$bin:$PATH"

say() { printf '\n==== %s\n' "$*"; }

# Host directories appear to zandrel through the drive map. The demo's folder is
# drive D:, as an emulator's drive folder would be, which keeps the BBS's paths as
# short as DOS ones must be (a file area's path holds at most 38 characters); C: stays
# the host root, where PATH finds PKUNZIP.EXE.
export ZANDREL_DRIVE_C=/ ZANDREL_DRIVE_D="$work"
dos() { local rel=${1#"$work"}; printf 'D:%s' "${rel//\//\\}"; }

say "A sample BBS under $bbs"
mkdir -p "$work/old"
printf 'An older build of the game\r\n' > "$work/old/desc.txt"
bbstool init "$bbs" \
  --file-area UPLOADS --file-area UTILS \
  --subboard GENERAL --subboard FILES:compressed \
  --member SYSOP --member "ALICE COOPER" \
  --entry "UPLOADS|GAME.ZIP|1996-05-07|Old version of the game|$work/old/desc.txt" \
  --entry "UPLOADS|OLDFILE.TXT|1996-05-06|A file from long ago"
bbstool areas "$bbs"

say "Uploads arrive in the file areas"
up=$bbs/FILES/UPLOADS
ut=$bbs/FILES/UTILS
mkdir -p "$work/pack"
(
  cd "$work/pack"
  printf 'GAME v2.0 - the sequel\r\nNow with 256 colours\r\nand sound blaster support\r\n' > FILE_ID.DIZ
  head -c 150000 /dev/urandom > GAME.EXE
  zip -q "$up/GAME.ZIP" FILE_ID.DIZ GAME.EXE
  rm -f FILE_ID.DIZ
  printf 'Disk cache for DOS 3.3 and up\r\n' > DESC.SDI
  head -c 40000 /dev/urandom > CACHE.COM
  zip -q "$ut/CACHE.ZIP" DESC.SDI CACHE.COM
  rm -f DESC.SDI
  printf 'Tiny text viewer\r\n' > READ.ME
  zip -q "$ut/VIEW.ZIP" READ.ME
)
printf 'Plain text notes for the sysop\r\n' > "$up/NOTES.TXT"

say "Zandrel's home: zandrel.cfg, upload lists, header.txt and footer.txt"
mkdir -p "$home"
cat > "$home/UPLOADS.LST" <<LIST
GAME.ZIP The sequel to the classic game, now with sound
NOTES.TXT Sysop notes
MISSING.ZIP This one never arrived
LIST
blank=' '  # a name and a blank alone: the upload gets "<no description available>"
cat > "$home/UTILS.LST" <<LIST
CACHE.ZIP Disk cache
VIEW.ZIP${blank}
LIST
printf 'UPLOADS %s GENERAL\r\nUTILS %s FILES\r\n' \
  "$(dos "$home/UPLOADS.LST")" "$(dos "$home/UTILS.LST")" > "$home/zandrel.cfg"
printf 'New on the board today:\r\n' > "$home/header.txt"
printf 'Download them while they are hot!\r\n' > "$home/footer.txt"
cat "$home/zandrel.cfg"

cd "$home"
say "zandrel --dry-run shows what the run will do, and changes nothing"
SLBBS=$(dos "$bbs") zandrel --dry-run

say "zandrel runs (SLBBS=$(dos "$bbs"))"
set +e
SLBBS=$(dos "$bbs") zandrel
code=$?
set -e
echo "exit code: $code"

say "zandrel.log"
cat "$home/zandrel.log"

say "bbstool files UPLOADS"
bbstool files "$bbs" UPLOADS
say "bbstool files UTILS"
bbstool files "$bbs" UTILS
say "bbstool messages GENERAL"
bbstool messages "$bbs" GENERAL
say "bbstool messages FILES"
bbstool messages "$bbs" FILES
say "bbstool check"
bbstool check "$bbs" && echo "all BBS files are consistent"

say "The upload lists are gone (no /NODELETE):"
ls "$home"
echo
echo "Demo files left in $work"
