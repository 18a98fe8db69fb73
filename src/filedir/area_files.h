// A new file area's files: its definition in FILEDIR.SL2, an empty entry file whose
// DirectoryHeader names the area's text and file path, and an empty .EDF.
#ifndef ZANDREL_FILEDIR_AREA_FILES_H_
#define ZANDREL_FILEDIR_AREA_FILES_H_

#include <string>

#include "engine/record_file.h"

namespace zandrel {

// `definitions` is FILEDIR.SL2, open; the files land at `data_dir` + `name`.
void CreateFileArea(RecordFile& definitions, const std::string& data_dir,
                    const std::string& name, const std::string& file_path);

}  // namespace zandrel

#endif  // ZANDREL_FILEDIR_AREA_FILES_H_
