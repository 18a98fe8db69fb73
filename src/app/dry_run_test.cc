#include "app/dry_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <optional>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::DosPath;
using testing::EndToEndTest;
using testing::RunResult;
using testing::SetModificationTime;
using testing::SplitLines;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// A tree as the tests see it (testing::TreeState) and the bytes of every file in it.
struct Snapshot {
  std::map<std::string, testing::FileState> state;
  std::map<std::string, std::string> bytes;
};

Snapshot Take(const fs::path& root) {
  Snapshot snapshot{testing::TreeState(root), {}};
  for (const auto& entry : snapshot.state) {
    if (S_ISREG(entry.second.mode)) snapshot.bytes[entry.first] = testing::ReadFile(entry.first);
  }
  return snapshot;
}

// What differs between two snapshots, one line per path.
Lines Changes(const Snapshot& before, const Snapshot& after) {
  Lines changes;
  for (const auto& [path, state] : before.state) {
    const auto now = after.state.find(path);
    if (now == after.state.end()) {
      changes.push_back(path + ": gone");
    } else if (before.bytes.contains(path) && after.bytes.at(path) != before.bytes.at(path)) {
      changes.push_back(path + ": bytes changed");
    } else if (now->second != state) {
      changes.push_back(path + ": time " + std::to_string(state.mtime_ns) + " -> " +
                        std::to_string(now->second.mtime_ns) + ", or mode or owner changed");
    }
  }
  for (const auto& entry : after.state) {
    if (!before.state.contains(entry.first)) changes.push_back(entry.first + ": new");
  }
  return changes;
}

// True when `wanted` appear in `lines` in this order (others may lie between).
bool InOrder(const Lines& lines, const Lines& wanted) {
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < wanted.size() && line == wanted[next]) ++next;
  }
  return next == wanted.size();
}

constexpr time_t kLastRun = 1577880000;  // 2020-01-01, mid-day UTC
constexpr time_t kBeforeLastRun = kLastRun - 86400 * 400;

// A fixture whose dry runs make their scratch directory under a TMPDIR of their own.
class DryRunFixture : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    char pattern[] = "/tmp/zdXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmpdir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(tmpdir_, ignored);
    EndToEndTest::TearDown();
  }

  RunResult DryRun(Lines args, bool extractor_on_path = true,
                   std::optional<std::string> slbbs = std::nullopt) {
    ZandrelOptions dry;
    dry.args = std::move(args);
    dry.args.push_back("--dry-run");
    dry.extractor_on_path = extractor_on_path;
    dry.slbbs = std::move(slbbs);
    dry.env = {"TMPDIR=" + tmpdir_.string()};
    return Zandrel(dry);
  }

  fs::path tmpdir_;  // TMPDIR of the dry runs: their scratch directories go here

  // The log lines in a dry run's console, stamps removed: what follows the run's
  // opening line, less the preview lines (two blanks in front) and what the extractor
  // prints.
  static Lines ForeseenLogMessages(const std::string& console) {
    Lines messages;
    bool in_log = false;
    for (const std::string& line : SplitLines(console)) {
      if (line == testing::kRunStartLine) {
        in_log = true;
      } else if (in_log && !line.starts_with("  ") && !line.starts_with("Extracting: ") &&
                 !line.starts_with("PKUNZIP: ")) {
        messages.push_back(StripStamp(line));
      }
    }
    return messages;
  }
};

// A BBS whose area FILES holds an entry GAME.ZIP, and a list naming a new GAME.ZIP
// with a description file, an old upload, a missing one and a refused name.
class DryRunTest : public DryRunFixture {
 protected:
  void SetUp() override {
    DryRunFixture::SetUp();
    InitStandardBbs({"--entry", "FILES|GAME.ZIP|1996-05-07|Old version"});
    MakeZip(AreaDir() / "GAME.ZIP", {{"FILE_ID.DIZ", "Brand new game\r\nSecond line\r\n"}});
    WriteFile(AreaDir() / "OLD.TXT", "old");
    SetModificationTime(AreaDir() / "OLD.TXT", kBeforeLastRun);
    WriteFile(home_ / "header.txt", "Fresh uploads:\r\n");
  }

  // A night after an earlier run: its stamp, its log and a description file it left.
  void AfterAnEarlierRun() {
    WriteFile(home_ / "timedate.dat", "");
    SetModificationTime(home_ / "timedate.dat", kLastRun);
    WriteFile(home_ / "zandrel.log", "an earlier run\r\n");
    fs::create_directories(home_ / "temp");
    WriteFile(home_ / "temp" / "FILE_ID.DIZ", "left over\r\n");
  }
};

TEST_F(DryRunTest, ShowsTheRunToComeAndChangesNothing) {
  struct Case {
    const char* name;
    bool earlier_run;
    bool extractor_in_temp;  // instead of on PATH
    const char* journal;     // what an interrupted run left in zandrel.jnl; "" for none
    Lines args;
    const char* subboard;
    // In this order among the dry run's console lines; the last one follows the
    // list's path (made anew with the fixture's root for every case).
    Lines preview;
  };
  const Case cases[] = {
      {"a night after an earlier run", true, false, "", {}, "GENERAL",
       {"  GAME.ZIP: new", "  would replace GAME.ZIP  1996-05-07  0 bytes  Old version",
        "  | Brand new game", "  | Second line",
        "  would post \"File Announcement\" from Zandrel v1.7a to ALL on GENERAL:",
        "  | Fresh uploads:", "  OLD.TXT: not new", "  MISSING.ZIP: not found",
        "  ..\\OLD.TXT: name refused", " would be deleted"}},
      {"the first night", false, false, "", {}, "GENERAL",
       {"  no timedate.dat: every listed upload that exists is new", "  GAME.ZIP: new",
        "  OLD.TXT: new", " would be deleted"}},
      {"after a run that was killed", true, false, "RUN 2020-06-01 00:00:00\r\n", {}, "GENERAL",
       {"  GAME.ZIP: new", " would be deleted"}},
      {"lists kept, no such subboard, the extractor in temp", true, true, "", {"/nodelete"},
       "NOSUCH",
       {"  GAME.ZIP: new", " would stay (uploads kept for the next run)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.earlier_run) AfterAnEarlierRun();
    if (*c.journal != '\0') WriteFile(home_ / "zandrel.jnl", c.journal);
    if (c.extractor_in_temp) fs::copy_file(testing::BinPath("PKUNZIP.EXE"), home_ / "temp" / "PKUNZIP.EXE");
    WriteJob({"GAME.ZIP A new game", "OLD.TXT An old file", "MISSING.ZIP Not here",
              "..\\OLD.TXT Reaches out"},
             c.subboard);

    const Snapshot before = Take(root_);
    const RunResult preview = DryRun(c.args, !c.extractor_in_temp);
    EXPECT_EQ(preview.exit_code, 0) << preview.console;
    EXPECT_EQ(Changes(before, Take(root_)), Lines{});
    EXPECT_TRUE(fs::is_empty(tmpdir_)) << "the scratch directory stays behind";
    Lines wanted = c.preview;
    wanted.back() = "  " + UpperListPath() + wanted.back();
    EXPECT_TRUE(InOrder(SplitLines(preview.console), wanted)) << preview.console;
    EXPECT_EQ(c.subboard == std::string("NOSUCH"),
              preview.console.find("would post") == std::string::npos);

    // The run itself then does what the dry run said, log line for log line.
    ZandrelOptions real;
    real.args = c.args;
    real.extractor_on_path = !c.extractor_in_temp;
    Lines logged = RunNormally(real);
    logged.push_back(LastRunSummary());
    EXPECT_EQ(logged, ForeseenLogMessages(preview.console)) << preview.console;
  }
}

// Code page 437 descriptions are shown in the terminal's character set; the real run
// afterwards logs the BBS's own bytes.
TEST_F(DryRunTest, ShowsCodePage437InTheTerminalsCharacterSetAndLogsItsBytes) {
  const std::string cp437 = "\xC9\xCD\xBB \x9A" "ber";
  const std::string utf8 = "\u2554\u2550\u2557 \u00DC" "ber";
  WriteJob({"GAME.ZIP " + cp437});
  ZandrelOptions dry;
  dry.args = {"--dry-run"};
  dry.env = {"TMPDIR=" + tmpdir_.string(), "LC_ALL=C.UTF-8"};
  const RunResult preview = Zandrel(dry);
  EXPECT_EQ(preview.exit_code, 0) << preview.console;
  EXPECT_NE(preview.console.find("DESC: " + utf8), std::string::npos) << preview.console;
  EXPECT_NE(preview.console.find("DESCRIPTION :\\no " + utf8), std::string::npos) << preview.console;
  EXPECT_EQ(preview.console.find(cp437), std::string::npos);

  ZandrelOptions real;
  real.env = {"LC_ALL=C.UTF-8"};
  const Lines messages = RunNormally(real);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "DESC: " + cp437), messages.end());
}

// It opens what it only reads for reading: a user who may read the BBS, HomeDir and
// the lists but write none of them sees tonight's run.
TEST_F(DryRunTest, RunsForAUserWhoMayOnlyRead) {
  const std::optional<testing::ChildUser> user = testing::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and a user without privileges";
  WriteJob({"GAME.ZIP The new game"});
  for (const fs::path& dir : {root_, tmpdir_}) fs::permissions(dir, fs::perms::all);
  fs::permissions(tmpdir_, fs::perms::sticky_bit, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
  ZandrelOptions dry;
  dry.args = {"--dry-run"};
  dry.env = {"TMPDIR=" + tmpdir_.string()};
  dry.user = user;
  const RunResult r = Zandrel(dry);
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_NE(r.console.find("Announcement Posted To GENERAL"), std::string::npos) << r.console;
}

// A reader that stops early (zandrel --dry-run | head) ends the dry run, and its
// scratch directory goes with it.
TEST_F(DryRunTest, AReaderThatStopsEarlyLeavesNoScratchDirectory) {
  WriteJob({"GAME.ZIP The new game"});
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);  // the reader is gone before the first line
  const std::string program = testing::BinPath("zandrel");
  const std::string tmpdir = "TMPDIR=" + tmpdir_.string();
  const std::string slbbs = "SLBBS=" + DosPath(bbs_);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (chdir(home_.c_str()) != 0) _exit(126);
    const char* argv[] = {program.c_str(), "--dry-run", nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", tmpdir.c_str(), slbbs.c_str(), nullptr};
    execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 29);  // write fault
  EXPECT_TRUE(fs::is_empty(tmpdir_));
}

// With C: mapped to a folder, as for an emulator, nothing maps the host root, and
// the scratch directory in TMPDIR is reached through drive Z:.
class DryRunOnMappedDrivesTest : public DryRunFixture {
 protected:
  void SetUp() override {
    DryRunFixture::SetUp();
    drive_map_ = {"ZANDREL_DRIVE_C=" + root_.string()};
    InitStandardBbs();
  }
};

TEST_F(DryRunOnMappedDrivesTest, ExtractsInAScratchDirectoryOnDriveZ) {
  MakeZip(AreaDir() / "GAME.ZIP", {{"FILE_ID.DIZ", "Described\r\n"}});
  WriteFile(ListPath(), "GAME.ZIP A game\r\n");
  WriteConfig("FILES C:\\up\\LIST.TXT GENERAL\r\n");
  const Snapshot before = Take(root_);
  const RunResult preview = DryRun({}, true, "C:\\bbs");
  EXPECT_EQ(preview.exit_code, 0) << preview.console;
  EXPECT_EQ(Changes(before, Take(root_)), Lines{});
  EXPECT_TRUE(fs::is_empty(tmpdir_));
  EXPECT_TRUE(InOrder(SplitLines(preview.console), {"  GAME.ZIP: new", "  | Described"}))
      << preview.console;
}

// Every form a list path can take resolves in the dry run exactly as in the run,
// whose current directory is HomeDir\temp on HomeDir's drive, although the dry run
// works in a scratch directory on another drive: with a drive, without one, relative
// to temp/, and in temp/ itself. The run then logs what the dry run said.
TEST_F(DryRunOnMappedDrivesTest, ResolvesEveryPathFormAsTheRunDoes) {
  fs::create_directories(home_ / "temp");
  struct Job {
    std::string list_path;  // as zandrel.cfg names it
    fs::path list_file;     // where the run finds it
    std::string upload;
  };
  const Job jobs[] = {
      {"C:\\up\\R1.LST", up_ / "R1.LST", "ONE.TXT"},
      {"\\up\\R2.LST", up_ / "R2.LST", "TWO.TXT"},
      {"..\\R3.LST", home_ / "R3.LST", "THREE.TXT"},
      {"R4.LST", home_ / "temp" / "R4.LST", "FOUR.TXT"},
      {"..\\..\\up\\R5.LST", up_ / "R5.LST", "FIVE.TXT"},
  };
  std::string config;
  for (const Job& job : jobs) {
    WriteFile(AreaDir() / job.upload, "upload");
    WriteFile(job.list_file, job.upload + " An upload\r\n");
    config += "FILES " + job.list_path + " GENERAL\r\n";
  }
  WriteConfig(config);
  const Snapshot before = Take(root_);
  const RunResult preview = DryRun({}, true, "C:\\bbs");
  EXPECT_EQ(preview.exit_code, 0) << preview.console;
  EXPECT_EQ(Changes(before, Take(root_)), Lines{});
  for (const Job& job : jobs) {
    EXPECT_NE(preview.console.find("  " + job.upload + ": new"), std::string::npos)
        << job.list_path << "\n" << preview.console;
  }

  ZandrelOptions real;
  real.slbbs = "C:\\bbs";
  Lines messages = RunNormally(real);
  messages.push_back(LastRunSummary());
  EXPECT_EQ(ForeseenLogMessages(preview.console), messages);
  for (const Job& job : jobs) EXPECT_FALSE(fs::exists(job.list_file)) << job.list_path;
}

}  // namespace
}  // namespace zandrel
