#!/usr/bin/env bash
# Writes a small seed corpus for every fuzz harness: a sample BBS made by bbstool
# (a file area and a subboard named FUZZ, entries with extended descriptions, members
# and a few posts), packed into each harness's input form, and ZIPs made by zip.
#   usage: make_seeds.sh BIN_DIR OUT_DIR      (OUT_DIR/<harness>/<seed>)
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZANDREL_DRIVE_C=/

# A part of an input: a 16-bit little-endian length, then the bytes of the file $1.
part() {
  local n
  n=$(stat -c %s "$1")
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8 & 255)))"
  head -c 65535 "$1"
}
bytes() { printf "$1" > "$work/bytes"; part "$work/bytes"; }
seed() { mkdir -p "$out/$1"; cat > "$out/$1/$2"; }

printf 'First line of the description\r\n\xc9\xcd\xcd\xbb box art\r\n' > "$work/desc.txt"
"$bin/bbstool" init "$work/bbs" --file-area FUZZ --subboard FUZZ --subboard PACKED:compressed \
  --member SYSOP --member "ALICE COOPER" \
  --entry "FUZZ|GAME.ZIP|1996-05-07|A game|$work/desc.txt" \
  --entry "FUZZ|F3|1996-05-08|Short name" \
  --entry "FUZZ|NOTES.TXT|1997-01-02|Notes|$work/desc.txt" >/dev/null
for to in ALL SYSOP "ALICE COOPER"; do
  printf 'A message to %s\r\nwith two lines\r\n' "$to" |
    "$bin/bbstool" post "$work/bbs" FUZZ --to "$to" --subject "Hello" >/dev/null
done
printf 'Packed text\r\n' | "$bin/bbstool" post "$work/bbs" PACKED >/dev/null
data=$work/bbs/DATA

# redo_log: the group a rebalance commits over entries that came in name order, then
# a record's bytes.
"$bin/bbstool" init "$work/s" --file-area FUZZ --entry "FUZZ|A.ZIP|1996-05-07|A" \
  --entry "FUZZ|B.ZIP|1996-05-07|B" --entry "FUZZ|C.ZIP|1996-05-07|C" >/dev/null
"$bin/bbstool" rebalance --bbs-is-quiet "$work/s" FUZZ >/dev/null
{ part "$work/s/DATA/ZANDREL.RDO"; head -c 256 "$work/s/DATA/FUZZ.SL2"; } |
  seed redo_log_fuzzer rebalance

# record_file: operations (what, key) over each kind of record file.
ops='\x00\x00\x04\x05\x04\x03\x04\x07\x03\x05\x05\x05\x06\x01\x07\x01\x01\x02\x02\x00'
for f in FUZZ.SL2 FUZZ.EDF FUZZ.HDR FUZZ.MBR FILEDIR.SL2; do
  { bytes "$ops"; cat "$data/$f"; } | seed record_file_fuzzer "$f"
done
# area_list: the kind, a name to look up, the definition file.
{ printf '\x00'; bytes 'FU'; cat "$data/SUBBOARD.SL2"; } | seed area_list_fuzzer subboards
{ printf '\x01'; bytes 'FUZZ'; cat "$data/FILEDIR.SL2"; } | seed area_list_fuzzer filedirs
# bbs_config: which files, NODES.SL2, CONFIG.SL2.
{ printf '\x06'; part "$data/NODES.SL2"; cat "$work/bbs/CONFIG.SL2"; } | seed bbs_config_fuzzer config
# config_lines: a job line and an upload-list line.
printf 'UPLOADS  C:\\SLBBS\\UPLOADS.LST  Game Announcements\r\n' | seed config_lines_fuzzer job
printf 'GAME.ZIP The sequel to the classic game\r\nNOTES.TXT\r\n' | seed config_lines_fuzzer upload
# night_memory: a lastrun.dat and a journal as runs write them.
printf 'STARTED 1798761599.999999999\r\nKEPT FILES GAME.ZIP\r\nJOB FILES C:\\UP\\LIST.TXT -9223372036854775808.000000000\r\nENTERED FILES NEW.ZIP 1798761599.000000000 0\r\nEND 4\r\n' |
  seed night_memory_fuzzer lastrun
printf 'RUN 2026-12-31 23:59:59 1798761599.999999999\r\nSTART FILES A.TXT 2026-12-23 19:40:02 10\r\nDONE FILES A.TXT 2026-12-23 19:40:02 10\r\n' |
  seed night_memory_fuzzer journal
# compress: lines each step of the compression acts on.
printf 'The quick brown fox jumps over the lazy dog     and then some' | seed compress_fuzzer words
printf '\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xbb  \xba box \xba' | seed compress_fuzzer art
# text_chain: flags, a block to release, lines to store, the text file.
for flags in 0 3; do
  { printf "\\x0$flags\\x01\\x00"; bytes 'line one\nline two\n\xc9\xcd\xbb'; cat "$data/FUZZ.MSG"; } |
    seed text_chain_fuzzer "msg$flags"
done
{ printf '\x02\x02\x00'; bytes 'one'; cat "$data/FUZZ.EDF"; } | seed text_chain_fuzzer edf
# file_directory: operations (what, name, date), the .SL2, the .EDF.
{ bytes '\x01\x01\x05\x01\x02\x07\x00\x01\x00\x02\x02\x00\x01\x01\x09\x03\x01\x01'
  part "$data/FUZZ.SL2"; cat "$data/FUZZ.EDF"; } | seed file_directory_fuzzer area
# message_base: posts, a reply, the .HDR, the .MBR, the .MSG.
for posts in '\x03\x00\x00' '\x05\x01\x00' '\x0e\xff\xff'; do
  { printf "$posts"; part "$data/FUZZ.HDR"; part "$data/FUZZ.MBR"; cat "$data/FUZZ.MSG"; } |
    seed message_base_fuzzer "post$(printf "$posts" | od -An -tx1 | tr -d ' ')"
done
# extractor: stored and deflated members, at the root and in a folder.
mkdir -p "$work/zip/SUB" "$out/zip_reader_fuzzer" "$out/general_decoder_fuzzer"
printf 'GAME v2.0\r\nthe sequel\r\n' > "$work/zip/FILE_ID.DIZ"
printf 'Disk cache\r\n' > "$work/zip/SUB/DESC.SDI"
(cd "$work/zip" && zip -q -0 "$out/zip_reader_fuzzer/stored.zip" FILE_ID.DIZ &&
  zip -q -9 "$out/zip_reader_fuzzer/deflated.zip" FILE_ID.DIZ SUB/DESC.SDI &&
  zip -q -Z bzip2 "$out/general_decoder_fuzzer/bzip2.zip" FILE_ID.DIZ SUB/DESC.SDI)
cp "$out/zip_reader_fuzzer/"*.zip "$out/general_decoder_fuzzer/"
# the checkers and their take-backs: each area's files as they are, and with a leak.
{ printf '\x00'; cat "$data/FUZZ.SL2"; } | seed record_file_check_fuzzer entries
{ printf '\x00'; cat "$data/FUZZ.HDR"; } | seed record_file_check_fuzzer headers
{ part "$data/FUZZ.SL2"; cat "$data/FUZZ.EDF"; } | seed file_directory_check_fuzzer area
{ part "$data/FUZZ.HDR"; part "$data/FUZZ.MBR"; cat "$data/FUZZ.MSG"; } |
  seed message_base_check_fuzzer base
{ printf '\x01'; part "$work/bbs/CONFIG.SL2"; cat "$data/FILEDIR.SL2"; } |
  seed area_definitions_check_fuzzer filedirs
{ printf '\x00'; part "$work/bbs/CONFIG.SL2"; cat "$data/SUBBOARD.SL2"; } |
  seed area_definitions_check_fuzzer subboards
# archive_headers: an archive of each kind its archiver is here for, behind the byte
# that picks the kind (ARJ, LHA, ARC).
mkdir -p "$work/members" && printf 'A description\r\n' > "$work/members/FILE_ID.DIZ"
pack_seed() {
  local byte=$1 name=$2
  shift 2
  command -v "$1" >/dev/null || return 0
  (cd "$work/members" && "$@" "$work/seed.$name" FILE_ID.DIZ >/dev/null 2>&1) || return 0
  { printf "$byte"; cat "$work/seed.$name"; } | seed archive_headers_fuzzer "$name"
}
pack_seed '\x00' arj arj a -y -i
pack_seed '\x01' lzh jlha aq
pack_seed '\x02' arc arc aq
# codings: the packed data of an LHA -lh5- member and an ARC squashed one (their
# headers cut off), behind the byte that picks the coding.
for i in $(seq 1 200); do echo "Line $i of a description that repeats itself"; done > "$work/members/TEXT.TXT"
if command -v jlha >/dev/null && (cd "$work/members" && jlha ao50 "$work/seed.lh5" TEXT.TXT >/dev/null 2>&1); then
  header=$(( $(od -An -tu1 -N1 "$work/seed.lh5") + 2 ))
  { printf '\x00'; tail -c +$((header + 1)) "$work/seed.lh5"; } | seed codings_fuzzer lh5
fi
if command -v arc >/dev/null && (cd "$work/members" && arc aq ../seed.arc TEXT.TXT >/dev/null 2>&1); then
  { printf '\x06'; tail -c +30 "$work/seed.arc"; } | seed codings_fuzzer squashed
fi
# archive_kind: the first bytes of archives and self-extractors.
mkdir -p "$out/archive_kind_fuzzer"
cp "$out/zip_reader_fuzzer/stored.zip" "$out/archive_kind_fuzzer/"
{ printf 'MZ'; head -c 200 /dev/zero; cat "$out/zip_reader_fuzzer/stored.zip"; } |
  seed archive_kind_fuzzer sfx.exe
printf '\x1a\x08FILE_ID.DIZ\x00\x00' | seed archive_kind_fuzzer arc
printf 'ZOO 2.10 Archive.\x1a\x00\x00\xdc\xa7\xc4\xfd' | seed archive_kind_fuzzer zoo
# file_lists: a FILES.BBS with continuation lines and a DESCRIPT.ION with a quoted name.
printf '\x00   Title\r\n-----\r\nGAME.ZIP  The sequel\r\n          more\r\n  | \xc9\xcd\xbb art\r\n' |
  seed file_lists_fuzzer files.bbs
printf '\x01game.zip The sequel\n"Long Name.txt" A long name\x04\xc2\n' | seed file_lists_fuzzer descript.ion
# tic_file: a TIC with every keyword read, in CR LF, and addresses.
printf '\x00Area GAMES\r\nOrigin 2:280/1\r\nFrom 2:280/464.1@fidonet\r\nPw SeCrEt\r\nFile GAME.ZIP\r\nLfile Game for DOS.zip\r\nSize 150016\r\nCrc 0A2B3C4D\r\nDesc The sequel\r\nLdesc \x81ber \xc9\xcd\xbb\r\nReplaces GAME*.ZIP\r\nPath 2:280/464 1700000000\r\nSeenby 2:280/1\r\n\x1a' |
  seed tic_file_fuzzer game.tic
printf '\x00area x\nDesc one\nDesc two\nFile A\nfile A\n' | seed tic_file_fuzzer lf.tic
printf '\x012:280/464.12@fidonet' | seed tic_file_fuzzer address
# screening_files: an empty hash index, a zandrel.ini, a scanner command and its output.
printf '\x00ZHIX\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' | seed screening_files_fuzzer index
printf '\x01[screening]\r\nduplicates = skip\r\n[area FILES]\r\nduplicates = enter\r\n' |
  seed screening_files_fuzzer settings
printf '\x02clamscan -d "/srv/my db" x\n/up/A.ZIP: Eicar-Signature FOUND\n' |
  seed screening_files_fuzzer scanner
