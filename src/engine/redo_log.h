// The redo log: how a group of changes to the BBS's files becomes visible only once
// it is durable. The group's writes are held in overlays (shared_access.h) while the
// caller holds the files' locks; Commit then writes one log group (every changed
// record's offset, its bytes before and after, each file's size before and after, a
// CRC over the group and a sequence number), commits the log, writes the records in
// place, commits each file and marks the group applied. Only then may the caller
// unlock, and only then may anything say the group's work is done.
//
// A cut before the log's commit leaves the files as they were (nothing of the group
// reached them); a cut after it leaves a committed group that Recover finishes.
//
// The log holds one group, at offset 0; each commit writes over the last one, whose
// files were committed before. Layout (little-endian):
//
//   group header  redo_group::kSize bytes
//   per file      redo_file::kSize bytes, the path's bytes, then per record
//                 redo_record::kSize bytes, the bytes before, the bytes after
//   trailer       redo_trailer::kSize bytes
//
// A group counts only with its whole trailer: the CRC of everything before the
// trailer but the state byte, and the header's sequence number again. A torn
// group is none: no record it names was written.
#ifndef ZANDREL_ENGINE_REDO_LOG_H_
#define ZANDREL_ENGINE_REDO_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "engine/overlay.h"
#include "engine/shared_access.h"

namespace zandrel {

namespace redo_group {
constexpr int kMagic = 0;       // 4 bytes "ZRDO"
constexpr int kState = 4;       // uint8, a RedoState; the CRC leaves it out
constexpr int kSpare = 5;       // 3 bytes, 0
constexpr int kSequence = 8;    // uint32
constexpr int kBodySize = 12;   // uint32, the bytes of the files' blocks
constexpr int kFileCount = 16;  // uint16
constexpr int kSize = 18;
constexpr std::string_view kMagicBytes = "ZRDO";
}  // namespace redo_group

namespace redo_file {
constexpr int kKind = 0;          // uint8: 0, a record file (the one kind so far)
constexpr int kRecordSize = 1;    // uint16
constexpr int kDataOffset = 3;    // int32
constexpr int kSizeBefore = 7;    // uint32
constexpr int kSizeAfter = 11;    // uint32
constexpr int kRecordCount = 15;  // uint32
constexpr int kPathSize = 19;     // uint16
constexpr int kSize = 21;
}  // namespace redo_file

namespace redo_record {
constexpr int kOffset = 0;      // uint32, the file offset of the record
constexpr int kBeforeSize = 4;  // uint32, shorter than a record past the old end
constexpr int kAfterSize = 8;   // uint32
constexpr int kSize = 12;
}  // namespace redo_record

namespace redo_trailer {
constexpr int kCrc = 0;       // uint32, CRC-32 of the group before it, its state byte left out
constexpr int kSequence = 4;  // uint32, the header's
constexpr int kSize = 8;
}  // namespace redo_trailer

enum class RedoState : uint8_t {
  kWritten = 0,  // committed; its records may not all be in place
  kApplied = 1,  // every record in place and committed
  kLeft = 2,     // not applied: its files were changed since (RecoverRedoLog)
};

struct LoggedFile {
  std::string Path;
  uint16_t RecordSize = 0;
  int32_t DataOffset = 0;
  uint32_t SizeBefore = 0;
  uint32_t SizeAfter = 0;
  std::vector<RecordChange> Records;  // by offset
  bool operator==(const LoggedFile&) const = default;
};

struct LogGroup {
  uint32_t Sequence = 0;
  RedoState State = RedoState::kWritten;
  std::vector<LoggedFile> Files;
  bool operator==(const LogGroup&) const = default;
};

std::string EncodeLogGroup(const LogGroup& group);
// False for anything but a whole group as EncodeLogGroup writes it (the state byte
// aside); bytes after the trailer are not looked at.
bool DecodeLogGroup(std::string_view bytes, LogGroup& group);

// How a record of a committed group stands on disk. Its bytes are taken in 512-byte
// sectors of the file: a cut may leave some sectors of a write on disk and not
// others, so a sector that holds the bytes before, or the bytes after, is one the
// group may have left. Bytes before that lay past the old end may now be missing or
// zeros. `now` is the bytes at the record's offset, as far as the file reaches.
enum class RecordState { kAfter, kBefore, kChangedSince };
RecordState StateOfRecord(const RecordChange& record, std::string_view now);

// The words that name a record of a file, by its host path (ShownPath): "the header
// of /srv/bbs/FILES.SL2", "record 17 of ...".
std::string DescribeLoggedRecord(const LoggedFile& file, int64_t offset);

// What RecoverRedoLog did.
struct Recovery {
  enum class Outcome {
    kNothing,  // no committed group waited
    kApplied,  // a committed group is now in place
    kLeft,     // a group could not be applied: Line says why
    kLocked,   // a file's lock was refused: the group waits for the next try
  };
  Outcome Result = Outcome::kNothing;
  // What to say, for all but kNothing: what was finished, or why not.
  std::string Line;
  std::vector<std::string> Files;  // the group's files
};

class RedoLog {
 public:
  // Opens the log at the DOS path `path`, creating it (its name committed) when
  // missing, and reads the group it holds. Answers the DOS code: kLockViolation when
  // another program has the log open (each holds a lock on it while it does).
  uint16_t Open(const std::string& path);
  // Commits the last group's mark first, when the next group's log commit has not.
  void Close();
  bool IsOpen() const { return file_.handle != dos::kNoHandle; }
  // Whether Open found a committed group not marked applied, which Recover finishes.
  bool HasWaitingGroup() const { return has_waiting_; }
  const std::string& Path() const { return file_.path; }

  // Finishes a committed group that was not marked applied, under its files' locks:
  // every record is checked before any is written. All in kAfter: done. All in
  // kAfter or kBefore: the bytes after are written and each file committed. Any
  // record kChangedSince, or a file that is not the one logged (missing, another
  // record size or data offset, shorter than its size before): nothing is written,
  // the group is marked left, and Line names the file and the record. Otherwise the
  // group is marked applied; the mark is committed. Call before the first Commit.
  Recovery Recover();

  // Releases the held writes (ReleaseHeldWrites) and commits them as one group: the
  // log and its commit, the records in place, each file's commit, the mark. Files
  // whose writes changed nothing are left out; with no change nothing is written.
  void Commit();

 private:
  void Mark(RedoState state);
  void CommitMark();
  std::string GroupName() const;

  dos::File file_;
  uint32_t next_sequence_ = 1;
  LogGroup waiting_;  // a committed group read at Open, not marked applied
  bool has_waiting_ = false;
  bool mark_unsynced_ = false;
};

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_REDO_LOG_H_
