#include "dos/host_program.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dos/child_watch_testing.h"
#include "dos/scratch_dir_testing.h"

namespace zandrel::dos {
namespace {

using test::Eventually;
using test::Running;

// A tool that hangs (Info-ZIP's unzip does on some damaged members) must not
// outlive the program that ran it, however that program ends.
TEST(HostProgramTest, ToolDiesWithTheProgramThatRanIt) {
  test::ScratchDir dir;
  {
    std::ofstream tool(dir.Host("hanging-tool"));
    tool << "#!/bin/sh\necho $$ > \"$1\"\nexec /bin/sleep 30\n";
  }
  chmod(dir.Host("hanging-tool").c_str(), 0755);
  const std::string pid_file = dir.Host("pid");

  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    setenv("PATH", dir.host().c_str(), 1);
    std::string output;
    bool truncated;
    int exit_code;
    RunHostProgram("hanging-tool", {pid_file}, 100, output, truncated, exit_code);
    _exit(0);
  }
  pid_t tool = 0;
  ASSERT_TRUE(Eventually([&] { return (std::ifstream(pid_file) >> tool) && tool > 0; }));
  EXPECT_TRUE(Running(tool));
  kill(runner, SIGKILL);
  int status;
  waitpid(runner, &status, 0);
  EXPECT_TRUE(Eventually([&] { return !Running(tool); }));
  kill(tool, SIGKILL);  // so that a failure leaves nothing behind
}


// The scanner's ends, as RunHostCommand reports them to whoever reads a verdict
// from them. Each tool is a script given by its host path.
TEST(HostProgramTest, RunHostCommandReportsHowTheProgramEnded) {
  test::ScratchDir dir;
  struct Case {
    const char* name;
    const char* script;  // empty: the program is not there
    bool started, timed_out;
    int exit_code;
    const char* output;
  };
  const Case cases[] = {
      // Each argument arrives whole, and nothing in it is interpreted.
      {"clean", "printf '%s|' \"$@\"; exit 0", true, false, 0, "a b|$(touch x);*|"},
      {"found", "echo found; exit 1", true, false, 1, "found\n"},
      {"missing", "", false, false, -1, ""},
      {"crashing", "kill -SEGV $$", true, false, -1, ""},
      {"hanging", "echo started; exec /bin/sleep 30", true, true, -1, "started\n"},
      // Output closed early, the program still running.
      {"silent-hang", "exec >/dev/null; exec /bin/sleep 30", true, true, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Host(c.name);
    if (*c.script != '\0') {
      std::ofstream(path) << "#!/bin/sh\n" << c.script << "\n";
      chmod(path.c_str(), 0755);
    }
    const auto start = std::chrono::steady_clock::now();
    const HostRun run = RunHostCommand(path, {"a b", "$(touch x);*"}, 1000, 500);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.started, c.started);
    EXPECT_EQ(run.timed_out, c.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
  }
  EXPECT_FALSE(std::ifstream(dir.Host("x")).good());
}

// What a tool leaves running in its process group when it ends goes with it, and
// the bounds it was given hold from its start.
TEST(HostProgramTest, ToolRunsUnderItsBoundsAndItsGroupEndsWithIt) {
  test::ScratchDir dir;
  const std::string tool = dir.Host("tool");
  std::ofstream(tool) << "#!/bin/sh\n/bin/sleep 30 >/dev/null &\necho $! > \"$1\"\n"
                      << "echo $(ulimit -v) $(ulimit -t) $(ulimit -f)\n";
  chmod(tool.c_str(), 0755);
  const std::string pid_file = dir.Host("left.pid");
  const HostRun run = RunHostCommand(
      tool, {pid_file}, 1000, 5000,
      {.memory_bytes = uint64_t{256} << 20, .cpu_seconds = 7, .file_bytes = 1 << 20});
  // ulimit counts KiB of memory and 512-byte blocks of file.
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.output, "262144 7 2048\n");
  pid_t left = 0;
  ASSERT_TRUE((std::ifstream(pid_file) >> left) && left > 0);
  EXPECT_TRUE(Eventually([&] { return !Running(left); })) << "the tool's child outlived it";
  if (Running(left)) kill(left, SIGKILL);
}

// A scratch folder's file is read only when it is a file and no larger than asked;
// the folder goes with everything in it.
TEST(HostProgramTest, ScratchFolderFilesAreReadNeverThroughALink) {
  const std::string folder = MakeHostScratchFolder();
  ASSERT_FALSE(folder.empty());
  std::ofstream(folder + "/member") << "four";
  ASSERT_EQ(symlink("/etc/passwd", (folder + "/link").c_str()), 0);
  std::string data, why;
  EXPECT_TRUE(ReadHostFile(folder + "/member", 4, data, why));
  EXPECT_EQ(data, "four");
  EXPECT_FALSE(ReadHostFile(folder + "/member", 3, data, why));
  EXPECT_EQ(why, "too large");
  EXPECT_FALSE(ReadHostFile(folder + "/link", 100000, data, why));
  EXPECT_EQ(why, "link");
  EXPECT_EQ(HostFolderNames(folder).size(), 2u);
  RemoveHostFolder(folder);
  EXPECT_FALSE(std::ifstream(folder + "/member").good());
  EXPECT_EQ(access("/etc/passwd", F_OK), 0);
}

}  // namespace
}  // namespace zandrel::dos
