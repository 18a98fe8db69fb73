// Record files: a 12-byte RecordFileHeader at offset 0, an area reserved for the
// file's owner, then fixed-size records numbered from 1. Free records form a chain
// whose head is in the header. The BBS's nodes share these files, so the header is
// read afresh before every change and every header access happens under the file's
// lock (shared_access.h).
#ifndef ZANDREL_ENGINE_RECORD_FILE_H_
#define ZANDREL_ENGINE_RECORD_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace zandrel {

// On-disk layout of the RecordFileHeader (file offset 0).
namespace record_header {
constexpr int kTag = 0;          // uint16, written as 10
constexpr int kRecordSize = 2;   // uint16
constexpr int kDataOffset = 4;   // int32, file offset of record 1
constexpr int kFirstFree = 8;    // int32, head of the free chain, 0 = empty
constexpr int kSize = 12;
constexpr uint16_t kCreatedTag = 10;
}  // namespace record_header

// On-disk layout of a FreeSlot (the first 6 bytes of a free record).
namespace free_slot {
constexpr int kMarker = 0;    // 255 = free
constexpr int kSpare = 1;     // 0 in grown records, kept when a record is freed
constexpr int kNextFree = 2;  // int32
constexpr int kSize = 6;
constexpr uint8_t kFreeMarker = 255;
}  // namespace free_slot

struct RecordFileHeader {
  uint16_t Tag = 0;
  uint16_t RecordSize = 0;
  int32_t DataOffset = 0;
  int32_t FirstFree = 0;
};

void EncodeRecordFileHeader(const RecordFileHeader& h, uint8_t* p);
RecordFileHeader DecodeRecordFileHeader(const uint8_t* p);

struct RecordFile {
  dos::File File;           // handle and assigned path; opened with byte positions
  bool Open = false;
  int16_t LockDepth = 0;    // nesting of LockRecordFile; 0 = not locked
  uint16_t RecordSize = 0;
  // Before CreateRecordFile: the size of the owner's reserved area after the header.
  // Afterwards (and after OpenRecordFile): the file offset of record 1.
  int32_t DataOffset = 0;
  RecordFileHeader HeaderCopy;  // the header as last read or written
};

// The closed template every owner copies into its RecordFile variables at start-up.
extern RecordFile ClosedRecordFile;

// Copies ClosedRecordFile into f and assigns the path.
void AssignRecordFile(RecordFile& f, const std::string& path);

// Opens an existing file in the program-wide mode and loads its header. False when
// it does not open, or when its header is unusable (a record size below the 6 bytes
// of a FreeSlot, 0 included, a data offset below 12, or one beyond the end of the
// file, which would make the next growth write there): such a file is closed again.
// A data offset right at the end is the file a create with no records makes.
bool OpenRecordFile(RecordFile& f);
// Creates (truncates) the file with the RecordSize and reserved size set in f and
// grows it by `initial_count` records (16 when negative). False when it cannot be
// created, or (before anything is touched) for a record size below 6 or a negative
// reserved size.
bool CreateRecordFile(RecordFile& f, int32_t initial_count);
// Releases a held lock whatever its depth, closes; harmless on a closed file.
void CloseRecordFile(RecordFile& f);

// HeaderCopy <-> the 12 bytes at offset 0, each under the file's lock. When the lock
// is refused (its LOCK report written) the copy stays as it was / nothing is written.
void ReadHeader(RecordFile& f);
void WriteHeader(RecordFile& f);

// File offset of record n: DataOffset + (n - 1) x RecordSize.
int32_t RecordOffset(const RecordFile& f, int32_t n);
// Whole records in the file now; a partial record at the end does not count. Failing
// to get the size is a fatal run-time error.
int32_t RecordCount(RecordFile& f);
// Whole records (RecordSize bytes) and FreeSlots (6 bytes) of record n. No range test:
// record 0 or one past the end is the caller's fault.
void ReadRecord(RecordFile& f, int32_t n, void* buffer);
// Records n .. n + count - 1 in one read, into count x RecordSize bytes.
void ReadRecords(RecordFile& f, int32_t n, int32_t count, void* buffer);
void WriteRecord(RecordFile& f, int32_t n, const void* buffer);
void ReadFreeSlot(RecordFile& f, int32_t n, uint8_t* slot);
void WriteFreeSlot(RecordFile& f, int32_t n, const uint8_t* slot);
// The first `count` bytes of record n (count at most RecordSize), for owners whose
// records are larger than their layout: the rest of the record is not touched.
void ReadRecordStart(RecordFile& f, int32_t n, void* buffer, uint32_t count);
void WriteRecordStart(RecordFile& f, int32_t n, const void* buffer, uint32_t count);

// The free chain. Safe among nodes only while the caller holds LockRecordFile.
//
// Appends `count` free records (none for 0 or less) in one write, committed before
// the header's first free points at them: records n+1 .. n+count, in that order,
// ahead of the old chain. Bytes after each FreeSlot are 0.
void GrowFile(RecordFile& f, int32_t count);
// Pops the head of the chain (its marker set to 0, the rest of the record as it was),
// growing the file by 16 as soon as the chain runs empty. A head or next link outside
// the file, a head not marked free (a record in use would be handed out again) or one
// that links to itself ends the run as a damaged index before anything is written.
void AllocateRecord(RecordFile& f, int32_t& n);
// Writes nothing: checks, as AllocateRecord would, the records the next `count`
// allocations take from the chain (growth supplies any beyond its end), and that the
// chain does not come back to one of them. For operations that allocate several
// records: damage then ends the run before their first write.
void CheckFreeRecords(RecordFile& f, int32_t count);
// Pushes record n on the head of the chain (marker 255, byte 1 and bytes 6.. kept). A
// record outside the file is a damaged index.
void FreeRecord(RecordFile& f, int32_t n);
// Puts `records` (in use, reached by nothing) on the head of the chain. Every FreeSlot
// is written first (marker 255, each linking to the next, the last to the old head)
// and committed, then the header: a kill in between leaves records marked free off
// the chain, never a chain that runs through a record in use. A record outside the
// file is a damaged index, before anything is written.
void FreeRecords(RecordFile& f, const std::vector<int32_t>& records);
// The number the next AllocateRecord hands out, taking nothing.
void NextFreeRecord(RecordFile& f, int32_t& n);

// Link checks for every walk over links kept in records. A link outside
// 1..RecordCount, or a walk of more steps than the file has records, is damage:
// one console line naming the file and exit code 2, before anything is written.
class WalkGuard {
 public:
  explicit WalkGuard(RecordFile& f);
  // Checks one link that is about to be followed (0 is never passed here), and
  // counts the step.
  void Step(int32_t link);
  // The same for a walk that may stop at damage instead of ending the run: answers
  // false for a link Step would not follow.
  bool TryStep(int32_t link);
  // Checks a link that is about to be stored or freed, not followed: range only.
  void Check(int32_t link) const;
  // Starts a new walk of the same file; the record count taken at construction stays
  // (the caller holds the file's lock, so the file cannot shrink meanwhile).
  void Restart() { steps_ = 0; }
  // The records the file held when the guard was made: no walk goes past them.
  int32_t Limit() const { return limit_; }

 private:
  RecordFile& file_;
  int32_t limit_;
  int32_t steps_ = 0;
};
[[noreturn]] void ReportDamagedIndex(const RecordFile& f);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_RECORD_FILE_H_
