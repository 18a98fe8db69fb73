/*
 * Checks loading and lookup of the area list against definition files written into a scratch
 * directory. The fixture points the BBS configuration at that directory; a builder writes records
 * and tree links there and must be destroyed, which closes the file, before LoadAreaList opens the
 * same path. Results land in the global AreaList, which the tests compare with expected nodes. The
 * lookup test skips the files and fills the list by hand.
 */
#include "bbs/area_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bbs/bbs_config.h"
#include "bbs/bbs_test_support.h"
#include "engine/record_file.h"
#include "engine/tree_index.h"
#include "util/coding.h"

namespace zandrel {

// Readable failures for whole-node comparisons.
void PrintTo(const AreaNode& n, std::ostream* os) {
  *os << "{Name=" << n.Name << " DataPath=" << n.DataPath << " Text40=" << n.Text40
      << " Value=" << n.Value << " Flags=" << n.Flags << " Setting=" << int{n.Setting}
      << " RecordNumber=" << n.RecordNumber << " SecondFlags=" << n.SecondFlags
      << " Text25=" << n.Text25 << " SecondSetting=" << int{n.SecondSetting}
      << " FilePath=" << n.FilePath << " Byte1=" << int{n.Byte1} << " Byte2=" << int{n.Byte2}
      << " Value1=" << n.Value1 << " Value2=" << n.Value2
      << " FilePathDiffers=" << n.FilePathDiffers << " Drive=" << n.Drive << "}";
}

namespace {

namespace ar = area_record;
using test::ScratchDir;

// Record buffers of the fixtures are larger than any record size used here.
using Record = std::vector<uint8_t>;
constexpr size_t kFixtureBuffer = 400;

// Fields not set here stay zero, which reads back as empty strings, zero numbers and links to no
// record. An empty file_path writes nothing at offset 114, which a subboard record uses for
// Text25.
Record MakeRecord(const std::string& name, const std::string& data_path = "C:\\SL\\AREA\\",
                  const std::string& file_path = "") {
  Record r(kFixtureBuffer, 0);
  EncodeShortString(&r[ar::kName], ar::kNameMax, name);
  EncodeShortString(&r[ar::kDataPath], ar::kDataPathMax, data_path);
  if (!file_path.empty()) EncodeShortString(&r[ar::kFilePath], ar::kFilePathMax, file_path);
  return r;
}

uint8_t CompareNames(const uint8_t* key, const uint8_t* stored) {
  std::string a = DecodeShortString(key + ar::kName, ar::kNameMax);
  std::string b = DecodeShortString(stored + ar::kName, ar::kNameMax);
  return a < b ? 0 : a == b ? 1 : 2;
}

// A definition file made with the engine's own record file and tree operations.
class DefinitionFileBuilder {
 public:
  // Record size and data offset are set before the file is created, and the offset leaves room for
  // the index header in front of the records.
  DefinitionFileBuilder(const std::string& path, uint16_t record_size) {
    AssignRecordFile(file_, path);
    file_.RecordSize = record_size;
    file_.DataOffset = index_header::kSize;  // reserved area: the IndexHeader
    EXPECT_TRUE(CreateRecordFile(file_, 0));
  }
  ~DefinitionFileBuilder() { CloseRecordFile(file_); }
  DefinitionFileBuilder(const DefinitionFileBuilder&) = delete;
  DefinitionFileBuilder& operator=(const DefinitionFileBuilder&) = delete;

  // Inserts through the tree index; answers the record number.
  int32_t Insert(Record record) {
    int32_t m = 0;
    TreeInsert(file_, record.data(), CompareNames, 0, m);
    return m;
  }
  // Writes record n with the given links past the tree operations, for trees of a
  // shape (or a damage) that insertion would not make quickly.
  void Put(int32_t n, Record record, int32_t left, int32_t right) {
    // These links replace whatever the copy held. The root is not touched, so a tree made with Put
    // cannot be reached until SetRoot names its top record.
    EncodeSigned32(&record[record_links::kLeft], left);
    EncodeSigned32(&record[record_links::kRight], right);
    WriteRecord(file_, n, record.data());
  }
  // The header is written whole from a fresh IndexHeader, so use this with Put rather than after
  // Insert, whose header it would replace.
  void SetRoot(int32_t root) {
    IndexHeader h;
    h.Root = root;
    WriteIndexHeader(file_, h);
  }

 private:
  RecordFile file_;
};

class AreaListTest : public test::BbsTest {
 protected:
  void SetUp() override {
    test::BbsTest::SetUp();
    // LoadAreaList takes its directory from the configuration, so this must be in place before a
    // test loads.
    EncodeShortString(&BbsConfig[config_layout::kDataDir], config_layout::kDataDirMax, data_.Dos());
  }
  void TearDown() override {
    FreeAreaList();
    BbsConfig.fill(0);
    test::BbsTest::TearDown();
  }
  std::string Definitions(AreaKind kind) const {
    return data_.Dos() + (kind == kSubboards ? "SUBBOARD.SL2" : "FILEDIR.SL2");
  }
  // Loads the file directories from a FILEDIR.SL2 of the one record given.
  const AreaNode& LoadOneFileArea(const Record& record) {
    {
      DefinitionFileBuilder file(Definitions(kFileDirectories), 160);
      file.Insert(record);
    }
    LoadAreaList(kFileDirectories);
    EXPECT_EQ(AreaList.size(), 1u);
    // A failed EXPECT_EQ does not stop the test, so at() throws on an empty list where [] would
    // read past its end. The reference holds until the list is next replaced or freed.
    return *AreaList.at(0);
  }

  ScratchDir data_;
};

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (const auto& node : AreaList) names.push_back(node->Name);
  return names;
}

void SetList(const std::vector<std::string>& names) {
  FreeAreaList();
  for (const std::string& name : names) {
    auto node = std::make_unique<AreaNode>();
    node->Name = name;
    AreaList.push_back(std::move(node));
  }
}

// FindArea keeps the first name that begins with the query and lets a later one replace it only
// when the lengths match too. So GE stays at GEN, index 1, though GENERAL follows, while SYSOP
// moves from index 0 to 2.
TEST(FindAreaTest, ExactThenPrefixThenContains) {
  const std::vector<std::string> gen = {"GAMES", "GEN", "GENERAL"};
  const std::vector<std::string> sysops = {"SYSOP", "CHAT", "SYSOP"};
  struct Case {
    std::vector<std::string> names;
    std::string query;
    int expected;  // index into the list, -1 for none
    int exact;     // what FindExactArea answers
  } cases[] = {
      {gen, "GEN", 1, 1},       // exact
      {gen, "GE", 1, -1},       // first name that begins with it
      {gen, "NERA", 2, -1},     // contains it
      {gen, "gen", -1, -1},     // case-sensitive
      {gen, "GENERALS", -1, -1},
      {gen, "", 0, -1},         // begins every name
      {sysops, "SYSOP", 2, 2},  // the later exact match
      {sysops, "SYS", 0, -1},
      {{"A", "", "B", ""}, "", 3, 3},  // the last empty name is exact
      {{}, "", -1, -1},
  };
  for (const Case& c : cases) {
    SetList(c.names);
    AreaNode* expected = c.expected < 0 ? nullptr : AreaList[c.expected].get();
    AreaNode* exact = c.exact < 0 ? nullptr : AreaList[c.exact].get();
    EXPECT_EQ(FindArea(c.query), expected) << "\"" << c.query << "\" in list of " << c.names.size();
    EXPECT_EQ(FindExactArea(c.query), exact) << "\"" << c.query << "\" in list of " << c.names.size();
  }
  FreeAreaList();
}

TEST_F(AreaListTest, LoadsSubboardSettings) {
  Record r = MakeRecord("GENERAL", "C:\\SL\\GEN\\");
  EncodeShortString(&r[ar::kText40], ar::kText40Max, "General chatter");
  EncodeFixed16(&r[ar::kValue], 0x1234);
  EncodeFixed32(&r[ar::kFlags], 0x89ABCDEF);
  EncodeShortString(&r[ar::kText25], ar::kText25Max, "Sysop");
  r[ar::kSecondSetting] = 7;
  EncodeFixed32(&r[ar::kSecondFlags], 0x01020304);
  r[ar::kSetting] = 9;
  int32_t n;
  {
    DefinitionFileBuilder file(Definitions(kSubboards), 160);
    // AAA sorts before GENERAL, which puts GENERAL at index 1 and gives it a record number other
    // than that of the first insertion.
    file.Insert(MakeRecord("AAA"));
    n = file.Insert(r);
  }
  LoadAreaList(kSubboards);
  ASSERT_EQ(AreaList.size(), 2u);
  AreaNode expected;
  expected.Name = "GENERAL";
  expected.DataPath = "C:\\SL\\GEN\\";
  expected.Text40 = "General chatter";
  expected.Value = 0x1234;
  expected.Flags = 0x89ABCDEF;
  expected.Setting = 9;
  expected.RecordNumber = n;
  expected.SecondFlags = 0x01020304;
  expected.Text25 = "Sysop";
  expected.SecondSetting = 7;
  EXPECT_EQ(*AreaList[1], expected);
}

TEST_F(AreaListTest, LoadsFileDirectorySettings) {
  Record r = MakeRecord("FILES", "C:\\SL\\FILES\\", "D:\\UP\\");
  EncodeShortString(&r[ar::kText40], ar::kText40Max, "Uploads");
  EncodeFixed16(&r[ar::kValue], 0x4321);
  EncodeFixed32(&r[ar::kFlags], 0x10203040);
  r[ar::kByte1] = 0x11;
  r[ar::kByte2] = 0x22;
  EncodeFixed16(&r[ar::kValue1], 0x3344);
  EncodeFixed16(&r[ar::kValue2], 0x5566);
  // Offset 145 lies inside the FilePath field, 114 to 152, but beyond the six characters of the
  // path set above, so this byte does not alter it.
  r[ar::kSetting] = 0x99;  // a subboard's setting byte: not read for a file directory
  AreaNode expected;
  expected.Name = "FILES";
  expected.DataPath = "C:\\SL\\FILES\\";
  expected.Text40 = "Uploads";
  expected.Value = 0x4321;
  expected.Flags = 0x10203040;
  expected.RecordNumber = 1;
  expected.FilePath = "D:\\UP\\";
  expected.Byte1 = 0x11;
  expected.Byte2 = 0x22;
  expected.Value1 = 0x3344;
  expected.Value2 = 0x5566;
  expected.FilePathDiffers = true;
  expected.Drive = 4;
  EXPECT_EQ(LoadOneFileArea(r), expected);
}

// The data path's field ends where the text begins: a length byte beyond its 40
// characters never pulls the text in.
TEST_F(AreaListTest, DataPathHoldsAtMostFortyCharacters) {
  const std::string forty = "C:\\" + std::string(36, 'P') + "\\";
  Record r = MakeRecord("FILES", forty, "D:\\UP\\");
  EncodeShortString(&r[ar::kText40], ar::kText40Max, "Uploads");
  // Set after the encoding, which wrote 40 here. Taken at its word, 60 would run 20 bytes past the
  // field's end at 66, into Text40 and its length byte at 67.
  r[ar::kDataPath] = 60;
  const AreaNode& node = LoadOneFileArea(r);
  EXPECT_EQ(node.DataPath, forty);
  EXPECT_EQ(node.Text40, "Uploads");
}

TEST_F(AreaListTest, CompletesFilePaths) {
  ASSERT_EQ(CurrentDrive(), 3) << "the cases expect the current drive C";
  // The limit is 38. The path ending in A is 38 long already and gets no backslash. The one ending
  // in AB is 37, reaches 38 with the backslash, and would need 40 with the drive. The last one is
  // 36 and reaches 38 with the drive.
  const std::string long_name(34, 'X');  // makes paths of 36 to 38 characters
  struct Case {
    std::string file_path;
    std::string data_path;
    std::string expected;
    uint16_t drive;
    bool differs;
  } cases[] = {
      {"D:\\FILES", "C:\\SL\\", "D:\\FILES\\", 4, true},
      {"\\FILES", "C:\\SL\\", "C:\\FILES\\", 3, true},
      {"d:\\up\\", "C:\\SL\\", "d:\\up\\", 4, true},
      {"C:\\SL\\", "C:\\SL\\", "C:\\SL\\", 3, false},
      {"C:\\SL", "C:\\SL\\", "C:\\SL\\", 3, false},     // compared after the backslash
      {"\\SL\\", "\\SL\\", "C:\\SL\\", 3, false},       // compared before the drive
      {"FILES", "C:\\SL\\", "C:FILES\\", 3, true},
      {"", "C:\\SL\\", "C:", 3, true},
      // 38 characters: no room for the backslash; users append their own.
      {"D:\\" + long_name + "A", "C:\\SL\\", "D:\\" + long_name + "A", 4, true},
      // The backslash fits, the drive does not: the path stays on the current drive.
      {"\\" + long_name + "AB", "C:\\SL\\", "\\" + long_name + "AB\\", 3, true},
      {"\\" + long_name + "\\", "C:\\SL\\", "C:\\" + long_name + "\\", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_path);
    // Each round creates FILEDIR.SL2 again at the same path, and the check for exactly one area
    // relies on the former record being gone. The reference is dropped before the next round
    // replaces the list.
    const AreaNode& node = LoadOneFileArea(MakeRecord("F", c.data_path, c.file_path));
    EXPECT_EQ(node.FilePath, c.expected);
    EXPECT_EQ(node.Drive, c.drive);
    EXPECT_EQ(node.FilePathDiffers, c.differs);
  }
}

TEST_F(AreaListTest, FollowsTheTreeOrder) {
  // Neither sorted nor reversed, so record order differs from name order and a load in file order
  // would fail.
  const std::vector<std::string> inserted = {"MIDDLE", "ALPHA", "ZULU", "DELTA", "BRAVO",
                                             "YANKEE", "KILO",   "ECHO", "XRAY"};
  std::map<std::string, int32_t> numbers;
  {
    DefinitionFileBuilder file(Definitions(kSubboards), 146);
    for (const std::string& name : inserted) numbers[name] = file.Insert(MakeRecord(name));
  }
  LoadAreaList(kSubboards);
  std::vector<std::string> sorted = inserted;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ListedNames(), sorted);
  for (const auto& node : AreaList) EXPECT_EQ(node->RecordNumber, numbers[node->Name]);
}

TEST_F(AreaListTest, MissingDefinitionFileLeavesTheListEmptySilently) {
  // A leftover area shows that the load empties the list even when it finds no file to open.
  SetList({"OLD"});
  testing::internal::CaptureStdout();
  LoadAreaList(kFileDirectories);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(AreaList.empty());
  EXPECT_EQ(FindArea(""), nullptr);
}

TEST_F(AreaListTest, EmptyTreeGivesAnEmptyList) {
  { DefinitionFileBuilder file(Definitions(kSubboards), 146); }
  SetList({"OLD"});
  LoadAreaList(kSubboards);
  EXPECT_TRUE(AreaList.empty());
}

TEST_F(AreaListTest, RecordsLargerThanTheBufferAreRefused) {
  // Both sides of the limit: 312 equals kBufferSize and loads, while 313 is one byte over and the
  // load returns before walking the tree, without ending the run.
  for (uint16_t record_size : {uint16_t{312}, uint16_t{313}}) {
    SCOPED_TRACE(record_size);
    {
      DefinitionFileBuilder file(Definitions(kSubboards), record_size);
      file.Insert(MakeRecord("ONE"));
      file.Insert(MakeRecord("TWO"));
    }
    LoadAreaList(kSubboards);
    const std::vector<std::string> expected =
        record_size <= ar::kBufferSize ? std::vector<std::string>{"ONE", "TWO"}
                                       : std::vector<std::string>{};
    EXPECT_EQ(ListedNames(), expected);
  }
}

// Padding to five digits makes byte order match numeric order: 42 becomes A00042, while unpadded
// A9 would sort after A10. This works up to 99999; beyond that the unsigned 5 - digits.size()
// wraps around.
std::string NumberedName(int i) {
  std::string digits = std::to_string(i);
  return "A" + std::string(5 - digits.size(), '0') + digits;
}

// Areas defined in sorted (or reverse) order make a tree that is one long chain.
TEST_F(AreaListTest, DegenerateTreesLoadWhole) {
  constexpr int kAreas = 5000;
  for (bool left_chain : {true, false}) {
    SCOPED_TRACE(left_chain ? "left chain" : "right chain");
    {
      DefinitionFileBuilder file(Definitions(kSubboards), 146);
      for (int n = 1; n <= kAreas; ++n) {
        // On the left chain record n points to n - 1 and record 1 gets 0, no child; from root 5000
        // the walk must descend to record 1 before it lists anything. The right chain starts at
        // root 1 and ends at record 5000 with 0.
        int32_t left = left_chain ? n - 1 : 0;
        int32_t right = !left_chain && n < kAreas ? n + 1 : 0;
        file.Put(n, MakeRecord(NumberedName(n)), left, right);
      }
      file.SetRoot(left_chain ? kAreas : 1);
    }
    LoadAreaList(kSubboards);
    ASSERT_EQ(AreaList.size(), size_t{kAreas});
    for (int i = 0; i < kAreas; ++i) {
      ASSERT_EQ(AreaList[i]->RecordNumber, i + 1);
      ASSERT_EQ(AreaList[i]->Name, NumberedName(i + 1));
    }
  }
}

// Links are record numbers and 0 means no child. With two links to one record there is no cycle,
// yet record 2 would be listed twice. In the last case the root itself, 9, lies beyond the only
// record.
TEST_F(AreaListTest, DamagedTreeEndsTheRun) {
  struct Link {
    int32_t left, right;
  };
  struct Case {
    const char* label;
    std::vector<Link> records;  // record 1, 2, ...
    int32_t root;
  } cases[] = {
      {"cycle through left links", {{2, 0}, {1, 0}}, 1},
      {"cycle through right links", {{0, 2}, {0, 1}}, 1},
      {"record is its own child", {{0, 1}}, 1},
      {"two links to one record", {{2, 2}, {0, 0}}, 1},
      {"link past the last record", {{3, 0}, {0, 0}}, 1},
      {"negative link", {{0, -5}}, 1},
      {"root past the last record", {{0, 0}}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      DefinitionFileBuilder file(Definitions(kSubboards), 146);
      for (size_t i = 0; i < c.records.size(); ++i) {
        file.Put(static_cast<int32_t>(i + 1), MakeRecord(NumberedName(static_cast<int>(i + 1))),
                 c.records[i].left, c.records[i].right);
      }
      file.SetRoot(c.root);
    }
    testing::internal::CaptureStdout();
    // Stays -1 if the load returns normally, so the check for exit code 2 fails then.
    int code = -1;
    // The exit arrives as an exception, so unwinding runs the loader's destructor that closes the
    // file, and the next case can create it again.
    try {
      LoadAreaList(kSubboards);
    } catch (const dos::ProgramExit& exit) {
      code = exit.code;
    }
    // Fetching the output also ends the capture, which has to happen before the next round starts
    // another.
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(code, 2);
  }
}

}  // namespace
}  // namespace zandrel
