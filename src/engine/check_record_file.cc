#include "engine/check_record_file.h"

#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "engine/shared_access.h"
#include "util/coding.h"

namespace zandrel {

namespace {

std::string Expected(const RecordFileShape& shape) {
  if (shape.MinRecordSize == shape.MaxRecordSize) return std::to_string(shape.MinRecordSize);
  if (shape.MaxRecordSize == UINT16_MAX) return "at least " + std::to_string(shape.MinRecordSize);
  return std::to_string(shape.MinRecordSize) + " to " + std::to_string(shape.MaxRecordSize);
}

}  // namespace

CheckedFile::CheckedFile(const std::string& dos_path, const RecordFileShape& shape,
                         size_t buffer_size, DamageReport& report)
    : report_(report), shown_(ShownPath(dos_path)) {
  AssignRecordFile(file_, dos_path);
  // Read-only: a check changes nothing and takes no lock.
  if (dos::OpenFile(file_.File, dos::kOpenRead) != dos::kOk) return;
  exists_ = true;
  file_.Open = true;
  if (dos::FileSize(file_.File, size_) != dos::kOk || size_ < record_header::kSize) {
    Violation("a file of " + std::to_string(size_) + " bytes, shorter than its 12-byte header");
    return;
  }
  uint8_t header[record_header::kSize];
  ReadBytes(file_.File, header, 0, record_header::kSize);
  file_.HeaderCopy = DecodeRecordFileHeader(header);
  file_.RecordSize = file_.HeaderCopy.RecordSize;
  file_.DataOffset = file_.HeaderCopy.DataOffset;
  if (file_.RecordSize < shape.MinRecordSize || file_.RecordSize > shape.MaxRecordSize) {
    Violation("header: record size " + std::to_string(file_.RecordSize) + ", expected " +
              Expected(shape));
    return;
  }
  if (file_.DataOffset < shape.MinDataOffset) {
    Violation("header: data offset " + std::to_string(file_.DataOffset) + ", expected at least " +
              std::to_string(shape.MinDataOffset));
    return;
  }
  if (file_.DataOffset > size_) {
    Violation("header: data offset " + std::to_string(file_.DataOffset) +
              " lies beyond the end of the file (" + std::to_string(size_) + " bytes)");
  } else if (const int64_t partial = (size_ - file_.DataOffset) % file_.RecordSize; partial != 0) {
    Violation("ends in a partial record of " + std::to_string(partial) + " bytes");
  }
  reader_ = std::make_unique<RecordReader>(file_, buffer_size);
  uses_.assign(static_cast<size_t>(reader_->Count()) + 1, 0);
}

CheckedFile::~CheckedFile() {
  if (file_.Open) dos::CloseFile(file_.File);
}

std::string CheckedFile::Name() const {
  return file_.File.path.substr(file_.File.path.rfind('\\') + 1);
}

bool CheckedFile::Mark(int32_t n, uint8_t use) {
  const bool had = (uses_[n] & use) != 0;
  uses_[n] |= use;
  return had;
}

bool CheckedFile::ReadBytesAt(int64_t position, void* buffer, uint32_t count) {
  if (position + count > size_) {
    Violation("ends at " + std::to_string(size_) + " bytes, before its reserved area does");
    return false;
  }
  ReadBytes(file_.File, buffer, position, count);
  return true;
}

IndexHeader CheckedFile::ReadIndex() {
  IndexHeader index;
  uint8_t bytes[index_header::kSize];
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
  std::vector<uint8_t> previous(std::max<size_t>(file_.RecordSize, 1), 0);
  int32_t previous_record = 0;
  const int32_t in_tree = WalkTree(
      Reader(), index.Root,
      [&](int32_t n, const uint8_t* record) {
        Mark(n, use);
        if (record[record_links::kStatus] != 0) {
          Violation(n, "status byte " + std::to_string(record[record_links::kStatus]) +
                           " in a record of the tree");
        }
        if (previous_record != 0) {
          const uint8_t order = compare(previous.data(), record);
          if (order == 1) {
            Violation(n, "has the same key as record " + std::to_string(previous_record));
          } else if (order != 0) {
            Violation(n, "out of key order: the tree puts it after record " +
                             std::to_string(previous_record));
          }
        }
        std::memcpy(previous.data(), record, previous.size());
        previous_record = n;
        return visit(n, record);
      },
      Sink("IndexHeader root"));
  if (in_tree != index.Count) {
    Violation("IndexHeader count " + std::to_string(index.Count) + ", but the tree holds " +
              std::to_string(in_tree) + " records");
  }
}

void CheckedFile::CheckEveryRecordAccounted(const std::string& unreached) {
  for (int32_t n = 1; n <= Reader().Count(); ++n) {
    // A free record the owner links is met by the owner's walk ("which is free").
    if (uses_[n] != 0) continue;
    const uint8_t marker = Reader().Read(n)[free_slot::kMarker];
    report_.Unreached(shown_, file_.File.path, n,
                      marker == free_slot::kFreeMarker ? "marked free, but not on the free chain"
                                                       : unreached);
  }
}

}  // namespace zandrel
