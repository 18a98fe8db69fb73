// The in-memory list of the BBS's message subboards (SUBBOARD.SL2) or file
// directories (FILEDIR.SL2), loaded in the order of the definition file's tree index,
// with lookup by name.
#ifndef ZANDREL_BBS_AREA_LIST_H_
#define ZANDREL_BBS_AREA_LIST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zandrel {

// Layout of a definition record of SUBBOARD.SL2 / FILEDIR.SL2.
namespace area_record {
constexpr int kName = 17;          // string[8]
constexpr int kNameMax = 8;
// Given as a string of up to 60, but the next field starts at 67: read as up to 40,
// so a damaged length byte never pulls in the text that follows.
constexpr int kDataPath = 26;      // string[40]
constexpr int kDataPathMax = 40;
constexpr int kText40 = 67;        // string[40]
constexpr int kText40Max = 40;
constexpr int kValue = 108;        // 16-bit
constexpr int kFlags = 110;        // 4 bytes
// subboard
constexpr int kText25 = 114;       // string[25]
constexpr int kText25Max = 25;
constexpr int kSecondSetting = 140;
constexpr int kSecondFlags = 141;  // 4 bytes
constexpr int kSetting = 145;
// file directory
constexpr int kFilePath = 114;     // string[38]
constexpr int kFilePathMax = 38;
constexpr int kByte1 = 153;
constexpr int kByte2 = 154;
constexpr int kValue1 = 155;       // 16-bit
constexpr int kValue2 = 157;       // 16-bit
// Records are read into a buffer of this size; larger record sizes are refused.
constexpr int kBufferSize = 312;
}  // namespace area_record

enum AreaKind : uint8_t { kSubboards = 0, kFileDirectories = 1 };

struct AreaNode {
  std::string Name;      // up to 8
  std::string DataPath;  // up to 40, with its trailing "\"
  std::string Text40;
  uint16_t Value = 0;
  uint32_t Flags = 0;
  uint8_t Setting = 0;
  int32_t RecordNumber = 0;
  // subboard
  uint32_t SecondFlags = 0;
  std::string Text25;
  uint8_t SecondSetting = 0;
  // file directory
  std::string FilePath;  // up to 38
  uint8_t Byte1 = 0;
  uint8_t Byte2 = 0;
  uint16_t Value1 = 0;
  uint16_t Value2 = 0;
  bool FilePathDiffers = false;
  uint16_t Drive = 0;  // 1 = A, 2 = B, ...

  bool operator==(const AreaNode&) const = default;
};

// The program-wide list, in load order.
extern std::vector<std::unique_ptr<AreaNode>> AreaList;

// Replaces the list with the areas of DataDir's SUBBOARD.SL2 (kSubboards) or FILEDIR.SL2
// (kFileDirectories), in the order of the file's tree index. A missing file, or one whose
// records exceed the 312-byte buffer, leaves the list empty without a word; a
// damaged tree (a link out of range, a cycle) ends the run with exit code 2. A file
// directory's FilePath gets its backslash and drive letter where they fit in 38
// characters, Drive its drive (1 = A), FilePathDiffers whether it is not DataPath.
void LoadAreaList(AreaKind kind);
// Exact (last such), else first prefix match, else first containing match; case
// sensitive. Null when nothing matches. Valid until the next LoadAreaList.
AreaNode* FindArea(const std::string& name);
// The area named exactly `name` (the last such), or null: a prefix or partial match
// names another area.
AreaNode* FindExactArea(const std::string& name);
void FreeAreaList();
uint16_t CurrentDrive();

}  // namespace zandrel

#endif  // ZANDREL_BBS_AREA_LIST_H_
