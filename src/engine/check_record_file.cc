/*
 * Opens one record file, judges its header, and then follows its free chain and tree while noting
 * in uses_ how each record was reached. The constructor decides whether records can be addressed
 * at all; without a reader_ the walks have nothing to run on, so callers ask Usable() first. The
 * walks set marks, and CheckEveryRecordAccounted reads them to find what is left over. Findings go
 * to the caller's report under the file's shown name.
 */
#include "engine/check_record_file.h"

#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "engine/shared_access.h"
#include "util/coding.h"

namespace zandrel {

CheckedFile::CheckedFile(const std::string& dos_path, const RecordFileShape& shape,
                         size_t buffer_size, DamageReport& report)
    : report_(report), shown_(ShownPath(dos_path)) {
  AssignRecordFile(file_, dos_path);
  // Read-only: a check changes nothing and takes no lock.
  if (dos::OpenFile(file_.File, dos::kOpenRead) != dos::kOk) return;
  exists_ = true;
  file_.Open = true;
  // The size is checked before the header is read, so the read below does not ask for bytes past
  // the end.
  if (dos::FileSize(file_.File, size_) != dos::kOk || size_ < record_header::kSize) {
    Violation({DamageKind::kShorterThanHeader, size_});
    return;
  }
  uint8_t header[record_header::kSize];
  ReadBytes(file_.File, header, 0, record_header::kSize);
  file_.HeaderCopy = DecodeRecordFileHeader(header);
  file_.RecordSize = file_.HeaderCopy.RecordSize;
  file_.DataOffset = file_.HeaderCopy.DataOffset;
  // RecordSize is the divisor of the partial-record test below, so a size outside the owner's
  // range ends the check with reader_ still null.
  if (file_.RecordSize < shape.MinRecordSize || file_.RecordSize > shape.MaxRecordSize) {
    Violation({DamageKind::kRecordSizeWrong, file_.RecordSize, shape.MinRecordSize,
               shape.MaxRecordSize});
    return;
  }
  if (file_.DataOffset < shape.MinDataOffset) {
    Violation({DamageKind::kDataOffsetTooSmall, file_.DataOffset, shape.MinDataOffset});
    return;
  }
  // These two findings do not stop the check; the reader is made all the same. With a size of
  // 1000, a data offset of 100 and records of 64 bytes, 900 % 64 leaves a partial record of 4
  // bytes.
  if (file_.DataOffset > size_) {
    Violation({DamageKind::kDataOffsetBeyondEnd, file_.DataOffset, size_});
  } else if (const int64_t partial = (size_ - file_.DataOffset) % file_.RecordSize; partial != 0) {
    Violation({DamageKind::kPartialRecord, partial});
  }
  reader_ = std::make_unique<RecordReader>(file_, buffer_size);
  // Records are numbered from 1, so one extra slot lets a record number index uses_ directly.
  uses_.assign(static_cast<size_t>(reader_->Count()) + 1, 0);
}

CheckedFile::~CheckedFile() {
  if (file_.Open) dos::CloseFile(file_.File);
}

std::string CheckedFile::Name() const {
  // For a path without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole path is
  // the name.
  return file_.File.path.substr(file_.File.path.rfind('\\') + 1);
}

void CheckedFile::Violation(int32_t n, Finding finding) {
  finding.File = shown_;
  finding.Record = n;
  report_.Add(std::move(finding));
}

// The number n is not checked here and must lie in 0..Count() of a usable file. Marking a record
// that has kFree (1) with kOwnerUse (2) leaves 3 and answers false; a second kOwnerUse answers
// true.
bool CheckedFile::Mark(int32_t n, uint8_t use) {
  const bool had = (uses_[n] & use) != 0;
  uses_[n] |= use;
  return had;
}

bool CheckedFile::ReadBytesAt(int64_t position, void* buffer, uint32_t count) {
  // The sum is made in 64 bits, so a position near the 32-bit limit does not wrap. When false is
  // returned, the buffer has not been touched.
  if (position + count > size_) {
    Violation({DamageKind::kReservedAreaCut, size_});
    return false;
  }
  ReadBytes(file_.File, buffer, position, count);
  return true;
}

IndexHeader CheckedFile::ReadIndex() {
  IndexHeader index;
  uint8_t bytes[index_header::kSize];
  // If the index header is cut off, the finding is already reported and index keeps the values it
  // was constructed with.
  if (ReadBytesAt(index_header::kFileOffset, bytes, index_header::kSize)) {
    index.Root = DecodeSigned32(bytes + index_header::kRoot);
    index.ChainHead = DecodeSigned32(bytes + index_header::kChainHead);
    index.Count = DecodeSigned32(bytes + index_header::kCount);
  }
  return index;
}

void CheckedFile::CheckFreeChain() {
  WalkChain(Reader(), file_.HeaderCopy.FirstFree, free_slot::kNextFree, WalkOver::kFreeRecords,
            [this](int32_t n, const uint8_t*) {
              Mark(n, kFree);
              return true;
            },
            Sink("header: first free"));
}

void CheckedFile::CheckTree(KeyCompare compare, uint8_t use, const RecordVisitor& visit) {
  const IndexHeader index = ReadIndex();
  // The previous record is kept as a copy, so the comparison does not rely on an earlier visit's
  // pointer still being good. A previous_record of 0 means that there is none yet.
  std::vector<uint8_t> previous(std::max<size_t>(file_.RecordSize, 1), 0);
  int32_t previous_record = 0;
  const int32_t in_tree = WalkTree(
      Reader(), index.Root,
      [&](int32_t n, const uint8_t* record) {
        Mark(n, use);
        if (record[record_links::kStatus] != 0) {
          Violation(n, {DamageKind::kTreeStatusByte, record[record_links::kStatus]});
        }
        if (previous_record != 0) {
          // The tree is in order when compare answers 0 for previous against current; 1 means
          // equal keys, and any other answer means the wrong order.
          const uint8_t order = compare(previous.data(), record);
          if (order == 1) {
            Violation(n, {DamageKind::kTreeSameKey, previous_record});
          } else if (order != 0) {
            Violation(n, {DamageKind::kTreeOutOfOrder, previous_record});
          }
        }
        std::memcpy(previous.data(), record, previous.size());
        previous_record = n;
        return visit(n, record);
      },
      Sink("IndexHeader root"));
  if (in_tree != index.Count) {
    Violation({DamageKind::kTreeCountWrong, index.Count, in_tree});
  }
}

// Any walk that marks records must have run before this, or the records it would reach are
// reported as unreached.
void CheckedFile::CheckEveryRecordAccounted(DamageKind unreached) {
  for (int32_t n = 1; n <= Reader().Count(); ++n) {
    // A free record the owner links is met by the owner's walk ("which is free").
    if (uses_[n] != 0) continue;
    const uint8_t marker = Reader().Read(n)[free_slot::kMarker];
    Finding finding{marker == free_slot::kFreeMarker ? DamageKind::kMarkedFreeOffChain : unreached};
    // Unreached builds the printed line at once, so the file and record number must be filled in
    // before the call.
    finding.File = shown_;
    finding.Record = n;
    report_.Unreached(std::move(finding), file_.File.path);
  }
}

}  // namespace zandrel
