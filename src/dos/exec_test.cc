#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/test_drive.h"

namespace zandrel::dos {
namespace {

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.MakeDir("Temp");
    drive_.MakeDir("Bin");
    // Writes each argument on a line of its own, whether standard input is at its
    // end, and the working directory; ends with exit code 7.
    drive_.Write("Bin/show.exe",
                 "#!/bin/sh\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
                 "if read line; then echo input; else echo none; fi > stdin.txt\n"
                 "pwd > cwd.txt\n"
                 "exit 7\n");
    chmod(drive_.Host("Bin/show.exe").c_str(), 0755);
    drive_.Enter("Temp");
  }
  TestDrive drive_;
};

TEST_F(ExecTest, TailWordsAreArgumentsAndNothingElse) {
  int exit_code = -1;
  const std::string tail =
      "  C:\\UP\\GAME.ZIP FILE_ID.DIZ;touch${IFS}pwned $(touch pwned) `touch pwned` "
      "a|b >out.txt &&x '*' \"q\"  ";
  ASSERT_EQ(Exec("C:\\BIN\\SHOW.EXE", tail, exit_code), kOk);
  EXPECT_EQ(exit_code, 7);
  EXPECT_EQ(drive_.Read("Temp/args.txt"),
            "C:\\UP\\GAME.ZIP\n"
            "FILE_ID.DIZ;touch${IFS}pwned\n"
            "$(touch\npwned)\n`touch\npwned`\n"
            "a|b\n>out.txt\n&&x\n'*'\n\"q\"\n");
  EXPECT_FALSE(std::filesystem::exists(drive_.Host("Temp/pwned")));
  EXPECT_FALSE(std::filesystem::exists(drive_.Host("Temp/out.txt")));
  EXPECT_EQ(drive_.Read("Temp/stdin.txt"), "none\n");
  EXPECT_EQ(drive_.Read("Temp/cwd.txt"), drive_.Host("Temp") + "\n");
}

// Signals are held back only while a child starts: it runs with the caller's mask.
// (awk, as a shell would clear the mask itself.)
TEST_F(ExecTest, ChildGetsTheCallersSignalMask) {
  drive_.Write("Bin/mask.exe", "#!/usr/bin/awk -f\n/SigBlk/ { print > \"blocked.txt\" }\n");
  chmod(drive_.Host("Bin/mask.exe").c_str(), 0755);
  int exit_code = -1;
  ASSERT_EQ(Exec("C:\\BIN\\MASK.EXE", "/proc/self/status", exit_code), kOk);
  EXPECT_EQ(drive_.Read("Temp/blocked.txt"), "SigBlk:\t0000000000000000\n");
}

TEST_F(ExecTest, ChildPastItsTimeLimitIsStopped) {
  drive_.Write("Bin/hang.exe", "#!/bin/sh\nexec sleep 30\n");
  chmod(drive_.Host("Bin/hang.exe").c_str(), 0755);
  int exit_code = -1;
  EXPECT_EQ(Exec("C:\\BIN\\HANG.EXE", "", exit_code, 1), kTimedOut);
  EXPECT_EQ(exit_code, -1);
  // A child that ends in time is not touched by its limit.
  EXPECT_EQ(Exec("C:\\BIN\\SHOW.EXE", "A", exit_code, 30), kOk);
  EXPECT_EQ(exit_code, 7);
}

TEST_F(ExecTest, MissingProgram) {
  int exit_code = -1;
  EXPECT_EQ(Exec("C:\\BIN\\PKUNZIP.EXE", "A B", exit_code), kFileNotFound);
  EXPECT_EQ(Exec("C:\\NOWHERE\\PKUNZIP.EXE", "A B", exit_code), kFileNotFound);
  EXPECT_EQ(Exec("C:\\BIN", "", exit_code), kAccessDenied);
  EXPECT_EQ(exit_code, -1);
}

// A child program does not outlive a program killed while it waits for it.
TEST_F(ExecTest, ChildDiesWithTheProgramThatStartedIt) {
  drive_.Write("Bin/hang.exe", "#!/bin/sh\necho $$ > hang.pid\nexec /bin/sleep 30\n");
  chmod(drive_.Host("Bin/hang.exe").c_str(), 0755);
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    int code = 0;
    Exec("C:\\Bin\\hang.exe", "", code);
    _exit(0);
  }
  pid_t child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    usleep(10000);
    std::ifstream(drive_.Host("Temp/hang.pid")) >> child;
  }
  ASSERT_GT(child, 0);
  kill(runner, SIGKILL);
  waitpid(runner, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    usleep(10000);
    gone = kill(child, 0) != 0;
  }
  EXPECT_TRUE(gone) << "the child outlived the program that started it";
  if (!gone) kill(child, SIGKILL);
}

}  // namespace
}  // namespace zandrel::dos
