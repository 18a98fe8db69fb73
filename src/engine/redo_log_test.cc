/*
 * Exercises the redo log from the bottom up: the overlay that holds writes, the encoded form of a
 * group, the judging of a record's bytes on disk, then commit and recovery on files. The first
 * three parts work on values in memory. The rest use the RedoLogTest fixture, whose CommitSample
 * commits one group and keeps the file's bytes afterwards in after_; the caller must have set
 * before_. The recovery test splices those two images and the log's bytes into states a cut may
 * leave, then reopens the log, because Open is what reads a waiting group.
 */
#include "engine/redo_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/overlay.h"

namespace zandrel {
namespace {

// A record of 300 bytes: record 2 (offsets 332 .. 631) spans the sector boundary at 512.
constexpr uint16_t kRecordSize = 300;
constexpr int32_t kReserved = 20;
// The 12-byte file header and the reserved bytes come before record 1, so record n starts at 32 +
// (n - 1) * 300: 32, 332, 632, 932.
constexpr int32_t kDataOffset = kReserved + 12;

std::string Filled(size_t count, char c) { return std::string(count, c); }

// The overlay over a file of `size_before` bytes whose byte at offset i is 'a' + i % 26.
struct OverlayCase {
  const char* name;
  int64_t size_before;
  // File position and bytes, applied in this order; a later write wins where two overlap.
  std::vector<std::pair<int64_t, std::string>> writes;
  // The changes expected by offset: the record's offset, its bytes before, its bytes after.
  std::vector<RecordChange> changes;
};

// The byte depends on its offset, so bytes taken from the wrong place show up as a mismatch.
// Offset 32 gives 32 % 26 = 6, a 'g'.
std::string FileByte(int64_t i) { return std::string(1, static_cast<char>('a' + i % 26)); }
// The range is half open: `to` itself is left out.
std::string FileBytes(int64_t from, int64_t to) {
  std::string s;
  for (int64_t i = from; i < to; ++i) s += FileByte(i);
  return s;
}
// Overwrites in place, so the length stays the same as long as `with` fits. `at` must not lie past
// the end of `s`, or replace throws.
std::string Replaced(std::string s, size_t at, const std::string& with) { return s.replace(at, with.size(), with); }

TEST(OverlayTest, HoldsEachTouchedRecordWithItsBytesBefore) {
  // Positions become offsets inside a record. The write at 330 puts two bytes at 298 and 299 of
  // record 1 and two at the start of record 2. The write at 1000 falls 68 bytes into record 4,
  // hence 68 zeros before the Z. With 700 bytes in the file, record 3 keeps its 68 old bytes, then
  // 100 zeros fill 700 to 799.
  const std::vector<OverlayCase> cases = {
      {"a header field", 1000, {{8, "FFFF"}}, {{0, FileBytes(0, 32), Replaced(FileBytes(0, 32), 8, "FFFF")}}},
      {"one write across two records", 1000, {{330, "XXXX"}},
       {{32, FileBytes(32, 332), Replaced(FileBytes(32, 332), 298, "XX")},
        {332, FileBytes(332, 632), Replaced(FileBytes(332, 632), 0, "XX")}}},
      {"two writes to one record keep its first bytes before", 1000, {{40, "1"}, {41, "2"}, {40, "3"}},
       {{32, FileBytes(32, 332), Replaced(FileBytes(32, 332), 8, "32")}}},
      {"a record written back as it was is no change", 1000, {{40, "1"}, {40, FileByte(40)}}, {}},
      {"a record past the end has nothing before", 632, {{632, "NEW"}}, {{632, "", "NEW"}}},
      {"a write past a hole: record 3 lies between, zeros", 632, {{1000, "Z"}}, {{932, "", Filled(68, '\0') + "Z"}}},
      {"a record the old end cuts keeps what was there", 700, {{800, "Z"}},
       {{632, FileBytes(632, 700), FileBytes(632, 700) + Filled(100, '\0') + "Z"}}},
  };
  for (const OverlayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Overlay overlay(kRecordSize, kDataOffset, c.size_before);
    int reads = 0;
    // Stands in for the file. The overlay must ask just for bytes the old file holds; what lies
    // past the old end it has to supply itself.
    const Overlay::FileReader read = [&](int64_t position, uint32_t count, uint8_t* out) {
      ++reads;
      ASSERT_LE(position + count, c.size_before);
      for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(FileByte(position + i)[0]);
    };
    for (const auto& [position, bytes] : c.writes) {
      overlay.Write(position, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                    read);
    }
    EXPECT_EQ(overlay.Changes(), c.changes);
    // Reads see the writes over the file, zeros in a hole past the old end.
    std::string expected = FileBytes(0, c.size_before);
    for (const auto& [position, bytes] : c.writes) {
      // A plain string models the result: a write past the end first fills the gap with zeros. For
      // the write at 1000 over 632 bytes the string grows to 1001, with zeros from 632 to 999.
      if (expected.size() < position + bytes.size()) expected.resize(position + bytes.size(), '\0');
      expected.replace(static_cast<size_t>(position), bytes.size(), bytes);
    }
    ASSERT_EQ(overlay.Size(), static_cast<int64_t>(expected.size()));
    // The starts are the file's first byte, a place inside the header, the last byte of record 1
    // and the second byte of record 2. Each read runs to the end, so it crosses from one record
    // into the next.
    for (int64_t from : {int64_t{0}, int64_t{5}, int64_t{331}, int64_t{333}}) {
      // Filled with '?' and not zeros, so that a hole the overlay failed to fill is noticed.
      std::string seen(expected.size() - from, '?');
      ASSERT_TRUE(overlay.Read(from, static_cast<uint32_t>(seen.size()), reinterpret_cast<uint8_t*>(seen.data()), read));
      EXPECT_EQ(seen, expected.substr(from)) << "from " << from;
    }
    // A read that starts on the last byte and wants two is refused as a whole.
    uint8_t past[2];
    EXPECT_FALSE(overlay.Read(overlay.Size() - 1, 2, past, read));
  }
}

// The sequence number fits in one byte, so the format test can compare the low byte alone. The
// record at 632 has no bytes before because it starts at the old end; its 300 bytes bring the size
// to 932.
LogGroup SampleGroup() {
  LogGroup g;
  g.Sequence = 7;
  g.Files.push_back({"C:\\BBS\\FILES.SL2", kRecordSize, kDataOffset, 632, 932,
                     {{0, Filled(32, 'h'), Filled(32, 'H')}, {632, "", Filled(300, 'n')}}});
  g.Files.push_back({"C:\\BBS\\FILES.EDF", 64, 12, 76, 140, {{12, Filled(64, 'e'), Filled(64, 'E')}}});
  return g;
}

TEST(RedoLogFormatTest, AGroupReadsBackOnlyWhole) {
  const LogGroup group = SampleGroup();
  const std::string bytes = EncodeLogGroup(group);
  LogGroup back;
  ASSERT_TRUE(DecodeLogGroup(bytes, back));
  EXPECT_EQ(back, group);
  // Named offsets: the state byte and the sequence number where the layout says.
  EXPECT_EQ(bytes.substr(redo_group::kMagic, 4), "ZRDO");
  EXPECT_EQ(bytes[redo_group::kState], 0);
  EXPECT_EQ(static_cast<uint8_t>(bytes[redo_group::kSequence]), 7);
  EXPECT_EQ(static_cast<uint8_t>(bytes[bytes.size() - redo_trailer::kSize + redo_trailer::kSequence]), 7);
  // A torn tail: every shorter piece is no group.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(DecodeLogGroup(std::string_view(bytes).substr(0, size), back)) << size;
  }
  // Any byte changed but the state makes it no group; the state alone is read as it is.
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    // Flips a single bit, which a CRC-32 always detects. Flipped in the trailer, it spoils the
    // stored CRC or the second sequence number instead.
    changed[at] = static_cast<char>(changed[at] ^ 0x40);
    EXPECT_EQ(DecodeLogGroup(changed, back), at == redo_group::kState) << at;
  }
  std::string applied = bytes;
  applied[redo_group::kState] = static_cast<char>(RedoState::kApplied);
  // A group is written at offset 0 over the last one, so a shorter group leaves the tail of a
  // longer one behind it. Decoding must stop at the trailer.
  ASSERT_TRUE(DecodeLogGroup(applied + "old bytes of a longer group", back));
  EXPECT_EQ(back.State, RedoState::kApplied);
}

TEST(RedoLogFormatTest, ARecordOnDiskIsBeforeAfterOrChangedSince) {
  // Record 2 of a file, 300 bytes at 332: sectors 332..511 and 512..631.
  const RecordChange change{332, Filled(300, 'o'), Filled(300, 'n')};
  // Record 3 at 632, of which 100 bytes were there before.
  const RecordChange grown{632, Filled(100, 'o'), Filled(300, 'n')};
  // Record 4 at 932, across the boundary at 1024, of which 20 bytes were there.
  const RecordChange last{932, Filled(20, 'o'), Filled(300, 'n')};
  // Record 2 has 180 bytes in its first sector and 120 in its second, so a split after 180 is a
  // possible cut, while one after 100 leaves a sector that is neither old nor new. Record 4 has 92
  // bytes before 1024 and 208 after: 20 old bytes and 72 zeros make up its unwritten first sector.
  struct Case {
    const char* name;
    const RecordChange& record;
    std::string now;
    RecordState state;
  } cases[] = {
      {"after", change, Filled(300, 'n'), RecordState::kAfter},
      {"before", change, Filled(300, 'o'), RecordState::kBefore},
      {"first sector new", change, Filled(180, 'n') + Filled(120, 'o'), RecordState::kBefore},
      {"second sector new", change, Filled(180, 'o') + Filled(120, 'n'), RecordState::kBefore},
      {"mixed inside a sector", change, Filled(100, 'n') + Filled(200, 'o'), RecordState::kChangedSince},
      {"other bytes", change, Filled(299, 'o') + "x", RecordState::kChangedSince},
      {"cut off by the file's end", change, Filled(180, 'o'), RecordState::kChangedSince},
      {"grown: the end as before", grown, Filled(100, 'o'), RecordState::kBefore},
      {"grown: zeros past the old end", grown, Filled(100, 'o') + Filled(200, '\0'), RecordState::kBefore},
      {"grown past a sector: first sector written", last, Filled(92, 'n'), RecordState::kBefore},
      {"grown past a sector: second sector written", last, Filled(20, 'o') + Filled(72, '\0') + Filled(208, 'n'),
       RecordState::kBefore},
      {"grown: after", grown, Filled(300, 'n'), RecordState::kAfter},
      {"grown: other bytes past the old end", grown, Filled(100, 'o') + "x", RecordState::kChangedSince},
  };
  for (const Case& c : cases) EXPECT_EQ(StateOfRecord(c.record, c.now), c.state) << c.name;
}

class RedoLogTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Create(file_, "FILES.SL2", kRecordSize, kReserved, 2);
  }
  void TearDown() override {
    // Held writes are let go while file_ is still open. Closing the log here may be the second
    // time, since CommitSample closes it too.
    ReleaseHeldWrites();
    log_.Close();
    CloseRecordFile(file_);
    EngineTest::TearDown();
  }
  std::string Bytes() const { return HostBytes("FILES.SL2"); }
  std::string LogBytes() const { return HostBytes("ZANDREL.RDO"); }
  // Goes through ReadRecord, so it sees held writes; Bytes() shows what has reached the file.
  std::string Record(int32_t n) {
    std::string r(kRecordSize, '\0');
    ReadRecord(file_, n, r.data());
    return r;
  }

  // One group: three records taken and written; taking the second grows the file by
  // a batch.
  void CommitSample() {
    // A failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_EQ(log_.Open(DosPath("ZANDREL.RDO")), dos::kOk);
    ASSERT_TRUE(LockRecordFile(file_));
    HoldWrites(file_);
    int32_t n = 0;
    for (char c : {'1', '2', '3'}) {
      AllocateRecord(file_, n);
      WriteRecord(file_, n, Filled(kRecordSize, c).data());
    }
    // Reads see the group; the file is as it was.
    EXPECT_EQ(Record(2), Filled(kRecordSize, '2'));
    EXPECT_EQ(Record(n), Filled(kRecordSize, '3'));
    EXPECT_EQ(Bytes(), before_);
    // The lock is kept until Commit returns, by which time the records are in place and the file
    // is committed.
    log_.Commit();
    UnlockRecordFile(file_);
    after_ = Bytes();
    log_.Close();
  }

  RecordFile file_;
  RedoLog log_;
  std::string before_;
  std::string after_;
};

TEST_F(RedoLogTest, CommitWritesTheLogFirstThenTheRecordsThenTheMark) {
  before_ = Bytes();
  std::vector<std::string> events;
  // The hook refers to the local `events`, so it has to be cleared before this test returns.
  dos::Hooks().record = [&](const dos::FileEvent& e) {
    const std::string file = e.path.substr(e.path.find_last_of('/') + 1);
    if (e.kind == dos::FileEventKind::kWrite) events.push_back("write " + file + " " + std::to_string(e.position));
    if (e.kind == dos::FileEventKind::kCommitFile) events.push_back("commit " + file);
  };
  CommitSample();
  dos::Hooks().record = nullptr;
  // The records that follow each other go out in one write from the header on; the
  // mark is committed by the next group's log commit, or by the log's closing.
  EXPECT_EQ(events, (std::vector<std::string>{"write ZANDREL.RDO 0", "commit ZANDREL.RDO", "write FILES.SL2 0",
                                              "commit FILES.SL2", "write ZANDREL.RDO 4", "commit ZANDREL.RDO"}));
  // 32 + 18 * 300 = 5432 bytes: the whole batch is in the file, not just the records taken.
  EXPECT_EQ(after_.size(), size_t{kDataOffset} + 18 * kRecordSize);
  LogGroup group;
  ASSERT_TRUE(DecodeLogGroup(LogBytes(), group));
  EXPECT_EQ(group.State, RedoState::kApplied);
  ASSERT_EQ(group.Files.size(), 1u);
  EXPECT_EQ(group.Files[0].SizeBefore, before_.size());
  EXPECT_EQ(group.Files[0].SizeAfter, after_.size());
}

// One program at a time writes the log: another that opens it meanwhile is refused.
TEST_F(RedoLogTest, OneProgramAtATime) {
  ASSERT_EQ(log_.Open(DosPath("ZANDREL.RDO")), dos::kOk);
  const auto open_elsewhere = [&] {
    // The lock is held between programs, so the second opener runs in a child, which hands back
    // the DOS code.
    return test::RunInChild([&] {
      RedoLog other;
      return static_cast<int>(other.Open(DosPath("ZANDREL.RDO")));
    });
  };
  EXPECT_EQ(open_elsewhere(), dos::kLockViolation);
  log_.Close();
  EXPECT_EQ(open_elsewhere(), dos::kOk);
}

TEST_F(RedoLogTest, NothingChangedWritesNothing) {
  ASSERT_EQ(log_.Open(DosPath("ZANDREL.RDO")), dos::kOk);
  const std::string record = Record(1);
  HoldWrites(file_);
  WriteRecord(file_, 1, record.data());
  log_.Commit();
  // The log was created empty by Open, so no bytes in it means that no group was written.
  EXPECT_EQ(LogBytes(), "");
}

// A cut after the log's commit, with the file left in each way a cut can leave it,
// and what the recovery does with it.
TEST_F(RedoLogTest, RecoveryFinishesAGroupOrLeavesItWhole) {
  before_ = Bytes();
  CommitSample();
  const std::string log = LogBytes();
  std::string written = log;
  // Turning the mark back gives the log as it stood between its commit and the mark. The CRC
  // leaves the state byte out, so the group still counts as whole.
  written[redo_group::kState] = static_cast<char>(RedoState::kWritten);
  const auto record_at = [](int32_t n) { return static_cast<size_t>(kDataOffset + (n - 1) * kRecordSize); };
  const auto with = [&](std::string bytes, size_t from, size_t to) {
    // Where the old file ends before `to`, replace drops just what is there and the result grows.
    // That is how a file with part of the new batch is made.
    return bytes.replace(from, to - from, after_.substr(from, to - from));
  };
  struct Case {
    const char* name;
    std::string file;
    std::string log;
    Recovery::Outcome outcome;
    std::string result;  // the file afterwards
    std::string problem;  // in what the recovery says
  } cases[] = {
      {"cut before any record", before_, written, Recovery::Outcome::kApplied, after_,
       "finished group 1 of the redo log " + drive_.Host("ZANDREL.RDO")},
      {"all in place, not marked", after_, written, Recovery::Outcome::kApplied, after_, ""},
      {"marked applied", before_, log, Recovery::Outcome::kNothing, before_, ""},
      {"a torn log is no group", before_, written.substr(0, written.size() - 1), Recovery::Outcome::kNothing,
       before_, ""},
      {"the header and record 1 in place", with(before_, 0, record_at(2)), written, Recovery::Outcome::kApplied,
       after_, ""},
      {"record 2 torn at its sector", with(before_, 0, 512), written, Recovery::Outcome::kApplied, after_, ""},
      {"the batch cut short", with(before_, 0, record_at(5)), written, Recovery::Outcome::kApplied, after_, ""},
      {"record 2 torn inside a sector", with(before_, 0, 500), written, Recovery::Outcome::kLeft,
       with(before_, 0, 500), "record 2 of " + drive_.Host("FILES.SL2") + " was changed since"},
      {"a node wrote record 1", Replaced(before_, record_at(1) + 10, "node"), written, Recovery::Outcome::kLeft,
       Replaced(before_, record_at(1) + 10, "node"), "record 1 of " + drive_.Host("FILES.SL2") + " was changed since"},
      {"shorter than before", before_.substr(0, record_at(2)), written, Recovery::Outcome::kLeft,
       before_.substr(0, record_at(2)), drive_.Host("FILES.SL2") + " is missing or not the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are rewritten from outside, and Recover opens them itself by the paths in the log,
    // so the fixture's own handle must be closed first.
    CloseRecordFile(file_);
    drive_.Write("FILES.SL2", c.file);
    drive_.Write("ZANDREL.RDO", c.log);
    ASSERT_EQ(log_.Open(DosPath("ZANDREL.RDO")), dos::kOk);
    const Recovery recovery = log_.Recover();
    EXPECT_EQ(recovery.Result, c.outcome);
    EXPECT_EQ(Bytes(), c.result);
    EXPECT_NE(recovery.Line.find(c.problem), std::string::npos) << recovery.Line;
    // Whatever it did, the group is done with: a second recovery finds nothing.
    log_.Close();
    // Reopening reads the state from the file again, so the check rests on what was written there
    // and not on what log_ remembers.
    ASSERT_EQ(log_.Open(DosPath("ZANDREL.RDO")), dos::kOk);
    EXPECT_EQ(log_.Recover().Result, Recovery::Outcome::kNothing);
    log_.Close();
  }
}

}  // namespace
}  // namespace zandrel
