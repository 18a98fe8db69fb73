#include "app/driver.h"
#include "app/upload.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"
#include "app/night/night.h"

namespace zandrel {
namespace {

constexpr const char* kNothingDone =
    "Run summary: 0 entered, 0 announced, 0 kept for the next run, 0 errors";

using testing::DosPath;
using testing::EndToEndTest;
using testing::ModificationTime;
using testing::ReadFile;
using testing::RunResult;
using testing::SetModificationTime;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Splitting a ZANDREL.CFG line.

struct SplitCase {
  const char* line;
  const char* area;
  const char* list;
  const char* subboard;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.line; }

class SplitConfigLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitConfigLineTest, GivesTheThreeFields) {
  const SplitCase& c = GetParam();
  const ConfigLine fields = SplitConfigLine(c.line);
  EXPECT_EQ(fields.AreaName, c.area);
  EXPECT_EQ(fields.UploadListPath, c.list);
  EXPECT_EQ(fields.SubboardName, c.subboard);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitConfigLineTest,
    ::testing::Values(
        SplitCase{"files  c:\\up\\list.txt  General", "FILES", "C:\\UP\\LIST.TXT", "General"},
        SplitCase{"A B C D", "A", "B", "C D"},
        SplitCase{"A B", "A", "", "B"},
        SplitCase{"A", "", "", "A"},
        SplitCase{"", "", "", ""},
        SplitCase{"   ", "", "", ""},
        SplitCase{"  files list   My  Board  ", "FILES", "LIST", "My  Board"},
        // A tab is an ordinary character, not a separator.
        SplitCase{"a\tb c d", "A\tB", "C", "d"}));

// ---------------------------------------------------------------------------
// HomeDir in a drive's root.

TEST(NormalizeHomeDirTest, DropsTheTrailingBackslashOfARoot) {
  EXPECT_EQ(NormalizeHomeDir("C:\\"), "C:");
  EXPECT_EQ(NormalizeHomeDir("C:\\ZANDREL"), "C:\\ZANDREL");
  EXPECT_EQ(NormalizeHomeDir("D:\\BBS\\ZANDREL"), "D:\\BBS\\ZANDREL");
}

class InProcessRunTest : public EndToEndTest {
 protected:
  void TearDown() override {
    unsetenv("ZANDREL_DRIVE_C");
    unsetenv("ZANDREL_DRIVE_D");
    unsetenv("SLBBS");
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    EndToEndTest::TearDown();
  }
  std::string saved_cwd_ = fs::current_path().string();
};

// HomeDir is the root of drive D:, which the system reports as "D:\". The joined
// paths must still name HomeDir's files.
TEST_F(InProcessRunTest, RunInADriveRootUsesWellFormedPaths) {
  InitStandardBbs();
  WriteConfig("");
  setenv("ZANDREL_DRIVE_C", "/", 1);
  setenv("ZANDREL_DRIVE_D", home_.c_str(), 1);
  setenv("SLBBS", DosPath(bbs_).c_str(), 1);
  ASSERT_EQ(chdir(home_.c_str()), 0);

  RunContext run;
  EXPECT_EQ(RunZandrel({}, run), 0);
  EXPECT_EQ(run.HomeDir, "D:");
  EXPECT_EQ(run.TempDir, "D:\\temp");
  EXPECT_TRUE(fs::is_directory(home_ / "temp"));
  EXPECT_TRUE(fs::exists(home_ / "timedate.dat"));
  EXPECT_EQ(LogLines().size(), 3u);
  EXPECT_EQ(LastRunMessages(), std::vector<std::string>{});
  EXPECT_EQ(LastRunSummary(), kNothingDone);
  EXPECT_EQ(fs::current_path(), fs::canonical(home_));
}

// ---------------------------------------------------------------------------
// Start-up ends.

class DriverTest : public EndToEndTest {};

TEST_F(DriverTest, MissingConfigFileEndsWithCodeOneAndLeavesTheLogAlone) {
  InitStandardBbs();
  const RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.console, std::string(testing::kBanner) + "\nERROR:  Can't find ZANDREL.CFG file!\n");
  EXPECT_FALSE(fs::exists(home_ / "zandrel.log"));
  EXPECT_FALSE(fs::exists(home_ / "timedate.dat"));
  // Started outside a HomeDir, it leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(home_));
}

enum class ConfigProblem {
  kNoSlbbs, kSlbbsWithoutConfig, kSlbbsFolderMissing, kDriveFolderMissing, kNotWritable,
  kSize6857, kSize6859, kVersion199
};

struct ConfigProblemCase {
  const char* name;
  ConfigProblem problem;
  const char* console_line;
  // What the line after it tells: where CONFIG.SL2 was looked for and why it did not
  // open; nullptr: no such line.
  const char* reason;
};
void PrintTo(const ConfigProblemCase& c, std::ostream* os) { *os << c.name; }

class ConfigProblemTest : public EndToEndTest,
                          public ::testing::WithParamInterface<ConfigProblemCase> {};

TEST_P(ConfigProblemTest, EndsWithCodeOneAfterTheOpeningLogLines) {
  const ConfigProblemCase& c = GetParam();
  ZandrelOptions options;
  switch (c.problem) {
    case ConfigProblem::kNoSlbbs:
      InitStandardBbs();
      options.slbbs = "";
      break;
    case ConfigProblem::kSlbbsWithoutConfig:
      InitStandardBbs();
      fs::create_directories(root_ / "empty");
      options.slbbs = DosPath(root_ / "empty");
      break;
    case ConfigProblem::kSlbbsFolderMissing:
      InitStandardBbs();
      options.slbbs = DosPath(root_ / "SLBB");
      break;
    case ConfigProblem::kDriveFolderMissing:
      InitStandardBbs();
      options.slbbs = "D:\\SLBBS";
      options.env = {"ZANDREL_DRIVE_D=" + (root_ / "drive_d").string()};
      break;
    case ConfigProblem::kNotWritable: {
      InitStandardBbs();
      const std::optional<testing::ChildUser> user = testing::UnprivilegedUser();
      if (!user) GTEST_SKIP() << "needs root and a user without privileges";
      options.user = user;
      fs::permissions(bbs_ / "CONFIG.SL2", fs::perms::owner_read | fs::perms::group_read |
                                               fs::perms::others_read);
      break;
    }
    case ConfigProblem::kSize6857:
      InitStandardBbs();
      fs::resize_file(bbs_ / "CONFIG.SL2", 6857);
      break;
    case ConfigProblem::kSize6859:
      InitStandardBbs();
      fs::resize_file(bbs_ / "CONFIG.SL2", 6859);
      break;
    case ConfigProblem::kVersion199:
      InitStandardBbs({"--version", "199"});
      break;
  }
  WriteJob({"GAME.TXT A game"}, "*");
  WriteFile(AreaDir() / "GAME.TXT", "game");

  if (options.user) HandTreeTo(*options.user);
  const RunResult r = Zandrel(options);
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> console = testing::SplitLines(r.console);
  ASSERT_EQ(console.size(), c.reason == nullptr ? 2u : 3u) << r.console;
  EXPECT_EQ(console[0], testing::kBanner);
  EXPECT_EQ(console[1], c.console_line);
  if (c.reason != nullptr) {
    EXPECT_TRUE(console[2].find(c.reason) != std::string::npos) << console[2];
    // The host path it looked at, when there is one to look at.
    if (c.problem != ConfigProblem::kNoSlbbs) {
      EXPECT_TRUE(console[2].starts_with("CONFIG.SL2 looked for as ")) << console[2];
      EXPECT_TRUE(console[2].find("(host /") != std::string::npos) << console[2];
    }
  }
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"", testing::kRunStartLine}));
  EXPECT_FALSE(fs::exists(home_ / "timedate.dat"));
  EXPECT_TRUE(fs::exists(ListPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Problems, ConfigProblemTest,
    ::testing::Values(
        ConfigProblemCase{"NoSlbbs", ConfigProblem::kNoSlbbs, "ERROR: Can't open CONFIG file!",
                          "holds no CONFIG.SL2: set SLBBS to the BBS's directory"},
        ConfigProblemCase{"SlbbsWithoutConfig", ConfigProblem::kSlbbsWithoutConfig,
                          "ERROR: Can't open CONFIG file!", "/empty/CONFIG.SL2): no such file"},
        ConfigProblemCase{"SlbbsFolderMissing", ConfigProblem::kSlbbsFolderMissing,
                          "ERROR: Can't open CONFIG file!",
                          "/SLBB/CONFIG.SL2): its folder does not exist"},
        ConfigProblemCase{"DriveFolderMissing", ConfigProblem::kDriveFolderMissing,
                          "ERROR: Can't open CONFIG file!",
                          "D:\\SLBBS\\CONFIG.SL2 (host /"},
        ConfigProblemCase{"NotWritable", ConfigProblem::kNotWritable,
                          "ERROR: Can't open CONFIG file!",
                          "access denied: this user may not read and write it"},
        ConfigProblemCase{"Size6857", ConfigProblem::kSize6857,
                          "Version mismatch -- Please run CONFIG program", nullptr},
        ConfigProblemCase{"Size6859", ConfigProblem::kSize6859,
                          "Version mismatch -- Please run CONFIG program", nullptr},
        ConfigProblemCase{"Version199", ConfigProblem::kVersion199,
                          "Version mismatch -- Please run CONFIG program", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The configuration is looked for in the current directory, TempDir, before SLBBS.
TEST_F(DriverTest, ConfigInTempDirIsUsedBeforeSlbbs) {
  InitStandardBbs();
  fs::create_directories(home_ / "temp");
  fs::copy_file(bbs_ / "CONFIG.SL2", home_ / "temp" / "CONFIG.SL2");
  fs::resize_file(bbs_ / "CONFIG.SL2", 6857);  // would be a version mismatch
  WriteConfig("");
  const RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.console, "");
}

// ---------------------------------------------------------------------------
// The normal end.

TEST_F(DriverTest, EmptyConfigFileStillStampsTheRun) {
  InitStandardBbs();
  WriteConfig("");
  const time_t before = time(nullptr);
  const RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, "");  // a night without errors is quiet
  EXPECT_EQ(LogLines().size(), 3u);
  EXPECT_EQ(LastRunMessages(), std::vector<std::string>{});
  EXPECT_EQ(LastRunSummary(), kNothingDone);
  ASSERT_TRUE(fs::exists(home_ / "timedate.dat"));
  EXPECT_EQ(fs::file_size(home_ / "timedate.dat"), 0u);
  EXPECT_GE(ModificationTime(home_ / "timedate.dat"), before);
  ExpectBbsClean();
}

TEST_F(DriverTest, ExistingTimedateIsEmptiedAndRestamped) {
  InitStandardBbs();
  WriteConfig("");
  WriteFile(home_ / "timedate.dat", "old contents");
  SetModificationTime(home_ / "timedate.dat", time(nullptr) - 86400);
  const time_t before = time(nullptr);
  ASSERT_EQ(Zandrel().exit_code, 0);
  EXPECT_EQ(fs::file_size(home_ / "timedate.dat"), 0u);
  EXPECT_GE(ModificationTime(home_ / "timedate.dat"), before);
}

// Every line is handed on, also a blank one and one with fewer than three fields.
TEST_F(DriverTest, EveryConfigLineIsOneJob) {
  InitStandardBbs();
  WriteFile(ListPath(), "");
  WriteConfig("\r\nFILES\r\nfiles " + DosPath(ListPath()) + " *\r\n");
  ASSERT_EQ(Zandrel().exit_code, 0);
  EXPECT_EQ(LastRunMessages(), (std::vector<std::string>{
                                   "AREA: ",
                                   "ERROR: Can't Open SL File Directory!",
                                   "AREA: ",
                                   "ERROR: Can't Open SL File Directory!",
                                   "AREA: FILES",
                                   "No New Files To Process.",
                               }));
}

// A line of two fields has an empty list path; a path ending in "\" names no file.
// Neither is a list: the job finds nothing to process and the run goes on.
TEST_F(DriverTest, ConfigLineWithoutAListPathFindsNoFiles) {
  InitStandardBbs();
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteFile(ListPath(), "GAME.TXT A game\r\n");
  WriteConfig("FILES GENERAL\r\nFILES " + DosPath(up_) + "\\ *\r\nFILES " + DosPath(ListPath()) +
              " *\r\n");
  const RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(LastRunMessages(), (std::vector<std::string>{
                                   "AREA: FILES",
                                   "No Files To Process",
                                   "AREA: FILES",
                                   "No Files To Process",
                                   "AREA: FILES",
                                   "FILE: GAME.TXT",
                                   "DESC: A game",
                               }));
  EXPECT_TRUE(fs::exists(home_ / "timedate.dat"));
}

// FileExists answers what a DOS find-first answers: a name with nothing after its
// last "\" or ":" finds no entry, a directory named in full does.
TEST(FileExistsTest, AnEmptyLastComponentFindsNothing) {
  char pattern[] = "/tmp/zaXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  WriteFile(dir / "FILE.TXT", "x");
  EXPECT_TRUE(FileExists(DosPath(dir)));
  EXPECT_TRUE(FileExists(DosPath(dir / "FILE.TXT")));
  EXPECT_TRUE(FileExists(DosPath(dir / "file.txt")));
  EXPECT_FALSE(FileExists(DosPath(dir / "NONE.TXT")));
  EXPECT_FALSE(FileExists(DosPath(dir) + "\\"));
  EXPECT_FALSE(FileExists(DosPath(dir) + "/"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("C:"));
  EXPECT_FALSE(FileExists("C:\\"));
  fs::remove_all(dir);
}

// Without lastrun.dat, only files modified after timedate.dat count, compared at the
// host's full resolution: one a second later is new, although DOS would pack it to
// the same 2-second step.
TEST_F(DriverTest, LastRunStampComesFromTimedate) {
  InitStandardBbs();
  const time_t stamp = (time(nullptr) - 3600) & ~static_cast<time_t>(1);
  WriteFile(home_ / "timedate.dat", "");
  SetModificationTime(home_ / "timedate.dat", stamp);
  const std::vector<std::pair<std::string, time_t>> uploads = {
      {"OLDER.TXT", stamp - 2}, {"SAME.TXT", stamp}, {"ODD.TXT", stamp + 1}, {"NEWER.TXT", stamp + 2}};
  std::vector<std::string> list;
  for (const auto& [name, mtime] : uploads) {
    WriteFile(AreaDir() / name, name);
    SetModificationTime(AreaDir() / name, mtime);
    list.push_back(name + " about " + name);
  }
  WriteJob(list, "*");
  const time_t before = time(nullptr);
  ASSERT_EQ(Zandrel().exit_code, 0);
  const std::string since = " is not new: uploads count when modified after " + UtcText({stamp, 0});
  EXPECT_EQ(LastRunMessages(),
            (std::vector<std::string>{"AREA: FILES", "OLDER.TXT" + since, "SAME.TXT" + since,
                                      "FILE: ODD.TXT", "DESC: about ODD.TXT", "FILE: NEWER.TXT",
                                      "DESC: about NEWER.TXT"}));
  EXPECT_GE(ModificationTime(home_ / "timedate.dat"), before);
  ExpectBbsClean();
}

// An early end: the console line that says why goes to the log too, as an ERROR
// line, so that a sysop reading the log after a cron run sees why the run stopped.
// A failing operation that nothing tested for ends the run at once, with the DOS
// error code as exit code; the engine's reports end it with code 2. The exit
// handlers still close the BBS's files, and timedate.dat is not renewed.
enum class EarlyEnd { kRunTimeError, kDamagedIndex };

struct EarlyEndCase {
  const char* name;
  EarlyEnd end;
  int exit_code;
};
void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class EarlyEndTest : public EndToEndTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEndTest, ConsoleLineAlsoGoesToTheLog) {
  const EarlyEndCase& c = GetParam();
  InitStandardBbs();
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  std::string console_line;
  switch (c.end) {
    case EarlyEnd::kRunTimeError:
      // FileExists finds a directory, then opening it as header.txt fails.
      fs::create_directories(home_ / "header.txt");
      // The line names the operation, the DOS and the host path, and the reason.
      console_line = "Runtime error 5: open " + DosPath(home_) + "\\header.txt (host " +
                     (home_ / "header.txt").string() + "): access denied";
      break;
    case EarlyEnd::kDamagedIndex: {
      // The name tree's root points past the last record.
      std::fstream sl2(bbs_ / "DATA" / "FILES.SL2", std::ios::in | std::ios::out | std::ios::binary);
      sl2.seekp(12);
      sl2.write("\x0f\x27\x00\x00", 4);  // 9999
      ASSERT_TRUE(sl2.good());
      console_line = "Damaged index on file " + DosPath(bbs_ / "DATA") + "\\FILES.SL2";
      break;
    }
  }
  const RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.console, std::string(testing::kBanner) + "\n" + console_line + "\n");
  const std::vector<std::string> log = LastRunMessages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "ERROR: " + console_line);
  EXPECT_FALSE(fs::exists(home_ / "timedate.dat"));
  EXPECT_TRUE(fs::exists(ListPath()));
  if (c.end != EarlyEnd::kDamagedIndex) ExpectBbsClean();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EarlyEndTest,
    ::testing::Values(EarlyEndCase{"RunTimeError", EarlyEnd::kRunTimeError, 5},
                      EarlyEndCase{"DamagedIndex", EarlyEnd::kDamagedIndex, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A mapped drive.

// The BBS in an emulator's drive folder mapped as C:, HomeDir and the upload list
// outside it: the host root is drive Z:, so they have DOS names there, as do PATH's
// entries. Without the build folder on PATH the extractor is still found, beside
// the program.
class MappedDriveTest : public EndToEndTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    char pattern[] = "/tmp/zoXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    outside_ = pattern;
    home_ = outside_ / "home";
    up_ = outside_ / "up";
    fs::create_directories(home_);
    fs::create_directories(up_);
    drive_map_ = {"ZANDREL_DRIVE_C=" + root_.string()};
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
    EndToEndTest::TearDown();
  }
  static std::string OnZ(const fs::path& host) { return "Z" + DosPath(host).substr(1); }
  fs::path outside_;
};

TEST_P(MappedDriveTest, HostRootIsDriveZ) {
  InitStandardBbs();
  MakeZip(AreaDir() / "GAME.ZIP", {{"FILE_ID.DIZ", "Described\r\n"}});
  WriteFile(ListPath(), "GAME.ZIP A game\r\n");
  WriteConfig("FILES " + OnZ(ListPath()) + " GENERAL\r\n");
  ZandrelOptions options;
  options.slbbs = "C:\\bbs";
  options.extractor_on_path = GetParam();
  EXPECT_EQ(RunNormally(options),
            (std::vector<std::string>{"AREA: FILES", "FILE: GAME.ZIP", "DESC: A game",
                                      "DESCRIPTION FILE: FILE_ID.DIZ",
                                      "Announcement Posted To GENERAL"}));
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), std::vector<std::string>{"Described"});
  EXPECT_FALSE(fs::exists(ListPath()));
  EXPECT_TRUE(fs::exists(home_ / "timedate.dat"));
}

INSTANTIATE_TEST_SUITE_P(ExtractorOnPath, MappedDriveTest, ::testing::Bool());

// ---------------------------------------------------------------------------
// /NODELETE.

struct NoDeleteCase {
  const char* name;
  std::vector<std::string> args;
  bool list_kept;
};
void PrintTo(const NoDeleteCase& c, std::ostream* os) { *os << c.name; }

class NoDeleteTest : public EndToEndTest, public ::testing::WithParamInterface<NoDeleteCase> {};

TEST_P(NoDeleteTest, DecidesWhetherTheListStays) {
  InitStandardBbs();
  WriteJob({"MISSING.TXT not there"}, "*");
  ZandrelOptions options;
  options.args = GetParam().args;
  ASSERT_EQ(Zandrel(options).exit_code, 0);
  EXPECT_EQ(fs::exists(ListPath()), GetParam().list_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, NoDeleteTest,
    ::testing::Values(NoDeleteCase{"None", {}, false},
                      NoDeleteCase{"Upper", {"/NODELETE"}, true},
                      NoDeleteCase{"Lower", {"/nodelete"}, true},
                      NoDeleteCase{"MixedAndSecond", {"extra", "/NoDelete"}, true},
                      NoDeleteCase{"WithoutSlash", {"NODELETE"}, false},
                      NoDeleteCase{"Longer", {"/NODELETES"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Log line forms.

// The stamp the log would write at `moment` for the given DateOrder.
std::string StampAt(time_t moment, bool day_first) {
  const tm local = *localtime(&moment);
  char text[32];
  if (day_first) {
    std::snprintf(text, sizeof text, "%2d/%02d/%02d  %2d:%02d  ", local.tm_mday, local.tm_mon + 1,
                  local.tm_year % 100, local.tm_hour, local.tm_min);
  } else {
    std::snprintf(text, sizeof text, "%2d-%02d-%02d  %2d:%02d  ", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, local.tm_hour, local.tm_min);
  }
  return text;
}

class LogFormTest : public EndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(LogFormTest, StampedLinesFollowTheDateOrder) {
  const int order = GetParam();
  InitStandardBbs({"--date-order", std::to_string(order)});
  WriteConfig("FILES " + DosPath(up_ / "NONE.TXT") + " *\r\n");
  const time_t before = time(nullptr);
  ASSERT_EQ(Zandrel().exit_code, 0);
  const time_t after = time(nullptr);

  const std::string raw = ReadFile(home_ / "zandrel.log");
  const std::string opening = "\r\n" + std::string(testing::kRunStartLine) + "\r\n";
  EXPECT_EQ(raw.substr(0, opening.size()), opening);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 5u);
  const auto expect_stamped = [&](const std::string& line, const std::string& message) {
    EXPECT_TRUE(line == StampAt(before, order != 0) + message ||
                line == StampAt(after, order != 0) + message)
        << line;
  };
  expect_stamped(lines[2], "AREA: FILES");
  expect_stamped(lines[3], "No Files To Process");
  expect_stamped(lines[4], kNothingDone);

  // A second run adds to the end.
  ASSERT_EQ(Zandrel().exit_code, 0);
  EXPECT_EQ(LogLines().size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(DateOrders, LogFormTest, ::testing::Values(0, 1));

// ---------------------------------------------------------------------------
// The console of a nightly job.

// A night without ERROR lines prints nothing (a ZIP that holds DESC.SDI and no
// FILE_ID.DIZ among its uploads), unless --verbose asks; a night with them says how
// many and where, which cron mails. --error-status gives such a night exit status 9;
// without it the exit codes are the usual ones.
TEST_F(DriverTest, ANightPrintsOnlyWhatGoesWrong) {
  InitStandardBbs();
  MakeZip(AreaDir() / "SDI.ZIP", {{"GAME.EXE", "MZ"}, {"DESC.SDI", "The SDI line\r\n"}});
  MakeZip(AreaDir() / "DIZ.ZIP", {{"FILE_ID.DIZ", "The DIZ line\r\n"}});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool with_error;  // a listed upload that is missing
    int exit_code;
    std::vector<std::string> console;  // how each line starts
  };
  const std::string log = (home_ / "zandrel.log").string();
  const Case cases[] = {
      {"clean", {}, false, 0, {}},
      {"clean, asked for its status", {"--error-status"}, false, 0, {}},
      {"verbose", {"--verbose"}, false, 0,
       {testing::kBanner, "Extracting: DESC.SDI", "Extracting: FILE_ID.DIZ"}},
      {"an error", {}, true, 0, {testing::kBanner, "1 ERROR line written to "}},
      {"an error, asked for its status", {"--error-status", "/NODELETE"}, true, 9,
       {testing::kBanner, "1 ERROR line written to "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home_ / "timedate.dat");
    std::vector<std::string> list = {"SDI.ZIP The game", "DIZ.ZIP The other"};
    if (c.with_error) list.push_back("GONE.ZIP Not there");
    WriteJob(list);
    ZandrelOptions options;
    options.args = c.args;
    const RunResult r = Zandrel(options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    // The extractor's own complaints, such as the FILE_ID.DIZ SDI.ZIP lacks, are
    // for --verbose alone.
    if (c.args != std::vector<std::string>{"--verbose"}) {
      EXPECT_EQ(r.errors, "");
    }
    const std::vector<std::string> console = testing::SplitLines(r.console);
    ASSERT_EQ(console.size(), c.console.size()) << r.console;
    for (size_t i = 0; i < console.size(); ++i) {
      EXPECT_TRUE(console[i].starts_with(c.console[i])) << console[i];
    }
    if (c.with_error) {
      EXPECT_TRUE(console.back().ends_with("(host " + log + ")")) << console.back();
    }
  }
}

}  // namespace
}  // namespace zandrel
