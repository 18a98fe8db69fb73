#include "msgbase/header_index.h"

#include <array>

#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "util/coding.h"

namespace zandrel {

namespace {

namespace mh = message_header;
using HeaderBytes = std::array<uint8_t, mh::kSize>;
constexpr int kEntrySize = 4;

// The low 10 bits: the key mod 1024 for the positive keys of a sound file, and
// still a table entry for a damaged negative one.
int32_t BucketOf(int32_t key) { return key & (header_file::kBuckets - 1); }

int64_t EntryOffset(uint8_t table, int32_t bucket) {
  const int64_t start = table == kNumberTable ? header_file::kNumberTable : header_file::kIdTable;
  return start + int64_t{kEntrySize} * bucket;
}

int32_t& KeyOf(MessageHeader& h, uint8_t table) {
  return table == kNumberTable ? h.Number : h.Id;
}

int32_t& LinkOf(MessageHeader& h, uint8_t table) {
  return table == kNumberTable ? h.NumberLink : h.IdLink;
}

}  // namespace

int32_t ReadBucket(MessageBase& base, uint8_t table, int32_t bucket) {
  uint8_t entry[kEntrySize];
  ReadBytes(base.HeaderFile.File, entry, EntryOffset(table, bucket), kEntrySize);
  return DecodeSigned32(entry);
}

void WriteBucket(MessageBase& base, uint8_t table, int32_t bucket, int32_t record) {
  uint8_t entry[kEntrySize];
  EncodeSigned32(entry, record);
  WriteBytes(base.HeaderFile.File, entry, EntryOffset(table, bucket), kEntrySize);
}

void ReadHeaderRecord(MessageBase& base, int32_t n, MessageHeader& header) {
  HeaderBytes record;
  ReadRecord(base.HeaderFile, n, record.data());
  DecodeMessageHeader(record.data(), header);
}

void WriteHeaderRecord(MessageBase& base, int32_t n, const MessageHeader& header) {
  HeaderBytes record;
  EncodeMessageHeader(header, record.data());
  WriteRecord(base.HeaderFile, n, record.data());
}

namespace {

// Linking reads each record once and looks only at its key and link: under a burst of
// posts in one minute, IndexNewHeader tries many MessageIds in a row, and decoding
// whole headers for each try would cost far more than the reads.
int KeyOffset(uint8_t table) { return table == kNumberTable ? mh::kNumber : mh::kId; }
int LinkOffset(uint8_t table) { return table == kNumberTable ? mh::kNumberLink : mh::kIdLink; }

// Where a key goes in its chain: in front of `cur` (0 = at the end), after `prev`
// (0 = the table entry leads to it), whose bytes the walk left in `previous`; `taken`
// when a header of the chain has the key.
struct KeyPlace {
  bool taken = false;
  int32_t prev = 0;
  int32_t cur = 0;
  HeaderBytes previous;
};

// Walks the chain of `table` from `head` to the place of `key`; the caller's guard
// bounds the walk, so one guard serves a whole run of tries.
KeyPlace PlaceOf(MessageBase& base, uint8_t table, int32_t key, int32_t head, WalkGuard& guard) {
  KeyPlace place;
  place.cur = head;
  HeaderBytes work;
  while (place.cur != 0) {
    guard.Step(place.cur);
    ReadRecord(base.HeaderFile, place.cur, work.data());
    const int32_t stored = DecodeSigned32(work.data() + KeyOffset(table));
    if (stored == key) {
      place.taken = true;
      break;
    }
    if (stored < key) break;
    place.prev = place.cur;
    place.previous = work;
    place.cur = DecodeSigned32(work.data() + LinkOffset(table));
  }
  return place;
}

// Links `header` (record n) into its chain of `table`, whose first record is `head`.
bool LinkAfterHead(MessageBase& base, MessageHeader& header, uint8_t table, int32_t n,
                   int32_t head, WalkGuard& guard) {
  guard.Check(n);
  KeyPlace place = PlaceOf(base, table, KeyOf(header, table), head, guard);
  if (place.taken) return false;
  // The new header is on disk, its link set, before anything points at it.
  LinkOf(header, table) = place.cur;
  WriteHeaderRecord(base, n, header);
  if (place.prev == 0) {
    WriteBucket(base, table, BucketOf(KeyOf(header, table)), n);
  } else {
    // prev was read whole by the walk; only its link changes.
    EncodeSigned32(place.previous.data() + LinkOffset(table), n);
    WriteRecord(base.HeaderFile, place.prev, place.previous.data());
  }
  return true;
}

}  // namespace

int32_t FindHeader(MessageBase& base, MessageHeader& buffer, uint8_t table, int32_t key) {
  WalkGuard guard(base.HeaderFile);
  for (int32_t cur = ReadBucket(base, table, BucketOf(key)); cur != 0;
       cur = LinkOf(buffer, table)) {
    guard.Step(cur);
    ReadHeaderRecord(base, cur, buffer);
    const int32_t stored = KeyOf(buffer, table);
    if (stored == key) return cur;
    if (stored < key) return 0;  // descending chain: the key would have come by now
  }
  return 0;
}

bool LinkIntoChain(MessageBase& base, MessageHeader& header, uint8_t table, int32_t n) {
  WalkGuard guard(base.HeaderFile);
  return LinkAfterHead(base, header, table, n,
                       ReadBucket(base, table, BucketOf(KeyOf(header, table))), guard);
}

bool UnlinkFromChain(MessageBase& base, uint8_t table, int32_t n) {
  WalkGuard guard(base.HeaderFile);
  guard.Check(n);
  HeaderBytes record;
  ReadRecord(base.HeaderFile, n, record.data());
  const int32_t key = DecodeSigned32(record.data() + KeyOffset(table));
  KeyPlace place = PlaceOf(base, table, key, ReadBucket(base, table, BucketOf(key)), guard);
  if (!place.taken || place.cur != n) return false;
  const int32_t next = DecodeSigned32(record.data() + LinkOffset(table));
  if (next != 0) guard.Check(next);
  if (place.prev == 0) {
    WriteBucket(base, table, BucketOf(key), next);
  } else {
    EncodeSigned32(place.previous.data() + LinkOffset(table), next);
    WriteRecord(base.HeaderFile, place.prev, place.previous.data());
  }
  return true;
}

void SettleKeys(MessageBase& base, MessageHeader& header) {
  // Numbers move up, past messages a stale HighNumber did not know of; a MessageId
  // drawn twice in one minute moves down. Every try is a walk of its own; the table is
  // read once for all of them. MessageIds start below the ones this run already
  // knows to be taken, so a burst of posts does not try them all again; every id a
  // walk finds taken is remembered too.
  WalkGuard guard(base.HeaderFile);
  TakenIdMemory& taken = base.TakenIds;
  taken.UseFor(base.HeaderFile.File.path);
  std::array<uint8_t, kEntrySize * header_file::kBuckets> entries;
  for (uint8_t table : {kNumberTable, kIdTable}) {
    ReadBytes(base.HeaderFile.File, entries.data(), EntryOffset(table, 0), entries.size());
    int32_t& key = KeyOf(header, table);
    for (;;) {
      if (table == kIdTable) key = taken.FreeAtOrBelow(key);
      const int32_t head = DecodeSigned32(&entries[kEntrySize * BucketOf(key)]);
      guard.Restart();
      if (!PlaceOf(base, table, key, head, guard).taken) break;
      if (table == kIdTable) taken.Remember(key);
      key = WrappingAdd(key, table == kNumberTable ? 1 : -1);
    }
  }
}

int32_t IndexNewHeader(MessageBase& base, MessageHeader& header) {
  // Every walk comes before the first write; the caller's lock keeps other nodes
  // from taking the settled keys meanwhile.
  SettleKeys(base, header);
  int32_t n = 0;
  AllocateRecord(base.HeaderFile, n);
  for (uint8_t table : {kNumberTable, kIdTable}) LinkIntoChain(base, header, table, n);
  base.TakenIds.Remember(header.Id);  // given out
  return n;
}

}  // namespace zandrel
