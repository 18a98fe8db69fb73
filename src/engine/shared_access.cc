// Retried transfers, the nested header lock, flushing and the console reports.
#include "engine/shared_access.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/idle.h"

namespace zandrel {

dos::Version DosVersion{0, 0};
bool Multinode = false;

namespace {

constexpr int16_t kRetryTicks = 9;    // about half a second
constexpr int kLockAttempts = 46;     // about 23 seconds of waiting
constexpr int kTransferRetries = 120; // 121 attempts: about a minute
constexpr dos::Version kFirstLockingDos{3, 30};
// The lock region: the 12 header bytes stand for the whole file.
constexpr int32_t kLockOffset = 0;
constexpr int32_t kLockLength = record_header::kSize;
// ResyncFileSize moves appended bytes over in pieces of this size.
constexpr int64_t kResyncChunk = 64 * 1024;

bool IsBusy(uint16_t code) { return code == dos::kAccessDenied || code == dos::kLockViolation; }

// One transfer with its retries. `attempt` makes one positioned transfer and answers
// its DOS code. A first short read may only mean that another node appended data this
// handle has not seen: the size is taken in and the attempt made once more, uncounted.
template <typename Attempt>
void Transfer(const dos::File& f, FileErrorKind kind, Attempt attempt) {
  uint16_t code = attempt();
  if (code == dos::kShortRead) {
    ResyncFileSize(f);
    code = attempt();
  }
  // Every busy attempt is followed by its wait, the last one too, before the next
  // attempt or the report.
  for (int tries = 0; IsBusy(code);) {
    IdleWait(kRetryTicks);
    if (++tries > kTransferRetries) break;
    code = attempt();
  }
  if (code != dos::kOk) ReportFileError(f, kind, code);
}

void FatalSizeError(uint16_t code, const dos::File& f) {
  dos::RunError(code, "can't get the size of " + dos::DescribePath(f.path));
}

}  // namespace

void EngineStartup() {
  DosVersion = dos::DosVersion();
  Multinode = false;
  ClosedRecordFile = RecordFile{};
}

uint16_t LockRegion(uint8_t operation, dos::Handle handle, int32_t offset, int32_t length) {
  if (!Multinode) return dos::kOk;
  if (DosVersion < kFirstLockingDos) {
    dos::HaltWithReport(2, "DOS 3.3 or higher is required for running multinode systems.");
  }
  uint16_t code = dos::kOk;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    code = dos::LockBytes(handle, operation, offset, length);
    if (code == dos::kOk) break;
    ReportShareError(code);
    IdleWait(kRetryTicks);
  }
  return code;
}

bool LockRecordFile(RecordFile& f) {
  if (f.LockDepth > 0) {
    ++f.LockDepth;
    return true;
  }
  uint16_t code = LockRegion(dos::kLock, f.File.handle, kLockOffset, kLockLength);
  if (code != dos::kOk) {
    ReportFileError(f.File, kErrorLock, code);
    return false;
  }
  f.LockDepth = 1;
  return true;
}

void UnlockRecordFile(RecordFile& f) {
  if (f.LockDepth <= 0) return;
  if (--f.LockDepth > 0) return;  // an outer holder keeps the lock
  uint16_t code = LockRegion(dos::kUnlock, f.File.handle, kLockOffset, kLockLength);
  if (code != dos::kOk) ReportFileError(f.File, kErrorUnlock, code);
}

namespace {

// The paths of the files written since their last commit.
std::unordered_set<std::string> Uncommitted;

// The files whose writes a group holds, by path, in the order they were held.
std::vector<HeldFile> Held;

HeldFile* HeldFor(const dos::File& f) {
  for (HeldFile& h : Held) {
    if (h.File.path == f.path) return &h;
  }
  return nullptr;
}

void ReadFromFile(const dos::File& f, void* buffer, int64_t position, uint32_t count) {
  Transfer(f, kErrorRead, [&] { return dos::ReadAt(f, buffer, position, count); });
}

Overlay::FileReader ReaderOf(const dos::File& f) {
  return [&f](int64_t position, uint32_t count, uint8_t* out) { ReadFromFile(f, out, position, count); };
}

}  // namespace

void ReadBytes(const dos::File& f, void* buffer, int64_t position, uint32_t count) {
  if (const HeldFile* held = Held.empty() ? nullptr : HeldFor(f)) {
    // Another handle on the file reads what the group's own does.
    if (!held->Changes.Read(position, count, static_cast<uint8_t*>(buffer), ReaderOf(held->File))) {
      ReportFileError(f, kErrorRead, dos::kShortRead);
    }
    return;
  }
  ReadFromFile(f, buffer, position, count);
}

void WriteBytes(const dos::File& f, const void* buffer, int64_t position, uint32_t count) {
  if (HeldFile* held = Held.empty() ? nullptr : HeldFor(f)) {
    held->Changes.Write(position, static_cast<const uint8_t*>(buffer), count, ReaderOf(held->File));
    return;
  }
  Transfer(f, kErrorWrite, [&] { return dos::WriteAt(f, buffer, position, count); });
  Uncommitted.insert(f.path);
}

void HoldWrites(const RecordFile& f) {
  if (HeldFor(f.File) != nullptr) return;
  const int64_t size = SizeOfFile(f.File);
  Held.push_back({f.File, Overlay(f.RecordSize, f.DataOffset, size)});
}

bool WritesHeld(const dos::File& f) { return HeldFor(f) != nullptr; }

std::vector<HeldFile> ReleaseHeldWrites() { return std::exchange(Held, {}); }

namespace {

void Commit(const dos::File& f) {
  // The records' bytes matter, not the file's time.
  if (!(DosVersion < kFirstLockingDos)) {
    dos::CommitFileData(f);
    return;
  }
  // Before DOS 3.30 closing a duplicate handle is what makes DOS write the buffers.
  dos::Handle duplicate = dos::kNoHandle;
  if (dos::DuplicateHandle(f, duplicate) == dos::kOk) dos::CloseHandle(duplicate);
}

}  // namespace

void FlushFile(const dos::File& f) {
  if (WritesHeld(f)) return;  // nothing of the group is on the file yet
  Commit(f);
  Uncommitted.erase(f.path);
}

void CommitWrittenFiles() {
  for (const std::string& path : Uncommitted) {
    // Any handle commits the file's buffers; the one that wrote may be closed.
    dos::File f{dos::kNoHandle, path};
    if (dos::OpenFile(f, dos::kOpenRead) != dos::kOk) continue;  // gone: nothing to keep
    Commit(f);
    dos::CloseFile(f);
  }
  Uncommitted.clear();
}

int64_t SizeOfFile(const dos::File& f) {
  if (const HeldFile* held = Held.empty() ? nullptr : HeldFor(f)) return held->Changes.Size();
  int64_t size = 0;
  if (uint16_t code = dos::FileSize(f, size)) FatalSizeError(code, f);
  return size;
}

void ResyncFileSize(const dos::File& f) {
  if (WritesHeld(f)) return;
  const int64_t mine = SizeOfFile(f);
  dos::File second{dos::kNoHandle, f.path};
  if (dos::OpenFile(second) != dos::kOk) return;
  int64_t theirs = 0;
  if (uint16_t code = dos::FileSize(second, theirs)) {
    dos::CloseFile(second);
    FatalSizeError(code, f);
  }
  if (theirs > mine) {
    // Writing the appended bytes back through this handle makes it reach their end.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(theirs - mine, kResyncChunk)));
    for (int64_t position = mine; position < theirs;) {
      const auto count = static_cast<uint32_t>(std::min(theirs - position, kResyncChunk));
      ReadBytes(second, buffer.data(), position, count);
      WriteBytes(f, buffer.data(), position, count);
      position += count;
    }
  }
  if (uint16_t code = dos::CloseFile(second)) dos::RunError(code, "can't close " + dos::DescribePath(f.path));
}

void ReportFileError(const dos::File& f, FileErrorKind kind, uint16_t code) {
  static constexpr std::array<const char*, 4> kWords = {"LOCK", "UNLOCK", "READ", "WRITE"};
  const std::string line =
      std::string(kWords.at(kind)) + " Error " + std::to_string(code) + " on file " + f.path;
  if (kind == kErrorRead || kind == kErrorWrite) dos::HaltWithReport(2, line);
  dos::ConsoleWriteLine(line);
}

void ReportShareError(uint16_t code) {
  const char* line = nullptr;
  switch (code) {
    case dos::kInvalidFunction:
      line = "Share not detected.  Load SHARE.EXE or equivalent.";
      break;
    case dos::kInvalidHandle:
      line = "Invalid file handle";
      break;
    case dos::kSharingBufferOverflow:
      line = "SHARE buffer overflow";
      break;
    default:
      return;  // the caller waits and tries again
  }
  dos::ConsoleWriteLine("");
  dos::HaltWithReport(2, line);
}

}  // namespace zandrel
