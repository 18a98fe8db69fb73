// A night's run killed at random moments (SIGKILL, as a power cut, a reboot or the
// OOM killer would end it) and run again: every upload is entered once and announced
// once, and nothing else changes. ZANDREL_KILL_RUNS sets how many kills (default 30);
// ZANDREL_KILL_SEED repeats a failing series.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::BinPath;
using testing::DosPath;
using testing::InheritedEnvironment;
using testing::ReadFile;
using testing::RunResult;
using testing::SetModificationTime;
using testing::SplitLines;
using testing::WriteFile;
namespace fs = std::filesystem;

constexpr int kDefaultKills = 30;

int KillRuns() {
  const char* runs = std::getenv("ZANDREL_KILL_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : kDefaultKills;
}

uint32_t Seed() {
  if (const char* seed = std::getenv("ZANDREL_KILL_SEED")) return static_cast<uint32_t>(std::atoll(seed));
  return static_cast<uint32_t>(std::random_device{}());
}

// Every file under `dir` with its bytes, by path relative to `dir`.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    files[name] = entry.is_directory() ? "<directory>" : ReadFile(entry.path());
  }
  return files;
}

// The lines `bbstool check` writes for records that nothing reaches: what a kill
// leaves between taking a record and linking it, or between growing a file by free
// records and linking them into the free chain.
bool OnlyLeaks(const std::string& console) {
  for (const std::string& line : SplitLines(console)) {
    bool leak = false;
    for (const char* what : {"an entry in neither the name tree nor the date chain",
                             "a header in neither table", "a text block in no text chain",
                             "marked free, but not on the free chain"}) {
      leak = leak || line.find(what) != std::string::npos;
    }
    if (!leak) return false;
  }
  return true;
}

// Copies the tree `from` to `to` with the files' modification times, which tell
// zandrel which uploads are new.
void CopyTree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) {
      fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
    }
  }
}

class KillTest : public testing::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    // Children of a killed run come to this process, so that they can be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    priv_ = root_ / "priv";
    fs::create_directories(AreaDir());
    fs::create_directories(priv_);
    InitBbs({"--file-area", "FILES=" + AreaDir().string(), "--file-area", "PRIV=" + priv_.string(),
             "--subboard", "GENERAL"});
    const time_t now = time(nullptr);

    // An earlier night entered and announced OLD.TXT.
    WriteFile(AreaDir() / "OLD.TXT", "old");
    SetModificationTime(AreaDir() / "OLD.TXT", now - 7200);
    WriteLists({"OLD.TXT An old file"}, {});
    RunNormally();
    SetModificationTime(home_ / "timedate.dat", now - 3600);

    // Tonight: OLD.TXT again, archives with and without a description, plain files.
    WriteFile(AreaDir() / "OLD.TXT", std::string(2000, 'o'));
    MakeZip(AreaDir() / "DIZ.ZIP", {{"FILE_ID.DIZ", "A description\r\nof two lines\r\n"}, {"A.EXE", "a"}});
    MakeZip(AreaDir() / "SDI.ZIP", {{"DESC.SDI", "Only DESC.SDI\r\n"}, {"B.EXE", "b"}});
    MakeZip(AreaDir() / "BARE.ZIP", {{"C.EXE", std::string(5000, 'c')}});
    WriteFile(AreaDir() / "ONE.TXT", std::string(300, '1'));
    WriteFile(AreaDir() / "TWO.TXT", std::string(70000, '2'));
    MakeZip(priv_ / "SECRET.ZIP", {{"FILE_ID.DIZ", "Secret\r\n"}, {"D.EXE", "d"}});
    WriteFile(priv_ / "PRIVATE.TXT", "private");
    for (const fs::path& dir : {AreaDir(), priv_}) {
      for (const auto& upload : fs::directory_iterator(dir)) {
        SetModificationTime(upload.path(), now - 600);
      }
    }
    WriteLists({"OLD.TXT An old file, again", "DIZ.ZIP With FILE_ID.DIZ", "SDI.ZIP With DESC.SDI",
                "BARE.ZIP Without a description", "ONE.TXT One", "TWO.TXT Two"},
               {"SECRET.ZIP Not announced", "PRIVATE.TXT Not announced either"});
    announced_ = {"OLD.TXT", "DIZ.ZIP", "SDI.ZIP", "BARE.ZIP", "ONE.TXT", "TWO.TXT"};
    entered_privately_ = {"SECRET.ZIP", "PRIVATE.TXT"};

    saved_ = root_ / "saved";
    fs::create_directories(saved_);
    for (const fs::path& dir : Kept()) CopyTree(dir, saved_ / dir.filename());
    before_ = Snapshot(root_);
    repair_ = Bbstool({}).console.find("repair") != std::string::npos;
  }

  void WriteLists(const std::vector<std::string>& files, const std::vector<std::string>& priv) {
    std::string list;
    for (const std::string& l : files) list += l + "\r\n";
    WriteFile(up_ / "FILES.LST", list);
    list.clear();
    for (const std::string& l : priv) list += l + "\r\n";
    WriteFile(up_ / "PRIV.LST", list);
    WriteConfig("FILES " + DosPath(up_ / "FILES.LST") + " GENERAL\r\nPRIV " +
                DosPath(up_ / "PRIV.LST") + " *\r\n");
  }

  std::vector<fs::path> Kept() const { return {home_, bbs_, AreaDir(), priv_, up_}; }

  // Puts the directories back as they were before tonight's run.
  void Restore() {
    for (const fs::path& dir : Kept()) {
      fs::remove_all(dir);
      CopyTree(saved_ / dir.filename(), dir);
    }
  }

  // Starts zandrel in a process group of its own, so that a kill ends its extractor too.
  pid_t Start() {
    std::vector<std::string> env = InheritedEnvironment();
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
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    setpgid(pid, pid);
    return pid;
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
    while (waitpid(-pid, &status, 0) > 0 || errno == EINTR) {
    }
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

  int Announcements(const std::string& name) {
    int count = 0;
    for (const auto& m : Messages()) {
      for (const std::string& line : m.text) {
        if (line.starts_with("\\lbFILENAME    :\\no " + name + " (")) ++count;
      }
    }
    return count;
  }

  // The number of entries of `name` in the area's listing.
  int Entries(const std::string& area, const std::string& name) {
    std::string padded = name;
    padded.resize(12, ' ');
    int count = 0;
    for (const std::string& line : SplitLines(FileListing(area))) count += line.starts_with(padded + " ");
    return count;
  }

  // What the night must have left, however often it was killed.
  void ExpectTheNightDone() {
    for (const std::string& name : announced_) {
      EXPECT_EQ(Entries("FILES", name), 1) << name;
      // OLD.TXT was announced on the earlier night too.
      EXPECT_EQ(Announcements(name), name == "OLD.TXT" ? 2 : 1) << name;
    }
    for (const std::string& name : entered_privately_) {
      EXPECT_EQ(Entries("PRIV", name), 1) << name;
      EXPECT_EQ(Announcements(name), 0) << name;
    }
    EXPECT_EQ(ExtendedDescription("DIZ.ZIP"), (std::vector<std::string>{"A description", "of two lines"}));

    // Nothing else changed: the uploads, the BBS's other files, HomeDir; the lists
    // are gone, the journal and the extractor's files too.
    std::map<std::string, std::string> after = Snapshot(root_);
    std::map<std::string, std::string> expected = before_;
    for (const char* changed : {"home/zandrel.log", "home/timedate.dat", "bbs/DATA/FILES.SL2",
                                "bbs/DATA/FILES.EDF", "bbs/DATA/PRIV.SL2", "bbs/DATA/PRIV.EDF",
                                "bbs/DATA/GENERAL.HDR", "bbs/DATA/GENERAL.MSG"}) {
      EXPECT_TRUE(after.count(changed)) << changed;
      after.erase(changed);
      expected.erase(changed);
    }
    expected.erase("up/FILES.LST");
    expected.erase("up/PRIV.LST");
    EXPECT_EQ(after, expected);

    if (repair_) {
      const RunResult r = Bbstool({"repair", "--apply", "--bbs-is-quiet", bbs_.string()});
      EXPECT_EQ(r.exit_code, 0) << r.console;
      ExpectBbsClean();
    } else {
      // Until the BBS can be repaired, records a kill leaked are all it may show.
      const RunResult r = Bbstool({"check", bbs_.string()});
      EXPECT_TRUE(r.exit_code == 0 || (r.exit_code == 1 && OnlyLeaks(r.console))) << r.console;
    }
  }

  fs::path priv_;
  fs::path saved_;  // the directories as they were before tonight
  std::vector<std::string> announced_, entered_privately_;
  std::map<std::string, std::string> before_;
  bool repair_ = false;
};

TEST_F(KillTest, ARunKilledAnywhereIsFinishedByTheNext) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("ZANDREL_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const std::chrono::microseconds full = TimeOneRun();
  ExpectTheNightDone();

  int killed = 0;
  for (int kill = 0; kill < KillRuns() && !HasFailure(); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Restore();
    // Anywhere in the run, and now and then its rerun as well.
    std::uniform_int_distribution<int64_t> moment(0, full.count() * 11 / 10);
    killed += KillAfter(Start(), std::chrono::microseconds(moment(random)));
    if (kill % 3 == 2) killed += KillAfter(Start(), std::chrono::microseconds(moment(random)));
    const RunResult rerun = Zandrel();
    EXPECT_EQ(rerun.exit_code, 0) << rerun.console;
    ExpectTheNightDone();
  }
  // The moments must have met the runs, or nothing was tested.
  EXPECT_GT(killed, KillRuns() / 2);
}

}  // namespace
}  // namespace zandrel
