/*
 * Makes a batch of record changes to several files land as a whole even when the program dies
 * half-way. Commit puts the old and new bytes of the changed records into one group at the start
 * of the log, flushes it, and then writes the record files. Open reads that group back and keeps
 * it if it was written but not marked applied; Recover checks it against the files and finishes or
 * leaves it. The log has room for one group, so Recover must run after Open and before the next
 * Commit, which overwrites it.
 */
#include "engine/redo_log.h"

#include <algorithm>
#include <cstring>

#include "engine/damage_report.h"
#include "util/coding.h"
#include "util/hash.h"

namespace zandrel {

namespace {

constexpr int64_t kSector = 512;
constexpr uint8_t kRecordFileKind = 0;
// More than any group of a night's uploads holds; a longer one is no group.
constexpr uint32_t kMostBody = 256u << 20;
// The byte an opener locks, far past any group: one program at a time writes the log.
constexpr int64_t kOwnerByte = 0x7FFFFFF0;

void Put8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void Put16(std::string& out, uint16_t v) {
  uint8_t b[2];
  EncodeFixed16(b, v);
  out.append(reinterpret_cast<const char*>(b), 2);
}
void Put32(std::string& out, uint32_t v) {
  uint8_t b[4];
  EncodeFixed32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The CRC of a group up to its trailer, the state byte left out: marking a group
// applied changes that byte alone.
uint32_t CrcOf(std::string_view group) {
  Crc32 crc;
  crc.Update(group.data(), redo_group::kState);
  const std::string_view rest = group.substr(redo_group::kState + 1);
  crc.Update(rest.data(), rest.size());
  return crc.Value();
}

// Reads a group's pieces in order, failing for good at the first that is not there.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Take(size_t count, std::string_view& piece) {
    // at_ never passes the end, so the subtraction can't wrap; at_ + count could, with a damaged
    // count where size_t is 32 bits.
    if (bytes_.size() - at_ < count) return false;
    piece = bytes_.substr(at_, count);
    at_ += count;
    return true;
  }
  size_t At() const { return at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace

// The order and widths written here must match the offsets DecodeLogGroup reads by. One file with
// a 10-byte path and one record of 128 bytes before and after makes a body of 21 + 10 + 12 + 128 +
// 128 = 299 bytes.
std::string EncodeLogGroup(const LogGroup& group) {
  std::string out;
  out.append(redo_group::kMagicBytes);
  Put8(out, static_cast<uint8_t>(group.State));
  out.append(3, '\0');
  Put32(out, group.Sequence);
  Put32(out, 0);  // the body's size, once known
  Put16(out, static_cast<uint16_t>(group.Files.size()));
  for (const LoggedFile& f : group.Files) {
    Put8(out, kRecordFileKind);
    Put16(out, f.RecordSize);
    Put32(out, static_cast<uint32_t>(f.DataOffset));
    Put32(out, f.SizeBefore);
    Put32(out, f.SizeAfter);
    Put32(out, static_cast<uint32_t>(f.Records.size()));
    Put16(out, static_cast<uint16_t>(f.Path.size()));
    out += f.Path;
    for (const RecordChange& r : f.Records) {
      Put32(out, static_cast<uint32_t>(r.Offset));
      Put32(out, static_cast<uint32_t>(r.Before.size()));
      Put32(out, static_cast<uint32_t>(r.After.size()));
      out += r.Before;
      out += r.After;
    }
  }
  // The size leaves out header and trailer, so it is taken before the trailer is appended. It must
  // be in place before the CRC, which covers it.
  EncodeFixed32(reinterpret_cast<uint8_t*>(out.data()) + redo_group::kBodySize,
                static_cast<uint32_t>(out.size() - redo_group::kSize));
  Put32(out, CrcOf(out));
  Put32(out, group.Sequence);
  return out;
}

// Answers false, with `group` untouched, for whatever isn't one whole group. Bytes after the
// trailer are ignored: a short group written over a longer one leaves the old tail behind it.
bool DecodeLogGroup(std::string_view bytes, LogGroup& group) {
  if (bytes.size() < redo_group::kSize + redo_trailer::kSize ||
      bytes.substr(redo_group::kMagic, 4) != redo_group::kMagicBytes ||
      bytes.substr(redo_group::kSpare, 3) != std::string_view("\0\0\0", 3)) {
    return false;
  }
  const uint8_t* head = Bytes(bytes);
  const uint32_t body = DecodeFixed32(head + redo_group::kBodySize);
  if (body > kMostBody || bytes.size() < redo_group::kSize + size_t{body} + redo_trailer::kSize) return false;
  const size_t trailer = redo_group::kSize + body;
  const uint32_t sequence = DecodeFixed32(head + redo_group::kSequence);
  if (DecodeFixed32(head + trailer + redo_trailer::kCrc) !=
          CrcOf(bytes.substr(0, trailer)) ||
      DecodeFixed32(head + trailer + redo_trailer::kSequence) != sequence) {
    return false;
  }
  LogGroup g;
  g.Sequence = sequence;
  g.State = static_cast<RedoState>(head[redo_group::kState]);
  Reader in(bytes.substr(0, trailer));
  std::string_view piece;
  in.Take(redo_group::kSize, piece);
  for (uint16_t n = DecodeFixed16(head + redo_group::kFileCount); n > 0; --n) {
    if (!in.Take(redo_file::kSize, piece)) return false;
    const uint8_t* p = Bytes(piece);
    LoggedFile f;
    if (p[redo_file::kKind] != kRecordFileKind) return false;
    f.RecordSize = DecodeFixed16(p + redo_file::kRecordSize);
    f.DataOffset = DecodeSigned32(p + redo_file::kDataOffset);
    f.SizeBefore = DecodeFixed32(p + redo_file::kSizeBefore);
    f.SizeAfter = DecodeFixed32(p + redo_file::kSizeAfter);
    uint32_t records = DecodeFixed32(p + redo_file::kRecordCount);
    if (!in.Take(DecodeFixed16(p + redo_file::kPathSize), piece)) return false;
    f.Path = piece;
    for (; records > 0; --records) {
      if (!in.Take(redo_record::kSize, piece)) return false;
      const uint8_t* r = Bytes(piece);
      RecordChange c;
      c.Offset = DecodeFixed32(r + redo_record::kOffset);
      if (!in.Take(DecodeFixed32(r + redo_record::kBeforeSize), piece)) return false;
      c.Before = piece;
      if (!in.Take(DecodeFixed32(r + redo_record::kAfterSize), piece)) return false;
      c.After = piece;
      f.Records.push_back(std::move(c));
    }
    g.Files.push_back(std::move(f));
  }
  if (in.At() != trailer) return false;
  group = std::move(g);
  return true;
}

// Judges the record sector by sector, since a write cut short can leave some sectors new and
// others old. A record of 600 bytes at offset 700 is compared as 700 to 1024 and 1024 to 1300; if
// the first piece is new and the second old, the answer is kBefore and Recover writes the record
// whole. One piece that is neither gives kChangedSince.
RecordState StateOfRecord(const RecordChange& record, std::string_view now) {
  bool all_after = true;
  const int64_t end = record.Offset + static_cast<int64_t>(record.After.size());
  for (int64_t start = record.Offset; start < end;) {
    const int64_t stop = std::min(end, (start / kSector + 1) * kSector);
    const auto from = static_cast<size_t>(start - record.Offset);
    const auto count = static_cast<size_t>(stop - start);
    const std::string_view here = from < now.size() ? now.substr(from, count) : std::string_view();
    const bool after = here == std::string_view(record.After).substr(from, count);
    // What lay past the old end counts as before while it is missing or zeros.
    const std::string_view before = from < record.Before.size() ? std::string_view(record.Before).substr(from, count)
                                                                 : std::string_view();
    // With 100 bytes before and 128 after in one sector, bytes 0 to 99 must be there and match,
    // while 100 to 127 may be zeros or missing.
    bool was_before = here.substr(0, before.size()) == before && here.size() >= before.size();
    for (size_t i = before.size(); was_before && i < here.size(); ++i) was_before = here[i] == '\0';
    if (!after && !was_before) return RecordState::kChangedSince;
    all_after = all_after && after;
    start = stop;
  }
  return all_after ? RecordState::kAfter : RecordState::kBefore;
}

std::string DescribeLoggedRecord(const LoggedFile& file, int64_t offset) {
  const std::string path = ShownPath(file.Path);
  if (offset < file.DataOffset) return "the header of " + path;
  // Numbers start at 1: with data from 128 and records of 256 bytes, offset 640 is (640 - 128) /
  // 256 + 1 = record 3.
  return "record " + std::to_string((offset - file.DataOffset) / file.RecordSize + 1) + " of " + path;
}

uint16_t RedoLog::Open(const std::string& path) {
  Close();
  file_.path = path;
  has_waiting_ = false;
  next_sequence_ = 1;
  const bool made = dos::OpenFile(file_, dos::kOpenReadWrite) != dos::kOk;
  if (made) {
    if (uint16_t code = dos::CreateFile(file_)) return code;
  }
  // Taken before the group is read, so that no other program's Commit can be rewriting it
  // meanwhile.
  if (uint16_t code = dos::LockBytes(file_.handle, dos::kLock, kOwnerByte, 1)) {
    Close();
    return code;
  }
  // The name is on disk before a group in it counts for anything.
  if (made) {
    if (uint16_t code = dos::CommitDirectoryOf(path)) {
      Close();
      return code;
    }
    return dos::kOk;
  }
  int64_t size = 0;
  if (uint16_t code = dos::FileSize(file_, size)) return code;
  std::string bytes(static_cast<size_t>(std::min<int64_t>(size, kMostBody)), '\0');
  if (!bytes.empty()) ReadBytes(file_, bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  LogGroup group;
  // A group that doesn't decode counts as none: Commit flushes the group before it touches a
  // record file, so one cut short has nothing to finish.
  if (DecodeLogGroup(bytes, group)) {
    next_sequence_ = group.Sequence + 1;
    has_waiting_ = group.State == RedoState::kWritten;
    if (has_waiting_) waiting_ = std::move(group);
  }
  return dos::kOk;
}

void RedoLog::Close() {
  if (!IsOpen()) return;
  CommitMark();
  dos::CloseFile(file_);
}

// Changes the state in place and leaves it unflushed; CommitMark or the flush of the next group
// takes it to disk.
void RedoLog::Mark(RedoState state) {
  const auto byte = static_cast<uint8_t>(state);
  WriteBytes(file_, &byte, redo_group::kState, 1);
  mark_unsynced_ = true;
}

void RedoLog::CommitMark() {
  if (!mark_unsynced_) return;
  FlushFile(file_);
  mark_unsynced_ = false;
}

std::string RedoLog::GroupName() const {
  return "group " + std::to_string(waiting_.Sequence) + " of the redo log " + ShownPath(file_.path);
}

// Works in three passes: open and lock the files, compare the records, write. kLocked keeps the
// group waiting, so a later call can try again; kApplied and kLeft both settle it.
Recovery RedoLog::Recover() {
  Recovery result;
  if (!has_waiting_) return result;
  for (const LoggedFile& f : waiting_.Files) result.Files.push_back(f.Path);
  std::vector<RecordFile> files(waiting_.Files.size());
  // Closing releases each file's lock.
  const auto release = [&] {
    for (RecordFile& f : files) CloseRecordFile(f);
  };
  // Must be called before the first write, or its message would be untrue. The mark is flushed at
  // once so that the next Open doesn't take up the group again.
  const auto leave = [&](const std::string& problem) {
    release();
    result.Result = Recovery::Outcome::kLeft;
    result.Line = GroupName() + " was not applied: " + problem +
                  "; nothing of the group was written, and bbstool repair can't mend it: the "
                  "files are left for the sysop";
    Mark(RedoState::kLeft);
    CommitMark();
    has_waiting_ = false;
    return result;
  };
  // Every file opened, locked and checked, and every record checked, before any write.
  for (size_t i = 0; i < files.size(); ++i) {
    const LoggedFile& logged = waiting_.Files[i];
    RecordFile& f = files[i];
    AssignRecordFile(f, logged.Path);
    const bool usable =
        OpenRecordFile(f) && f.RecordSize == logged.RecordSize && f.DataOffset == logged.DataOffset;
    if (usable && !LockRecordFile(f)) {
      release();
      result.Result = Recovery::Outcome::kLocked;
      result.Line = GroupName() + " waits to be finished: " + ShownPath(logged.Path) + " is locked by another node";
      return result;
    }
    // A larger file passes: the interrupted run may already have added records to it.
    if (!usable || SizeOfFile(f.File) < logged.SizeBefore) {
      return leave(ShownPath(logged.Path) + " is missing or not the file they were made for");
    }
  }
  std::vector<std::vector<bool>> to_write(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const LoggedFile& logged = waiting_.Files[i];
    const int64_t size = SizeOfFile(files[i].File);
    for (const RecordChange& r : logged.Records) {
      // Holds what the file has of the record: in a file of 1000 bytes, a record of 256 at offset
      // 896 gives 104, and one past the end gives none.
      std::string now(static_cast<size_t>(std::clamp<int64_t>(size - r.Offset, 0, r.After.size())), '\0');
      if (!now.empty()) ReadBytes(files[i].File, now.data(), r.Offset, static_cast<uint32_t>(now.size()));
      const RecordState state = StateOfRecord(r, now);
      if (state == RecordState::kChangedSince) {
        return leave(DescribeLoggedRecord(logged, r.Offset) + " was changed since it was logged");
      }
      to_write[i].push_back(state == RecordState::kBefore);
    }
  }
  // Should this pass be cut short, the group is still marked written, and the next run finds a mix
  // of old and new records, which StateOfRecord accepts.
  for (size_t i = 0; i < files.size(); ++i) {
    const LoggedFile& logged = waiting_.Files[i];
    bool wrote = false;
    for (size_t k = 0; k < logged.Records.size(); ++k) {
      if (!to_write[i][k]) continue;
      const RecordChange& r = logged.Records[k];
      WriteBytes(files[i].File, r.After.data(), r.Offset, static_cast<uint32_t>(r.After.size()));
      wrote = true;
    }
    // Must come before the group is marked applied, or a crash in between could lose the records
    // with nothing left to finish them.
    if (wrote) FlushFile(files[i].File);
  }
  release();
  Mark(RedoState::kApplied);
  CommitMark();
  has_waiting_ = false;
  result.Result = Recovery::Outcome::kApplied;
  result.Line = "finished " + GroupName() + ", which an interrupted run had committed";
  return result;
}

void RedoLog::Commit() {
  std::vector<HeldFile> held = ReleaseHeldWrites();
  LogGroup group;
  group.Sequence = next_sequence_;
  // The pointers lead into `held`, which must stay unchanged until the last write. handles[i]
  // belongs to group.Files[i]; files without changes are in neither.
  std::vector<const dos::File*> handles;
  for (const HeldFile& h : held) {
    std::vector<RecordChange> changes = h.Changes.Changes();
    if (changes.empty()) continue;
    // By its full path: the recovery may run in another program, from another directory.
    group.Files.push_back({dos::FullPath(h.File.path), h.Changes.RecordSize(), h.Changes.DataOffset(),
                           static_cast<uint32_t>(h.Changes.SizeBefore()),
                           static_cast<uint32_t>(h.Changes.Size()), std::move(changes)});
    handles.push_back(&h.File);
  }
  if (group.Files.empty()) return;
  const std::string bytes = EncodeLogGroup(group);
  // Overwrites the previous group, whose record files were flushed before its own Commit marked it
  // applied.
  WriteBytes(file_, bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  // From here on Recover can finish the group. Without this flush a record file could change on
  // disk while the log held nothing to complete it with.
  FlushFile(file_);
  mark_unsynced_ = false;
  ++next_sequence_;
  for (size_t i = 0; i < group.Files.size(); ++i) {
    const std::vector<RecordChange>& records = group.Files[i].Records;
    // Records that follow each other go out in one write.
    for (size_t k = 0; k < records.size();) {
      std::string run = records[k].After;
      const int64_t offset = records[k].Offset;
      // Records of 128 bytes at 128, 256 and 384 go out as one write of 384 bytes at 128; one at
      // 640 starts a new run.
      for (++k; k < records.size() && records[k].Offset == offset + static_cast<int64_t>(run.size()); ++k) {
        run += records[k].After;
      }
      WriteBytes(*handles[i], run.data(), offset, static_cast<uint32_t>(run.size()));
    }
    FlushFile(*handles[i]);
  }
  // Needs no flush of its own: if the mark is lost, Recover finds the new bytes still in place,
  // writes no records and marks the group again.
  Mark(RedoState::kApplied);
}

}  // namespace zandrel
