/*
 * Runs the handle functions, file replacement and packed file times against real host files and
 * checks both the returned codes and what is left on disk. Most tests share a fixture that
 * supplies a ten-byte file and puts the global hooks and default open mode back afterwards. Tests
 * of recording and faults install lambdas in those hooks and compare what they collected. Lock
 * tests also need a second process, so they fork a child that opens the file itself, reports
 * whether it got the lock, and keeps it until released. Expected times are built from local
 * calendar fields, so they do not depend on the machine's time zone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "dos/dos.h"
#include "dos/holding_child_testing.h"
#include "dos/host.h"
#include "dos/test_drive.h"

namespace zandrel::dos {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.Write("DATA.SL2", "0123456789");
    drive_.Enter("");
  }
  // The hooks and FileMode outlive a test, and hook lambdas refer to that test's locals. Resetting
  // them here also covers a test that an ASSERT ended early.
  void TearDown() override {
    Hooks() = TestHooks();
    FileMode = kOpenReadWrite;
  }

  // ASSERT cannot be used in a function that returns a value, so a failed open is only reported
  // and the File comes back without a usable handle.
  File Opened(const std::string& path, uint8_t mode = kOpenReadWriteDenyNone) {
    File f;
    f.path = path;
    EXPECT_EQ(OpenFile(f, mode), kOk) << path;
    return f;
  }
  TestDrive drive_;
};

TEST_F(FileTest, PositionedTransfers) {
  File f = Opened("data.sl2");
  char buffer[8] = {};
  ASSERT_EQ(ReadAt(f, buffer, 3, 4), kOk);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // Only bytes 8 and 9 exist, so two of the four arrive and the count decides the code.
  EXPECT_EQ(ReadAt(f, buffer, 8, 4), kShortRead);
  // Writing at 12 in a ten-byte file leaves a gap at 10 and 11, which the host reads back as
  // zeros; the size becomes 12 + 2 = 14.
  ASSERT_EQ(WriteAt(f, "AB", 12, 2), kOk);
  int64_t size = 0;
  ASSERT_EQ(FileSize(f, size), kOk);
  EXPECT_EQ(size, 14);
  EXPECT_EQ(CommitFile(f), kOk);
  ASSERT_EQ(CloseFile(f), kOk);
  EXPECT_EQ(f.handle, kNoHandle);
  // CloseFile has already reset the handle, so a second close is refused before it reaches the
  // host and cannot close a descriptor reused meanwhile.
  EXPECT_EQ(CloseFile(f), kInvalidHandle);
  EXPECT_EQ(ReadAt(f, buffer, 0, 1), kInvalidHandle);
  // The explicit length keeps the two NULs inside the expected string; without it the literal
  // would end at the first one.
  EXPECT_EQ(drive_.Read("DATA.SL2"), std::string("0123456789\0\0AB", 14));
}

// Every change that succeeded is one event, in order, with the file's identity,
// which a rename keeps; a refused change is none.
TEST_F(FileTest, EveryChangeIsRecordedInOrder) {
  std::vector<FileEvent> events;
  Hooks().record = [&](const FileEvent& e) { events.push_back(e); };
  File f;
  f.path = "NEW.DAT";
  ASSERT_EQ(CreateFile(f), kOk);
  ASSERT_EQ(WriteAt(f, "abc", 2, 3), kOk);
  // The write at 2 made the file five bytes long, so this cuts one off. The event carries the new
  // size in its position field.
  ASSERT_EQ(SetFileSize(f, 4), kOk);
  ASSERT_EQ(CommitFile(f), kOk);
  ASSERT_EQ(CloseFile(f), kOk);
  ASSERT_EQ(RenameFile("NEW.DAT", "OLD.DAT"), kOk);
  ASSERT_EQ(MakeDirectory("SUB"), kOk);
  ASSERT_EQ(CommitDirectoryOf("SUB"), kOk);
  ASSERT_EQ(DeleteFile("OLD.DAT"), kOk);
  EXPECT_NE(DeleteFile("OLD.DAT"), kOk);
  Hooks().record = nullptr;

  const std::string root = drive_.root();
  struct Expected {
    FileEventKind kind;
    std::string path, to;
    int64_t position;
    std::string bytes;
  };
  // Closing adds no event, the failed second delete adds none, and committing the directory of SUB
  // names its parent, the root.
  const std::vector<Expected> expected = {
      {FileEventKind::kCreate, root + "/NEW.DAT", "", 0, ""},
      {FileEventKind::kWrite, root + "/NEW.DAT", "", 2, "abc"},
      {FileEventKind::kSetSize, root + "/NEW.DAT", "", 4, ""},
      {FileEventKind::kCommitFile, root + "/NEW.DAT", "", 0, ""},
      {FileEventKind::kRename, root + "/NEW.DAT", root + "/OLD.DAT", 0, ""},
      {FileEventKind::kMakeDirectory, root + "/SUB", "", 0, ""},
      {FileEventKind::kCommitDirectory, root, "", 0, ""},
      {FileEventKind::kDelete, root + "/OLD.DAT", "", 0, ""},
  };
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, expected[i].kind);
    EXPECT_EQ(events[i].path, expected[i].path);
    EXPECT_EQ(events[i].to, expected[i].to);
    EXPECT_EQ(events[i].position, expected[i].position);
    EXPECT_EQ(events[i].bytes, expected[i].bytes);
    // The first four events come from one open handle and must agree on the file's identity; the
    // later ones are changes to names.
    if (i < 4) {
      EXPECT_EQ(events[i].file, events[0].file);
    }
  }
  EXPECT_NE(events[0].file, 0u);
}

// A whole file replaced: its bytes are committed before its name changes, and the
// directory is committed after; a replacement that fails leaves the old file and no
// scratch file.
TEST_F(FileTest, ReplaceFileCommitsBytesThenNameOrChangesNothing) {
  const std::string root = drive_.root();
  std::vector<std::pair<FileEventKind, std::string>> events;
  Hooks().record = [&](const FileEvent& e) { events.emplace_back(e.kind, e.path); };
  ASSERT_EQ(ReplaceFile("DATA.SL2", "DATA.TMP", "new bytes"), kOk);
  EXPECT_EQ(drive_.Read("DATA.SL2"), "new bytes");
  // The rename event's path is the old name, so the scratch file appears there and not DATA.SL2.
  const std::vector<std::pair<FileEventKind, std::string>> expected = {
      {FileEventKind::kCreate, root + "/DATA.TMP"},
      {FileEventKind::kWrite, root + "/DATA.TMP"},
      {FileEventKind::kCommitFile, root + "/DATA.TMP"},
      {FileEventKind::kRename, root + "/DATA.TMP"},
      {FileEventKind::kCommitDirectory, root},
  };
  EXPECT_EQ(events, expected);

  drive_.MakeDir("SUB");
  events.clear();
  // A directory cannot be replaced by a file. The last event has to be the scratch file's delete,
  // which shows the failure came after the scratch file was made and that it was cleared away.
  EXPECT_EQ(ReplaceFile("SUB", "SUB.TMP", "bytes"), kAccessDenied);
  EXPECT_TRUE(std::filesystem::is_directory(drive_.Host("SUB")));
  EXPECT_FALSE(std::filesystem::exists(drive_.Host("SUB.TMP")));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(FileEventKind::kDelete, root + "/SUB.TMP"));
}

TEST_F(FileTest, OpenModesAndCreate) {
  File f;
  f.path = "DATA.SL2";
  ASSERT_EQ(OpenFile(f, kOpenRead), kOk);
  // The host reports a bad descriptor here, but the handle still answers F_GETFL, so the code
  // becomes access denied and not invalid handle.
  EXPECT_EQ(WriteAt(f, "x", 0, 1), kAccessDenied);  // not open for writing
  CloseFile(f);
  // The low three bits choose the access, and 3 is none of the three known values.
  EXPECT_EQ(OpenFile(f, 3), kInvalidAccess);
  FileMode = kOpenRead;
  ASSERT_EQ(OpenFile(f), kOk);
  EXPECT_EQ(WriteAt(f, "x", 0, 1), kAccessDenied);
  CloseFile(f);
  FileMode = kOpenReadWrite;  // as the start-up step leaves it

  f.path = "MISSING.SL2";
  EXPECT_EQ(OpenFile(f), kFileNotFound);
  f.path = "C:\\NOWHERE\\MISSING.SL2";
  EXPECT_EQ(OpenFile(f), kPathNotFound);
  EXPECT_EQ(CreateFile(f), kPathNotFound);
  drive_.MakeDir("Dir");
  f.path = "DIR";
  // For the writing modes the host itself refuses a directory. For reading it opens one, and
  // OpenHost must notice and close it; the handle is stored only on success, so it stays unset in
  // both cases.
  for (uint8_t mode : {kOpenRead, kOpenWrite, kOpenReadWrite, kOpenReadWriteDenyNone}) {
    EXPECT_EQ(OpenFile(f, mode), kAccessDenied) << int{mode};
    EXPECT_EQ(f.handle, kNoHandle);
  }
  EXPECT_EQ(CreateFile(f), kAccessDenied);

  f.path = "New.Dat";
  ASSERT_EQ(CreateFile(f), kOk);  // the name as given
  ASSERT_EQ(WriteAt(f, "xy", 0, 2), kOk);
  CloseFile(f);
  EXPECT_EQ(drive_.Read("New.Dat"), "xy");
  f.path = "NEW.DAT";
  // Creating skips the exact-name attempt and goes through the lookup that ignores case, which
  // finds New.Dat.
  ASSERT_EQ(CreateFile(f), kOk);  // truncates the existing file of that name
  CloseFile(f);
  EXPECT_EQ(drive_.Read("New.Dat"), "");
  EXPECT_FALSE(std::filesystem::exists(drive_.Host("NEW.DAT")));
}

// An existing entry of the name, whatever it is, is never opened: a link would lead
// the write elsewhere, a second name of a file would change that file.
TEST_F(FileTest, CreateNewFileNeverReusesAnEntry) {
  drive_.MakeDir("Dir");
  drive_.Write("Outside.Txt", "kept");
  std::filesystem::create_symlink(drive_.Host("Nowhere/Target.Txt"), drive_.Host("Dangling.Txt"));
  std::filesystem::create_symlink(drive_.Host("Outside.Txt"), drive_.Host("Link.Txt"));
  std::filesystem::create_hard_link(drive_.Host("Outside.Txt"), drive_.Host("Second.Txt"));
  for (const char* path : {"DATA.SL2", "data.sl2", "DIR", "DANGLING.TXT", "LINK.TXT",
                           "SECOND.TXT"}) {
    File f;
    f.path = path;
    // Exclusive creation fails on a symbolic link itself, even a dangling one, so nothing appears
    // at the link's target.
    EXPECT_EQ(CreateNewFile(f), kFileExists) << path;
    EXPECT_EQ(f.handle, kNoHandle) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(drive_.Host("Nowhere")));
  EXPECT_EQ(drive_.Read("Outside.Txt"), "kept");

  File f;
  f.path = "FRESH.TXT";
  ASSERT_EQ(CreateNewFile(f), kOk);
  ASSERT_EQ(WriteAt(f, "new", 0, 3), kOk);
  CloseFile(f);
  EXPECT_EQ(drive_.Read("FRESH.TXT"), "new");
}

// An open tries the name as given first; names the host knows only in another letter
// case, or not at all, end as the lookup that ignores case makes them end.
TEST_F(FileTest, OpenFindsNamesInAnyLetterCase) {
  drive_.MakeDir("Dir");
  drive_.Write("Dir/Inside.Txt", "in");
  // The first and third paths match letter for letter. The others miss at first, with ENOENT or
  // ENOTDIR, and both errors must lead on to the second lookup for these codes to come out.
  const struct {
    const char* path;
    uint16_t code;
    const char* content;
  } cases[] = {
      {"DATA.SL2", kOk, "0123456789"},
      {"Data.Sl2", kOk, "0123456789"},
      {"Dir\\Inside.Txt", kOk, "in"},
      {"DIR\\INSIDE.TXT", kOk, "in"},
      {"DIR\\MISSING.TXT", kFileNotFound, ""},
      {"NOWHERE\\INSIDE.TXT", kPathNotFound, ""},
      {"DATA.SL2\\INSIDE.TXT", kPathNotFound, ""},  // through a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    File f;
    f.path = c.path;
    ASSERT_EQ(OpenFile(f), c.code);
    if (c.code != kOk) continue;
    char buffer[16] = {};
    int64_t size = 0;
    ASSERT_EQ(FileSize(f, size), kOk);
    ASSERT_EQ(ReadAt(f, buffer, 0, static_cast<uint32_t>(size)), kOk);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(size)), c.content);
    CloseFile(f);
  }
}

TEST_F(FileTest, DiskFullIsCode39) {
  // With C: at the host's root, the path reaches /dev/full, a Linux device whose writes fail with
  // ENOSPC.
  TestDrive::Map('C', "/");
  File f;
  f.path = "C:\\DEV\\FULL";
  ASSERT_EQ(OpenFile(f, kOpenWrite), kOk);
  EXPECT_EQ(WriteAt(f, "x", 0, 1), kDiskFull);
  CloseFile(f);
}

TEST_F(FileTest, FaultHookAnswersInsteadOfTheOperation) {
  File f = Opened("DATA.SL2");
  std::vector<std::pair<FaultPoint, Handle>> asked;
  // A code other than kOk is returned in place of the host call; kOk lets the real operation go
  // ahead.
  Hooks().fault = [&](FaultPoint point, Handle h) -> uint16_t {
    asked.emplace_back(point, h);
    return point == FaultPoint::kWrite ? kLockViolation : kOk;
  };
  char c = 0;
  EXPECT_EQ(ReadAt(f, &c, 0, 1), kOk);
  EXPECT_EQ(WriteAt(f, "Z", 0, 1), kLockViolation);
  EXPECT_EQ(LockBytes(f.handle, kLock, 0, 12), kOk);
  EXPECT_EQ(LockBytes(f.handle, kUnlock, 0, 12), kOk);
  std::vector<std::pair<FaultPoint, Handle>> expected = {{FaultPoint::kRead, f.handle},
                                                         {FaultPoint::kWrite, f.handle},
                                                         {FaultPoint::kLock, f.handle},
                                                         {FaultPoint::kUnlock, f.handle}};
  EXPECT_EQ(asked, expected);
  CloseFile(f);
  EXPECT_EQ(drive_.Read("DATA.SL2")[0], '0');  // the refused write did not happen
}

// A child process holding its own lock on the region of `path`, through a handle
// of its own, until it is let go.
class LockingChild : public test::HoldingChild {
 public:
  // The base constructor runs the lambda before it returns, so capturing the parameters by
  // reference is sound. The child must open the file itself: a descriptor inherited through fork
  // shares the parent's open file description, and its locks would not conflict. The handle is
  // left open because closing it would drop the lock.
  LockingChild(const std::string& path, int64_t offset, int64_t length)
      : HoldingChild([&] {
          File f;
          f.path = path;
          return OpenFile(f) == kOk && LockBytes(f.handle, kLock, offset, length) == kOk;
        }) {}
  void Finish() { Release(); }
  bool locked() const { return held(); }
};

// Whether another process can lock the region right now.
bool OtherProcessCanLock(const std::string& path, int64_t offset, int64_t length) {
  // The child's destructor waits for it to exit. Its trial lock, and its inherited copies of the
  // parent's descriptors, are therefore gone before the caller's next step.
  LockingChild child(path, offset, length);
  return child.locked();
}

TEST_F(FileTest, LockHeldByAnotherProcessIsCode33) {
  LockingChild child("C:\\DATA.SL2", 0, 12);
  ASSERT_TRUE(child.locked());
  File f = Opened("DATA.SL2");
  EXPECT_EQ(LockBytes(f.handle, kLock, 0, 12), kLockViolation);
  // The child's region covers bytes 0 to 11, so 11 is the last one that conflicts and 12 the first
  // free one.
  EXPECT_EQ(LockBytes(f.handle, kLock, 11, 1), kLockViolation);
  EXPECT_EQ(LockBytes(f.handle, kLock, 12, 4), kOk);  // outside the child's region
  File reader = Opened("DATA.SL2", kOpenRead);
  // A read-only handle asks for a shared lock, which the child's exclusive one still blocks.
  EXPECT_EQ(LockBytes(reader.handle, kLock, 0, 12), kLockViolation);
  CloseFile(reader);
  child.Finish();
  EXPECT_EQ(LockBytes(f.handle, kLock, 0, 12), kOk);
  CloseFile(f);
}

TEST_F(FileTest, LockBelongsToTheHandle) {
  File first = Opened("DATA.SL2");
  ASSERT_EQ(LockBytes(first.handle, kLock, 0, 12), kOk);
  File second = Opened("DATA.SL2");
  // The conflict arises within one process because the two opens have separate open file
  // descriptions.
  EXPECT_EQ(LockBytes(second.handle, kLock, 0, 12), kLockViolation);

  // Neither a second handle's close nor a duplicate's drops the first one's lock.
  CloseFile(second);
  EXPECT_FALSE(OtherProcessCanLock("DATA.SL2", 0, 12));
  Handle duplicate = kNoHandle;
  // A duplicate shares the first handle's open file description, so the lock lasts while either
  // descriptor is open.
  ASSERT_EQ(DuplicateHandle(first, duplicate), kOk);
  EXPECT_EQ(CloseHandle(duplicate), kOk);
  EXPECT_FALSE(OtherProcessCanLock("DATA.SL2", 0, 12));

  ASSERT_EQ(LockBytes(first.handle, kUnlock, 0, 12), kOk);
  EXPECT_TRUE(OtherProcessCanLock("DATA.SL2", 0, 12));
  EXPECT_EQ(LockBytes(first.handle, kUnlock, 0, 12), kOk);  // not locked: still 0

  ASSERT_EQ(LockBytes(first.handle, kLock, 0, 12), kOk);
  CloseFile(first);  // closing the owner releases its lock
  EXPECT_TRUE(OtherProcessCanLock("DATA.SL2", 0, 12));
}

TEST_F(FileTest, LockArgumentsDosCannotHold) {
  File f = Opened("DATA.SL2");
  EXPECT_EQ(LockBytes(f.handle, 2, 0, 12), kInvalidFunction);
  EXPECT_EQ(LockBytes(f.handle, kLock, -1, 12), kInvalidFunction);
  EXPECT_EQ(LockBytes(f.handle, kLock, 0, 0), kInvalidFunction);
  CloseFile(f);
  // The arguments are valid this time, so the closed handle is what fails, when its open mode is
  // asked for.
  EXPECT_EQ(LockBytes(f.handle, kLock, 0, 12), kInvalidHandle);
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value leaves it to mktime to work out whether daylight saving applies on that date.
  t.tm_isdst = -1;
  return mktime(&t);
}

// Years since 1980 sit above bit 9, the month above bit 5, the day below: 1996-05-07 gives 16 *
// 512 + 5 * 32 + 7 = 8359.
uint16_t PackedDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are halved to fit five bits, so 14:05:30 and 14:05:31 both give 28672 + 160 + 15 =
// 28847.
uint16_t PackedTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(PackedTimeTest, PacksLocalTimeAndClamps) {
  struct Case {
    time_t host;
    uint16_t date;
    uint16_t time;
  };
  // The year field has seven bits, so 1980 + 127 = 2107 is the last year it holds. One second
  // outside either end must clamp to that end, not wrap round.
  const Case cases[] = {
      {LocalTime(1996, 5, 7, 14, 5, 31), PackedDate(1996, 5, 7), PackedTime(14, 5, 30)},
      {LocalTime(1980, 1, 1, 0, 0, 0), PackedDate(1980, 1, 1), 0},
      {LocalTime(2107, 12, 31, 23, 59, 59), PackedDate(2107, 12, 31), PackedTime(23, 59, 58)},
      {LocalTime(1979, 12, 31, 23, 59, 59), PackedDate(1980, 1, 1), 0},
      {0, PackedDate(1980, 1, 1), 0},
      {LocalTime(2108, 1, 1, 0, 0, 0), PackedDate(2107, 12, 31), PackedTime(23, 59, 58)},
  };
  for (const Case& c : cases) {
    uint16_t date = 0;
    uint16_t time = 0;
    host::PackTime(c.host, date, time);
    EXPECT_EQ(date, c.date) << c.host;
    EXPECT_EQ(time, c.time) << c.host;
  }
  EXPECT_EQ(host::UnpackTime(PackedDate(1996, 5, 7), PackedTime(14, 5, 30)),
            LocalTime(1996, 5, 7, 14, 5, 30));
}

TEST_F(FileTest, FileTimesRoundTripAndKeepTheFinerTime) {
  File f = Opened("DATA.SL2");
  ASSERT_EQ(SetFileTime(f, PackedDate(1996, 5, 7), PackedTime(14, 5, 30)), kOk);
  uint16_t date = 0;
  uint16_t time = 0;
  ASSERT_EQ(GetFileTime(f, date, time), kOk);
  EXPECT_EQ(date, PackedDate(1996, 5, 7));
  EXPECT_EQ(time, PackedTime(14, 5, 30));

  // A host time between the 2-second steps, with nanoseconds.
  timespec fine[2] = {{0, UTIME_OMIT}, {LocalTime(2001, 2, 3, 4, 5, 7), 123456789}};
  ASSERT_EQ(futimens(f.handle, fine), 0);
  ASSERT_EQ(GetFileTime(f, date, time), kOk);
  EXPECT_EQ(time, PackedTime(4, 5, 6));
  // The time 4:05:07 packs as 4:05:06, the value passed back here, so SetFileTime returns without
  // touching the file. Writing it would lose the odd second and the nanoseconds.
  ASSERT_EQ(SetFileTime(f, date, time), kOk);
  struct stat st;
  ASSERT_EQ(fstat(f.handle, &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, fine[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  CloseFile(f);
}

}  // namespace
}  // namespace zandrel::dos
