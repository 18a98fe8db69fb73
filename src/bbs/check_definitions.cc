/*
 * Judges the BBS-wide files for damage and hands back what further checks can build on: the data
 * directory and the usable areas. Findings go to the caller's DamageReport, and an empty answer
 * means that nothing usable was found. The configuration is judged as one fixed block, the
 * definitions through a CheckedFile whose walks run in a set order: the free chain, the tree, then
 * the records that neither accounted for.
 */
#include "bbs/check_definitions.h"

#include <array>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "engine/check_record_file.h"
#include "engine/shared_access.h"
#include "text/text.h"
#include "util/coding.h"

namespace zandrel {

namespace {

constexpr uint8_t kInTree = CheckedFile::kOwnerUse;
// The bytes kept before the first record: they reach to the end of the index header.
constexpr int32_t kIndexedReserve = index_header::kFileOffset + index_header::kSize;

}  // namespace

std::string CheckConfig(const std::string& path, DamageReport& report) {
  namespace cl = config_layout;
  const std::string shown = ShownPath(path);
  dos::File file;
  file.path = path;
  if (dos::OpenFile(file, dos::kOpenRead) != dos::kOk) {
    report.File(shown, {DamageKind::kMissing});
    return "";
  }
  int64_t size = 0;
  std::array<uint8_t, cl::kSize> record{};
  // Only the exact size counts: a longer file is refused like a shorter one, and nothing is
  // decoded from either.
  const bool whole = dos::FileSize(file, size) == dos::kOk && size == cl::kSize;
  if (whole) ReadBytes(file, record.data(), 0, cl::kSize);
  dos::CloseFile(file);
  if (!whole) {
    report.File(shown, {DamageKind::kConfigSizeWrong, size});
    return "";
  }
  const int16_t version = DecodeSigned16(&record[cl::kVersion]);
  // A low version is reported without ending the check, so the DataDir is still decoded and
  // answered.
  if (version < cl::kMinimumVersion) {
    report.File(shown, {DamageKind::kConfigVersionLow, version});
  }
  const std::string data_dir = DecodeShortString(&record[cl::kDataDir], cl::kDataDirMax);
  if (data_dir.empty()) report.File(shown, {DamageKind::kConfigDataDirEmpty});
  return data_dir;
}

std::vector<AreaDefinition> CheckAreaDefinitions(const std::string& path, bool file_directories,
                                                 DamageReport& report) {
  const RecordFileShape shape = {static_cast<uint16_t>(file_directories
                                                           ? kFileDirectoryDefinitionSize
                                                           : kSubboardDefinitionSize),
                                 area_record::kBufferSize, kIndexedReserve};
  CheckedFile definitions(path, shape, area_record::kBufferSize, report);
  std::vector<AreaDefinition> areas;
  if (!definitions.Usable()) return areas;
  definitions.CheckFreeChain();
  definitions.CheckTree(CompareAreaNames, kInTree, [&](int32_t n, const uint8_t* record) {
    AreaDefinition area = DecodeAreaDefinition(record, file_directories);
    // The name becomes part of file names: one that could name another file is
    // reported, not used. So is a data path whose length runs into the next field.
    if (!IsPlainName(area.Name, area_record::kNameMax)) {
      definitions.Violation(n, {DamageKind::kAreaNameNoDosFile, 0, 0, 0, area.Name});
    } else if (const uint8_t length = record[area_record::kDataPath];
               length > area_record::kDataPathMax) {
      definitions.Violation(n, {DamageKind::kAreaDataPathTooLong, length});
    } else {
      areas.push_back(std::move(area));
    }
    return true;
  });
  // Comes last, because a record counts as unreached only after both the free chain and the tree
  // had their chance to claim it.
  definitions.CheckEveryRecordAccounted(DamageKind::kUnreachedDefinition);
  return areas;
}

}  // namespace zandrel
