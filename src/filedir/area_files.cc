/*
 * Sets up the files of a new file area and enlarges them ahead of a bulk fill. CreateFileArea
 * enters the definition in the area tree, then makes the entry file with its header and the
 * description file, closing both; ReserveRecords works later, on an area that has been opened.
 */
#include "filedir/area_files.h"

#include <algorithm>
#include <vector>

#include "bbs/area_definitions.h"
#include "bbs/area_list.h"
#include "engine/record_creation.h"
#include "engine/shared_access.h"
#include "filedir/file_directory.h"
#include "util/coding.h"

namespace zandrel {

namespace {

// Grows in batches within the 16-bit byte count the engine's batches are made for.
void Grow(RecordFile& f, int32_t count) {
  // With 256-byte records a batch is 255, so a count of 600 grows by 255, 255 and 90. A count of
  // zero or less grows nothing.
  const int32_t batch = 65535 / f.RecordSize;
  for (int32_t left = count; left > 0; left -= batch) GrowFile(f, std::min(left, batch));
}

}  // namespace

void CreateFileArea(RecordFile& definitions, const std::string& data_dir,
                    const std::string& name, const std::string& file_path) {
  AreaDefinition area{name, data_dir, "File area " + name, file_path};
  std::vector<uint8_t> record(definitions.RecordSize, 0);
  EncodeAreaDefinition(area, record.data());
  InsertIntoTree(definitions, record, CompareAreaNames, "file area " + name);

  RecordFile entries = ClosedRecordFile;
  CreateEmptyRecordFile(entries, data_dir + name + ".SL2", kEntryRecordSize,
                        directory_header::kSize);
  DirectoryHeader header;
  // Opening the area copies this text and path from the header into the area's node, so they
  // repeat what the definition holds.
  EncodeShortString(&header.Bytes[directory_header::kText40], area_record::kText40Max,
                    area.Text40);
  EncodeShortString(&header.Bytes[directory_header::kFilePath], directory_header::kFilePathMax,
                    file_path);
  WriteBytes(entries.File, header.Bytes.data(), directory_header::kFileOffset,
             directory_header::kSize);
  CloseRecordFile(entries);

  RecordFile descriptions = ClosedRecordFile;
  CreateEmptyRecordFile(descriptions, data_dir + name + ".EDF", kEntryRecordSize,
                        kDescReservedSize);
  CloseRecordFile(descriptions);
}

void ReserveRecords(FileDirectory& dir, int32_t entries, int32_t descriptions) {
  Grow(dir.EntryFile, entries);
  // An area can be open without its description file, and then only the entries get room.
  if (dir.DescFile.Open) Grow(dir.DescFile, descriptions);
}

}  // namespace zandrel
