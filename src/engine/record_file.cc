// Record files: opening, creating, whole-record transfers and the free chain.
#include "engine/record_file.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "engine/shared_access.h"
#include "util/coding.h"

namespace zandrel {

RecordFile ClosedRecordFile;

namespace {

constexpr int32_t kGrowBatch = 16;

// A record must hold its FreeSlot, or freeing it would spill into the next one.
bool UsableLayout(uint16_t record_size, int32_t data_offset) {
  return record_size >= free_slot::kSize && data_offset >= record_header::kSize;
}

int64_t RecordPosition(const RecordFile& f, int32_t n) {
  return int64_t{f.DataOffset} + (int64_t{n} - 1) * f.RecordSize;
}

// Reads the FreeSlot of record r, the chain's next record to hand out, into `slot`
// and answers its next free link, after the checks every allocation makes.
int32_t ReadChainSlot(RecordFile& f, WalkGuard& guard, int32_t r, uint8_t* slot) {
  guard.Step(r);
  ReadFreeSlot(f, r, slot);
  const int32_t next = DecodeSigned32(slot + free_slot::kNextFree);
  if (slot[free_slot::kMarker] != free_slot::kFreeMarker || next == r) ReportDamagedIndex(f);
  if (next != 0) guard.Check(next);
  return next;
}

}  // namespace

void EncodeRecordFileHeader(const RecordFileHeader& h, uint8_t* p) {
  EncodeFixed16(p + record_header::kTag, h.Tag);
  EncodeFixed16(p + record_header::kRecordSize, h.RecordSize);
  EncodeSigned32(p + record_header::kDataOffset, h.DataOffset);
  EncodeSigned32(p + record_header::kFirstFree, h.FirstFree);
}

RecordFileHeader DecodeRecordFileHeader(const uint8_t* p) {
  RecordFileHeader h;
  h.Tag = DecodeFixed16(p + record_header::kTag);
  h.RecordSize = DecodeFixed16(p + record_header::kRecordSize);
  h.DataOffset = DecodeSigned32(p + record_header::kDataOffset);
  h.FirstFree = DecodeSigned32(p + record_header::kFirstFree);
  return h;
}

void AssignRecordFile(RecordFile& f, const std::string& path) {
  f = ClosedRecordFile;
  f.File.path = path;
}

bool OpenRecordFile(RecordFile& f) {
  f.Open = false;
  if (dos::OpenFile(f.File) != dos::kOk) return false;
  f.Open = true;
  f.LockDepth = 0;
  ReadHeader(f);
  if (!UsableLayout(f.HeaderCopy.RecordSize, f.HeaderCopy.DataOffset) ||
      f.HeaderCopy.DataOffset > SizeOfFile(f.File)) {
    CloseRecordFile(f);
    return false;
  }
  f.RecordSize = f.HeaderCopy.RecordSize;
  f.DataOffset = f.HeaderCopy.DataOffset;
  return true;
}

bool CreateRecordFile(RecordFile& f, int32_t initial_count) {
  f.Open = false;
  const int32_t reserved = f.DataOffset;
  if (reserved < 0 || !UsableLayout(f.RecordSize, reserved + record_header::kSize)) return false;
  if (dos::CreateFile(f.File) != dos::kOk) return false;
  f.DataOffset = reserved + record_header::kSize;
  f.HeaderCopy = RecordFileHeader{record_header::kCreatedTag, f.RecordSize, f.DataOffset, 0};
  f.Open = true;
  f.LockDepth = 0;
  WriteHeader(f);
  if (reserved > 0) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(reserved), 0);
    WriteBytes(f.File, zeros.data(), record_header::kSize, static_cast<uint32_t>(reserved));
  }
  GrowFile(f, initial_count >= 0 ? initial_count : kGrowBatch);
  // Nothing may come to point into the file before it and its name are on disk.
  FlushFile(f.File);
  dos::CommitDirectoryOf(f.File.path);
  return true;
}

void CloseRecordFile(RecordFile& f) {
  if (!f.Open) return;
  if (f.LockDepth > 0) {
    f.LockDepth = 1;  // the region lock goes whatever the nesting was
    UnlockRecordFile(f);
  }
  dos::CloseFile(f.File);
  f.Open = false;
}

void ReadHeader(RecordFile& f) {
  if (!LockRecordFile(f)) return;
  uint8_t bytes[record_header::kSize];
  ReadBytes(f.File, bytes, 0, record_header::kSize);
  f.HeaderCopy = DecodeRecordFileHeader(bytes);
  UnlockRecordFile(f);
}

void WriteHeader(RecordFile& f) {
  if (!LockRecordFile(f)) return;
  uint8_t bytes[record_header::kSize];
  EncodeRecordFileHeader(f.HeaderCopy, bytes);
  WriteBytes(f.File, bytes, 0, record_header::kSize);
  UnlockRecordFile(f);
}

int32_t RecordOffset(const RecordFile& f, int32_t n) {
  return static_cast<int32_t>(RecordPosition(f, n));
}

int32_t RecordCount(RecordFile& f) {
  const int64_t size = SizeOfFile(f.File);
  if (f.RecordSize == 0 || size <= f.DataOffset) return 0;
  return static_cast<int32_t>(
      std::min<int64_t>((size - f.DataOffset) / f.RecordSize, INT32_MAX));
}

void ReadRecord(RecordFile& f, int32_t n, void* buffer) {
  ReadBytes(f.File, buffer, RecordPosition(f, n), f.RecordSize);
}

void ReadRecords(RecordFile& f, int32_t n, int32_t count, void* buffer) {
  ReadBytes(f.File, buffer, RecordPosition(f, n), static_cast<uint32_t>(count) * f.RecordSize);
}

void WriteRecord(RecordFile& f, int32_t n, const void* buffer) {
  WriteBytes(f.File, buffer, RecordPosition(f, n), f.RecordSize);
}

void ReadFreeSlot(RecordFile& f, int32_t n, uint8_t* slot) {
  ReadRecordStart(f, n, slot, free_slot::kSize);
}

void WriteFreeSlot(RecordFile& f, int32_t n, const uint8_t* slot) {
  WriteRecordStart(f, n, slot, free_slot::kSize);
}

void ReadRecordStart(RecordFile& f, int32_t n, void* buffer, uint32_t count) {
  ReadBytes(f.File, buffer, RecordPosition(f, n), count);
}

void WriteRecordStart(RecordFile& f, int32_t n, const void* buffer, uint32_t count) {
  WriteBytes(f.File, buffer, RecordPosition(f, n), count);
}

void GrowFile(RecordFile& f, int32_t count) {
  if (count <= 0) return;
  // Zero-filled, so the bytes after each FreeSlot are 0.
  std::vector<uint8_t> batch(static_cast<size_t>(count) * f.RecordSize, 0);
  ResyncFileSize(f.File);
  ReadHeader(f);
  const int32_t n = RecordCount(f);
  for (int32_t i = 1; i <= count; ++i) {
    uint8_t* slot = &batch[static_cast<size_t>(i - 1) * f.RecordSize];
    slot[free_slot::kMarker] = free_slot::kFreeMarker;
    EncodeSigned32(slot + free_slot::kNextFree, i < count ? n + i + 1 : f.HeaderCopy.FirstFree);
  }
  // Committed before any header points at the new records.
  WriteBytes(f.File, batch.data(), RecordPosition(f, n + 1), static_cast<uint32_t>(batch.size()));
  FlushFile(f.File);
  f.HeaderCopy.FirstFree = n + 1;
  WriteHeader(f);
}

void AllocateRecord(RecordFile& f, int32_t& n) {
  ReadHeader(f);
  const int32_t r = f.HeaderCopy.FirstFree;
  if (r != 0) {
    WalkGuard guard(f);
    uint8_t slot[free_slot::kSize];
    const int32_t next = ReadChainSlot(f, guard, r, slot);
    // The chain lets go of the record before the record stops being free, so a run
    // stopped between the two writes leaves a free record the chain misses (a leak),
    // never a chain through a record in use.
    f.HeaderCopy.FirstFree = next;
    WriteHeader(f);
    slot[free_slot::kMarker] = 0;
    WriteFreeSlot(f, r, slot);
  }
  // The chain is refilled as soon as its last record is taken.
  if (f.HeaderCopy.FirstFree == 0) GrowFile(f, kGrowBatch);
  if (r != 0) {
    n = r;
    return;
  }
  // The chain was empty: take the first record of the batch just made.
  ReadHeader(f);
  n = f.HeaderCopy.FirstFree;
  f.HeaderCopy.FirstFree = n + 1;
  WriteHeader(f);
}

void CheckFreeRecords(RecordFile& f, int32_t count) {
  ReadHeader(f);
  WalkGuard guard(f);
  std::unordered_set<int32_t> taken;
  uint8_t slot[free_slot::kSize];
  for (int32_t r = f.HeaderCopy.FirstFree; r != 0 && count > 0; --count) {
    // Nothing is written here, so a record met again is still marked free.
    if (!taken.insert(r).second) ReportDamagedIndex(f);
    r = ReadChainSlot(f, guard, r, slot);
  }
}

void FreeRecord(RecordFile& f, int32_t n) {
  WalkGuard(f).Check(n);
  ReadHeader(f);
  // The record is marked free and linked before the chain points at it: a run
  // stopped between the two writes leaves a leak, never a chain through a record
  // in use.
  uint8_t slot[free_slot::kSize];
  ReadFreeSlot(f, n, slot);
  slot[free_slot::kMarker] = free_slot::kFreeMarker;
  EncodeSigned32(slot + free_slot::kNextFree, f.HeaderCopy.FirstFree);
  WriteFreeSlot(f, n, slot);
  f.HeaderCopy.FirstFree = n;
  WriteHeader(f);
}

void FreeRecords(RecordFile& f, const std::vector<int32_t>& records) {
  const WalkGuard guard(f);
  for (int32_t n : records) guard.Check(n);
  ReadHeader(f);
  int32_t next = f.HeaderCopy.FirstFree;
  for (auto n = records.rbegin(); n != records.rend(); ++n) {
    uint8_t slot[free_slot::kSize];
    ReadFreeSlot(f, *n, slot);
    slot[free_slot::kMarker] = free_slot::kFreeMarker;
    EncodeSigned32(slot + free_slot::kNextFree, next);
    WriteFreeSlot(f, *n, slot);
    next = *n;
  }
  FlushFile(f.File);
  f.HeaderCopy.FirstFree = next;
  WriteHeader(f);
  FlushFile(f.File);
}

void NextFreeRecord(RecordFile& f, int32_t& n) {
  ReadHeader(f);
  if (f.HeaderCopy.FirstFree != 0) {
    n = f.HeaderCopy.FirstFree;
    return;
  }
  ResyncFileSize(f.File);
  n = RecordCount(f) + 1;
}

WalkGuard::WalkGuard(RecordFile& f) : file_(f), limit_(RecordCount(f)) {}

void WalkGuard::Check(int32_t link) const {
  if (link < 1 || link > limit_) ReportDamagedIndex(file_);
}

bool WalkGuard::TryStep(int32_t link) {
  return link >= 1 && link <= limit_ && ++steps_ <= limit_;
}

void WalkGuard::Step(int32_t link) {
  if (!TryStep(link)) ReportDamagedIndex(file_);
}

void ReportDamagedIndex(const RecordFile& f) {
  dos::HaltWithReport(2, "Damaged index on file " + f.File.path);
}

}  // namespace zandrel
