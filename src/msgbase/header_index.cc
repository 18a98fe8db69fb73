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
  const int32_t key = KeyOf(header, table);
  const int32_t bucket = BucketOf(key);
  WalkGuard guard(base.HeaderFile);
  guard.Check(n);
  // Find the place: in front of the first smaller key (cur), after prev.
  int32_t prev = 0;
  int32_t cur = ReadBucket(base, table, bucket);
  MessageHeader work;
  while (cur != 0) {
    guard.Step(cur);
    ReadHeaderRecord(base, cur, work);
    const int32_t stored = KeyOf(work, table);
    if (stored == key) return false;
    if (stored < key) break;
    prev = cur;
    cur = LinkOf(work, table);
  }
  // The new header is on disk, its link set, before anything points at it.
  LinkOf(header, table) = cur;
  WriteHeaderRecord(base, n, header);
  if (prev == 0) {
    WriteBucket(base, table, bucket, n);
  } else {
    ReadHeaderRecord(base, prev, work);
    LinkOf(work, table) = n;
    WriteHeaderRecord(base, prev, work);
  }
  return true;
}

int32_t IndexNewHeader(MessageBase& base, MessageHeader& header) {
  int32_t n = 0;
  AllocateRecord(base.HeaderFile, n);
  // Numbers move up, past messages a stale HighNumber did not know of; a MessageId
  // drawn twice in one minute moves down.
  while (!LinkIntoChain(base, header, kNumberTable, n)) header.Number = WrappingAdd(header.Number, 1);
  while (!LinkIntoChain(base, header, kIdTable, n)) header.Id = WrappingAdd(header.Id, -1);
  return n;
}

}  // namespace zandrel
