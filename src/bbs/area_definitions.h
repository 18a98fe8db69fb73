// The definition records of SUBBOARD.SL2 and FILEDIR.SL2 as new areas are written and
// checked: the fields at the area_record offsets, and the order of their tree index.
#ifndef ZANDREL_BBS_AREA_DEFINITIONS_H_
#define ZANDREL_BBS_AREA_DEFINITIONS_H_

#include <cstdint>
#include <string>

namespace zandrel {

struct AreaDefinition {
  std::string Name;
  std::string DataPath;  // with its trailing "\"
  std::string Text40;
  std::string FilePath;  // file directories only
};

// The tree order of the definition files: the area names compared byte by byte, a
// name that is a prefix of the other first (0 key before, 1 equal, 2 key after).
uint8_t CompareAreaNames(const uint8_t* key, const uint8_t* stored);

// Writes the named fields over `record` (record size bytes, at least 159); the status
// byte and the links are left to the tree insertion.
void EncodeAreaDefinition(const AreaDefinition& area, uint8_t* record);
AreaDefinition DecodeAreaDefinition(const uint8_t* record, bool file_directory);

// The smallest record that holds every field of a definition of that kind.
constexpr int kSubboardDefinitionSize = 146;
constexpr int kFileDirectoryDefinitionSize = 159;

}  // namespace zandrel

#endif  // ZANDREL_BBS_AREA_DEFINITIONS_H_
