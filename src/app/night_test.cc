// A night's bookkeeping with the real binaries: every listed upload is entered and
// announced exactly once, by the night that can, whatever stood in the way of the
// one before (an area that does not open, a node's lock, a second run, an upload
// stored while the run works, the hour that repeats when daylight saving time ends,
// names that differ only in case, a list the run may not read or delete).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"
#include "app/night/night.h"
#include "dos/holding_child_testing.h"

namespace zandrel {
namespace {

using testing::ReadFile;
using testing::RunResult;
using testing::SetModificationTime;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A node of the BBS: a child process holding the region lock on the 12 header bytes
// of a record file until it is let go.
class NodeHoldingLock : public test::HoldingChild {
 public:
  explicit NodeHoldingLock(const fs::path& file)
      : HoldingChild([&] {
          const int fd = open(file.c_str(), O_RDWR);
          struct flock header{};
          header.l_type = F_WRLCK;
          header.l_whence = SEEK_SET;
          header.l_start = 0;
          header.l_len = 12;
          return fd >= 0 && fcntl(fd, F_OFD_SETLK, &header) == 0;
        }) {
    EXPECT_TRUE(held()) << file;
  }
};

// What a case's steps may use.
class ObstacleTest : public testing::EndToEndTest {
 public:
  using EndToEndTest::AreaDir;
  using EndToEndTest::EntrySize;
  using EndToEndTest::LastRunMessages;
  using EndToEndTest::LastRunSummary;
  using EndToEndTest::MakeZip;
  using EndToEndTest::WriteConfig;
  using EndToEndTest::Zandrel;

  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  fs::path DataFile(const std::string& name) const { return bbs_ / "DATA" / name; }
  ZandrelOptions& Options() { return options_; }

  // zandrel.cfg with one job: area `area`, the list root/up/`list`, subboard GENERAL.
  void Job(const std::string& area, const std::string& list) {
    WriteConfig(area + " " + testing::DosPath(up_ / list) + " GENERAL\r\n");
  }

  // A night that must end normally and leave the BBS sound (unless the test took a
  // file away); its messages.
  Lines NightRun(bool bbs_complete = true) {
    const RunResult r = Zandrel(options_);
    EXPECT_EQ(r.exit_code, 0) << r.console;
    if (bbs_complete) ExpectBbsClean();
    EXPECT_NE(LastRunSummary(), "") << "no summary line";
    return LastRunMessages();
  }

  using EndToEndTest::Upload;

  // An extractor that waits in the middle of the run until Release, so that the test
  // can act while a run is going.
  void SlowExtractor() {
    fs::create_directories(home_ / "temp");
    const fs::path program = home_ / "temp" / "PKUNZIP.EXE";
    WriteFile(program, "#!/bin/sh\ntouch " + (root_ / "waiting").string() + "\nwhile [ ! -e " +
                           (root_ / "go").string() + " ]; do sleep 0.05; done\n"
                           "echo \"A description of $1\" > \"$2\"\n");
    fs::permissions(program, fs::perms::owner_all);
  }

  // Starts zandrel without waiting for it; it waits in the slow extractor.
  pid_t StartWaitingRun() {
    const std::vector<std::string> env = ZandrelEnvironment(options_);
    const std::string program = testing::BinPath("zandrel");
    const std::string dir = home_.string();
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    for (int i = 0; i < 600 && !fs::exists(root_ / "waiting"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fs::exists(root_ / "waiting")) << "the run never reached its extractor";
    return pid;
  }

  // Lets the waiting run go on and waits for its end; answers its exit code.
  int Release(pid_t pid) {
    WriteFile(root_ / "go", "");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A night during which a node takes the lock of the BBS file `name` while the
  // slow extractor works, and holds it until the run has ended. The extractor writes
  // a description, so that the description file is needed.
  Lines NightWithLockTakenMidway(const std::string& name) {
    const pid_t run = StartWaitingRun();
    std::optional<NodeHoldingLock> node;
    node.emplace(DataFile(name));
    EXPECT_EQ(Release(run), 0);
    node.reset();
    ExpectBbsClean();
    const Lines log = LastRunMessages();
    EXPECT_FALSE(HasLine(log, "Announcement Posted")) << "announced, not entered";
    return log;
  }

  bool HasLine(const Lines& lines, const std::string& part) {
    for (const std::string& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 protected:
  ZandrelOptions options_;  // for every zandrel run of the case
};

// One night that meets an obstacle, and the next one, which must make good.
struct NightCase {
  const char* name;
  std::vector<std::string> bbs_options;  // for bbstool init
  bool needs_unprivileged_user = false;
  // Makes the uploads and the lists and puts the obstacle in the way.
  std::function<void(ObstacleTest&)> prepare;
  // The first night; empty: one plain run, which must end with exit code 0. Answers
  // the first night's log messages.
  std::function<Lines(ObstacleTest&)> first_night;
  // What the first night's log must hold (parts of lines).
  Lines first_log_has;
  // Lifts the obstacle before the next night.
  std::function<void(ObstacleTest&)> lift;
  // Entered once and announced once after the two nights.
  Lines done;
  // Never entered nor announced.
  Lines never = {};
};
void PrintTo(const NightCase& c, std::ostream* os) { *os << c.name; }

class ObstacleNightTest : public ObstacleTest, public ::testing::WithParamInterface<NightCase> {};

TEST_P(ObstacleNightTest, EveryUploadIsDoneOnceByTheNightThatCan) {
  const NightCase& c = GetParam();
  if (c.needs_unprivileged_user) {
    const std::optional<testing::ChildUser> user = testing::UnprivilegedUser();
    if (!user) GTEST_SKIP() << "needs root and an unprivileged user to run zandrel as";
    options_.user = user;
  }
  options_.timeout_seconds = 120;  // a refused lock takes its retries: about 23 seconds
  fs::create_directories(AreaDir());
  std::vector<std::string> bbs = {"--file-area", "FILES=" + AreaDir().string(), "--subboard",
                                  "GENERAL"};
  bbs.insert(bbs.end(), c.bbs_options.begin(), c.bbs_options.end());
  InitBbs(bbs);
  c.prepare(*this);
  if (options_.user) HandTreeTo(*options_.user);

  const Lines first = c.first_night ? c.first_night(*this) : NightRun();
  for (const std::string& part : c.first_log_has) {
    EXPECT_TRUE(HasLine(first, part)) << "first night lacks: " << part << "\n"
                                      << ::testing::PrintToString(first);
  }
  if (c.lift) c.lift(*this);
  NightRun();
  for (const std::string& name : c.done) {
    EXPECT_EQ(Entries(name), 1) << name;
    EXPECT_EQ(Announcements(name), 1) << name;
  }
  for (const std::string& name : c.never) {
    EXPECT_EQ(Entries(name), 0) << name;
    EXPECT_EQ(Announcements(name), 0) << name;
  }
}

// The list of tonight: one upload per name, described as "About NAME".
void List(ObstacleTest& t, const Lines& names, const std::string& list = "LIST.TXT") {
  std::string text;
  for (const std::string& n : names) text += n + " About " + n + "\r\n";
  WriteFile(t.root() / "up" / list, text);
}

INSTANTIATE_TEST_SUITE_P(
    Nights, ObstacleNightTest,
    ::testing::Values(
        NightCase{"AreaFileMissing", {}, false,
                  [](ObstacleTest& t) {
                    t.Upload("GAME.TXT", "game");
                    List(t, {"GAME.TXT"});
                    t.Job("FILES", "LIST.TXT");
                    fs::rename(t.DataFile("FILES.SL2"), t.root() / "FILES.SL2");
                  },
                  [](ObstacleTest& t) { return t.NightRun(false); },
                  {"ERROR: Can't Open SL File Directory!",
                   "ERROR: GAME.TXT kept for the next run: file area FILES can't be opened!"},
                  [](ObstacleTest& t) { fs::rename(t.root() / "FILES.SL2", t.DataFile("FILES.SL2")); },
                  {"GAME.TXT"}},
        NightCase{"AreaFileReadOnly", {}, true,
                  [](ObstacleTest& t) {
                    t.Upload("GAME.TXT", "game");
                    List(t, {"GAME.TXT"});
                    t.Job("FILES", "LIST.TXT");
                    fs::permissions(t.DataFile("FILES.SL2"), fs::perms::owner_read);
                  },
                  {},
                  {"ERROR: Can't Open SL File Directory!",
                   "ERROR: GAME.TXT kept for the next run: file area FILES can't be opened!"},
                  [](ObstacleTest& t) {
                    fs::permissions(t.DataFile("FILES.SL2"),
                                    fs::perms::owner_read | fs::perms::owner_write);
                  },
                  {"GAME.TXT"}},
        NightCase{"AreaLockedByANode", {"--nodes", "2"}, false,
                  [](ObstacleTest& t) {
                    t.Upload("GAME.TXT", "game");
                    List(t, {"GAME.TXT"});
                    t.Job("FILES", "LIST.TXT");
                  },
                  [](ObstacleTest& t) {
                    NodeHoldingLock node(t.DataFile("FILES.SL2"));
                    return t.NightRun();
                  },
                  {"ERROR: Can't Open SL File Directory!",
                   "ERROR: GAME.TXT kept for the next run: file area FILES can't be opened!"},
                  {},
                  {"GAME.TXT"}},
        NightCase{"EntryLockedWhileAZipIsExtracted", {"--nodes", "2"}, false,
                  [](ObstacleTest& t) {
                    t.SlowExtractor();
                    t.Upload("GAME.ZIP", "an archive");
                    List(t, {"GAME.ZIP"});
                    t.Job("FILES", "LIST.TXT");
                  },
                  [](ObstacleTest& t) { return t.NightWithLockTakenMidway("FILES.SL2"); },
                  {"ERROR: GAME.ZIP kept for the next run: ", "FILES.SL2 is locked by another node"},
                  {},
                  {"GAME.ZIP"}},
        NightCase{"DescriptionLockedWhileAZipIsExtracted", {"--nodes", "2"}, false,
                  [](ObstacleTest& t) {
                    t.SlowExtractor();
                    t.Upload("GAME.ZIP", "an archive");
                    List(t, {"GAME.ZIP"});
                    t.Job("FILES", "LIST.TXT");
                  },
                  [](ObstacleTest& t) { return t.NightWithLockTakenMidway("FILES.EDF"); },
                  {"ERROR: GAME.ZIP kept for the next run: ", "FILES.EDF is locked by another node"},
                  {},
                  {"GAME.ZIP"}},
        NightCase{"TwoRunsStartedTogether", {}, false,
                  [](ObstacleTest& t) {
                    t.SlowExtractor();
                    t.MakeZip(t.AreaDir() / "GAME.ZIP", {{"README.TXT", "read me\r\n"}});
                    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) t.Upload(name, name);
                    List(t, {"GAME.ZIP", "A.TXT", "B.TXT", "C.TXT"});
                    t.Job("FILES", "LIST.TXT");
                  },
                  [](ObstacleTest& t) {
                    const pid_t first = t.StartWaitingRun();
                    auto before = testing::TreeState(t.root());
                    const std::string log = (t.root() / "home" / "zandrel.log").string();
                    const std::string log_before = testing::ReadFile(log);
                    const RunResult second = t.Zandrel();
                    EXPECT_NE(second.exit_code, 0) << second.console;
                    EXPECT_NE(second.console.find("a run is already going in this HomeDir"),
                              std::string::npos)
                        << second.console;
                    EXPECT_NE(second.console.find("process " + std::to_string(first)),
                              std::string::npos)
                        << second.console;
                    // It writes only its refusal, to the log, where a cron run's sysop looks.
                    auto after = testing::TreeState(t.root());
                    before.erase(log);
                    after.erase(log);
                    EXPECT_EQ(after, before) << "the second run touched something";
                    const std::string added = testing::ReadFile(log).substr(log_before.size());
                    EXPECT_NE(added.find("ERROR: Zandrel not started: a run is already going in this HomeDir"),
                              std::string::npos)
                        << added;
                    EXPECT_EQ(t.Release(first), 0);
                    return t.LastRunMessages();
                  },
                  {},
                  // The sysop's next night lists everything again.
                  [](ObstacleTest& t) { List(t, {"GAME.ZIP", "A.TXT", "B.TXT", "C.TXT"}); },
                  {"GAME.ZIP", "A.TXT", "B.TXT", "C.TXT"}},
        NightCase{"UploadsStoredWhileTheRunWorks", {}, false,
                  [](ObstacleTest& t) {
                    t.SlowExtractor();
                    t.MakeZip(t.AreaDir() / "GAME.ZIP", {{"README.TXT", "read me\r\n"}});
                    List(t, {"GAME.ZIP"});
                    t.Job("FILES", "LIST.TXT");
                  },
                  [](ObstacleTest& t) {
                    const pid_t run = t.StartWaitingRun();
                    WriteFile(t.AreaDir() / "LATE.TXT", "stored while the run works");
                    EXPECT_EQ(t.Release(run), 0);
                    // One stored right after the stamp, within its 2-second DOS step.
                    const fs::path stamp = t.home() / "timedate.dat";
                    struct stat st {};
                    EXPECT_EQ(stat(stamp.c_str(), &st), 0);
                    WriteFile(t.AreaDir() / "SAME.TXT", "in the stamp's second");
                    timespec times[2] = {st.st_mtim, st.st_mtim};
                    if (++times[1].tv_nsec == 1000000000) times[1] = {st.st_mtim.tv_sec + 1, 0};
                    times[0] = times[1];
                    EXPECT_EQ(utimensat(AT_FDCWD, (t.AreaDir() / "SAME.TXT").c_str(), times, 0), 0);
                    return t.LastRunMessages();
                  },
                  {},
                  [](ObstacleTest& t) { List(t, {"LATE.TXT", "SAME.TXT"}); },
                  {"GAME.ZIP", "LATE.TXT", "SAME.TXT"}},
        NightCase{"DaylightSavingTimeEnds", {}, false,
                  [](ObstacleTest& t) {
                    // Europe's clocks go back from 03:00 to 02:00 on 25 October 2026
                    // (01:00 UTC). The last run: 02:40 summer time (00:40 UTC); the
                    // upload: 02:10 winter time, 30 minutes later (01:10 UTC).
                    t.Options().env.push_back("TZ=CET-1CEST,M3.5.0,M10.5.0/3");
                    const time_t last_run = 1792888800;  // 2026-10-25 00:40 UTC
                    WriteFile(t.home() / "timedate.dat", "");
                    SetModificationTime(t.home() / "timedate.dat", last_run);
                    WriteFile(t.AreaDir() / "LATE.TXT", "after the last run");
                    SetModificationTime(t.AreaDir() / "LATE.TXT", last_run + 1800);
                    WriteFile(t.AreaDir() / "EARLY.TXT", "before the last run");
                    SetModificationTime(t.AreaDir() / "EARLY.TXT", last_run - 600);
                    List(t, {"LATE.TXT", "EARLY.TXT"});
                    t.Job("FILES", "LIST.TXT");
                  },
                  {},
                  {"FILE: LATE.TXT"},
                  [](ObstacleTest& t) { List(t, {"LATE.TXT", "EARLY.TXT"}); },
                  {"LATE.TXT"},
                  {"EARLY.TXT"}},
        NightCase{"CaseTwinsTheListedSpellingWins", {}, false,
                  [](ObstacleTest& t) {
                    t.Upload("GAME.ZIP", "the old upload", 86400);
                    WriteFile(t.home() / "timedate.dat", "");
                    SetModificationTime(t.home() / "timedate.dat", time(nullptr) - 7200);
                    t.Upload("game.zip", std::string(300, 'n'));
                    List(t, {"game.zip"});
                    t.Job("FILES", "LIST.TXT");
                  },
                  [](ObstacleTest& t) {
                    Lines log = t.NightRun();
                    EXPECT_EQ(t.EntrySize("GAME.ZIP"), 256u);  // the new one's 300 bytes
                    EXPECT_TRUE(t.HasLine(log, "FILE: game.zip"));
                    return log;
                  },
                  {"Announcement Posted To GENERAL"},
                  {},
                  {"GAME.ZIP"}},
        NightCase{"CaseTwinsWithoutTheListedSpelling", {}, false,
                  [](ObstacleTest& t) {
                    t.Upload("GAME.ZIP", "one");
                    t.Upload("Game.Zip", "two");
                    t.Upload("ONE.TXT", "one");
                    List(t, {"game.zip", "ONE.TXT"});
                    t.Job("FILES", "LIST.TXT");
                  },
                  [](ObstacleTest& t) {
                    Lines log = t.NightRun();
                    EXPECT_EQ(t.LastRunSummary(),
                              "Run summary: 1 entered, 1 announced, 1 kept for the next run, 1 error");
                    return log;
                  },
                  {"ERROR: game.zip kept for the next run: the area holds GAME.ZIP, Game.Zip"},
                  // The sysop removes the stray one.
                  [](ObstacleTest& t) { fs::remove(t.AreaDir() / "Game.Zip"); },
                  {"GAME.ZIP", "ONE.TXT"}},
        NightCase{"ListThatCannotBeDeleted", {}, true,
                  [](ObstacleTest& t) {
                    // The FTP daemon's list, in its folder; the second job's area goes on.
                    t.Upload("ONE.TXT", "one");
                    t.Upload("TWO.TXT", "two");
                    fs::create_directories(t.root() / "ftp");
                    WriteFile(t.root() / "ftp" / "FTP.LST", "ONE.TXT About ONE.TXT\r\n");
                    List(t, {"TWO.TXT"});
                    t.WriteConfig("FILES " + testing::DosPath(t.root() / "ftp" / "FTP.LST") +
                                  " GENERAL\r\nFILES " + testing::DosPath(t.root() / "up" / "LIST.TXT") +
                                  " GENERAL\r\n");
                    fs::permissions(t.root() / "ftp", fs::perms::owner_read | fs::perms::owner_exec);
                  },
                  {},
                  {"ERROR: Can't delete upload list ", "FILE: TWO.TXT"},
                  // The next night finds the list where it was.
                  {},
                  {"ONE.TXT", "TWO.TXT"}},
        NightCase{"ListThatCannotBeRead", {}, true,
                  [](ObstacleTest& t) {
                    t.Upload("ONE.TXT", "one");
                    List(t, {"ONE.TXT"});
                    t.Job("FILES", "LIST.TXT");
                    fs::permissions(t.root() / "up" / "LIST.TXT", fs::perms::none);
                  },
                  {},
                  {"ERROR: Uploads of ", "kept for the next run: can't read it: access denied"},
                  [](ObstacleTest& t) {
                    fs::permissions(t.root() / "up" / "LIST.TXT", fs::perms::owner_read);
                  },
                  {"ONE.TXT"}},
        NightCase{"ModifiedAfterTheStartAndListsKept", {}, false,
                  [](ObstacleTest& t) {
                    // Modified after this night's run starts (a clock ahead, a copy
                    // still being written): entered tonight, not again tomorrow.
                    WriteFile(t.AreaDir() / "AHEAD.TXT", "ahead");
                    SetModificationTime(t.AreaDir() / "AHEAD.TXT", time(nullptr) + 3600);
                    List(t, {"AHEAD.TXT"});
                    t.Job("FILES", "LIST.TXT");
                    t.Options().args = {"/NODELETE"};
                  },
                  {},
                  {"FILE: AHEAD.TXT"},
                  {},
                  {"AHEAD.TXT"}}),
    [](const auto& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------
// lastrun.dat at its edges.

constexpr dos::Instant kLastSecondOf2026{1798761599, 999999999};  // 23:59:59.999999999 UTC

TEST(LastRunFileTest, RoundTripsAtItsLastValidValues) {
  LastRun last;
  last.Started = kLastSecondOf2026;
  last.Kept = {"FILES GAME.ZIP", "GAMES game.zip"};
  last.KeptFrom = {{"FILES GAME.ZIP", "C:\\UP\\LIST.TXT"}};
  last.Jobs = {{"FILES C:\\UP\\LIST.TXT", dos::Instant{INT64_MIN, 0}},
               {"GAMES C:\\UP\\G.LST", dos::Instant{0, 0}}};
  // The last moment a file time is shown for: 9999-12-31 23:59:59.999999999 UTC.
  last.EnteredSince = {{"FILES EMPTY.TXT", {kLastSecondOf2026, 0}},
                       {"FILES LAST.TXT", {dos::Instant{253402300799, 999999999}, 1}},
                       {"FILES BIG.ZIP", {dos::Instant{1798761599, 0}, 999999999999999999}}};
  const std::string text = EncodeLastRun(last);
  LastRun read;
  ASSERT_TRUE(ParseLastRun(text, read)) << text;
  // Names are kept as DOS compares them, in upper case.
  last.Kept = {"FILES GAME.ZIP", "GAMES GAME.ZIP"};
  EXPECT_EQ(read, last);
}

struct DamagedLastRun {
  const char* name;
  std::string text;
};
void PrintTo(const DamagedLastRun& c, std::ostream* os) { *os << c.name; }
class DamagedLastRunTest : public ::testing::TestWithParam<DamagedLastRun> {};

// Anything but a whole file as a run writes it is refused, never read in part.
TEST_P(DamagedLastRunTest, IsRefused) {
  LastRun read;
  EXPECT_FALSE(ParseLastRun(GetParam().text, read));
}

const std::string kStartedLine = "STARTED 1798761599.999999999\r\n";
INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedLastRunTest,
    ::testing::Values(
        DamagedLastRun{"Empty", ""},
        DamagedLastRun{"NoEnd", kStartedLine},
        DamagedLastRun{"TornEnd", kStartedLine + "END 1\r"},
        DamagedLastRun{"EndMiscounts", kStartedLine + "KEPT FILES A.TXT\r\nEND 1\r\n"},
        DamagedLastRun{"LinesAfterEnd", kStartedLine + "END 1\r\nKEPT FILES A.TXT\r\n"},
        DamagedLastRun{"StartedNotFirst", "KEPT FILES A.TXT\r\n" + kStartedLine + "END 2\r\n"},
        DamagedLastRun{"NanosecondsPastTheSecond", "STARTED 1798761599.1000000000\r\nEND 1\r\n"},
        DamagedLastRun{"NanosecondsShort", "STARTED 1798761599.99999999\r\nEND 1\r\n"},
        DamagedLastRun{"PastTheLastFileTime", "STARTED 253402300800.000000000\r\nEND 1\r\n"},
        DamagedLastRun{"NegativeSize",
                       kStartedLine + "ENTERED FILES A.TXT 1798761599.000000000 -1\r\nEND 2\r\n"},
        DamagedLastRun{"TwiceKept", kStartedLine + "KEPT FILES A.TXT\r\nKEPT FILES a.txt\r\nEND 3\r\n"},
        DamagedLastRun{"UnknownLine", kStartedLine + "HELD FILES A.TXT\r\nEND 2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class EdgeTest : public ObstacleTest {
 protected:
  void SetUp() override {
    ObstacleTest::SetUp();
    InitStandardBbs();
    started_ = dos::Instant{now_ - 600, 500000000};
    // The last run's start, and timedate.dat, which marks its end, later.
    WriteFile(home_ / kLastRunName, "STARTED " + InstantText(started_) + "\r\nEND 1\r\n");
    WriteFile(home_ / "timedate.dat", "");
    SetModificationTime(home_ / "timedate.dat", now_ - 60);
  }
  void Touch(const std::string& name, const std::string& bytes, const dos::Instant& at) {
    WriteFile(AreaDir() / name, bytes);
    const timespec times[2] = {{at.seconds, at.nanoseconds}, {at.seconds, at.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, (AreaDir() / name).c_str(), times, 0), 0);
  }
  dos::Instant started_;
};

// To the nanosecond: an upload modified when the last run started is not new, one a
// nanosecond later is, in the same second; a 0-byte upload is an upload. A journal
// that run left, started at that very moment, is of a run that ended.
TEST_F(EdgeTest, UploadsAtTheLastRunsStart) {
  Touch("AT.TXT", "at", started_);
  Touch("NEXT.TXT", "next", dos::Instant{started_.seconds, started_.nanoseconds + 1});
  Touch("EMPTY.TXT", "", dos::Instant{started_.seconds + 1, 0});
  WriteJob({"AT.TXT At", "NEXT.TXT Next", "EMPTY.TXT Empty"}, "*");
  WriteFile(home_ / "zandrel.jnl", "RUN 2026-12-23 19:45:00 " + InstantText(started_) + "\r\n");
  EXPECT_EQ(NightRun(), (Lines{"AREA: FILES",
                               "AT.TXT is not new: uploads count when modified after " + UtcText(started_),
                               "FILE: NEXT.TXT", "DESC: Next", "FILE: EMPTY.TXT", "DESC: Empty"}));
  EXPECT_EQ(EntrySize("EMPTY.TXT"), 0u);
  EXPECT_EQ(LastRunSummary(), "Run summary: 2 entered, 0 announced, 0 kept for the next run, 0 errors");
}

// A journal started a nanosecond after the last run's start is of a run that did not
// end: it is taken up.
TEST_F(EdgeTest, JournalOfALaterRunIsTakenUp) {
  WriteJob({}, "*");
  WriteFile(home_ / "zandrel.jnl", "RUN 2026-12-23 19:45:00 " +
                                       InstantText({started_.seconds, started_.nanoseconds + 1}) +
                                       "\r\n");
  const Lines log = NightRun();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].starts_with("Interrupted run found")) << log[0];
}

// The damage an interrupted run left is said to be mended by bbstool repair only where
// repair mends it: a count one step off its tree (a removal cut off before its count
// write) is; any other count is not.
TEST_F(EdgeTest, DamageLeftIsSaidToBeMendedOnlyWhereRepairMendsIt) {
  const struct {
    int32_t count;  // the IndexHeader's, over a tree of no records
    std::string said;
  } cases[] = {{1, "(bbstool repair mends it)"}, {5, "(which bbstool repair can't mend)"}};
  const fs::path sl2 = DataFile("FILES.SL2");
  std::string sound = ReadFile(sl2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::string damaged = sound;
    for (int i = 0; i < 4; ++i) damaged[20 + i] = static_cast<char>((c.count >> (8 * i)) & 0xFF);
    WriteFile(sl2, damaged);
    WriteJob({}, "*");
    WriteFile(home_ / kLastRunName, "STARTED " + InstantText(started_) + "\r\nEND 1\r\n");
    WriteFile(home_ / "zandrel.jnl", "RUN 2026-12-23 19:45:00 " +
                                         InstantText({started_.seconds, started_.nanoseconds + 1}) + "\r\n");
    const Lines log = NightRun(false);
    EXPECT_TRUE(HasLine(log, "ERROR: The interrupted run left damage, 1 findings " + c.said)) << ::testing::PrintToString(log);
  }
}

// A lastrun.dat past the read limit is no file a run wrote: an ERROR line, and
// timedate.dat's time stands in.
TEST_F(EdgeTest, LastRunFileLargerThanTheReadLimit) {
  std::string text = "STARTED " + InstantText(started_) + "\r\n";
  const std::string kept = "KEPT FILES A2345678.TXT\r\n";
  while (text.size() <= (16u << 20)) text += kept;
  WriteFile(home_ / kLastRunName, text);
  Touch("BEFORE.TXT", "before the end", dos::Instant{now_ - 120, 0});
  Touch("AFTER.TXT", "after the end", dos::Instant{now_ - 30, 0});
  WriteJob({"BEFORE.TXT Before", "AFTER.TXT After"}, "*");
  const Lines log = NightRun();
  EXPECT_TRUE(HasLine(log, "ERROR: Can't read " + testing::DosPath(home_ / kLastRunName)));
  EXPECT_TRUE(HasLine(log, "FILE: AFTER.TXT"));
  EXPECT_FALSE(HasLine(log, "FILE: BEFORE.TXT"));
  EXPECT_LT(fs::file_size(home_ / kLastRunName), 1000u) << "a whole new one is written";
}

// A rebalance cut off after its redo log group was committed: the night finishes the
// group before anything else, then enters tonight's upload. Had a node changed a
// record of the group since, the night names it in an ERROR line and leaves the area
// alone, its upload kept.
TEST_F(ObstacleTest, ANightFinishesTheGroupAnInterruptedWriterCommittedFirst) {
  InitStandardBbs();
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) Upload(name, name);
  WriteJob({"A.TXT First", "B.TXT Second", "C.TXT Third"}, "*");
  NightRun();
  const fs::path sl2 = DataFile("FILES.SL2"), log = DataFile("ZANDREL.RDO");
  const std::string listed = ReadFile(sl2);
  ASSERT_EQ(Bbstool({"rebalance", "--bbs-is-quiet", bbs_.string(), "FILES"}).exit_code, 0);
  const std::string rebalanced = ReadFile(sl2);
  ASSERT_NE(rebalanced, listed);
  std::string committed = ReadFile(log);
  committed[4] = '\0';  // the group's state: committed, not yet applied
  const fs::path saved = root_ / "saved";
  fs::copy(home_, saved, fs::copy_options::recursive);

  struct Case {
    std::string name;
    std::string file;
    bool finished;
  } cases[] = {
      {"cut before the file was written", listed, true},
      {"a node wrote into a record of the group since (its header)",
       std::string(listed).replace(40, 5, "node!"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::copy(saved, home_, fs::copy_options::recursive);
    WriteFile(sl2, c.file);
    WriteFile(log, committed);
    WriteFile(AreaDir() / "D.TXT", "tonight");  // modified after the first night
    WriteJob({"D.TXT Tonight"}, "*");
    if (c.finished) {
      // A dry run only says what the run would finish first.
      const RunResult shown = ZandrelDryRun(options_);
      EXPECT_EQ(shown.exit_code, 0) << shown.console;
      EXPECT_NE(shown.console.find("would first finish the group of changes an interrupted writer committed to"),
                std::string::npos)
          << shown.console;
      EXPECT_TRUE(ReadFile(log) == committed);
    }
    const RunResult r = Zandrel(options_);
    const Lines lines = LastRunMessages();
    const std::string group = "group 1 of the redo log " + log.string();
    if (c.finished) {
      EXPECT_EQ(r.exit_code, 0) << r.console;
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "Redo log: finished " + group + ", which an interrupted run had committed");
      EXPECT_EQ(Entries("D.TXT"), 1);
      ExpectBbsClean();
    } else {
      EXPECT_TRUE(HasLine(lines, "ERROR: " + group + " was not applied: ")) << ::testing::PrintToString(lines);
      EXPECT_TRUE(HasLine(lines, "holds changes the redo log could not finish")) << ::testing::PrintToString(lines);
      EXPECT_TRUE(ReadFile(sl2) == c.file);
      EXPECT_TRUE(fs::exists(ListPath()));
    }
  }
}

// The dry run shows what an earlier night kept, and that a run is going.
TEST_F(ObstacleTest, DryRunShowsKeptUploadsAndARunGoingOn) {
  InitStandardBbs();
  Upload("GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  const fs::path area_file = DataFile("FILES.SL2");
  fs::rename(area_file, root_ / "FILES.SL2");
  ASSERT_EQ(Zandrel().exit_code, 0);
  fs::rename(root_ / "FILES.SL2", area_file);
  RunResult r = ZandrelDryRun();
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  EXPECT_NE(r.console.find("  kept from an earlier run: the uploads of FILES " + UpperListPath()),
            std::string::npos)
      << r.console;

  SlowExtractor();
  Upload("GAME.ZIP", "an archive");
  WriteJob({"GAME.ZIP An archive"});
  const pid_t run = StartWaitingRun();
  // The run has read its list; the dry run meets no archive, so no extractor waits.
  WriteJob({}, "GENERAL");
  r = ZandrelDryRun();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_NE(r.console.find("  a run is already going in this HomeDir (" +
                           testing::DosPath(home_) + "), process " + std::to_string(run)),
            std::string::npos)
      << r.console;
  EXPECT_EQ(Release(run), 0);
}

}  // namespace
}  // namespace zandrel
