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

namespace zandrel {
namespace {

using dos::FileEvent;
using dos::FileEventKind;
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
constexpr int64_t kSector = 512;

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// A file as the test found it before the run.
struct Original {
  uint64_t file;
  std::string bytes;
  timespec mtime;
};

// A write (`bytes` at `position`) or a size change (to `position`).
struct Change {
  bool resize;
  int64_t position;
  std::string bytes;
};

void ApplyChange(const Change& c, std::string& bytes) {
  const auto position = static_cast<size_t>(c.position);
  if (c.resize) {
    bytes.resize(position);
    return;
  }
  if (bytes.size() < position + c.bytes.size()) bytes.resize(position + c.bytes.size());
  bytes.replace(position, c.bytes.size(), c.bytes);
}

// What a cut leaves of the changes since a file's last commit, or of the name
// changes since a directory's (for names, kSubset and kTorn keep a first part).
enum class Fate { kDropped, kKept, kSubset, kTorn };

// The kinds of state, in turn.
enum Kind {
  kEachItsOwn,  // each file keeps all its uncommitted writes or none, each directory
                // all its uncommitted names, none or a first part
  kAllLost,     // nothing uncommitted is kept
  kDataKept,    // every write kept, every uncommitted name lost
  kTornInside,  // each file keeps a subset of its uncommitted writes, or all of them
                // with the last one torn at a sector; a first part of the names
  kKinds,
};

// The disk after the first `count` changes of the record: what is on it for certain,
// and what may or may not be.
class Disk {
 public:
  Disk(const std::map<std::string, Original>& before, const std::vector<FileEvent>& record,
       size_t count) {
    for (const auto& [path, original] : before) {
      live_[path] = durable_[path] = original.file;
      files_[original.file].durable = original.bytes;
    }
    for (size_t i = 0; i < count; ++i) Apply(record[i]);
  }

  // The files of the state, by host path, with whether the run changed them.
  struct Left {
    std::string bytes;
    bool changed;
  };
  std::map<std::string, Left> Cut(std::mt19937& random, int kind) const {
    std::map<std::string, uint64_t> names = durable_;
    for (const auto& [dir, changes] : pending_names_) {
      const Fate fate = FateOf(random, kind, /*for_names=*/true);
      size_t keep = fate == Fate::kDropped ? 0 : changes.size();
      if (fate == Fate::kSubset || fate == Fate::kTorn) {
        keep = std::uniform_int_distribution<size_t>(0, changes.size())(random);
      }
      // The host commits a directory's changes in order: a prefix survives.
      for (size_t i = 0; i < keep; ++i) Rename(changes[i], names);
    }
    std::map<std::string, Left> left;
    for (const auto& [path, file] : names) {
      const Inode& inode = files_.at(file);
      Left& l = left[path];
      l.bytes = inode.durable;
      l.changed = inode.changed;
      const Fate fate = FateOf(random, kind, false);
      for (size_t i = 0; i < inode.pending.size(); ++i) {
        Change c = inode.pending[i];
        if (fate == Fate::kDropped) break;
        if (fate == Fate::kSubset && random() % 2 == 0) continue;
        if (fate == Fate::kTorn && i + 1 == inode.pending.size() && !c.resize) {
          // The last write reaches the disk up to a sector boundary inside it.
          const int64_t first = c.position / kSector + 1;
          const int64_t last = (c.position + static_cast<int64_t>(c.bytes.size()) - 1) / kSector;
          if (first > last) break;
          const int64_t cut = std::uniform_int_distribution<int64_t>(first, last)(random) * kSector;
          c.bytes.resize(static_cast<size_t>(cut - c.position));
        }
        ApplyChange(c, l.bytes);
        l.changed = true;
      }
    }
    return left;
  }

 private:
  struct Inode {
    std::string durable;
    std::vector<Change> pending;
    bool changed = false;  // by a change on disk for certain
  };
  struct NameChange {
    FileEventKind kind;
    std::string path, to;
    uint64_t file;
  };

  static Fate FateOf(std::mt19937& random, int kind, bool for_names) {
    switch (kind) {
      case kEachItsOwn:
        return for_names ? static_cast<Fate>(random() % 3) : static_cast<Fate>(random() % 2);
      case kAllLost:
        return Fate::kDropped;
      case kDataKept:
        return for_names ? Fate::kDropped : Fate::kKept;
      default:  // kTornInside
        return random() % 2 == 0 ? Fate::kSubset : Fate::kTorn;
    }
  }

  static void Rename(const NameChange& c, std::map<std::string, uint64_t>& names) {
    switch (c.kind) {
      case FileEventKind::kCreate:
        names[c.path] = c.file;
        break;
      case FileEventKind::kDelete:
        names.erase(c.path);
        break;
      default:  // kRename
        if (names.count(c.path) != 0) names[c.to] = names[c.path];
        names.erase(c.path);
        break;
    }
  }

  void ChangeName(const NameChange& c) {
    Rename(c, live_);
    pending_names_[DirectoryOf(c.kind == FileEventKind::kRename ? c.to : c.path)].push_back(c);
  }

  void Apply(const FileEvent& e) {
    switch (e.kind) {
      case FileEventKind::kWrite:
        files_[e.file].pending.push_back({false, e.position, e.bytes});
        break;
      case FileEventKind::kSetSize:
        files_[e.file].pending.push_back({true, e.position, {}});
        break;
      case FileEventKind::kCommitFile: {
        Inode& inode = files_[e.file];
        for (const Change& c : inode.pending) ApplyChange(c, inode.durable);
        inode.changed = inode.changed || !inode.pending.empty();
        inode.pending.clear();
        break;
      }
      case FileEventKind::kCreate: {
        const auto it = live_.find(e.path);
        if (it != live_.end() && it->second == e.file) {
          // An existing file truncated: a change of its data, not of a name.
          files_[e.file].pending.push_back({true, 0, {}});
        } else {
          files_[e.file];
          ChangeName({e.kind, e.path, {}, e.file});
        }
        break;
      }
      case FileEventKind::kDelete:
      case FileEventKind::kRename:
        ChangeName({e.kind, e.path, e.to, 0});
        break;
      case FileEventKind::kCommitDirectory: {
        std::vector<NameChange>& changes = pending_names_[e.path];
        for (const NameChange& c : changes) Rename(c, durable_);
        changes.clear();
        break;
      }
      case FileEventKind::kMakeDirectory:
        break;  // the night's directories are there before it
    }
  }

  std::map<uint64_t, Inode> files_;
  std::map<std::string, uint64_t> live_;     // the names as the run saw them
  std::map<std::string, uint64_t> durable_;  // the names on disk for certain
  std::map<std::string, std::vector<NameChange>> pending_names_;  // by directory
};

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
// after the BBS's files are committed, the journal's deletion after the stamp, its
// name and the lists' deletions.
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
              << "the journal goes ahead of the stamp or the lists' deletions";
        } else if (DirectoryOf(e.path) == up) {
          ++list_deletions;
          EXPECT_FALSE(bbs_uncommitted()) << "a list goes ahead of the records";
        }
        renamed.insert(DirectoryOf(e.path));
        break;
      default:
        break;
    }
  }
  EXPECT_TRUE(bbs_changed);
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
