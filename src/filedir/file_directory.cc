#include "filedir/file_directory.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "bbs/area_list.h"
#include "dos/dos.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "textstore/text_store.h"
#include "util/coding.h"

namespace zandrel {

namespace {

using EntryRecord = std::array<uint8_t, file_entry::kRecordSize>;

constexpr size_t kOpenedAreaMax = 8;

// Days of a 365-day year before months 1..12.
constexpr std::array<int32_t, 12> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151,
                                                      181, 212, 243, 273, 304, 334};

std::string DecodeFileName(const uint8_t* record) {
  return DecodeShortString(record + file_entry::kFileName, file_entry::kFileNameMax);
}

PackedDate DecodeUploadDate(const uint8_t* record) {
  const uint8_t* p = record + file_entry::kUploadDate;
  return PackedDate{p[0], p[1], p[2]};
}

// The tree search for `name` (cut to 12 characters). On a match answers its record
// number with the stored record in `record`; otherwise 0. The walk holds the entry
// file's lock: it then sees the tree as a node left it, and the engine may read a
// path along neighbouring records in batches (names uploaded in sorted order make
// long ones). A refused lock, reported, leaves a search without it.
int32_t SearchEntry(FileDirectory& dir, const std::string& name, EntryRecord& record) {
  record.fill(0);
  EncodeShortString(record.data() + file_entry::kFileName, file_entry::kFileNameMax, name);
  int32_t found = 0, parent = 0;
  uint8_t result = 0;
  RecordFile& f = dir.EntryFile;
  const bool locked = LockRecordFile(f);
  TreeSearch(f, record.data(), CompareFileNames, found, parent, result);
  if (locked) UnlockRecordFile(f);
  return result == 1 ? found : 0;
}

// Buffers here are 256 bytes, so a file of another record size cannot be served.
bool HasEntryRecordSize(const RecordFile& f) { return f.RecordSize == kEntryRecordSize; }

// Opens the .EDF file, or creates it when it is missing. A file that exists with
// another record size is left closed rather than truncated: the BBS's text stays.
void OpenDescriptionFile(RecordFile& f) {
  if (OpenRecordFile(f)) {
    if (!HasEntryRecordSize(f)) CloseRecordFile(f);
    return;
  }
  // Only a missing file is created: one that exists but does not open (a damaged
  // header, no access) holds the BBS's descriptions, and creating would empty it.
  dos::FindData found;
  if (dos::FindFirst(f.File.path, dos::kAttrReadOnly | dos::kAttrArchive | dos::kAttrHidden |
                                      dos::kAttrSystem | dos::kAttrDirectory,
                     found) == dos::kOk) {
    return;
  }
  f.RecordSize = kEntryRecordSize;
  f.DataOffset = kDescReservedSize;
  CreateRecordFile(f, 0);
}

}  // namespace

void EncodeFileEntry(const FileEntry& e, uint8_t* record) {
  std::memcpy(record, e.Raw.data(), e.Raw.size());
  EncodeSigned32(record + record_links::kLeft, e.Left);
  EncodeSigned32(record + record_links::kRight, e.Right);
  EncodeSigned32(record + record_links::kPrevious, e.Previous);
  EncodeSigned32(record + record_links::kNext, e.Next);
  EncodeShortString(record + file_entry::kFileName, file_entry::kFileNameMax, e.FileName);
  EncodeShortString(record + file_entry::kDescription, file_entry::kDescriptionMax,
                    e.Description);
  EncodeSigned32(record + file_entry::kSize, e.Size);
  uint8_t* date = record + file_entry::kUploadDate;
  date[0] = e.UploadDate.Year;
  date[1] = e.UploadDate.Month;
  date[2] = e.UploadDate.Day;
  EncodeSigned32(record + file_entry::kExtDescBlock, e.ExtDescBlock);
}

void DecodeFileEntry(const uint8_t* record, FileEntry& e) {
  std::memcpy(e.Raw.data(), record, e.Raw.size());
  e.Left = DecodeSigned32(record + record_links::kLeft);
  e.Right = DecodeSigned32(record + record_links::kRight);
  e.Previous = DecodeSigned32(record + record_links::kPrevious);
  e.Next = DecodeSigned32(record + record_links::kNext);
  e.FileName = DecodeFileName(record);
  e.Description =
      DecodeShortString(record + file_entry::kDescription, file_entry::kDescriptionMax);
  e.Size = DecodeSigned32(record + file_entry::kSize);
  e.UploadDate = DecodeUploadDate(record);
  e.ExtDescBlock = DecodeSigned32(record + file_entry::kExtDescBlock);
}

std::string DirectoryHeader::FilePath() const {
  return DecodeShortString(Bytes.data() + directory_header::kFilePath,
                           directory_header::kFilePathMax);
}

void RefreshFileAreaNode(const std::string& name, const uint8_t* h) {
  AreaNode* node = FindArea(name);
  if (node == nullptr) return;
  namespace dh = directory_header;
  node->Value = h[dh::kSetting];
  node->Flags = DecodeFixed32(h + dh::kFlags);
  node->Text40 = DecodeShortString(h + dh::kText40, area_record::kText40Max);
  node->Setting = h[dh::kSettingByte];
  node->FilePath = DecodeShortString(h + dh::kFilePath, dh::kFilePathMax);
  node->Byte1 = h[dh::kByte1];
  node->Byte2 = h[dh::kByte2];
  node->Value1 = DecodeFixed16(h + dh::kValue1);
  node->Value2 = DecodeFixed16(h + dh::kValue2);
  node->FilePathDiffers = node->FilePath != node->DataPath;
}

bool OpenFileDirectory(const std::string& name, FileDirectory& dir) {
  CloseFileDirectory(dir);
  AreaNode* node = FindArea(name);
  if (node == nullptr) return false;
  AssignRecordFile(dir.EntryFile, node->DataPath + name + ".SL2");
  AssignRecordFile(dir.DescFile, node->DataPath + name + ".EDF");
  if (!OpenRecordFile(dir.EntryFile)) return false;
  if (!HasEntryRecordSize(dir.EntryFile)) {
    CloseRecordFile(dir.EntryFile);
    return false;
  }
  dir.OpenedArea = name.substr(0, kOpenedAreaMax);
  ReadBytes(dir.EntryFile.File, dir.Header.Bytes.data(), directory_header::kFileOffset,
            directory_header::kSize);
  dir.Drive = node->Drive;
  RefreshFileAreaNode(name, dir.Header.Bytes.data());
  // Without a usable .EDF the directory still serves; descriptions are then not kept.
  OpenDescriptionFile(dir.DescFile);
  return true;
}

void CloseFileDirectory(FileDirectory& dir) {
  CloseRecordFile(dir.EntryFile);
  CloseRecordFile(dir.DescFile);
}

void CloseAtExit(FileDirectory& dir) {
  dos::AddExitHandler([&dir] {
    if (dir.EntryFile.Open) CloseFileDirectory(dir);
  });
}

void FindFileEntry(FileDirectory& dir, const std::string& name, FileEntry& entry, int32_t& n) {
  EntryRecord record;
  n = SearchEntry(dir, name, record);
  // The search leaves the stored record, just read from the file, in the buffer.
  if (n != 0) DecodeFileEntry(record.data(), entry);
}

void AddFileEntry(FileDirectory& dir, FileEntry& entry, int32_t& n) {
  RecordFile& f = dir.EntryFile;
  if (!LockRecordFile(f)) return;
  EntryRecord record;
  EncodeFileEntry(entry, record.data());
  record[record_links::kStatus] = 0;  // a linked entry is a record in use
  ChainInsertPlace(f, record.data(), CompareUploadDates);
  TreeInsert(f, record.data(), CompareFileNames, 0, n);
  if (n != 0) ChainInsert(f, record.data(), CompareUploadDates, n, n);
  UnlockRecordFile(f);
  // Either the entry as linked in, or the stored entry of the same name.
  DecodeFileEntry(record.data(), entry);
}

Removal RemoveFileEntry(FileDirectory& dir, const std::string& name) {
  RecordFile& f = dir.EntryFile;
  EntryRecord record;
  const int32_t n = SearchEntry(dir, name, record);
  if (n == 0) return Removal::kNoEntry;
  // The tree deletion walks all it needs before it writes; the chain removal and the
  // freeing come after it, so their walks are made first.
  ChainFind(f, record.data(), CompareFileNames);
  CheckFreeRecords(f, 1);
  TreeDelete(f, record.data(), CompareFileNames);
  ChainRemove(f, record.data(), CompareFileNames);
  FreeRecord(f, n);
  const int32_t first_block = DecodeSigned32(record.data() + file_entry::kExtDescBlock);
  if (first_block > 0 && !ReleaseExtendedDescription(dir, first_block)) {
    return Removal::kDescriptionDamaged;
  }
  return Removal::kRemoved;
}

int32_t StoreExtendedDescription(FileDirectory& dir, TextListVar& list) {
  if (!list || !dir.DescFile.Open) return 0;
  const int32_t first = StoreMessageText(dir.DescFile, list, true, false);
  // The text is on disk before the entry that will link to it.
  if (first != 0) FlushFile(dir.DescFile.File);
  return first;
}

bool ReleaseExtendedDescription(FileDirectory& dir, int32_t first_block) {
  RecordFile& f = dir.DescFile;
  if (!f.Open || first_block <= 0 || first_block > RecordCount(f)) return true;
  return ReleaseTextChain(f, first_block) != ChainRelease::kDamaged;
}

int64_t FileSizeOf(const std::string& path) {
  dos::FindData found;
  if (dos::FindFirst(path, dos::kAttrReadOnly | dos::kAttrArchive, found) != dos::kOk) return 0;
  return found.size;
}

int32_t SizeInUnits(int64_t bytes, int32_t unit) {
  return static_cast<int32_t>(std::min<int64_t>(bytes / unit, std::numeric_limits<int32_t>::max()));
}

uint8_t CompareFileNames(const uint8_t* key, const uint8_t* stored) {
  // string_view compares as unsigned bytes (char_traits<char>::compare does), prefix
  // first; in place, as a long walk compares many names.
  const int order = ShortStringView(key + file_entry::kFileName, file_entry::kFileNameMax)
                        .compare(ShortStringView(stored + file_entry::kFileName,
                                                 file_entry::kFileNameMax));
  if (order == 0) return 1;
  return order < 0 ? 0 : 2;
}

uint8_t CompareUploadDates(const uint8_t* key, const uint8_t* stored) {
  const int32_t d = DayDifference(DecodeUploadDate(key), DecodeUploadDate(stored));
  if (d < 0) return 0;
  return d == 0 ? 1 : 2;
}

int32_t DayNumber(const PackedDate& date) {
  if (date.Month < 1 || date.Month > 12) return 0;
  const int32_t years = FullYear(date.Year) - kFirstFullYear;
  // The last term counts the 29ths of February since 1 January 1987, one every 48
  // months from March 1988 on.
  return years * 365 + kDaysBeforeMonth[date.Month - 1] + date.Day +
         (years * 12 + date.Month + 33) / 48;
}

int32_t DayDifference(const PackedDate& a, const PackedDate& b) {
  return DayNumber(a) - DayNumber(b);
}

}  // namespace zandrel
