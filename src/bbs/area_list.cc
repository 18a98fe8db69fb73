#include "bbs/area_list.h"

#include <array>
#include <string>
#include <utility>

#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "engine/record_file.h"
#include "engine/record_walk.h"
#include "engine/tree_index.h"
#include "text/text.h"
#include "util/coding.h"

namespace zandrel {

std::vector<std::unique_ptr<AreaNode>> AreaList;

namespace {

// Closes the definition file however the walk ends: a damaged index ends the program
// from inside it.
struct DefinitionFile {
  explicit DefinitionFile(const std::string& path) { AssignRecordFile(file, path); }
  ~DefinitionFile() { CloseRecordFile(file); }
  DefinitionFile(const DefinitionFile&) = delete;
  DefinitionFile& operator=(const DefinitionFile&) = delete;
  RecordFile file;
};

// Gives the path its backslash and its drive. A completion that would not fit the
// 38 characters is left out rather than cutting the path into another directory:
// users append "\" + name anyway, and a path without drive means the current one.
void CompleteFilePath(AreaNode& node) {
  std::string path = node.FilePath;
  AddBackslash(path);
  if (path.size() <= area_record::kFilePathMax) node.FilePath = path;
  node.FilePathDiffers = node.FilePath != node.DataPath;
  size_t colon = node.FilePath.find(':');
  if (colon != std::string::npos && colon > 0) {
    const std::string letter = UpperCase(node.FilePath.substr(colon - 1, 1));
    node.Drive = static_cast<uint16_t>(static_cast<uint8_t>(letter[0]) - ('A' - 1));
    return;
  }
  node.Drive = CurrentDrive();
  std::string full = std::string(1, static_cast<char>(node.Drive + ('A' - 1))) + ":" + node.FilePath;
  if (full.size() <= area_record::kFilePathMax) node.FilePath = full;
}

std::unique_ptr<AreaNode> NodeFromRecord(const uint8_t* r, int32_t n, AreaKind kind) {
  namespace ar = area_record;
  auto node = std::make_unique<AreaNode>();
  node->Name = DecodeShortString(&r[ar::kName], ar::kNameMax);
  node->DataPath = DecodeShortString(&r[ar::kDataPath], ar::kDataPathMax);
  node->Text40 = DecodeShortString(&r[ar::kText40], ar::kText40Max);
  node->Value = DecodeFixed16(&r[ar::kValue]);
  node->Flags = DecodeFixed32(&r[ar::kFlags]);
  node->RecordNumber = n;
  if (kind == kSubboards) {
    node->Setting = r[ar::kSetting];
    node->SecondFlags = DecodeFixed32(&r[ar::kSecondFlags]);
    node->Text25 = DecodeShortString(&r[ar::kText25], ar::kText25Max);
    node->SecondSetting = r[ar::kSecondSetting];
  } else {
    node->FilePath = DecodeShortString(&r[ar::kFilePath], ar::kFilePathMax);
    node->Byte1 = r[ar::kByte1];
    node->Byte2 = r[ar::kByte2];
    node->Value1 = DecodeFixed16(&r[ar::kValue1]);
    node->Value2 = DecodeFixed16(&r[ar::kValue2]);
    CompleteFilePath(*node);
  }
  return node;
}

// In tree order. A damaged link (out of range, a cycle, two links to one record)
// ends the run; a link to a free record is followed, as the BBS follows it.
void LoadTree(RecordFile& f, int32_t root, AreaKind kind) {
  RecordReader reader(f, area_record::kBufferSize);
  WalkTree(
      reader, root,
      [&](int32_t n, const uint8_t* record) {
        AreaList.push_back(NodeFromRecord(record, n, kind));
        return true;
      },
      [&](int32_t, const Finding&) { ReportDamagedIndex(f); }, WalkOver::kAnyRecords);
}

}  // namespace

void LoadAreaList(AreaKind kind) {
  FreeAreaList();
  DefinitionFile definitions(ConfigDataDir() +
                             (kind == kSubboards ? "SUBBOARD.SL2" : "FILEDIR.SL2"));
  if (!OpenRecordFile(definitions.file)) return;
  if (definitions.file.RecordSize > area_record::kBufferSize) return;
  int32_t root = TreeRoot(definitions.file);
  if (root != 0) LoadTree(definitions.file, root, kind);
}

AreaNode* FindArea(const std::string& name) {
  AreaNode* taken = nullptr;
  for (const auto& node : AreaList) {
    if (node->Name.starts_with(name) && (taken == nullptr || node->Name.size() == name.size())) {
      taken = node.get();
    }
  }
  if (taken != nullptr) return taken;
  for (const auto& node : AreaList) {
    if (node->Name.find(name) != std::string::npos) return node.get();
  }
  return nullptr;
}

AreaNode* FindExactArea(const std::string& name) {
  AreaNode* node = FindArea(name);
  return node != nullptr && node->Name == name ? node : nullptr;
}

void FreeAreaList() { AreaList.clear(); }

uint16_t CurrentDrive() { return static_cast<uint16_t>(dos::CurrentDriveIndex() + 1); }

}  // namespace zandrel
