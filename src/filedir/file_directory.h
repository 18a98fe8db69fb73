// One file area's directory: the entry file (.SL2, one FileEntry per file, indexed by
// a name tree and a newest-first date chain) and the extended-description file
// (.EDF, TextBlock chains). Its owner opens one area at a time in it and hands it to
// the operations below.
#ifndef ZANDREL_FILEDIR_FILE_DIRECTORY_H_
#define ZANDREL_FILEDIR_FILE_DIRECTORY_H_

#include <array>
#include <cstdint>
#include <string>

#include "engine/record_file.h"
#include "text/text.h"
#include "textstore/text_store.h"

namespace zandrel {

// Layout of the DirectoryHeader (entry file bytes 12..267; offsets within it).
namespace directory_header {
constexpr int kFileOffset = 12;
constexpr int kSetting = 12;       // byte, widened to 16 bits in the node's value
constexpr int kFlags = 13;         // 4 bytes
constexpr int kText40 = 17;        // string[40]
constexpr int kSettingByte = 58;
constexpr int kFilePath = 85;      // string[38]
constexpr int kFilePathMax = 38;
constexpr int kByte1 = 134;
constexpr int kByte2 = 135;
constexpr int kValue1 = 136;       // 16-bit
constexpr int kValue2 = 140;       // 16-bit
constexpr int kSize = 256;
}  // namespace directory_header

// Layout of a FileEntry record (256 bytes).
namespace file_entry {
constexpr int kFileName = 17;      // string[12], key of the tree
constexpr int kFileNameMax = 12;
constexpr int kDescription = 30;   // string[40]
constexpr int kDescriptionMax = 40;
constexpr int kSize = 194;         // int32, in 128-byte units
constexpr int kUploadDate = 204;   // PackedDate, key of the chain
constexpr int kExtDescBlock = 215; // int32, first TextBlock in the .EDF file
constexpr int kRecordSize = 256;
}  // namespace file_entry

constexpr int32_t kEntryRecordSize = 256;
constexpr int32_t kDescReservedSize = text_block::kReservedSize;

// A FileEntry in memory: the named fields, and the whole record so that bytes the
// program does not interpret travel with it. EncodeFileEntry writes the named
// fields over `Raw` (links included); DecodeFileEntry fills both from a record.
struct FileEntry {
  int32_t Left = 0, Right = 0, Previous = 0, Next = 0;
  std::string FileName;
  std::string Description;
  int32_t Size = 0;
  PackedDate UploadDate;
  int32_t ExtDescBlock = 0;
  std::array<uint8_t, file_entry::kRecordSize> Raw{};
};
void EncodeFileEntry(const FileEntry& e, uint8_t* record);
void DecodeFileEntry(const uint8_t* record, FileEntry& e);

struct DirectoryHeader {
  std::array<uint8_t, directory_header::kSize> Bytes{};
  std::string FilePath() const;
};

struct FileDirectory {
  RecordFile EntryFile;
  RecordFile DescFile;
  DirectoryHeader Header;
  std::string OpenedArea;
  uint16_t Drive = 0;
};

// Copies the settings of a 256-byte DirectoryHeader into the node FindArea(name)
// gives; Name, DataPath, RecordNumber and Drive stay, and the file path is taken as
// stored. No node: nothing changes.
void RefreshFileAreaNode(const std::string& name, const uint8_t* directory_header);

// Closes what `dir` holds, finds `name` with FindArea and opens DataPath + name +
// ".SL2" and ".EDF" (the name used unchanged). False, with nothing reported, when the
// area is unknown or its .SL2 does not open or has a record size other than 256.
// Otherwise reads Header, refreshes the area's node and opens the .EDF, creating it
// when missing (record size 256, data offset 140, no records). An .EDF that can be
// neither opened nor created, or has another record size, is left closed (and never
// truncated); the result is true all the same and descriptions are then not kept.
bool OpenFileDirectory(const std::string& name, FileDirectory& dir);
void CloseFileDirectory(FileDirectory& dir);
// An exit handler that closes `dir` when its EntryFile is open, releasing the region
// locks other nodes would otherwise wait on; `dir` must outlive the exit handlers.
void CloseAtExit(FileDirectory& dir);

// The operations below work on the area open in `dir`.

// Looks up `name` cut to 12 characters in the name tree, without a lock. n is the
// record number, or 0 when there is no such entry (entry is then left as it was).
void FindFileEntry(FileDirectory& dir, const std::string& name, FileEntry& entry, int32_t& n);
// Under the entry file's lock: inserts into the name tree and the date chain (newest
// first; among one day's entries the last added first). n is the new record, or 0
// when the name is present: nothing changes and entry then holds the stored entry.
// A refused lock adds nothing and leaves n as it was. The date chain is walked
// before the tree is changed, so damage there ends the run with nothing added.
void AddFileEntry(FileDirectory& dir, FileEntry& entry, int32_t& n);

// What RemoveFileEntry did.
enum class Removal : uint8_t {
  kNoEntry,
  kRemoved,
  // Removed, but the chain of its extended description was damaged: released as
  // far as the damage, the rest left as it was.
  kDescriptionDamaged,
};
// Takes the entry out of the tree and the chain, frees its record and releases its
// extended description. The date chain and the free chain the record goes on are
// walked before the tree is changed, so damage there ends the run with nothing
// removed.
Removal RemoveFileEntry(FileDirectory& dir, const std::string& name);
// Stores the lines, compressed in place, as a new chain in the .EDF; answers its
// first block, 0 for no list, nothing stored or no usable .EDF.
int32_t StoreExtendedDescription(FileDirectory& dir, TextListVar& list);
// Releases the chain from first_block; does nothing for 0, a block past the .EDF's
// record count or no usable .EDF. False when the chain was damaged: it is released
// up to the damage and its rest is left alone.
bool ReleaseExtendedDescription(FileDirectory& dir, int32_t first_block);
// Size in bytes of the first file a directory search for `path` finds (read-only
// and archive files allowed); 0 when the search finds nothing.
int64_t FileSizeOf(const std::string& path);
// `bytes` div `unit` (a FileEntry's Size counts 128-byte units), capped at the
// largest value of the signed 32-bit fields that hold it.
int32_t SizeInUnits(int64_t bytes, int32_t unit);
// KeyCompares (engine/tree_index.h) over whole FileEntry records. CompareFileNames
// orders FileName by byte value, a prefix first; CompareUploadDates answers 0 when
// the key is older than the stored entry, 1 on the same day, 2 when newer.
uint8_t CompareFileNames(const uint8_t* key, const uint8_t* stored);
uint8_t CompareUploadDates(const uint8_t* key, const uint8_t* stored);
// Days since 31 December 1986 (1 January 1987 is day 1); year bytes below 87 count
// from 2000 on, so the order holds from 1987 to 2086; a month outside 1..12 (the
// all-zero date among them) answers 0, the oldest place.
int32_t DayNumber(const PackedDate& date);
int32_t DayDifference(const PackedDate& a, const PackedDate& b);

}  // namespace zandrel

#endif  // ZANDREL_FILEDIR_FILE_DIRECTORY_H_
