// Shared access to files the BBS's nodes keep open: retried positioned transfers,
// the nested whole-file lock on the 12 header bytes, the DOS-version gate of
// multinode systems, flushing, size resynchronisation and the console error reports.
#ifndef ZANDREL_ENGINE_SHARED_ACCESS_H_
#define ZANDREL_ENGINE_SHARED_ACCESS_H_

#include <cstdint>
#include <vector>

#include "dos/dos.h"
#include "engine/overlay.h"
#include "engine/record_file.h"

namespace zandrel {

extern dos::Version DosVersion;
// True on a multinode BBS (set from CONFIG.SL2); only then are region locks taken.
extern bool Multinode;

// Error kinds of ReportFileError.
enum FileErrorKind : uint8_t { kErrorLock = 0, kErrorUnlock = 1, kErrorRead = 2, kErrorWrite = 3 };

// The engine's start-up step: DOS version, Multinode false, the closed template.
void EngineStartup();

// Up to 46 attempts with a 9-tick idle wait after each failure. Answers the code of
// the last attempt (0 = done). Without Multinode nothing is asked of DOS.
uint16_t LockRegion(uint8_t operation, dos::Handle handle, int32_t offset, int32_t length);
bool LockRecordFile(RecordFile& f);
void UnlockRecordFile(RecordFile& f);

// Return only on success; busy files (codes 5 and 33) are tried 121 times, a short
// read first resynchronises the size once. Any other failure ends the program with a
// READ or WRITE report and exit code 2.
void ReadBytes(const dos::File& f, void* buffer, int64_t position, uint32_t count);
void WriteBytes(const dos::File& f, const void* buffer, int64_t position, uint32_t count);
// Commits the file's buffers to disk.
void FlushFile(const dos::File& f);
// Commits every file WriteBytes wrote since its last FlushFile, open or closed by
// now: afterwards all the engine has written is on disk, and what says so (a
// journal line, a stamp, a deleted list) may follow.
void CommitWrittenFiles();
// Makes this handle see bytes other processes appended beyond its known size.
void ResyncFileSize(const dos::File& f);
// The size of an open file; failing to get it is a fatal run-time error naming the
// file ("size of " and the path).
int64_t SizeOfFile(const dos::File& f);

// A group's writes. While a file's writes are held, WriteBytes puts them into an
// overlay (overlay.h) instead of the file, and ReadBytes and SizeOfFile see them;
// FlushFile and ResyncFileSize have nothing to do (the caller holds the file's lock,
// so no node appends meanwhile). The file stays open until its writes are released.
//
// Holds the writes of an open record file, cut into its records.
void HoldWrites(const RecordFile& f);
bool WritesHeld(const dos::File& f);
// The files held, in the order they were held, with what was written to them; from
// now on their writes go to the files again. Nothing held was written to a file.
struct HeldFile {
  dos::File File;
  Overlay Changes;
};
std::vector<HeldFile> ReleaseHeldWrites();

// "READ Error 100 on file C:\..." on the console; READ and WRITE end the program
// with exit code 2.
void ReportFileError(const dos::File& f, FileErrorKind kind, uint16_t code);
// Codes 1, 6 and 36 end the program with exit code 2; others are ignored.
void ReportShareError(uint16_t code);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_SHARED_ACCESS_H_
