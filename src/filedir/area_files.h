// A new file area's files: its definition in FILEDIR.SL2, an empty entry file whose
// DirectoryHeader names the area's text and file path, and an empty .EDF; and room
// made in them for the entries a sample fills it with.
#ifndef ZANDREL_FILEDIR_AREA_FILES_H_
#define ZANDREL_FILEDIR_AREA_FILES_H_

#include <cstdint>
#include <string>

#include "engine/record_file.h"
#include "filedir/file_directory.h"

namespace zandrel {

// `definitions` is FILEDIR.SL2, open; the files land at `data_dir` + `name`.
void CreateFileArea(RecordFile& definitions, const std::string& data_dir,
                    const std::string& name, const std::string& file_path);

// Puts `entries` free records on the open area's entry file and `descriptions` on its
// .EDF (when open) at once, so that adding that many entries never grows (and
// commits) a file record by record.
void ReserveRecords(FileDirectory& dir, int32_t entries, int32_t descriptions);

}  // namespace zandrel

#endif  // ZANDREL_FILEDIR_AREA_FILES_H_
