/*
 * Creates a file area in three steps: its definition goes into the open definitions file's tree,
 * then the entry file is created and given its header, then the description file is created
 * without records. Both new files are closed again before the return; `definitions` stays open for
 * the caller.
 */
#include "filedir/area_files.h"

#include <vector>

#include "bbs/area_definitions.h"
#include "bbs/area_list.h"
#include "engine/record_creation.h"
#include "engine/shared_access.h"
#include "filedir/file_directory.h"
#include "util/coding.h"

namespace zandrel {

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
  EncodeShortString(&header.Bytes[directory_header::kText40], area_record::kText40Max,
                    area.Text40);
  EncodeShortString(&header.Bytes[directory_header::kFilePath], directory_header::kFilePathMax,
                    file_path);
  // Header bytes not set above go out as zeros, the index links among them, so the area starts
  // with an empty tree and chain.
  WriteBytes(entries.File, header.Bytes.data(), directory_header::kFileOffset,
             directory_header::kSize);
  CloseRecordFile(entries);

  RecordFile descriptions = ClosedRecordFile;
  CreateEmptyRecordFile(descriptions, data_dir + name + ".EDF", kEntryRecordSize,
                        kDescReservedSize);
  CloseRecordFile(descriptions);
}

}  // namespace zandrel
