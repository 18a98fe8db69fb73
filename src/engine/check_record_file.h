// The checks every record file gets, whoever owns it: a sane RecordFileHeader, a
// free chain of free records only, a tree index in key order whose count is right,
// and no record reached by nothing.
#ifndef ZANDREL_ENGINE_CHECK_RECORD_FILE_H_
#define ZANDREL_ENGINE_CHECK_RECORD_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/damage_report.h"
#include "engine/record_file.h"
#include "engine/record_walk.h"
#include "engine/tree_index.h"

namespace zandrel {

// What an owner requires of its file's header.
struct RecordFileShape {
  uint16_t MinRecordSize;
  uint16_t MaxRecordSize;
  int32_t MinDataOffset;  // 12 plus the owner's reserved area
};

// One record file opened read-only for checking, and what reached each record.
class CheckedFile {
 public:
  // How records were reached, as bits; owners add bits of their own from kOwnerUse.
  static constexpr uint8_t kFree = 1;
  static constexpr uint8_t kOwnerUse = 2;

  // Opens the file and checks its header against `shape`; the records are read into
  // buffers of at least `buffer_size` bytes.
  CheckedFile(const std::string& dos_path, const RecordFileShape& shape, size_t buffer_size,
              DamageReport& report);
  ~CheckedFile();
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  bool Exists() const { return exists_; }
  // Opened, and its header lets records be addressed: the checks below may run.
  bool Usable() const { return reader_ != nullptr; }
  const std::string& Shown() const { return shown_; }
  // The file's own name (no directory), for naming its records in other files' lines.
  std::string Name() const;
  RecordReader& Reader() { return *reader_; }

  // A finding of this file's header areas, or of its record n.
  void Violation(Finding finding) { Violation(0, std::move(finding)); }
  void Violation(int32_t n, Finding finding);
  // Damage of a walk in this file whose first link is held by `start`.
  DamageSink Sink(const std::string& start) { return report_.SinkFor(shown_, start); }

  // Adds `use` to record n's marks; answers whether it had that mark already.
  bool Mark(int32_t n, uint8_t use);
  uint8_t Uses(int32_t n) const { return uses_[n]; }

  // Bytes of the owner's reserved area or beyond, checked to lie inside the file.
  bool ReadBytesAt(int64_t position, void* buffer, uint32_t count);
  IndexHeader ReadIndex();

  // Walks the free chain from the header, marking kFree.
  void CheckFreeChain();
  // Walks the tree from the IndexHeader's root: every record in use (status 0), in
  // strict key order under `compare`, as many as the IndexHeader counts. Marks `use`
  // and hands each record to `visit` in key order.
  void CheckTree(KeyCompare compare, uint8_t use, const RecordVisitor& visit);
  // Last: records nothing reached, marked free off the free chain, or in use (found
  // as `unreached`), all kept as the report's Unreached records (a free record that
  // an owner links is damage its walk reports).
  void CheckEveryRecordAccounted(DamageKind unreached);

 private:
  DamageReport& report_;
  std::string shown_;
  RecordFile file_;
  bool exists_ = false;
  int64_t size_ = 0;
  std::unique_ptr<RecordReader> reader_;
  std::vector<uint8_t> uses_;
};

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_CHECK_RECORD_FILE_H_
