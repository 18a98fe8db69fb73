// Checks of the BBS-wide files: CONFIG.SL2 and the area definition files
// SUBBOARD.SL2 and FILEDIR.SL2.
#ifndef ZANDREL_BBS_CHECK_DEFINITIONS_H_
#define ZANDREL_BBS_CHECK_DEFINITIONS_H_

#include <string>
#include <vector>

#include "bbs/area_definitions.h"
#include "engine/damage_report.h"

namespace zandrel {

// Size, Version and DataDir of CONFIG.SL2 (a DOS path); answers the DataDir, empty
// when the file gives none.
std::string CheckConfig(const std::string& path, DamageReport& report);

// The definition file at `path` (a DOS path) as a record file with a tree on the area
// names; answers the areas whose names can name files, in tree order. A missing file
// is no damage: the BBS then has no areas of that kind.
std::vector<AreaDefinition> CheckAreaDefinitions(const std::string& path, bool file_directories,
                                                 DamageReport& report);

}  // namespace zandrel

#endif  // ZANDREL_BBS_CHECK_DEFINITIONS_H_
