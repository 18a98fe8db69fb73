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

#include "app/kill_testing.h"
#include "app/night_testing.h"

namespace zandrel {
namespace {

using testing::BinPath;
using testing::DosPath;
using testing::InheritedEnvironment;
using testing::ReapGroup;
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

class KillTest : public testing::NightTest {
 protected:
  void SetUp() override {
    // Children of a killed run come to this process, so that they can be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    NightTest::SetUp();
  }

  // Starts zandrel in a process group of its own, so that a kill ends its extractor
  // too.
  pid_t Start(bool traced = false) {
    std::vector<std::string> env = InheritedEnvironment();
    env.push_back("PATH=" + std::string(ZANDREL_BIN_DIR) + ":/usr/bin:/bin");
    env.push_back("SLBBS=" + DosPath(bbs_));
    return testing::StartInGroup(BinPath("zandrel"), {}, home_.string(), env, traced);
  }

  // Runs zandrel traced and kills it just before its change number `kill_at`.
  int64_t RunTraced(int64_t kill_at) { return testing::RunTraced(Start(true), kill_at); }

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
