// bbstool rebalance: a tree that sorted inserts made a list comes back balanced with
// the same records in the same order and every other byte as it was; a group an
// interrupted run committed to the redo log is finished first; a damaged file is left
// alone.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kill_testing.h"
#include "bbstool_testing.h"

namespace zandrel::bbstool::testing {
namespace {

constexpr int64_t kRoot = 12, kCount = 20;
constexpr int kLeft = 1, kRight = 5, kDescription = 30;
constexpr int kEntries = 100;
constexpr int kBalancedDepth = 7;  // the least depth of a tree of 100 records

// A BBS whose area UPLOADS got F000.TXT .. F099.TXT in name order (every tenth with
// an extended description): a tree of right links only, 100 deep. Area OTHER holds
// 50 generated entries in scrambled order.
class BbstoolRebalanceTest : public BbstoolTest {
 protected:
  void SetUp() override {
    BbstoolTest::SetUp();
    zandrel::testing::WriteFile(root_ / "desc.txt", "Two\r\nlines\r\n");
    std::vector<std::string> options = {"--file-area", "UPLOADS", "--file-area", "OTHER",
                                        "--entries", "OTHER=50"};
    for (int i = 0; i < kEntries; ++i) {
      char entry[64];
      std::snprintf(entry, sizeof entry, "UPLOADS|F%03d.TXT|1996-%02d-%02d|file %d", i,
                    1 + i % 12, 1 + i % 28, i);
      options.push_back("--entry");
      options.push_back(entry + (i % 10 == 0 ? "|" + (root_ / "desc.txt").string() : ""));
    }
    Init(options);
    ExpectClean();
    ASSERT_EQ(Depth(Data("UPLOADS.SL2")), kEntries);
    listings_ = Listings();
    KeepSound();
  }

  // The depth of the tree, read from the raw links.
  static int Depth(const fs::path& sl2) {
    const std::function<int(int32_t)> depth = [&](int32_t n) -> int {
      if (n == 0) return 0;
      return 1 + std::max(depth(ReadInt32(sl2, At(sl2, n, kLeft))),
                          depth(ReadInt32(sl2, At(sl2, n, kRight))));
    };
    return depth(ReadInt32(sl2, kRoot));
  }

  // The file with the bytes a rebalance may change (the root, each record's tree
  // links) blanked.
  static std::string WithoutTreeLinks(const fs::path& sl2) {
    std::string bytes = zandrel::testing::ReadFile(sl2);
    bytes.replace(kRoot, 4, 4, '\0');
    for (int64_t at = RecordOffset(sl2, 1); at + 256 <= static_cast<int64_t>(bytes.size()); at += 256) {
      bytes.replace(at + kLeft, 8, 8, '\0');
    }
    return bytes;
  }

  // Both areas by name and newest first, with the extended descriptions.
  std::vector<std::string> Listings() {
    std::vector<std::string> all;
    for (const char* area : {"UPLOADS", "OTHER"}) {
      all.push_back(OnBbs("files", {area}).console);
      all.push_back(OnBbs("files", {area, "--by-name"}).console);
    }
    return all;
  }

  RunResult Rebalance(const std::string& area) {
    return OnBbs("rebalance", {"--bbs-is-quiet", area});
  }

  std::string Said(const std::string& what) { return "UPLOADS: " + what; }

  std::vector<std::string> listings_;
};

TEST_F(BbstoolRebalanceTest, ASortedInsertTreeComesBackBalanced) {
  const fs::path sl2 = Data("UPLOADS.SL2");
  const std::string unlinked = WithoutTreeLinks(sl2);
  const RunResult r = Rebalance("UPLOADS");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Lines(r), std::vector<std::string>{Said("100 entries, tree depth 100 before, 7 now")});
  EXPECT_EQ(Depth(sl2), kBalancedDepth);
  EXPECT_EQ(WithoutTreeLinks(sl2), unlinked);
  EXPECT_EQ(ReadInt32(sl2, kCount), kEntries);
  EXPECT_EQ(Listings(), listings_);
  ExpectClean();

  const std::string balanced = zandrel::testing::ReadFile(sl2);
  const RunResult again = Rebalance("UPLOADS");
  EXPECT_EQ(Lines(again), std::vector<std::string>{Said("100 entries, tree depth 7, balanced already")});
  EXPECT_EQ(zandrel::testing::ReadFile(sl2), balanced);
}

TEST_F(BbstoolRebalanceTest, AllRebalancesEveryFileArea) {
  const RunResult r = Rebalance("--all");
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(Depth(Data("UPLOADS.SL2")), kBalancedDepth);
  EXPECT_EQ(Depth(Data("OTHER.SL2")), 6);
  EXPECT_EQ(Listings(), listings_);
  ExpectClean();
}

// A rebalance cut off after its redo log group was committed, before the file had all
// of it: the next one finishes the group first, unless a record of it was changed
// since, which it names and leaves.
TEST_F(BbstoolRebalanceTest, ARerunFinishesTheGroupAnInterruptedRunCommitted) {
  const fs::path sl2 = Data("UPLOADS.SL2"), log = Data("ZANDREL.RDO");
  const std::string sound = zandrel::testing::ReadFile(sl2);
  ASSERT_EQ(Rebalance("UPLOADS").exit_code, 0);
  const std::string balanced = zandrel::testing::ReadFile(sl2);
  std::string committed = zandrel::testing::ReadFile(log);
  committed[4] = '\0';  // the group's state: committed, not yet applied
  // Half-way through relinking: some records have their new links, the root is old.
  const std::string half = sound.substr(0, 3000) + balanced.substr(3000, 6000) + sound.substr(9000);
  std::string changed = half;
  changed.replace(At(sl2, 1, kDescription), 4, "\x03new");
  const std::string group = "group 1 of the redo log " + log.string();
  struct Interrupted {
    std::string name;
    std::string file;
    int exit_code;
    std::vector<std::string> said;
  };
  const std::vector<Interrupted> cases = {
      {"cut before the file was written", sound, 0,
       {"finished " + group + ", which an interrupted run had committed",
        Said("100 entries, tree depth 7, balanced already")}},
      {"cut while relinking", half, 0,
       {"finished " + group + ", which an interrupted run had committed",
        Said("100 entries, tree depth 7, balanced already")}},
      {"a record changed since", changed, 1,
       {group + " was not applied: record 1 of " + sl2.string() +
            " was changed since it was logged; nothing of the group was written, and bbstool "
            "repair can't mend it: the files are left for the sysop"}},
  };
  for (const Interrupted& c : cases) {
    SCOPED_TRACE(c.name);
    zandrel::testing::WriteFile(sl2, c.file);
    zandrel::testing::WriteFile(log, committed);
    const RunResult r = Rebalance("UPLOADS");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    const std::vector<std::string> lines = Lines(r);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + std::min(lines.size(), c.said.size())),
              c.said);
    if (c.exit_code == 0) {
      EXPECT_EQ(zandrel::testing::ReadFile(sl2), balanced);
      EXPECT_EQ(Listings(), listings_);
      ExpectClean();
    }
  }
}

TEST_F(BbstoolRebalanceTest, LeavesADamagedFileAlone) {
  const fs::path sl2 = Data("UPLOADS.SL2");
  const std::string sound = zandrel::testing::ReadFile(sl2);
  const RunResult unasked = OnBbs("rebalance", {"UPLOADS"});
  EXPECT_EQ(unasked.exit_code, 2);
  EXPECT_TRUE(Contains(unasked.errors, "--bbs-is-quiet"));

  WriteInt32(sl2, kCount, 5);
  const std::string damaged = zandrel::testing::ReadFile(sl2);
  const RunResult r = Rebalance("UPLOADS");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r), (std::vector<std::string>{
                          sl2.string() + ": IndexHeader count 5, but the tree holds 100 records",
                          Said("not rebalanced: check finds damage (for unreached records run "
                               "bbstool repair)")}));
  EXPECT_EQ(zandrel::testing::ReadFile(sl2), damaged);
}

// A rebalance stopped just before each of its writes, then run again: the rerun ends
// with the tree balanced, every file checking clean and both areas listing as before.
TEST_F(BbstoolRebalanceTest, ARebalanceKilledBeforeAnyWriteIsFinishedByTheNext) {
  const std::vector<std::string> args = {"rebalance", "--bbs-is-quiet", bbs_.string(), "UPLOADS"};
  std::vector<std::string> env = zandrel::testing::InheritedEnvironment();
  env.push_back("PATH=/usr/bin:/bin");
  const auto start = [&] {
    return zandrel::testing::StartInGroup(zandrel::testing::BinPath("bbstool"), args,
                                          root_.string(), env, true);
  };
  const int64_t writes = zandrel::testing::RunTraced(start(), 0);
  if (writes < 0) GTEST_SKIP() << "no tracing here";
  ASSERT_GT(writes, 4);
  for (int64_t k = 1; k <= writes && !HasFailure(); ++k) {
    SCOPED_TRACE("killed before write " + std::to_string(k) + " of " + std::to_string(writes));
    Restore();
    zandrel::testing::RunTraced(start(), k);
    const RunResult rerun = Rebalance("UPLOADS");
    EXPECT_EQ(rerun.exit_code, 0) << rerun.console;
    ExpectClean();
    EXPECT_EQ(Depth(Data("UPLOADS.SL2")), kBalancedDepth);
    EXPECT_EQ(Listings(), listings_);
  }
}

}  // namespace
}  // namespace zandrel::bbstool::testing
