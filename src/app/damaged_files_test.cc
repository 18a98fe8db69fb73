// End to end: runs of the real zandrel against a sample BBS whose files were damaged
// on purpose, as a disk fault or a crashed node leaves them. Damage is seen before an
// operation's first write: the run stops with the operation's files as they were, or,
// where the damage only costs a leak, goes on and says so. bbstool check then names
// what is left.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::DosPath;
using testing::ReadFile;
using testing::RunResult;
using testing::SplitLines;
using testing::WriteFile;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;
using Snapshot = std::map<std::string, std::string>;  // path under the BBS -> bytes

// Offsets of the BBS's layouts, as its files hold them.
constexpr int64_t kRecordSizeField = 2;
constexpr int64_t kDataOffsetField = 4;
constexpr int64_t kFirstFree = 8;
constexpr int64_t kChainHead = 16;
constexpr int64_t kCount = 20;
constexpr int64_t kEntryDataOffset = 12 + 256;
constexpr int64_t kEntryRecordSize = 256;
constexpr int64_t kTextDataOffset = 12 + 128;
constexpr int64_t kNextBlock = 252;
constexpr int64_t kMemberDataOffset = 12 + 128;
constexpr int64_t kMemberRecordSize = 128;
constexpr int64_t kLeft = 1;
constexpr int64_t kNextFree = 2;
constexpr int64_t kFirstAddressed = 53, kLastAddressed = 57;

int32_t ReadInt32(const fs::path& file, int64_t offset) {
  const std::string bytes = ReadFile(file);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes.at(offset + i));
  return static_cast<int32_t>(v);
}

void WriteBytesAt(const fs::path& file, int64_t offset, const std::string& bytes) {
  std::string all = ReadFile(file);
  if (all.size() < offset + bytes.size()) all.resize(offset + bytes.size(), '\0');
  all.replace(offset, bytes.size(), bytes);
  WriteFile(file, all);
}

std::string Int32Bytes(int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
  return bytes;
}

void WriteInt32(const fs::path& file, int64_t offset, int32_t value) {
  WriteBytesAt(file, offset, Int32Bytes(value));
}

class DamagedFilesTest : public testing::EndToEndTest {
 protected:
  fs::path Data(const std::string& name) const { return bbs_ / "DATA" / name; }

  // Every file of the BBS with its bytes.
  Snapshot BbsFiles() const {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(bbs_)) {
      if (entry.is_regular_file()) {
        files[fs::relative(entry.path(), bbs_).string()] = ReadFile(entry.path());
      }
    }
    return files;
  }

  // The BBS's files that differ between the snapshots (or are in one only).
  static std::vector<std::string> Changed(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> changed;
    for (const auto& [path, bytes] : after) {
      const auto was = before.find(path);
      if (was == before.end() || was->second != bytes) changed.push_back(path);
    }
    for (const auto& [path, bytes] : before) {
      if (after.count(path) == 0) changed.push_back(path);
    }
    return changed;
  }

  // The lines of `bbstool check` on the BBS, and its exit code.
  RunResult Check() { return Bbstool({"check", bbs_.string()}); }

  // The job: the list naming `name`, announced on GENERAL; the upload's file made.
  void OneUpload(const std::string& name) {
    WriteFile(AreaDir() / name, "new contents of " + name);
    WriteJob({name + " New upload"});
  }

  // A run that met damage: exit code 2 and the engine's line naming the file, on the
  // console and as the log's last line after `log`; the upload list kept and the
  // last-run stamp not renewed.
  void ExpectStoppedAt(const RunResult& r, const fs::path& damaged, const Lines& log) {
    EXPECT_EQ(r.exit_code, 2) << r.console;
    const std::string report = "Damaged index on file " + DosPath(damaged);
    const Lines console = SplitLines(r.console);
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.back(), report) << r.console;
    Lines expected = log;
    expected.push_back("ERROR: " + report);
    EXPECT_EQ(LastRunMessages(), expected);
    EXPECT_TRUE(fs::exists(ListPath()));
    EXPECT_FALSE(fs::exists(home_ / "timedate.dat"));
  }

  // `bbstool check` names the damage that is left: exit code 1 and this line.
  void ExpectCheckReports(const fs::path& file, const std::string& what) {
    const RunResult r = Check();
    EXPECT_EQ(r.exit_code, 1) << r.console;
    EXPECT_NE(r.console.find(file.string() + ": " + what), std::string::npos) << r.console;
  }
};

Lines UploadLog(const std::string& name) {
  return {"AREA: FILES", "FILE: " + name, "DESC: New upload"};
}

// ---------------------------------------------------------------------------
// Damage met before an operation's first write ends the run with the files of that
// operation (and of every later one) as they were.

struct StopCase {
  const char* name;
  // Makes the damage in the sample BBS's data directory.
  std::function<void(const fs::path& data)> damage;
  const char* upload;
  const char* damaged;                 // file under DATA the engine's line names
  std::vector<std::string> changed;   // BBS files the run may change (earlier operations)
  Lines log;                           // the log up to the stop
  const char* check;                   // what bbstool check says of the damaged file
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public DamagedFilesTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, DamageEndsTheRunBeforeTheOperationWrites) {
  const StopCase& c = GetParam();
  InitStandardBbs({"--member", "SYSOP", "--entry", "FILES|OLD.TXT|1996-05-07|old"});
  c.damage(bbs_ / "DATA");
  OneUpload(c.upload);
  const Snapshot before = BbsFiles();
  const RunResult r = Zandrel();
  ExpectStoppedAt(r, Data(c.damaged), c.log);
  std::vector<std::string> expected_changes;
  for (const std::string& f : c.changed) expected_changes.push_back("DATA/" + f);
  EXPECT_EQ(Changed(before, BbsFiles()), expected_changes);
  ExpectCheckReports(Data(c.damaged), c.check);
}

// FILES.SL2 after init: record 1 OLD.TXT, the records after it free, 2 the first.
INSTANTIATE_TEST_SUITE_P(
    Damage, StopTest,
    ::testing::Values(
        StopCase{"FreeChainLinksToItself",
                 [](const fs::path& data) {
                   const int64_t record_2 = kEntryDataOffset + kEntryRecordSize;
                   WriteInt32(data / "FILES.SL2", record_2 + kNextFree, 2);
                 },
                 "NEW.TXT", "FILES.SL2", {}, UploadLog("NEW.TXT"),
                 "record 2: links to record 2 again (a loop)"},
        StopCase{"FreeChainHeadInUse",
                 [](const fs::path& data) { WriteInt32(data / "FILES.SL2", kFirstFree, 1); },
                 "NEW.TXT", "FILES.SL2", {}, UploadLog("NEW.TXT"),
                 "header: first free links to record 1, which is not marked free (marker 0)"},
        StopCase{"CountCannotGrow",
                 [](const fs::path& data) { WriteInt32(data / "FILES.SL2", kCount, INT32_MAX); },
                 "NEW.TXT", "FILES.SL2", {}, UploadLog("NEW.TXT"),
                 "IndexHeader count 2147483647, but the tree holds 1 records"},
        // Adding walks the date chain before it changes the tree.
        StopCase{"DateChainLeavesTheFileOnAdd",
                 [](const fs::path& data) { WriteInt32(data / "FILES.SL2", kChainHead, 999); },
                 "NEW.TXT", "FILES.SL2", {}, UploadLog("NEW.TXT"),
                 "IndexHeader chain head links to record 999, outside 1.."},
        // Replacing: removing walks the date chain before it changes the tree.
        StopCase{"DateChainLeavesTheFileOnRemove",
                 [](const fs::path& data) { WriteInt32(data / "FILES.SL2", kChainHead, 999); },
                 "OLD.TXT", "FILES.SL2", {},
                 [] {
                   Lines log = UploadLog("OLD.TXT");
                   log.push_back("File exists.  File updated.");
                   return log;
                 }(),
                 "IndexHeader chain head links to record 999, outside 1.."},
        // Posting walks the member tree before it stores the text or indexes the
        // header; the entry made before the announcement stays.
        StopCase{"MemberTreeLeavesTheFile",
                 [](const fs::path& data) {
                   WriteInt32(data / "GENERAL.MBR", kMemberDataOffset + kLeft, 99);
                 },
                 "NEW.TXT", "GENERAL.MBR", {"FILES.SL2"}, UploadLog("NEW.TXT"),
                 "record 1: links to record 99, outside 1..16"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A file whose header puts its records past its end is not opened: growing it would
// write there, making a file of 2 GiB. The run goes on without that file.

struct FarOffsetCase {
  const char* name;
  const char* file;
  Lines log;
};
void PrintTo(const FarOffsetCase& c, std::ostream* os) { *os << c.name; }

class FarOffsetTest : public DamagedFilesTest,
                      public ::testing::WithParamInterface<FarOffsetCase> {};

TEST_P(FarOffsetTest, FileIsLeftAloneAndReported) {
  const FarOffsetCase& c = GetParam();
  InitStandardBbs();
  WriteInt32(Data(c.file), kDataOffsetField, INT32_MAX);
  MakeZip(AreaDir() / "GAME.ZIP", {{"FILE_ID.DIZ", "A game\r\n"}});
  WriteJob({"GAME.ZIP New upload"});
  const Snapshot before = BbsFiles();
  const RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  Lines log = c.log;
  for (std::string& line : log) {
    for (const auto& [mark, text] : {std::pair<std::string, std::string>{"{LIST}", UpperListPath()},
                                     {"{DATA}", DosPath(bbs_ / "DATA")}}) {
      if (const size_t at = line.find(mark); at != std::string::npos) line.replace(at, mark.size(), text);
    }
  }
  EXPECT_EQ(LastRunMessages(), log);
  const Snapshot after = BbsFiles();
  EXPECT_EQ(after.at("DATA/" + std::string(c.file)), before.at("DATA/" + std::string(c.file)));
  ExpectCheckReports(Data(c.file),
                     "header: data offset 2147483647 lies beyond the end of the file");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, FarOffsetTest,
    ::testing::Values(
        // Its uploads are kept for the next run, and so is the list.
        FarOffsetCase{"EntryFile", "FILES.SL2",
                      {"AREA: FILES", "ERROR: Can't Open SL File Directory!",
                       "ERROR: Uploads of {LIST} kept for the next run: file area FILES can't be opened!",
                       "ERROR: GAME.ZIP kept for the next run: file area FILES can't be opened!"}},
        // Without a usable .EDF the description would be lost: the upload is kept.
        FarOffsetCase{"DescriptionFile", "FILES.EDF",
                      {"AREA: FILES", "FILE: GAME.ZIP", "DESC: New upload",
                       "DESCRIPTION FILE: FILE_ID.DIZ",
                       "ERROR: GAME.ZIP kept for the next run: {DATA}\\FILES.EDF can't be opened "
                       "(locked by another node, or damaged); nothing was changed!",
                       "Upload list {LIST} stays: it names uploads kept for the next run"}},
        FarOffsetCase{"HeaderFile", "GENERAL.HDR",
                      {"AREA: FILES", "FILE: GAME.ZIP", "DESC: New upload",
                       "DESCRIPTION FILE: FILE_ID.DIZ", "ERROR: Can't Open Subboard GENERAL!",
                       "ERROR: GAME.ZIP kept for the next run: its announcement is not on GENERAL!",
                       "Upload list {LIST} stays: it names uploads kept for the next run"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Member files: MemberRecords are the first 128 bytes of records of any size from 128
// on; a file of shorter records is not used.

// Rewrites the .MBR with records of `size` bytes: each keeps its first bytes (as many
// as fit) and gets `beyond` after the 128 of a MemberRecord.
void ResizeMemberRecords(const fs::path& mbr, int64_t size, char beyond) {
  const std::string old = ReadFile(mbr);
  std::string resized = old.substr(0, kMemberDataOffset);
  resized[kRecordSizeField] = static_cast<char>(size & 0xFF);
  resized[kRecordSizeField + 1] = static_cast<char>(size >> 8);
  for (size_t at = kMemberDataOffset; at + kMemberRecordSize <= old.size();
       at += kMemberRecordSize) {
    std::string record = old.substr(at, std::min<int64_t>(size, kMemberRecordSize));
    record.resize(size, beyond);
    resized += record;
  }
  WriteFile(mbr, resized);
}

TEST_F(DamagedFilesTest, LargerMemberRecordsTakeTheAddresseeStep) {
  InitStandardBbs({"--member", "ALL", "--member", "SYSOP"});
  ResizeMemberRecords(Data("GENERAL.MBR"), 256, '\xA5');
  OneUpload("NEW.TXT");
  Lines log = UploadLog("NEW.TXT");
  log.push_back("Announcement Posted To GENERAL");
  EXPECT_EQ(RunNormally(), log);
  // ALL is record 1: its addressee chain holds the announcement, message 1, and the
  // bytes after its MemberRecord are as they were.
  const fs::path mbr = Data("GENERAL.MBR");
  EXPECT_EQ(ReadInt32(mbr, kMemberDataOffset + kFirstAddressed), 1);
  EXPECT_EQ(ReadInt32(mbr, kMemberDataOffset + kLastAddressed), 1);
  const std::string bytes = ReadFile(mbr);
  for (int64_t record = 0; record < 2; ++record) {
    const int64_t start = kMemberDataOffset + record * 256;
    EXPECT_EQ(bytes.substr(start + kMemberRecordSize, 128), std::string(128, '\xA5')) << record;
  }
}

TEST_F(DamagedFilesTest, ShortMemberRecordsPostWithoutTheAddresseeStep) {
  InitStandardBbs({"--member", "ALL"});
  ResizeMemberRecords(Data("GENERAL.MBR"), 42, '\0');
  const std::string mbr = ReadFile(Data("GENERAL.MBR"));
  OneUpload("NEW.TXT");
  const RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  Lines log = UploadLog("NEW.TXT");
  log.push_back("Announcement Posted To GENERAL");
  EXPECT_EQ(LastRunMessages(), log);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(ReadFile(Data("GENERAL.MBR")), mbr);
  ExpectCheckReports(Data("GENERAL.MBR"), "header: record size 42, expected at least 128");
}

// ---------------------------------------------------------------------------
// The old description of an entry being replaced is thrown away: damage in its chain
// costs at most a leak, is logged, and the upload goes on.

struct OldDescriptionCase {
  const char* name;
  int32_t next_block;  // written into the old description's only block (record 1)
};
void PrintTo(const OldDescriptionCase& c, std::ostream* os) { *os << c.name; }

class OldDescriptionTest : public DamagedFilesTest,
                           public ::testing::WithParamInterface<OldDescriptionCase> {};

TEST_P(OldDescriptionTest, DamageIsLoggedAndTheUploadGoesOn) {
  WriteFile(root_ / "old.txt", "The old description\r\n");
  InitStandardBbs({"--entry", "FILES|GAME.ZIP|1996-05-07|old|" + (root_ / "old.txt").string()});
  // FILES.EDF: record 1 the old description, records 2..16 free.
  WriteInt32(Data("FILES.EDF"), kTextDataOffset + kNextBlock, GetParam().next_block);
  MakeZip(AreaDir() / "GAME.ZIP", {{"FILE_ID.DIZ", "The new description\r\n"}});
  WriteJob({"GAME.ZIP New upload"});
  const Snapshot before = BbsFiles();
  Lines log = UploadLog("GAME.ZIP");
  log.insert(log.end(),
             {"File exists.  File updated.", "DESCRIPTION FILE: FILE_ID.DIZ",
              "ERROR: Damaged old description left in " + DosPath(Data("FILES.EDF")) + "!",
              "Announcement Posted To GENERAL"});
  EXPECT_EQ(RunNormally(), log);
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), Lines{"The new description"});
  EXPECT_EQ(Messages().size(), 1u);
  const std::vector<std::string> changed = Changed(before, BbsFiles());
  EXPECT_EQ(changed, (std::vector<std::string>{"DATA/FILES.EDF", "DATA/FILES.SL2",
                                               "DATA/GENERAL.HDR", "DATA/GENERAL.MSG"}));
  EXPECT_FALSE(fs::exists(ListPath()));
}

INSTANTIATE_TEST_SUITE_P(Damage, OldDescriptionTest,
                         ::testing::Values(OldDescriptionCase{"ReachesAFreeBlock", 2},
                                           OldDescriptionCase{"Loops", 1},
                                           OldDescriptionCase{"LinksPastTheEnd", 9999}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandrel
