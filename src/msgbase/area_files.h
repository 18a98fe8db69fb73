// A new subboard's files: its definition in SUBBOARD.SL2, a header file with its
// BaseInfo, an empty text file and a member file holding the members given.
#ifndef ZANDREL_MSGBASE_AREA_FILES_H_
#define ZANDREL_MSGBASE_AREA_FILES_H_

#include <string>
#include <vector>

#include "engine/record_file.h"

namespace zandrel {

// `definitions` is SUBBOARD.SL2, open; the files land at `data_dir` + `name`.
// `members` are upper-case names of 1 to 25 characters.
void CreateSubboard(RecordFile& definitions, const std::string& data_dir,
                    const std::string& name, bool compressed,
                    const std::vector<std::string>& members);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_AREA_FILES_H_
