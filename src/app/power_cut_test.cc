// A night's run cut off by a power cut at any moment, and what the sysop runs after
// the reboot: the rerun, `bbstool repair --apply`, `bbstool check`. Unlike a kill, a
// power cut loses what the system held in memory: one run is recorded change by
// change through the DOS layer, and from the record the states a cut can leave are
// built. Of a file, what was written before its last commit is on disk; later
// writes are dropped, kept, kept in part (any subset of them) or torn within their
// last 512-byte sector. A name made, renamed or deleted is there for certain only
// once its directory was committed; before, it may be undone. In every state the
// rerun must finish the night: every upload entered once with its description and
// announced once, every older entry and message as it was, the BBS checking clean.
// Where it cannot, it must say so with an ERROR line (or stop with a non-zero exit
// code); a wrong BBS behind a clean run is the failure this test exists for. (The
// changes within one file since its last commit are not one step: a state torn
// inside a file leaves damage that the rerun can only name.)
//
// ZANDREL_POWER_CUT_STATES sets how many states (default 300, 150 under the
// sanitizers; more than the record has changes gives every prefix each kind of
// state in turn), ZANDREL_POWER_CUT_SEED the series (fixed by default).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/driver.h"
#include "app/night_testing.h"
#include "dos/dos.h"
#include "dos/power_cut_testing.h"

namespace zandrel {
namespace {

using dos::FileEvent;
using dos::FileEventKind;
using testing::DirectoryOf;
using testing::Disk;
using testing::kKinds;
using testing::Original;
using testing::DosPath;
using testing::ReadFile;
using testing::RunResult;
namespace fs = std::filesystem;

#ifdef __SANITIZE_ADDRESS__
constexpr int kDefaultStates = 150;
#else
constexpr int kDefaultStates = 300;
#endif
constexpr uint32_t kDefaultSeed = 20;

class PowerCutTest : public testing::NightTest {
 protected:
  // Every file of the night's directories with its identity, bytes and time.
  std::map<std::string, Original> Files() const {
    std::map<std::string, Original> files;
    for (const fs::path& dir : Kept()) {
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (!entry.is_regular_file() || stat(entry.path().c_str(), &st) != 0) continue;
        files[fs::canonical(entry.path()).string()] = {st.st_ino, ReadFile(entry.path()), st.st_mtim};
      }
    }
    return files;
  }

  // Runs zandrel in this process with every change to files recorded.
  std::vector<FileEvent> RecordRun() {
    const fs::path cwd = fs::current_path();
    const std::string canonical_root = fs::canonical(root_).string() + "/";
    std::vector<FileEvent> record;
    setenv("SLBBS", DosPath(bbs_).c_str(), 1);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      unsetenv((std::string("ZANDREL_DRIVE_") + letter).c_str());
    }
    fs::current_path(home_);
    dos::Hooks().record = [&](const FileEvent& e) {
      if (e.path.starts_with(canonical_root)) record.push_back(e);
    };
    RunContext run;
    EXPECT_EQ(RunZandrel({}, run), 0);
    dos::Hooks() = dos::TestHooks();
    fs::current_path(cwd);
    return record;
  }

  // Puts the state `left` in place of the night's directories: the files the run
  // changed get the time the run ended, the others keep theirs.
  void Lay(const std::map<std::string, Disk::Left>& left,
           const std::map<std::string, Original>& before, time_t ended) {
    const std::set<std::string> directories = Directories();
    for (const fs::path& dir : Kept()) fs::remove_all(dir);
    for (const std::string& dir : directories) fs::create_directories(dir);
    for (const auto& [path, file] : left) {
      testing::WriteFile(path, file.bytes);
      const auto it = before.find(path);
      const timespec mtime = file.changed || it == before.end() ? timespec{ended, 0} : it->second.mtime;
      const timespec times[2] = {mtime, mtime};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }

  std::set<std::string> Directories() const {
    std::set<std::string> dirs;
    for (const fs::path& dir : Kept()) {
      dirs.insert(fs::canonical(dir).string());
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_directory()) dirs.insert(fs::canonical(entry.path()).string());
      }
    }
    return dirs;
  }
};

// Nothing says done before what it describes is on disk: the journal and its name
// before the first change to the BBS, every DONE line and every list's deletion
// after the BBS's files are committed, every rename after its source's bytes, the
// journal's deletion after the stamp, lastrun.dat's rename, their names and the
// lists' deletions.
TEST_F(PowerCutTest, CommitsComeInTheirOrder) {
  const std::vector<FileEvent> record = RecordRun();
  const std::string bbs = fs::canonical(bbs_).string() + "/";
  const std::string home = fs::canonical(home_).string();
  const std::string up = fs::canonical(up_).string();
  const std::string journal = home + "/zandrel.jnl";
  const std::string stamp = home + "/timedate.dat";
  std::map<uint64_t, std::string> written;  // uncommitted files, with their names
  std::set<std::string> renamed;            // directories with uncommitted names
  const auto bbs_uncommitted = [&] {
    return std::any_of(written.begin(), written.end(),
                       [&](const auto& w) { return w.second.starts_with(bbs); });
  };
  const auto uncommitted = [&](const std::string& path) {
    return std::any_of(written.begin(), written.end(), [&](const auto& w) { return w.second == path; });
  };
  bool journal_committed = false;
  bool bbs_changed = false;
  bool journal_deleted = false;
  bool last_run_renamed = false;
  int done_writes = 0;
  int list_deletions = 0;
  for (const FileEvent& e : record) {
    SCOPED_TRACE(e.path);
    switch (e.kind) {
      case FileEventKind::kWrite:
      case FileEventKind::kSetSize:
        if (e.path.starts_with(bbs) && !bbs_changed) {
          bbs_changed = true;
          EXPECT_TRUE(journal_committed && renamed.count(home) == 0) << "journal not on disk";
        }
        if (e.path == journal && e.bytes.find("DONE") != std::string::npos) {
          ++done_writes;
          EXPECT_FALSE(bbs_uncommitted()) << "a DONE line ahead of the records";
        }
        written[e.file] = e.path;
        break;
      case FileEventKind::kCreate:
        written[e.file] = e.path;
        renamed.insert(DirectoryOf(e.path));
        break;
      case FileEventKind::kCommitFile:
        journal_committed = journal_committed || e.path == journal;
        written.erase(e.file);
        break;
      case FileEventKind::kCommitDirectory:
        renamed.erase(e.path);
        break;
      case FileEventKind::kDelete:
        if (e.path == journal) {
          journal_deleted = true;
          EXPECT_FALSE(uncommitted(stamp) || renamed.count(home) != 0 || renamed.count(up) != 0)
              << "the journal goes ahead of the stamp, lastrun.dat or the lists' deletions";
          EXPECT_TRUE(last_run_renamed) << "the journal goes ahead of lastrun.dat";
        } else if (DirectoryOf(e.path) == up) {
          ++list_deletions;
          EXPECT_FALSE(bbs_uncommitted()) << "a list goes ahead of the records";
        }
        renamed.insert(DirectoryOf(e.path));
        break;
      case FileEventKind::kRename:
        // A cut would otherwise leave the name on bytes that are not there.
        EXPECT_FALSE(uncommitted(e.path)) << "renamed ahead of its bytes";
        last_run_renamed = last_run_renamed || e.to == home + "/" + std::string(kLastRunName);
        renamed.insert(DirectoryOf(e.to));
        break;
      default:
        break;
    }
  }
  EXPECT_TRUE(bbs_changed);
  EXPECT_TRUE(last_run_renamed);
  EXPECT_TRUE(journal_deleted);
  EXPECT_GT(done_writes, 0);
  EXPECT_EQ(list_deletions, 2);
}

TEST_F(PowerCutTest, TheRerunFinishesTheNightOrSaysWhyNot) {
  const auto seed = static_cast<uint32_t>(testing::SettingOr("ZANDREL_POWER_CUT_SEED", kDefaultSeed));
  const int64_t states = testing::SettingOr("ZANDREL_POWER_CUT_STATES", kDefaultStates);
  SCOPED_TRACE("ZANDREL_POWER_CUT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  const std::map<std::string, Original> before = Files();
  const std::vector<FileEvent> record = RecordRun();
  const time_t ended = time(nullptr);
  ExpectTheNightDone();
  ASSERT_FALSE(record.empty());

  std::vector<size_t> prefixes(record.size() + 1);
  for (size_t i = 0; i < prefixes.size(); ++i) prefixes[i] = i;
  std::shuffle(prefixes.begin(), prefixes.end(), random);
  std::array<int, kKinds> broken{}, silent{};
  for (int64_t state = 0; state < states; ++state) {
    const size_t count = prefixes[static_cast<size_t>(state) % prefixes.size()];
    const int kind = static_cast<int>((state + state / static_cast<int64_t>(prefixes.size())) % kKinds);
    Lay(Disk(before, record, count).Cut(random, kind), before, ended);
    const RunResult rerun = Zandrel();
    bool says_so = rerun.exit_code != 0;
    for (const std::string& line : LastRunMessages()) says_so = says_so || line.starts_with("ERROR");
    const std::vector<std::string> faults = NightFaults();
    if (faults.empty()) continue;
    ++broken[kind];
    if (says_so) continue;
    // The first few in full; the rest only count.
    if (++silent[kind] > 5) continue;
    ADD_FAILURE() << "a cut after change " << count << " of " << record.size() << " (kind " << kind
                  << "): the rerun ended with " << rerun.exit_code << " and said nothing, but\n  "
                  << ::testing::PrintToString(faults);
  }
  std::printf("power cut: %lld states of %zu changes; broken (silently) by kind:",
              static_cast<long long>(states), record.size());
  for (int kind = 0; kind < kKinds; ++kind) std::printf(" %d (%d)", broken[kind], silent[kind]);
  std::printf("\n");
}

}  // namespace
}  // namespace zandrel
