/*
 * Keeps a sparse map of the units a group has written, each with its old and new bytes, and
 * answers reads by merging those with the file. Write cuts its range at unit borders and loads
 * each unit through Touch; Read walks the same map in order and fills the stretches between from
 * the file; Changes compares the two copies at the end. The file's own bytes come only through the
 * caller's reader.
 */
#include "engine/overlay.h"

#include <algorithm>
#include <cstring>

namespace zandrel {

Overlay::Overlay(uint16_t record_size, int32_t data_offset, int64_t size_before)
    : record_size_(record_size), data_offset_(data_offset), size_before_(size_before), size_(size_before) {}

// With a data offset of 32 and records of 40 bytes, position 31 is in unit 0, 32 in unit 1 and 72
// in unit 2.
int64_t Overlay::UnitOf(int64_t position) const {
  return position < data_offset_ ? 0 : (position - data_offset_) / record_size_ + 1;
}

int64_t Overlay::UnitStart(int64_t unit) const {
  return unit == 0 ? 0 : int64_t{data_offset_} + (unit - 1) * record_size_;
}

int64_t Overlay::UnitEnd(int64_t unit) const {
  return unit == 0 ? data_offset_ : UnitStart(unit) + record_size_;
}

Overlay::Unit& Overlay::Touch(int64_t unit, const FileReader& read) {
  auto [it, made] = units_.try_emplace(unit);
  if (made) {
    const int64_t start = UnitStart(unit);
    // Zero or negative when the unit starts at or past the old end; both copies then stay empty.
    const int64_t present = std::min(UnitEnd(unit), size_before_) - start;
    if (present > 0) {
      it->second.before.resize(static_cast<size_t>(present));
      read(start, static_cast<uint32_t>(present), reinterpret_cast<uint8_t*>(it->second.before.data()));
    }
    it->second.after = it->second.before;
  }
  return it->second;
}

void Overlay::Write(int64_t position, const uint8_t* bytes, uint32_t count, const FileReader& read) {
  const int64_t end = position + count;
  for (int64_t p = position; p < end;) {
    const int64_t unit = UnitOf(p);
    const int64_t start = UnitStart(unit);
    const int64_t stop = std::min(UnitEnd(unit), end);
    std::string& after = Touch(unit, read).after;
    // A write of 5 bytes at offset 10 of an empty unit makes it 15 long, the first 10 zeros.
    if (static_cast<int64_t>(after.size()) < stop - start) after.resize(static_cast<size_t>(stop - start), '\0');
    std::memcpy(after.data() + (p - start), bytes + (p - position), static_cast<size_t>(stop - p));
    p = stop;
  }
  size_ = std::max(size_, end);
}

bool Overlay::Read(int64_t position, uint32_t count, uint8_t* out, const FileReader& read) const {
  const int64_t end = position + count;
  if (end > size_) return false;
  int64_t p = position;
  // The units the group holds are copied; the stretches between them are read from
  // the file in one piece each (zeros past its old end).
  for (auto it = units_.upper_bound(UnitOf(p) - 1); p < end;) {
    // The first held unit may begin before p, so the copy starts at p.
    const int64_t held_start = it == units_.end() ? end : std::max(p, UnitStart(it->first));
    const int64_t gap_end = std::min(held_start, end);
    if (p < gap_end) {
      const int64_t from_file = std::max<int64_t>(0, std::min(gap_end, size_before_) - p);
      if (from_file > 0) read(p, static_cast<uint32_t>(from_file), out + (p - position));
      std::memset(out + (p - position) + from_file, 0, static_cast<size_t>(gap_end - p - from_file));
      p = gap_end;
    }
    if (p >= end) break;
    const int64_t start = UnitStart(it->first);
    const int64_t stop = std::min(UnitEnd(it->first), end);
    const std::string& after = it->second.after;
    const auto from = static_cast<size_t>(p - start);
    const auto wanted = static_cast<size_t>(stop - p);
    // The held bytes may stop short of the unit's end although a later write made the file longer;
    // the rest reads as zeros.
    const size_t held = after.size() > from ? std::min(wanted, after.size() - from) : 0;
    std::memcpy(out + (p - position), after.data() + from, held);
    std::memset(out + (p - position) + held, 0, wanted - held);
    p = stop;
    ++it;
  }
  return true;
}

std::vector<RecordChange> Overlay::Changes() const {
  std::vector<RecordChange> changes;
  for (const auto& [unit, bytes] : units_) {
    // Units a write jumped over are not in the map, so they yield no change either.
    if (bytes.after != bytes.before) changes.push_back({UnitStart(unit), bytes.before, bytes.after});
  }
  return changes;
}

}  // namespace zandrel
