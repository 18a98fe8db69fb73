// bbstool's two upkeep procedures on a file area, rebalance and repair, cut off by a
// power cut at any moment (dos/power_cut_testing.h). Each writes through the redo
// log, so in every state the next writer's recovery leaves the area as it was or as
// the procedure leaves it: the same entries in the same order, nothing damaged, at
// most the leaks repair was to give back still there. Ends with the count of states.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "bbs/scratch_bbs_testing.h"
#include "dos/dos.h"
#include "dos/power_cut_testing.h"
#include "engine/damage_report.h"
#include "engine/finding.h"
#include "engine/redo_log.h"
#include "engine/repair.h"
#include "engine/shared_access.h"
#include "filedir/check_file_directory.h"
#include "filedir/file_directory.h"
#include "filedir/file_listing.h"
#include "filedir/rebalance.h"
#include "filedir/scratch_area_testing.h"
#include "filedir/take_back.h"
#include "text/text.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;

constexpr char kArea[] = "FILES";
// ZANDREL_POWER_CUT_STATES and ZANDREL_POWER_CUT_SEED set how many states and which
// series, as for the night's power-cut test.
constexpr int kDefaultStates = 160;
constexpr uint32_t kDefaultSeed = 27;

class UpkeepPowerCutTest : public test::ScratchDataDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartIn("upkeep_power_cut"));
    CloseAtExit(dir_);
    test::WriteDefinitionFile(data_dir_ + "FILEDIR.SL2", test::AreaDefinitionOf(kArea, data_dir_));
    LoadAreaList(kFileDirectories);
    stem_ = data_dir_ + kArea;
    RecordFile entries = ClosedRecordFile;
    AssignRecordFile(entries, stem_ + ".SL2");
    entries.RecordSize = kEntryRecordSize;
    entries.DataOffset = directory_header::kSize;
    ASSERT_TRUE(CreateRecordFile(entries, 0));
    CloseRecordFile(entries);
    // Entries in name order, a tree that is a list; every third with a description.
    ASSERT_TRUE(OpenFileDirectory(kArea, dir_));
    for (int i = 0; i < 40; ++i) {
      FileEntry e;
      e.FileName = "F" + std::to_string(100 + i) + ".ZIP";
      e.Description = "file " + std::to_string(i);
      e.UploadDate = PackedDate{96, static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(1 + i % 28)};
      if (i % 3 == 0) {
        TextListVar lines;
        ClearTextList(lines);
        AddLine(lines, "a description of " + e.FileName);
        e.ExtDescBlock = StoreExtendedDescription(dir_, lines);
        FreeTextList(lines);
      }
      int32_t n = 0;
      AddFileEntry(dir_, e, n);
      ASSERT_GT(n, 0);
    }
    CloseFileDirectory(dir_);
    entries_ = Entries();
  }

  // Two records taken from each file's chain and linked from nothing: what a killed
  // writer leaves for repair.
  void Leak() {
    ASSERT_TRUE(OpenFileDirectory(kArea, dir_));
    for (RecordFile* f : {&dir_.EntryFile, &dir_.DescFile}) {
      ASSERT_TRUE(LockRecordFile(*f));
      int32_t n = 0;
      AllocateRecord(*f, n);
      UnlockRecordFile(*f);
    }
    CloseFileDirectory(dir_);
  }

  std::map<std::string, testing::Original> Files() const {
    std::map<std::string, testing::Original> files;
    for (const auto& entry : fs::directory_iterator(host_dir_)) {
      const std::string path = fs::canonical(entry.path()).string();
      files[path] = testing::OriginalOf(path);
    }
    return files;
  }

  // Records `procedure` change by change, then lays each state a cut can leave and
  // holds what the recovery makes of it to `expect`.
  void CutEverywhere(const std::function<void(RedoLog&)>& procedure,
                     const std::function<void(const std::vector<Finding>&)>& expect) {
    const std::map<std::string, testing::Original> before = Files();
    std::vector<dos::FileEvent> record;
    dos::Hooks().record = [&](const dos::FileEvent& e) {
      if (e.path.starts_with(fs::canonical(host_dir_).string())) record.push_back(e);
    };
    RedoLog log;
    ASSERT_EQ(log.Open(RedoLogPath()), dos::kOk);
    procedure(log);
    log.Close();
    dos::Hooks().record = nullptr;
    ASSERT_FALSE(record.empty());
    const auto seed = static_cast<uint32_t>(testing::SettingOr("ZANDREL_POWER_CUT_SEED", kDefaultSeed));
    const int64_t states = testing::SettingOr("ZANDREL_POWER_CUT_STATES", kDefaultStates);
    SCOPED_TRACE("ZANDREL_POWER_CUT_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    for (int64_t state = 0; state < states && !HasFailure(); ++state) {
      const size_t count = static_cast<size_t>(state) % (record.size() + 1);
      const int kind = static_cast<int>(state % testing::kKinds);
      SCOPED_TRACE("a cut after change " + std::to_string(count) + " of " + std::to_string(record.size()) +
                   ", kind " + std::to_string(kind));
      for (const auto& entry : fs::directory_iterator(host_dir_)) fs::remove(entry.path());
      for (const auto& [path, left] : testing::Disk(before, record, count).Cut(random, kind)) {
        testing::WriteHostBytes(path, left.bytes);
      }
      RedoLog rerun;
      ASSERT_EQ(rerun.Open(RedoLogPath()), dos::kOk);
      const Recovery recovery = rerun.Recover();
      rerun.Close();
      EXPECT_NE(recovery.Result, Recovery::Outcome::kLeft) << recovery.Line;
      DamageReport report(DamageReport::Output::kHeld);
      CheckFileDirectory(stem_ + ".SL2", stem_ + ".EDF", report);
      expect(report.Findings());
      EXPECT_EQ(Entries(), entries_);
    }
    std::printf("upkeep power cut: %lld states of %zu changes\n", static_cast<long long>(states),
                record.size());
  }

  // Every entry by name and newest first, with its description's lines.
  std::vector<std::string> Entries() {
    std::vector<std::string> all;
    if (!OpenFileDirectory(kArea, dir_)) return {"not opened"};
    DamageReport report(DamageReport::Output::kHeld);
    FileListing listing(dir_, report);
    for (ListingOrder order : {ListingOrder::kByName, ListingOrder::kNewestFirst}) {
      listing.Walk(order, [&](const FileEntry& e) {
        std::string line = e.FileName + " " + e.Description;
        for (const std::string& l : listing.ExtendedLines(e)) line += " | " + l;
        all.push_back(line);
        return true;
      });
    }
    CloseFileDirectory(dir_);
    return all;
  }

  FileDirectory dir_;
  std::string stem_;
  std::vector<std::string> entries_;
};

TEST_F(UpkeepPowerCutTest, ARebalanceLeavesTheOldTreeOrTheNew) {
  const LineSink quiet = [](const std::string&) {};
  CutEverywhere([&](RedoLog& log) { RebalanceFileDirectory(kArea, stem_, quiet, log); },
                [](const std::vector<Finding>& findings) {
                  EXPECT_TRUE(findings.empty()) << FindingLine(findings[0]);
                });
}

TEST_F(UpkeepPowerCutTest, ARepairLeavesTheLeaksOrNone) {
  Leak();
  const LineSink quiet = [](const std::string&) {};
  const RepairWalk walk = [&](DamageReport&, const RepairedAreaSink& look) {
    look(RepairedFileDirectory(stem_));
  };
  CutEverywhere([&](RedoLog& log) { ApplyRepairs(walk, 0, quiet, log); },
                [](const std::vector<Finding>& findings) {
                  EXPECT_TRUE(findings.empty() || findings.size() == 2) << findings.size();
                  for (const Finding& f : findings) EXPECT_TRUE(IsUnreached(f.Kind)) << FindingLine(f);
                });
}

}  // namespace
}  // namespace zandrel
