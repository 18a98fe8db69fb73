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

#include "dos/scratch_dir_testing.h"

namespace zandrel::dos {
namespace {

// True while `pid` runs (a zombie nobody has reaped yet counts as gone).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return stat >> pid_field >> name >> state && state != "Z";
}

// Waits up to five seconds for `done`.
template <typename Condition>
bool Eventually(Condition done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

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

}  // namespace
}  // namespace zandrel::dos
