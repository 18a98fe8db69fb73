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

// Links `header` (record n) into its chain of `table`, whose first record is `head`;
// the caller's guard bounds the walk, so one guard serves a whole run of tries.
bool LinkAfterHead(MessageBase& base, MessageHeader& header, uint8_t table, int32_t n,
                   int32_t head, WalkGuard& guard) {
  const int32_t key = KeyOf(header, table);
  const int32_t bucket = BucketOf(key);
  guard.Check(n);
  // Find the place: in front of the first smaller key (cur), after prev.
  int32_t prev = 0;
  int32_t cur = head;
  HeaderBytes work, previous;
  while (cur != 0) {
    guard.Step(cur);
    ReadRecord(base.HeaderFile, cur, work.data());
    const int32_t stored = DecodeSigned32(work.data() + KeyOffset(table));
    if (stored == key) return false;
    if (stored < key) break;
    prev = cur;
    previous = work;
    cur = DecodeSigned32(work.data() + LinkOffset(table));
  }
  // The new header is on disk, its link set, before anything points at it.
  LinkOf(header, table) = cur;
  WriteHeaderRecord(base, n, header);
  if (prev == 0) {
    WriteBucket(base, table, bucket, n);
  } else {
    // prev was read whole by the walk; only its link changes.
    EncodeSigned32(previous.data() + LinkOffset(table), n);
    WriteRecord(base.HeaderFile, prev, previous.data());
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

int32_t IndexNewHeader(MessageBase& base, MessageHeader& header) {
  int32_t n = 0;
  AllocateRecord(base.HeaderFile, n);
  // Numbers move up, past messages a stale HighNumber did not know of; a MessageId
  // drawn twice in one minute moves down. Every try is a walk of its own; the table is
  // read once for all of them, as only the try that succeeds writes to it (and the
  // caller's lock keeps other nodes out). MessageIds start below the ones this run
  // already knows to be taken, so a burst of posts does not try them all again.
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
      const bool linked = LinkAfterHead(base, header, table, n, head, guard);
      if (table == kIdTable) taken.Remember(key);  // given out now, or taken already
      if (linked) break;
      key = WrappingAdd(key, table == kNumberTable ? 1 : -1);
    }
  }
  return n;
}

}  // namespace zandrel
