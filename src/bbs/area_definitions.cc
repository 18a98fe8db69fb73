/*
 * Converts area definitions between AreaDefinition and raw record bytes, and orders two records by
 * area name for the tree index. Encoding and decoding share the area_record offsets, so a record
 * written here reads back field by field.
 */
#include "bbs/area_definitions.h"

#include "bbs/area_list.h"
#include "util/coding.h"

namespace zandrel {

uint8_t CompareAreaNames(const uint8_t* key, const uint8_t* stored) {
  const std::string a = DecodeShortString(key + area_record::kName, area_record::kNameMax);
  const std::string b = DecodeShortString(stored + area_record::kName, area_record::kNameMax);
  // std::string compares as unsigned bytes (char_traits<char>::lt does), prefix first.
  const int order = a.compare(b);
  // GEN against GENERAL compares below zero and gives 0.
  if (order == 0) return 1;
  return order < 0 ? 0 : 2;
}

void EncodeAreaDefinition(const AreaDefinition& area, uint8_t* record) {
  namespace ar = area_record;
  EncodeShortString(record + ar::kName, ar::kNameMax, area.Name);
  EncodeShortString(record + ar::kDataPath, ar::kDataPathMax, area.DataPath);
  EncodeShortString(record + ar::kText40, ar::kText40Max, area.Text40);
  // Offset 114 also starts a subboard's Text25, so an empty path leaves the bytes there as the
  // caller had them.
  if (!area.FilePath.empty()) {
    EncodeShortString(record + ar::kFilePath, ar::kFilePathMax, area.FilePath);
  }
}

AreaDefinition DecodeAreaDefinition(const uint8_t* record, bool file_directory) {
  namespace ar = area_record;
  AreaDefinition area;
  area.Name = DecodeShortString(record + ar::kName, ar::kNameMax);
  area.DataPath = DecodeShortString(record + ar::kDataPath, ar::kDataPathMax);
  area.Text40 = DecodeShortString(record + ar::kText40, ar::kText40Max);
  if (file_directory) area.FilePath = DecodeShortString(record + ar::kFilePath, ar::kFilePathMax);
  return area;
}

}  // namespace zandrel
