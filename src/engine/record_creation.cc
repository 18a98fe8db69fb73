/*
 * Creates record files and inserts keyed records, turning a failed call into a thrown UpkeepError.
 */
#include "engine/record_creation.h"

#include "engine/damage_report.h"

namespace zandrel {

void CreateEmptyRecordFile(RecordFile& f, const std::string& path, uint16_t record_size,
                           int32_t reserved) {
  AssignRecordFile(f, path);
  f.RecordSize = record_size;
  // Holds the reserved size until CreateRecordFile adds the 12-byte header: 20 becomes 32.
  f.DataOffset = reserved;
  if (!CreateRecordFile(f, 0)) throw UpkeepError{"can't create " + ShownPath(path)};
}

void InsertIntoTree(RecordFile& f, std::vector<uint8_t>& record, KeyCompare compare,
                    const std::string& what) {
  // A number still at -1, or 0, counts as failure.
  int32_t n = -1;
  TreeInsert(f, record.data(), compare, 0, n);
  if (n <= 0) throw UpkeepError{"can't add " + what + " to " + ShownPath(f.File.path)};
}

}  // namespace zandrel
