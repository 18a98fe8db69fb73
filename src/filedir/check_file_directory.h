// Checks of one file area's directory: the entry file (.SL2) with its name tree and
// date chain, and the extended-description file (.EDF) through the entries' chains.
#ifndef ZANDREL_FILEDIR_CHECK_FILE_DIRECTORY_H_
#define ZANDREL_FILEDIR_CHECK_FILE_DIRECTORY_H_

#include <string>

#include "engine/damage_report.h"

namespace zandrel {

// `entry_path` and `desc_path` are DOS paths. A missing entry file is damage; a
// missing .EDF only when an entry has an extended description (the BBS makes it
// when the area is opened).
void CheckFileDirectory(const std::string& entry_path, const std::string& desc_path,
                        DamageReport& report);

}  // namespace zandrel

#endif  // ZANDREL_FILEDIR_CHECK_FILE_DIRECTORY_H_
