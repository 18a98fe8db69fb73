// A night's run killed at random moments (SIGKILL, as a power cut, a reboot or the
// OOM killer would end it) and run again: every upload is entered once and announced
// once, nothing else changes, and after `bbstool repair --apply` the BBS checks
// clean. ZANDREL_KILL_RUNS sets how many kills
// (default 30, 15 under the sanitizers); ZANDREL_KILL_SEED repeats a failing series.
//
// A third of the moments are random times; the others lie just before a random one of
// the run's changes to a file (a write, a create, a delete...), found by tracing its
// system calls, so that the short windows between two changes are met as often as the
// long ones. Where the host allows no tracing, every moment is a time.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/night_testing.h"

namespace zandrel {
namespace {

using testing::BinPath;
using testing::DosPath;
using testing::InheritedEnvironment;
using testing::RunResult;
namespace fs = std::filesystem;

// Under the sanitizers every run is several times slower; half as many kills there
// keep the suite's two rounds quick.
#ifdef __SANITIZE_ADDRESS__
constexpr int kDefaultKills = 15;
#else
constexpr int kDefaultKills = 30;
#endif

int KillRuns() { return static_cast<int>(testing::SettingOr("ZANDREL_KILL_RUNS", kDefaultKills)); }

uint32_t Seed() {
  return static_cast<uint32_t>(testing::SettingOr("ZANDREL_KILL_SEED", std::random_device{}()));
}

// Whether a system call about to run changes a file: what a kill just before it
// leaves undone.
bool ChangesAFile(uint64_t nr, const uint64_t* args) {
  switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_ftruncate:
    case SYS_unlinkat:
    case SYS_mkdirat:
    case SYS_renameat2:
    case SYS_utimensat:
#ifdef SYS_unlink
    case SYS_unlink:
    case SYS_mkdir:
    case SYS_rename:
#endif
      return true;
    case SYS_openat:
      return (args[2] & (O_CREAT | O_TRUNC)) != 0;
    default:
      return false;
  }
}

// Waits for every process of the group `pgid` that has come to this process.
void ReapGroup(pid_t pgid) {
  int status = 0;
  while (waitpid(-pgid, &status, 0) > 0 || errno == EINTR) {
  }
}

class KillTest : public testing::NightTest {
 protected:
  void SetUp() override {
    // Children of a killed run come to this process, so that they can be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    NightTest::SetUp();
  }

  // Starts zandrel in a process group of its own, so that a kill ends its extractor
  // too. A traced run stops before its first instruction, for the tracer.
  pid_t Start(bool traced = false) {
    std::vector<std::string> env;
    for (const std::string& e : InheritedEnvironment()) {
      // The leak checker traces the process itself at its end, which a tracer forbids.
      env.push_back(traced && e.starts_with("ASAN_OPTIONS=") ? e + ":detect_leaks=0" : e);
    }
    if (traced) env.push_back("LSAN_OPTIONS=detect_leaks=0");
    env.push_back("PATH=" + std::string(ZANDREL_BIN_DIR) + ":/usr/bin:/bin");
    env.push_back("SLBBS=" + DosPath(bbs_));
    const std::string program = BinPath("zandrel");
    const std::string dir = home_.string();
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (traced && (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0)) {
        _exit(kNotTraceable);
      }
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    setpgid(pid, pid);
    return pid;
  }

  static constexpr int kNotTraceable = 125;

  // Runs zandrel traced and kills it just before its change number `kill_at` (from
  // 1; 0 lets it end). Answers how many changes it made before it ended or was
  // killed, -1 when it cannot be traced here.
  int64_t RunTraced(int64_t kill_at) {
    const pid_t pid = Start(true);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
      ReapGroup(pid);
      return -1;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int64_t changes = 0;
    int signal = 0;
    for (;;) {
      if (ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0) break;
      signal = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        // The exec's own trap is the tracer's; any other signal goes on to zandrel.
        if (WSTOPSIG(status) != SIGTRAP) signal = WSTOPSIG(status);
        continue;
      }
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
        kill(-pid, SIGKILL);
        ReapGroup(pid);
        return -1;
      }
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !ChangesAFile(info.entry.nr, info.entry.args)) {
        continue;
      }
      if (++changes == kill_at) {
        kill(-pid, SIGKILL);
        ReapGroup(pid);
        return changes;
      }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ReapGroup(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == kNotTraceable ? -1 : changes;
  }

  // Kills the run after `delay` unless it ended before; waits until its whole
  // group is gone. Answers whether it was killed.
  bool KillAfter(pid_t pid, std::chrono::microseconds delay) {
    const auto deadline = std::chrono::steady_clock::now() + delay;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(-pid, SIGKILL);
    // The extractor, orphaned, is this process's child now: wait for it too.
    ReapGroup(pid);
    return true;
  }

  // How long an uninterrupted run takes.
  std::chrono::microseconds TimeOneRun() {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Start();
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

};

TEST_F(KillTest, ARunKilledAnywhereIsFinishedByTheNext) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("ZANDREL_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const std::chrono::microseconds full = TimeOneRun();
  ExpectTheNightDone();
  Restore();
  const int64_t changes = RunTraced(0);
  if (changes >= 0) ExpectTheNightDone();

  int killed = 0;
  std::uniform_int_distribution<int64_t> time(0, full.count() * 11 / 10);
  std::uniform_int_distribution<int64_t> change(1, std::max<int64_t>(changes, 1));
  // One kill anywhere in the run, and now and then in its rerun as well.
  const auto kill_once = [&](int kill) {
    if (changes > 0 && kill % 3 != 2) return RunTraced(change(random)) > 0;
    return KillAfter(Start(), std::chrono::microseconds(time(random)));
  };
  for (int kill = 0; kill < KillRuns() && !HasFailure(); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Restore();
    killed += kill_once(kill);
    if (kill % 3 == 2) killed += kill_once(kill + 1);
    const RunResult rerun = Zandrel();
    EXPECT_EQ(rerun.exit_code, 0) << rerun.console;
    ExpectTheNightDone();
  }
  // The moments must have met the runs, or nothing was tested.
  EXPECT_GT(killed, KillRuns() / 2);
}

}  // namespace
}  // namespace zandrel
