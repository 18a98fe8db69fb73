// bbstool check against damage made on purpose: each kind is found, named with its
// file and record, and makes the exit code 1, without the check hanging.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbstool_testing.h"

namespace zandrel::bbstool::testing {
namespace {

// Offsets of the layouts, as the BBS stores them.
constexpr int64_t kRecordSize = 2;
// The four bytes before offset 12, where the IndexHeader or BaseInfo begins. Setting this to 5
// skips record 4, which is then marked free but reached by no link.
constexpr int64_t kFirstFree = 8;
// Root lies at the same offset in the definition files, so kRoot serves SUBBOARD.SL2 as well as
// UPLOADS.SL2.
constexpr int64_t kRoot = 12, kChainHead = 16, kCount = 20;
// From here on the int constants are offsets within a record, to be passed through At. Byte 0 is
// the status byte, 255 in a free record, whose link to the next free one is at offset 2. A name
// starts with its length byte, so D.TXT is written with a 5 in front; member records keep their
// name at 17 too.
constexpr int kLeft = 1, kRight = 5, kPrevious = 9, kNext = 13, kFileName = 17;
// The date is three bytes, year, month and day: 0x60, 5, 9 puts C.TXT one day after B.ZIP's 05-08
// and so breaks the newest-first order.
constexpr int kUploadDate = 204, kExtDescBlock = 215;
// Serves .EDF and .MSG blocks alike.
constexpr int kNextBlock = 252;
// The length byte of the path, not its first character: writing 60 here claims more than the
// field's 40 characters.
constexpr int kDataPath = 26;
// Both are counted from the start of BaseInfo at 12, which gives file offsets 95 and 99.
constexpr int64_t kMessageCount = 12 + 83, kHighNumber = 12 + 87;
// Bucket i is the four-byte record number at 140 + 4 * i, so bucket 5 is at 160. Message 1 belongs
// in bucket 1; linking record 1 from bucket 5 as well makes it appear twice.
constexpr int64_t kNumberTable = 140;
// These links differ in what they hold: FirstBlock a record number of the .MSG file, ParentId a
// message's Id, and kPrevNumber a message number. A value of the wrong sort would make another
// damage than the case names.
constexpr int kNumber = 1, kId = 5, kFirstBlock = 17, kThreadNext = 210, kParentId = 222, kPrevNumber = 198;
constexpr int kNextRecord = 236;
// In a .MBR record. For ALICE it is 2 in the sound base, since message 3 goes to ALL.
constexpr int kLastAddressed = 57;
constexpr int64_t kVersion = 61;

// One case of the table: what to break, and the console line that must come of it. The file named
// is where the check reports the damage, which need not be the file that was changed: a bad
// ExtDescBlock in UPLOADS.SL2 is reported against UPLOADS.EDF.
struct Damage {
  std::string name;
  // Runs after Restore, so offsets it computes itself come from the sound files.
  std::function<void()> make;
  std::string file;  // the file the line names
  std::string line;  // part of the line after "FILE: "
};

// A BBS of one file area and one subboard with a little of everything in it:
//   UPLOADS.SL2  records 1 A.TXT (05-06), 2 B.ZIP (05-08, extended description in
//                .EDF block 1), 3 C.TXT (05-07); tree 1 -> 2 -> 3 to the right, date
//                chain 2, 3, 1; free records 4..19
//   GENERAL.HDR  records 1..3: message 1 to ALICE, 2 to ALICE replying to 1, 3 to ALL;
//                .MSG blocks 1..3; .MBR record 1 ALICE
class BbstoolCheckTest : public BbstoolTest {
 protected:
  void SetUp() override {
    BbstoolTest::SetUp();
    zandrel::testing::WriteFile(root_ / "desc.txt", "A game\r\n");
    // Record numbers follow the order of the entries. The dates deliberately run in another order
    // than the names, so that the name tree (1, 2, 3) and the date chain (2, 3, 1) can't be
    // mistaken for each other.
    Init({"--file-area", "UPLOADS", "--subboard", "GENERAL", "--member", "ALICE",
          "--entry", "UPLOADS|A.TXT|1996-05-06|a",
          "--entry", "UPLOADS|B.ZIP|1996-05-08|b|" + (root_ / "desc.txt").string(),
          "--entry", "UPLOADS|C.TXT|1996-05-07|c"});
    zandrel::testing::WriteFile(root_ / "text.txt", "Hello\r\n");
    // The order of the posts fixes the message and record numbers that the expected lines quote.
    for (const std::vector<std::string>& post :
         {std::vector<std::string>{"--to", "ALICE"},
          std::vector<std::string>{"--to", "ALICE", "--reply-to", "-1"},
          std::vector<std::string>{"--to", "ALL"}}) {
      std::vector<std::string> args = {"GENERAL", "--file", (root_ / "text.txt").string()};
      args.insert(args.end(), post.begin(), post.end());
      const RunResult r = OnBbs("post", args);
      // A fatal failure in SetUp keeps the test body from running, so no case is judged on a
      // half-built BBS.
      ASSERT_EQ(r.exit_code, 0) << r.console;
    }
    // The sample has to be clean before it is damaged, or a finding could not be put down to the
    // case that made it.
    ExpectClean();
    KeepSound();
  }
  static void SetByte(const fs::path& file, int64_t offset, uint8_t value) {
    // The string is built by count, so a value of 0 is still written as one byte.
    WriteBytes(file, offset, std::string(1, static_cast<char>(value)));
  }
};

TEST_F(BbstoolCheckTest, FindsEveryKindOfDamage) {
  const fs::path sl2 = Data("UPLOADS.SL2"), edf = Data("UPLOADS.EDF");
  const fs::path hdr = Data("GENERAL.HDR"), msg = Data("GENERAL.MSG"), mbr = Data("GENERAL.MBR");
  // CONFIG.SL2 lies in the home directory itself, not where Data looks.
  const fs::path sub = Data("SUBBOARD.SL2"), config = bbs_ / "CONFIG.SL2";
  // The actions run later, one by one, but the expected lines are built here, while the files are
  // still sound: the size of UPLOADS.EDF and the Id of message 1 are read now. The actions hold
  // references to the paths above, so the table must not outlive this function.
  const std::vector<Damage> damages = {
      // Record file headers and free chains.
      {"record size 0", [&] { WriteBytes(sl2, kRecordSize, std::string(2, '\0')); }, "UPLOADS.SL2",
       "header: record size 0, expected 256"},
      {"free record not marked", [&] { SetByte(sl2, At(sl2, 4, 0), 0); }, "UPLOADS.SL2",
       "header: first free links to record 4, which is not marked free (marker 0)"},
      {"free link outside", [&] { WriteInt32(sl2, At(sl2, 5, 2), 999); }, "UPLOADS.SL2",
       "record 5: links to record 999, outside 1..19"},
      {"free chain loop", [&] { WriteInt32(sl2, At(sl2, 19, 2), 4); }, "UPLOADS.SL2",
       "record 19: links to record 4 again (a loop)"},
      {"free record off the chain", [&] { WriteInt32(sl2, kFirstFree, 5); }, "UPLOADS.SL2",
       "record 4: marked free, but not on the free chain"},
      {"linked record freed", [&] { SetByte(sl2, At(sl2, 1, 0), 255); }, "UPLOADS.SL2",
       "IndexHeader root links to record 1, which is free"},
      {"truncated file", [&] { fs::resize_file(hdr, 100); }, "GENERAL.HDR",
       "header: data offset 8332 lies beyond the end of the file (100 bytes)"},
      {"data offset far past the end", [&] { WriteInt32(edf, 4, INT32_MAX); }, "UPLOADS.EDF",
       "header: data offset 2147483647 lies beyond the end of the file (" +
           std::to_string(fs::file_size(edf)) + " bytes)"},
      {"member records too short", [&] { WriteBytes(mbr, kRecordSize, "\x2A\x00"); },
       "GENERAL.MBR", "header: record size 42, expected at least 128"},
      // Trees.
      {"tree loop", [&] { WriteInt32(sl2, At(sl2, 3, kLeft), 1); }, "UPLOADS.SL2",
       "record 3: links to record 1, which the tree holds already"},
      {"tree count", [&] { WriteInt32(sl2, kCount, 5); }, "UPLOADS.SL2",
       "IndexHeader count 5, but the tree holds 3 records"},
      {"tree count that cannot grow", [&] { WriteInt32(sl2, kCount, INT32_MAX); }, "UPLOADS.SL2",
       "IndexHeader count 2147483647, but the tree holds 3 records"},
      {"tree order", [&] { WriteBytes(sl2, At(sl2, 1, kFileName), "\x05" "D.TXT"); },
       "UPLOADS.SL2", "record 2: out of key order: the tree puts it after record 1"},
      {"same key", [&] { WriteBytes(sl2, At(sl2, 3, kFileName), "\x05" "B.ZIP"); },
       "UPLOADS.SL2", "record 3: has the same key as record 2"},
      {"status byte", [&] { SetByte(sl2, At(sl2, 3, 0), 7); }, "UPLOADS.SL2",
       "record 3: status byte 7 in a record of the tree"},
      {"partial record", [&] { fs::resize_file(sl2, fs::file_size(sl2) - 10); }, "UPLOADS.SL2",
       "ends in a partial record of 246 bytes"},
      {"definition root outside", [&] { WriteInt32(sub, kRoot, 999); }, "SUBBOARD.SL2",
       "IndexHeader root links to record 999, outside 1..16"},
      {"data path into the text", [&] { SetByte(sub, At(sub, 1, kDataPath), 60); }, "SUBBOARD.SL2",
       "record 1: data path of 60 characters, but its field holds 40"},
      {"member name not upper case", [&] { WriteBytes(mbr, At(mbr, 1, kFileName), "\x05" "Alice"); },
       "GENERAL.MBR", "record 1: member name \"Alice\" is not upper case"},
      // File directory.
      {"chain Previous", [&] { WriteInt32(sl2, At(sl2, 3, kPrevious), 1); }, "UPLOADS.SL2",
       "record 3: Previous links to record 1, but the chain comes from record 2"},
      {"chain lost", [&] { WriteInt32(sl2, kChainHead, 0); }, "UPLOADS.SL2",
       "record 2: B.ZIP is in the name tree but not in the date chain"},
      {"chain beyond the tree", [&] { WriteInt32(sl2, At(sl2, 2, kRight), 0); }, "UPLOADS.SL2",
       "record 3: C.TXT is in the date chain but not in the name tree"},
      {"chain order", [&] { WriteBytes(sl2, At(sl2, 3, kUploadDate), "\x60\x05\x09"); },
       "UPLOADS.SL2", "record 3: dated after record 2, which the newest-first chain puts before it"},
      {"chain loop", [&] { WriteInt32(sl2, At(sl2, 1, kNext), 2); }, "UPLOADS.SL2",
       "record 1: links to record 2 again (a loop)"},
      {"description outside", [&] { WriteInt32(sl2, At(sl2, 2, kExtDescBlock), 999); },
       "UPLOADS.EDF", "UPLOADS.SL2 record 2's first block links to record 999, outside 1..16"},
      {"description lost", [&] { WriteInt32(sl2, At(sl2, 2, kExtDescBlock), 0); }, "UPLOADS.EDF",
       "record 1: a text block in no text chain"},
      {"description RefCount 0", [&] { SetByte(edf, At(edf, 1, 0), 0); }, "UPLOADS.EDF",
       "record 1: a text block with RefCount 0"},
      {"description loop", [&] { WriteInt32(edf, At(edf, 1, kNextBlock), 1); }, "UPLOADS.EDF",
       "record 1: links to record 1 again (a loop)"},
      {"description into free block", [&] { WriteInt32(edf, At(edf, 1, kNextBlock), 2); },
       "UPLOADS.EDF", "record 1: links to record 2, which is free"},
      {"description shared", [&] { WriteInt32(sl2, At(sl2, 1, kExtDescBlock), 1); }, "UPLOADS.EDF",
       "record 1: in 2 text chains, but its RefCount is 1"},
      {"missing .EDF", [&] { fs::remove(edf); }, "UPLOADS.SL2",
       "record 2: has an extended description, but"},
      // Message base.
      {"MessageCount", [&] { WriteInt32(hdr, kMessageCount, 5); }, "GENERAL.HDR",
       "BaseInfo: MessageCount 5, but 3 headers"},
      {"HighNumber", [&] { WriteInt32(hdr, kHighNumber, 1); }, "GENERAL.HDR",
       "BaseInfo: HighNumber 1, below message 3"},
      {"bucket outside", [&] { WriteInt32(hdr, kNumberTable + 4 * 1, 999); }, "GENERAL.HDR",
       "NumberTable bucket 1 links to record 999, outside 1..16"},
      {"wrong bucket", [&] { WriteInt32(hdr, kNumberTable + 4 * 5, 1); }, "GENERAL.HDR",
       "record 1: in NumberTable twice (again in bucket 5)"},
      {"key in the wrong bucket", [&] { WriteInt32(hdr, At(hdr, 1, kNumber), 5); }, "GENERAL.HDR",
       "record 1: NumberTable key 5 in bucket 1"},
      {"base-wide loop", [&] { WriteInt32(hdr, At(hdr, 2, kNextRecord), 1); }, "GENERAL.HDR",
       "record 2: links to record 1 again (a loop)"},
      {"base-wide link back", [&] { WriteInt32(hdr, At(hdr, 3, kPrevNumber), 1); }, "GENERAL.HDR",
       "record 3: the base-wide chain comes from message 2, but its link back names 1"},
      {"parent missing", [&] { WriteInt32(hdr, At(hdr, 2, kParentId), 12345); }, "GENERAL.HDR",
       "record 2: ParentId 12345 is no message's Id"},
      {"thread link", [&] { WriteInt32(hdr, At(hdr, 1, kThreadNext), 0); }, "GENERAL.HDR",
       "record 2: ThreadPrev " + std::to_string(ReadInt32(hdr, At(hdr, 1, kId))) +
           ", whose ThreadNext is 0"},
      {"addressee end", [&] { WriteInt32(mbr, At(mbr, 1, kLastAddressed), 1); }, "GENERAL.MBR",
       "record 1: LastAddressed 1, but the addressee chain ends at message 2"},
      {"no text", [&] { WriteInt32(hdr, At(hdr, 1, kFirstBlock), 0); }, "GENERAL.HDR",
       "record 1: message 1 has FirstBlock 0"},
      {"text freed", [&] { SetByte(msg, At(msg, 3, 0), 255); }, "GENERAL.MSG",
       "GENERAL.HDR record 3's first block links to record 3, which is free"},
      {"missing .MBR", [&] { fs::remove(mbr); }, "GENERAL.MBR", "missing"},
      // The configuration.
      {"Version", [&] { WriteBytes(config, kVersion, "\x96\x00"); }, "CONFIG.SL2",
       "Version 150, below 200"},
  };
  for (const Damage& d : damages) {
    // Puts the case's name into any failure below, as all cases share the same expectations.
    SCOPED_TRACE(d.name);
    // Must come before each action: some cases delete or shorten a file, and the next one counts
    // on finding it whole.
    Restore();
    d.make();
    const RunResult r = OnBbs("check");
    // Exactly 1: a missing or truncated file has to count as damage found, not as the run-time
    // failure that 2 stands for.
    EXPECT_EQ(r.exit_code, 1) << r.console;
    const fs::path file = d.file == "CONFIG.SL2" ? config : Data(d.file);
    // Looks for one line among possibly several, since one damage can upset more than one rule.
    // Path and colon tie the text to the start of the message, while its end stays open.
    EXPECT_TRUE(Contains(r.console, file.string() + ": " + d.line));
    // Each line names one file, then what is wrong.
    for (const std::string& line : Lines(r)) EXPECT_TRUE(line.starts_with(bbs_.string())) << line;
  }
}

TEST_F(BbstoolCheckTest, ChecksNamedFilesWithTheFilesTheyBelongWith) {
  // Names only one file of each area, and must run before the damage below, which is not undone
  // within this test.
  EXPECT_EQ(Tool({"check", Data("UPLOADS.EDF").string(), Data("GENERAL.MBR").string(),
                  Data("SUBBOARD.SL2").string(), Data("NODES.SL2").string()})
                .exit_code,
            0);
  WriteInt32(Data("GENERAL.HDR"), kMessageCount, 5);
  // Names the .MSG file although the damage is in the .HDR file, so it is found only if the whole
  // message base is checked.
  const RunResult r = Tool({"check", Data("GENERAL.MSG").string()});
  EXPECT_EQ(r.exit_code, 1);
  // Compares the whole output, so a second report of the same damage or any other line fails the
  // test.
  EXPECT_EQ(Lines(r), std::vector<std::string>{Data("GENERAL.HDR").string() +
                                               ": BaseInfo: MessageCount 5, but 3 headers"});
}

TEST_F(BbstoolCheckTest, ListingsReportDamageInsteadOfFollowingIt) {
  // Record 1 ends the date chain 2, 3, 1; linking it back to 2 closes a ring that a listing
  // without loop detection would follow forever.
  WriteInt32(Data("UPLOADS.SL2"), At(Data("UPLOADS.SL2"), 1, kNext), 2);
  const RunResult files = OnBbs("files", {"UPLOADS"});
  EXPECT_EQ(files.exit_code, 1);
  // The line names the record holding the bad link, not the one it leads to.
  EXPECT_TRUE(Contains(files.console, "record 1: links to record 2 again (a loop)"));
  // The first text block of message 1 now leads past the file's 16 records. The damaged file
  // directory stays as it is, since the next command lists the message base.
  WriteInt32(Data("GENERAL.MSG"), At(Data("GENERAL.MSG"), 1, kNextBlock), 999);
  const RunResult messages = OnBbs("messages", {"GENERAL"});
  EXPECT_EQ(messages.exit_code, 1);
  EXPECT_TRUE(Contains(messages.console, "record 1: links to record 999, outside 1..16"));
}

}  // namespace
}  // namespace zandrel::bbstool::testing
