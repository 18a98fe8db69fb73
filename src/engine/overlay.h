// The writes a group makes to one file, held in memory until the group commits
// through the redo log (redo_log.h): they land here record by record, each record
// with its bytes before the group's first write to it, and reads see them over the
// file's own bytes. Nothing reaches the file meanwhile.
//
// A file is cut into units: unit 0 is the header and the owner's reserved area
// (offsets 0 .. data offset), unit n is record n.
#ifndef ZANDREL_ENGINE_OVERLAY_H_
#define ZANDREL_ENGINE_OVERLAY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zandrel {

// One unit's bytes before and after the group. Before is shorter than After (or
// empty) where the unit reached past the end of the file.
struct RecordChange {
  int64_t Offset = 0;
  std::string Before;
  std::string After;
  bool operator==(const RecordChange&) const = default;
};

class Overlay {
 public:
  // Reads `count` bytes at `position`, all of them inside the file's size before.
  using FileReader = std::function<void(int64_t position, uint32_t count, uint8_t* out)>;

  Overlay(uint16_t record_size, int32_t data_offset, int64_t size_before);

  // The file's size as the group leaves it so far.
  int64_t Size() const { return size_; }
  int64_t SizeBefore() const { return size_before_; }
  uint16_t RecordSize() const { return record_size_; }
  int32_t DataOffset() const { return data_offset_; }

  // A write: each unit it touches is read from the file the first time. Bytes between
  // the old end of the file and a write past it are zeros, as the host leaves a hole.
  void Write(int64_t position, const uint8_t* bytes, uint32_t count, const FileReader& read);
  // A read over the group's bytes; false when it reaches past Size() (a short read).
  bool Read(int64_t position, uint32_t count, uint8_t* out, const FileReader& read) const;

  // The units the group changed, by offset; units written with the bytes they held are
  // left out.
  std::vector<RecordChange> Changes() const;

  // The unit holding `position`, and where it starts and ends.
  int64_t UnitOf(int64_t position) const;
  int64_t UnitStart(int64_t unit) const;
  int64_t UnitEnd(int64_t unit) const;

 private:
  struct Unit {
    std::string before;
    std::string after;
  };
  Unit& Touch(int64_t unit, const FileReader& read);

  uint16_t record_size_;
  int32_t data_offset_;
  int64_t size_before_;
  int64_t size_;
  std::map<int64_t, Unit> units_;
};

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_OVERLAY_H_
