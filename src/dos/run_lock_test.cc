// The run lock between real processes, file instants and case variants of a name.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/test_drive.h"

namespace zandrel::dos {
namespace {

constexpr const char* kLockPath = "C:\\HOME\\ZANDREL.LCK";

class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.MakeDir("HOME");
    drive_.Enter("");
  }
  TestDrive drive_;
};

// A child that takes the run lock, optionally leaves a grandchild of its own holding
// the lock file's handle open (as an extractor would), says whether it got the lock
// and waits to be killed.
struct LockHolder {
  pid_t pid = 0;
  pid_t grandchild = 0;
  bool locked = false;

  // The child reports through a pipe: two answer bytes, then the raw pid of its grandchild, 0 if
  // there is none. The parent's reads block until the attempt on the lock is over, so a test needs
  // no waiting of its own.
  explicit LockHolder(bool with_grandchild) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      File f;
      f.path = kLockPath;
      int64_t holder = 0;
      const bool got = TakeRunLock(f, holder) == kOk;
      pid_t inheritor = 0;
      // Forked after the lock attempt, so the grandchild inherits the lock file's open handle.
      if (with_grandchild && (inheritor = fork()) == 0) {
        pause();
        _exit(0);
      }
      const char answer[2] = {got ? 'y' : 'n', static_cast<char>(inheritor != 0)};
      (void)!write(ready[1], answer, 2);
      (void)!write(ready[1], &inheritor, sizeof inheritor);
      pause();
      // Ends the child here, so it never returns into the test body, where its copy of TestDrive
      // would delete the folder the parent still uses.
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies before it forks or answers
    // ends the reads instead of blocking them.
    close(ready[1]);
    char answer[2] = {};
    EXPECT_EQ(read(ready[0], answer, 2), 2);
    EXPECT_EQ(read(ready[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    close(ready[0]);
    locked = answer[0] == 'y';
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting makes sure the process is gone before the test looks at the lock again; the cleared
    // pid makes the destructor's second call do nothing.
    waitpid(pid, &status, 0);
    pid = 0;
  }
  ~LockHolder() {
    Kill();
    // Only signalled: it is not this process's own child, so waitpid could not collect it.
    if (grandchild > 0) kill(grandchild, SIGKILL);
  }
};

TEST_F(RunLockTest, SecondProcessIsRefusedAndToldTheHolder) {
  LockHolder first(false);
  ASSERT_TRUE(first.locked);
  File f;
  f.path = kLockPath;
  int64_t holder = 0;
  EXPECT_EQ(TakeRunLock(f, holder), kLockViolation);
  EXPECT_EQ(holder, first.pid);
  EXPECT_EQ(f.handle, kNoHandle);
  EXPECT_EQ(RunLockHolder(kLockPath, holder), kOk);
  EXPECT_EQ(holder, first.pid);
}

// The lock dies with its process, even killed, and even while a child of it still
// has the lock file open.
TEST_F(RunLockTest, LockDiesWithItsProcess) {
  LockHolder first(true);
  ASSERT_TRUE(first.locked);
  ASSERT_GT(first.grandchild, 0);
  first.Kill();
  int64_t holder = -1;
  EXPECT_EQ(RunLockHolder(kLockPath, holder), kOk);
  EXPECT_EQ(holder, 0);
  File f;
  f.path = kLockPath;
  EXPECT_EQ(TakeRunLock(f, holder), kOk);
  // This process holds the lock now; its forked child has the same open handle but must still be
  // refused.
  LockHolder second(false);
  EXPECT_FALSE(second.locked);
  EXPECT_EQ(CloseFile(f), kOk);
}

TEST_F(RunLockTest, HolderOfNoLockFileIsNone) {
  int64_t holder = -1;
  EXPECT_EQ(RunLockHolder(kLockPath, holder), kOk);
  EXPECT_EQ(holder, 0);
  struct stat st;
  EXPECT_NE(stat(drive_.Host("HOME/ZANDREL.LCK").c_str(), &st), 0) << "nothing is created";
}

TEST_F(RunLockTest, FileInstantHasTheHostsResolution) {
  drive_.Write("HOME/UP.TXT", "x");
  // UTIME_OMIT leaves the access time alone. The nanoseconds are the largest valid count, so a
  // coarser resolution would show.
  const timespec times[2] = {{0, UTIME_OMIT}, {1767225599, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, drive_.Host("HOME/UP.TXT").c_str(), times, 0), 0);
  File f;
  f.path = "C:\\HOME\\up.txt";
  ASSERT_EQ(OpenFile(f, kOpenRead), kOk);
  Instant modified;
  ASSERT_EQ(GetFileInstant(f, modified), kOk);
  EXPECT_EQ(modified, (Instant{1767225599, 999999999}));
  CloseFile(f);
  const Instant now = Now();
  EXPECT_GT(now, modified);
  EXPECT_LT(now.nanoseconds, 1000000000u);
}

TEST_F(RunLockTest, CaseVariantsOfAName) {
  drive_.Write("HOME/GAME.ZIP", "old");
  drive_.Write("HOME/game.zip", "new");
  drive_.Write("HOME/Game.Zip.txt", "other");
  std::vector<std::string> names;
  EXPECT_EQ(FindCaseVariants("C:\\home\\Game.zip", names), kOk);
  // Bare names in byte order, capitals first; Game.Zip.txt only begins alike and is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"GAME.ZIP", "game.zip"}));
  EXPECT_EQ(FindCaseVariants("C:\\HOME\\NONE.ZIP", names), kOk);
  // No match is still kOk, and the call must empty the list left from before.
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(FindCaseVariants("C:\\NOWHERE\\GAME.ZIP", names), kPathNotFound);
}

}  // namespace
}  // namespace zandrel::dos
