#include "engine/shared_access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"

namespace zandrel {
namespace {

using dos::FaultPoint;
using test::CallCounter;
using test::LockCodeFromOtherProcess;
using test::RunCapturing;

class SharedAccessTest : public test::EngineTest {
 protected:
  // The base set-up comes first because the file is written to its drive. The file is opened
  // through dos directly, so Open has to be set by hand.
  void SetUp() override {
    EngineTest::SetUp();
    drive_.Write("DATA.SL2", std::string(100, 'a'));
    AssignRecordFile(file_, DosPath("DATA.SL2"));
    ASSERT_EQ(dos::OpenFile(file_.File), dos::kOk);
    file_.Open = true;
  }
  void TearDown() override {
    // Some tests end with the lock still held; closing the file drops it, and must happen before
    // the base class takes its set-up down.
    CloseRecordFile(file_);
    EngineTest::TearDown();
  }
  std::string Path() const { return DosPath("DATA.SL2"); }

  RecordFile file_;
};

TEST_F(SharedAccessTest, StartupReadsTheVersionAndClearsMultinode) {
  // The version and both globals are given values that start-up must replace, so a step left out
  // shows up below.
  dos::Hooks().version = {3, 20};
  Multinode = true;
  ClosedRecordFile.RecordSize = 9;
  EngineStartup();
  EXPECT_EQ(DosVersion.major, 3);
  EXPECT_EQ(DosVersion.minor, 20);
  EXPECT_FALSE(Multinode);
  EXPECT_EQ(ClosedRecordFile.RecordSize, 0);
  EXPECT_FALSE(ClosedRecordFile.Open);
  EXPECT_EQ(ClosedRecordFile.File.handle, dos::kNoHandle);
}

TEST_F(SharedAccessTest, SingleNodeLocksOnlyCount) {
  // Every fault point answers a lock violation, so a single lock request to DOS would fail the
  // expectations below.
  CallCounter calls([](FaultPoint, int) { return uint16_t{dos::kLockViolation}; });
  DosVersion = {3, 20};  // never looked at on a single node
  EXPECT_TRUE(LockRecordFile(file_));
  EXPECT_TRUE(LockRecordFile(file_));
  EXPECT_EQ(file_.LockDepth, 2);
  UnlockRecordFile(file_);
  UnlockRecordFile(file_);
  EXPECT_EQ(file_.LockDepth, 0);
  EXPECT_EQ(calls[FaultPoint::kLock], 0);
  EXPECT_EQ(calls[FaultPoint::kUnlock], 0);
}

TEST_F(SharedAccessTest, LockNestsAcrossProcesses) {
  Multinode = true;
  EXPECT_EQ(LockCodeFromOtherProcess(Path()), dos::kOk);
  ASSERT_TRUE(LockRecordFile(file_));
  ASSERT_TRUE(LockRecordFile(file_));
  EXPECT_EQ(LockCodeFromOtherProcess(Path()), dos::kLockViolation);
  UnlockRecordFile(file_);
  EXPECT_EQ(file_.LockDepth, 1);
  // Depth 1 still means locked: the inner unlock only counts down, and DOS releases the region
  // when the depth reaches 0.
  EXPECT_EQ(LockCodeFromOtherProcess(Path()), dos::kLockViolation);
  UnlockRecordFile(file_);
  EXPECT_EQ(file_.LockDepth, 0);
  EXPECT_EQ(LockCodeFromOtherProcess(Path()), dos::kOk);
  UnlockRecordFile(file_);  // a third unlock does nothing
  EXPECT_EQ(file_.LockDepth, 0);
}

// A second handle in this process conflicts like another node's, and is refused
// after its 46 attempts with the LOCK report; the first holder keeps the lock.
TEST_F(SharedAccessTest, SecondHandleIsRefusedAfterAllAttempts) {
  Multinode = true;
  ASSERT_TRUE(LockRecordFile(file_));
  RecordFile second;
  AssignRecordFile(second, Path());
  ASSERT_EQ(dos::OpenFile(second.File), dos::kOk);
  second.Open = true;
  // Constructed after the first handle has its lock, so the 46 counts the second handle's attempts
  // alone.
  CallCounter calls;
  test::Outcome out = RunCapturing([&] { EXPECT_FALSE(LockRecordFile(second)); });
  // A refused lock is reported but not fatal: the call returns false and the caller carries on.
  EXPECT_EQ(out.code, -1);
  EXPECT_EQ(out.output, "LOCK Error 33 on file " + Path() + "\n");
  EXPECT_EQ(calls[FaultPoint::kLock], 46);
  EXPECT_EQ(second.LockDepth, 0);
  UnlockRecordFile(file_);
  // The refusal left nothing behind in `second`: once the first holder lets go, the same record
  // file locks normally.
  EXPECT_TRUE(LockRecordFile(second));
  CloseRecordFile(second);
}

TEST_F(SharedAccessTest, ForcedBusyLockIsRefusedAfter46Attempts) {
  Multinode = true;
  // Only the lock call is forced to fail, so the refusal comes from the answered code and not from
  // a real conflict.
  CallCounter calls([](FaultPoint point, int) {
    return point == FaultPoint::kLock ? uint16_t{dos::kLockViolation} : uint16_t{0};
  });
  test::Outcome out = RunCapturing([&] { EXPECT_FALSE(LockRecordFile(file_)); });
  EXPECT_EQ(out.code, -1);
  EXPECT_EQ(out.output, "LOCK Error 33 on file " + Path() + "\n");
  EXPECT_EQ(calls[FaultPoint::kLock], 46);
  EXPECT_EQ(file_.LockDepth, 0);
}

TEST_F(SharedAccessTest, LockSucceedsOnALaterAttempt) {
  Multinode = true;
  CallCounter calls([](FaultPoint point, int call) {
    // Calls 1 to 3 fail and call 4 goes through. The failed attempts before it must leave no
    // console output.
    return point == FaultPoint::kLock && call < 4 ? uint16_t{dos::kLockViolation} : uint16_t{0};
  });
  test::Outcome out = RunCapturing([&] { EXPECT_TRUE(LockRecordFile(file_)); });
  EXPECT_EQ(out.output, "");
  EXPECT_EQ(calls[FaultPoint::kLock], 4);
  EXPECT_EQ(file_.LockDepth, 1);
}

TEST_F(SharedAccessTest, UnlockFailureIsReportedAndSurvived) {
  Multinode = true;
  ASSERT_TRUE(LockRecordFile(file_));
  CallCounter calls([](FaultPoint point, int) {
    return point == FaultPoint::kUnlock ? uint16_t{dos::kLockViolation} : uint16_t{0};
  });
  test::Outcome out = RunCapturing([&] { UnlockRecordFile(file_); });
  EXPECT_EQ(out.code, -1);
  EXPECT_EQ(out.output, "UNLOCK Error 33 on file " + Path() + "\n");
  // The depth falls to 0 although DOS refused the unlock, so the next LockRecordFile asks DOS
  // again instead of merely counting.
  EXPECT_EQ(file_.LockDepth, 0);
}

TEST_F(SharedAccessTest, MultinodeNeedsDos330) {
  Multinode = true;
  DosVersion = {3, 20};
  // The version is checked when a lock is first wanted, and the call ends the run, so there is no
  // answer to expect here.
  test::Outcome out = RunCapturing([&] { LockRecordFile(file_); });
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.output, "DOS 3.3 or higher is required for running multinode systems.\n");
  DosVersion = {3, 30};
  EXPECT_TRUE(LockRecordFile(file_));
}

TEST_F(SharedAccessTest, ShareErrorsEndTheRun) {
  // The three codes for which waiting is no help, with the line each one prints.
  struct Case {
    uint16_t code;
    const char* line;
  } cases[] = {
      {1, "Share not detected.  Load SHARE.EXE or equivalent."},
      {6, "Invalid file handle"},
      {36, "SHARE buffer overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    test::Outcome out = RunCapturing([&] { ReportShareError(c.code); });
    EXPECT_EQ(out.code, 2);
    // The message starts on a fresh line, hence the newline in front of it.
    EXPECT_EQ(out.output, std::string("\n") + c.line + "\n");
    // The same codes met by a lock attempt end the run at once.
    Multinode = true;
    CallCounter calls([&](FaultPoint, int) { return c.code; });
    out = RunCapturing([&] { LockRecordFile(file_); });
    EXPECT_EQ(out.code, 2);
    // One attempt, not 46: these codes cut the retries short.
    EXPECT_EQ(calls[FaultPoint::kLock], 1);
    // Back to a single node, so the next round starts as this one did.
    Multinode = false;
  }
  for (uint16_t other : {0, 5, 32, 33}) {
    EXPECT_EQ(RunCapturing([&] { ReportShareError(other); }).output, "");
  }
}

TEST_F(SharedAccessTest, TransfersSucceed) {
  // Bytes 98 to 100 are written, one past the old end, so the file grows to 101 bytes. The read of
  // 97 to 100 then sees one old byte and the three new ones.
  WriteBytes(file_.File, "XYZ", 98, 3);
  char buffer[4] = {};
  ReadBytes(file_.File, buffer, 97, 4);
  EXPECT_EQ(std::string(buffer, 4), "aXYZ");
}

// A transfer that keeps failing ends the run with its report: busy codes after 121
// attempts, every other code at once.
TEST_F(SharedAccessTest, FailingTransfersEndTheRun) {
  struct Case {
    FaultPoint point;
    uint16_t code;
    const char* word;
    int attempts;
  } cases[] = {
      {FaultPoint::kRead, 5, "READ", 121},    {FaultPoint::kRead, 33, "READ", 121},
      {FaultPoint::kWrite, 5, "WRITE", 121},  {FaultPoint::kWrite, 33, "WRITE", 121},
      {FaultPoint::kWrite, 101, "WRITE", 1},  // disk full
      {FaultPoint::kWrite, 29, "WRITE", 1},   {FaultPoint::kRead, 30, "READ", 1},
      {FaultPoint::kRead, 6, "READ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.code));
    // Fails every call at the case's own point and lets the others through, so the attempts run
    // out or stop at the first code that is not a busy one.
    CallCounter calls([&](FaultPoint point, int) { return point == c.point ? c.code : 0; });
    char buffer[4] = {};
    test::Outcome out = RunCapturing([&] {
      if (c.point == FaultPoint::kRead) {
        ReadBytes(file_.File, buffer, 0, 4);
      } else {
        WriteBytes(file_.File, buffer, 0, 4);
      }
    });
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.output,
              std::string(c.word) + " Error " + std::to_string(c.code) + " on file " + Path() + "\n");
    EXPECT_EQ(calls[c.point], c.attempts);
  }
}

// Every busy attempt, the last one included, is followed by its 9-tick wait. On a
// clock that moves one tick per reading, each gap between two attempts, and the time
// from the last attempt to the end, is one wait.
TEST_F(SharedAccessTest, EveryBusyAttemptIsFollowedByItsWait) {
  struct Case {
    const char* label;
    FaultPoint point;
    uint16_t code;
    size_t attempts;
  } cases[] = {
      {"lock", FaultPoint::kLock, dos::kLockViolation, 46},
      {"read", FaultPoint::kRead, dos::kAccessDenied, 121},
      {"write", FaultPoint::kWrite, dos::kLockViolation, 121},
  };
  uint32_t clock = 1000;
  // Each reading moves the clock, so a wait passes without real time and its length shows as a
  // difference of readings.
  dos::Hooks().ticks = [&] { return ++clock; };
  Multinode = true;
  // The waits must hold under both methods, as the number of attempts and the gaps do not depend
  // on which is set.
  for (uint8_t method : {0, 2}) {
    WaitMethod = method;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", wait method " + std::to_string(method));
      std::vector<uint32_t> at;  // the clock at each attempt, then at the end
      CallCounter calls([&](FaultPoint point, int) -> uint16_t {
        if (point != c.point) return 0;
        at.push_back(clock);
        return c.code;
      });
      char buffer[4] = {};
      RunCapturing([&] {
        if (c.point == FaultPoint::kLock) {
          LockRecordFile(file_);
        } else if (c.point == FaultPoint::kRead) {
          ReadBytes(file_.File, buffer, 0, 4);
        } else {
          WriteBytes(file_.File, buffer, 0, 4);
        }
      });
      ASSERT_EQ(at.size(), c.attempts);
      // The end time closes the last gap: 46 attempts give 46 gaps, the last being the wait after
      // the final failure.
      at.push_back(clock);
      for (size_t i = 1; i < at.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(at[i] - at[i - 1], 9u);
        // With 9 ticks to a wait, two in a row would take at least 18. A gap of 10 passes, while 3
        // means a missing wait and 19 a doubled one.
        EXPECT_LT(at[i] - at[i - 1], 18u);
      }
    }
  }
}

TEST_F(SharedAccessTest, BusyTransferGoesThroughOnceFree) {
  CallCounter calls([](FaultPoint point, int call) {
    // Calls 1 to 120 are busy, so the write succeeds on the 121st, the last attempt allowed.
    return point == FaultPoint::kWrite && call <= 120 ? uint16_t{dos::kLockViolation}
                                                      : uint16_t{0};
  });
  WriteBytes(file_.File, "Q", 0, 1);
  EXPECT_EQ(calls[FaultPoint::kWrite], 121);
  EXPECT_EQ(HostBytes("DATA.SL2")[0], 'Q');
}

TEST_F(SharedAccessTest, ShortReadAtTheEndIsTriedOnceMore) {
  CallCounter calls;
  char buffer[6] = {};
  // Position 100 is the end of the file, so none of the 6 bytes exist. The first short read
  // resynchronises, the second is final.
  test::Outcome out = RunCapturing([&] { ReadBytes(file_.File, buffer, 100, 6); });
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.output, "READ Error 100 on file " + Path() + "\n");
  EXPECT_EQ(calls[FaultPoint::kRead], 2);
}

// Another node appends while the first attempt runs short: the second attempt reads it.
TEST_F(SharedAccessTest, ShortReadSucceedsWhenTheFileGrew) {
  const std::string host = drive_.Host("DATA.SL2");
  CallCounter calls([&](FaultPoint point, int call) -> uint16_t {
    // Only the first read appends; a second append would change the file again under the retry.
    if (point != FaultPoint::kRead || call != 1) return 0;
    // The stream is a temporary, closed at the end of this statement, so bytes 100 to 105 are in
    // the file before the retry reads them.
    std::ofstream(host, std::ios::binary | std::ios::app) << "GROWN!";
    return dos::kShortRead;
  });
  char buffer[6] = {};
  ReadBytes(file_.File, buffer, 100, 6);
  EXPECT_EQ(std::string(buffer, 6), "GROWN!");
  EXPECT_EQ(calls[FaultPoint::kRead], 2);
}

// Only the first short read resynchronises; one met after a busy wait ends the attempts.
TEST_F(SharedAccessTest, ShortReadAfterBusyIsFinal) {
  CallCounter calls([](FaultPoint point, int call) -> uint16_t {
    if (point != FaultPoint::kRead) return 0;
    return call == 1 ? dos::kLockViolation : dos::kShortRead;
  });
  char buffer[4] = {};
  test::Outcome out = RunCapturing([&] { ReadBytes(file_.File, buffer, 0, 4); });
  EXPECT_EQ(out.output, "READ Error 100 on file " + Path() + "\n");
  // A resynchronisation after the short second attempt would show as a third read.
  EXPECT_EQ(calls[FaultPoint::kRead], 2);
}

TEST_F(SharedAccessTest, FatalReportRunsTheExitHandlersWhichReleaseTheLock) {
  Multinode = true;
  ASSERT_TRUE(LockRecordFile(file_));
  ASSERT_TRUE(LockRecordFile(file_));
  bool closed = false;
  // Stands for a program's own clean-up, which has to free a lock held two deep with a single
  // close.
  dos::AddExitHandler([&] {
    CloseRecordFile(file_);
    closed = true;
  });
  CallCounter calls([](FaultPoint point, int) {
    return point == FaultPoint::kRead ? uint16_t{dos::kReadFault} : uint16_t{0};
  });
  char buffer[4] = {};
  test::Outcome out = RunCapturing([&] { ReadBytes(file_.File, buffer, 0, 4); });
  ASSERT_EQ(out.code, 2);
  EXPECT_EQ(out.output, "READ Error 30 on file " + Path() + "\n");
  // RunCapturing stops at the request to end, before any exit handler has run, so the lock is
  // still held here.
  EXPECT_EQ(LockCodeFromOtherProcess(Path()), dos::kLockViolation);
  EXPECT_EQ(dos::RunExitHandlers(out.code), 2);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(file_.Open);
  EXPECT_EQ(file_.LockDepth, 0);
  EXPECT_EQ(LockCodeFromOtherProcess(Path()), dos::kOk);
}

TEST_F(SharedAccessTest, ResyncWithNothingNewChangesNothing) {
  CallCounter calls;
  ResyncFileSize(file_.File);
  // Resynchronising takes over missing bytes by writing them through the handle, so no write means
  // nothing was copied.
  EXPECT_EQ(calls[FaultPoint::kWrite], 0);
  EXPECT_EQ(HostBytes("DATA.SL2"), std::string(100, 'a'));
  // A path that no longer opens: nothing either.
  std::filesystem::remove(drive_.Host("DATA.SL2"));
  ResyncFileSize(file_.File);
  EXPECT_EQ(calls[FaultPoint::kWrite], 0);
}

// The handle still reaches the old file while the path names a longer one (as a
// handle under DOS that has not seen what others appended): the missing bytes are
// taken over piece by piece, also far more than fit in 16 bits.
TEST_F(SharedAccessTest, ResyncTakesInEveryAppendedByte) {
  std::string longer(100, 'a');
  // The length becomes 204,900 bytes. The added text repeats every 61 characters, which does not
  // divide 64 KiB, so a piece taken from the wrong offset would not compare equal.
  for (int i = 0; longer.size() < 200 * 1024 + 100; ++i) longer += static_cast<char>('0' + i % 61);
  drive_.Write("NEW.SL2", longer);
  std::filesystem::rename(drive_.Host("NEW.SL2"), drive_.Host("DATA.SL2"));
  CallCounter calls;
  ResyncFileSize(file_.File);
  // 204,800 bytes are missing: three full pieces of 65,536 and a last one of 8,192.
  EXPECT_EQ(calls[FaultPoint::kWrite], 4);  // 64 KiB pieces
  int64_t size = 0;
  ASSERT_EQ(dos::FileSize(file_.File, size), dos::kOk);
  ASSERT_EQ(size, static_cast<int64_t>(longer.size()));
  std::string seen(longer.size(), '\0');
  // Read through dos and not ReadBytes, which could resynchronise on a short read and hide a gap
  // left by the call under test.
  ASSERT_EQ(dos::ReadAt(file_.File, seen.data(), 0, static_cast<uint32_t>(seen.size())), dos::kOk);
  EXPECT_EQ(seen, longer);
}

TEST_F(SharedAccessTest, FlushOnEveryDosVersion) {
  for (dos::Version v : {dos::Version{3, 20}, dos::Version{3, 30}, dos::Version{7, 10}}) {
    DosVersion = v;
    WriteBytes(file_.File, "F", 5, 1);
    FlushFile(file_.File);
    // The byte is looked up in the host's file while the handle is still open, so closing cannot
    // have put it there.
    EXPECT_EQ(HostBytes("DATA.SL2")[5], 'F');
  }
  // The old way closes a duplicate only: the handle stays usable.
  DosVersion = {3, 20};
  FlushFile(file_.File);
  char c = 0;
  // This read would end the run if the flush had closed the file's own handle.
  ReadBytes(file_.File, &c, 5, 1);
  EXPECT_EQ(c, 'F');
}

// While a group holds a file's writes nothing reaches the file: not the writes, not a
// commit, not a size; every handle on it reads what the group wrote, and a read past
// the group's end is the READ error a read past a file's end is. Released, the file
// is written as before.
TEST_F(SharedAccessTest, HeldWritesStayInMemoryAndEveryHandleReadsThem) {
  file_.RecordSize = 10;
  file_.DataOffset = 20;
  std::vector<dos::FileEventKind> events;
  dos::Hooks().record = [&](const dos::FileEvent& e) { events.push_back(e.kind); };
  HoldWrites(file_);
  WriteBytes(file_.File, "held", 98, 4);
  FlushFile(file_.File);
  ResyncFileSize(file_.File);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(HostBytes("DATA.SL2"), std::string(100, 'a'));
  EXPECT_EQ(SizeOfFile(file_.File), 102);
  dos::File other{dos::kNoHandle, Path()};
  ASSERT_EQ(dos::OpenFile(other), dos::kOk);
  char seen[6] = {};
  ReadBytes(other, seen, 96, 6);
  EXPECT_EQ(std::string(seen, 6), "aaheld");
  const test::Outcome past = RunCapturing([&] { ReadBytes(other, seen, 100, 4); });
  EXPECT_EQ(past.code, 2);
  EXPECT_NE(past.output.find("READ Error 100 on file " + Path()), std::string::npos) << past.output;
  dos::CloseFile(other);
  const std::vector<HeldFile> held = ReleaseHeldWrites();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Changes.Changes().size(), 2u);  // records 8 and 9, which it spans
  WriteBytes(file_.File, "b", 0, 1);
  dos::Hooks().record = nullptr;
  EXPECT_EQ(events, std::vector<dos::FileEventKind>{dos::FileEventKind::kWrite});
}

}  // namespace
}  // namespace zandrel
