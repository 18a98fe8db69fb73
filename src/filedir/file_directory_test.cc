/*
 * Exercises a file area's directory: an entry file whose records sit both in a name-ordered tree
 * and in a newest-first date chain, plus a second .EDF file of chained text blocks for extended
 * descriptions. The first tests need no files and check day numbers, the two key comparisons and
 * the record coding. The fixture then builds a scratch data directory with one area, and its tests
 * open that area, add, find and remove entries, and compare links or whole file bytes afterwards.
 * Damage is planted by rewriting links directly, and lock refusals come through the DOS layer's
 * fault hook. The last tests cover size rounding and the refresh of the global area list from a
 * directory header.
 */
#include "filedir/file_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "bbs/scratch_bbs_testing.h"
#include "dos/dos.h"
#include "engine/damage_report.h"
#include "engine/engine_test_support.h"
#include "engine/idle.h"
#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "filedir/check_file_directory.h"
#include "filedir/scratch_area_testing.h"
#include "filedir/take_back.h"
#include "text/text.h"
#include "textstore/text_store.h"
#include "util/coding.h"

namespace zandrel {
namespace {

using Record = std::array<uint8_t, file_entry::kRecordSize>;

constexpr char kArea[] = "FILES";
// Differs from the path in the area definition, which is on C: and ends in a backslash, so a test
// can tell which of the two sources a value was taken from.
constexpr char kStoredFilePath[] = "D:\\UPLOADS";

// Keeps the last two digits of the year, as the year byte does: 1996 becomes 96 and 2026 becomes
// 26. The century is lost here and has to come back from the day number's window, where 87 to 99
// mean 19xx and 0 to 86 mean 20xx.
PackedDate Date(int year, int month, int day) {
  return PackedDate{static_cast<uint8_t>(year % 100), static_cast<uint8_t>(month),
                    static_cast<uint8_t>(day)};
}

// Fills in the name field and leaves the rest zero, which is enough for a name comparison, since
// that takes whole records and finds the key inside them.
Record RecordNamed(const std::string& name) {
  Record r{};
  EncodeShortString(r.data() + file_entry::kFileName, file_entry::kFileNameMax, name);
  return r;
}

// Goes through the real encoder, so the date lands where CompareUploadDates reads it.
Record RecordDated(const PackedDate& d) {
  FileEntry e;
  e.UploadDate = d;
  Record r{};
  EncodeFileEntry(e, r.data());
  return r;
}

// ---------------------------------------------------------------------------
// Day numbers and the two key orders.

struct DayCase {
  PackedDate date;
  // Days since 31 December 1986, or 0 for a date that names no day. The last date of the window,
  // 31 December 2086, is day 36525, which would not fit a signed 16-bit number.
  int32_t day;
};

// The cases sit on the edges: the last day of a year, both sides of 29 February in 1988 and 2000,
// and the turn of the century. 1999 ends on day 13 * 365 + 3 = 4748, the 3 being the leap days of
// 1988, 1992 and 1996. A month of 13 or a date of all zeros gives 0, which sorts before any real
// day.
TEST(DayNumberTest, KnownDays) {
  const DayCase cases[] = {
      {Date(1987, 1, 1), 1},      {Date(1987, 12, 31), 365}, {Date(1988, 2, 29), 425},
      {Date(1988, 3, 1), 426},    {Date(1996, 5, 7), 3415},  {Date(1999, 12, 31), 4748},
      {Date(2000, 1, 1), 4749},   {Date(2000, 2, 29), 4808}, {Date(2000, 3, 1), 4809},
      {Date(2026, 5, 7), 14372},  {PackedDate{0, 0, 0}, 0},  {PackedDate{96, 13, 1}, 0},
      {PackedDate{255, 255, 255}, 0},
  };
  for (const DayCase& c : cases) {
    EXPECT_EQ(DayNumber(c.date), c.day)
        << int(c.date.Year) << "-" << int(c.date.Month) << "-" << int(c.date.Day);
  }
}

// Every date of the century the year byte can name counts the days since
// 31 December 1986, so the chain order is the calendar's.
TEST(DayNumberTest, CountsCalendarDaysFrom1987To2086) {
  using namespace std::chrono;
  const sys_days origin = year{1986} / December / 31;
  for (sys_days d = year{1987} / January / 1; d <= sys_days{year{2086} / December / 31};
       d += days{1}) {
    const year_month_day ymd{d};
    const PackedDate packed = Date(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    // ASSERT rather than EXPECT, so a wrong rule stops at the first bad date instead of reporting
    // up to 36525 of them.
    ASSERT_EQ(DayNumber(packed), (d - origin).count()) << int(ymd.year()) << "-"
                                                        << unsigned(ymd.month()) << "-"
                                                        << unsigned(ymd.day());
  }
}

// The result is first minus second, so a positive number means the first date is the later one.
// The second case crosses the century and gives 3415 - 4749 = -1334, where comparing the year
// bytes 96 and 0 would give the opposite sign.
TEST(DayNumberTest, DifferenceIsSigned) {
  EXPECT_EQ(DayDifference(Date(1996, 5, 8), Date(1996, 5, 7)), 1);
  EXPECT_EQ(DayDifference(Date(1996, 5, 7), Date(2000, 1, 1)), 3415 - 4749);
  EXPECT_EQ(DayDifference(Date(1996, 5, 7), Date(1996, 5, 7)), 0);
}

// The answer places the key relative to the stored record: 0 before, 1 equal, 2 after. A name that
// is a prefix of another comes first, case matters because 'A' is 0x41 and 'a' is 0x61, and bytes
// compare unsigned, so "zzz" (0x7A) comes before 0xE9.
TEST(CompareTest, FileNamesByByteValue) {
  struct Case {
    const char* key;
    const char* stored;
    uint8_t answer;
  };
  const Case cases[] = {
      {"ABC.ZIP", "ABD.ZIP", 0}, {"ABD.ZIP", "ABC.ZIP", 2}, {"AB", "ABC", 0},
      {"ABC", "AB", 2},          {"ABC.ZIP", "ABC.ZIP", 1}, {"ABC.ZIP", "abc.zip", 0},
      {"zzz", "\xE9", 0},        {"", "A", 0},              {"", "", 1},
  };
  for (const Case& c : cases) {
    const Record key = RecordNamed(c.key);
    const Record stored = RecordNamed(c.stored);
    EXPECT_EQ(CompareFileNames(key.data(), stored.data()), c.answer) << c.key << " / " << c.stored;
  }
}

// Uses the same 0, 1, 2 answers, here meaning older, same day and newer. The 2026 case fails if
// the year bytes are compared directly, since 26 is less than 96, and the zero date counts as
// older than the first valid day.
TEST(CompareTest, UploadDatesOlderSameNewer) {
  struct Case {
    PackedDate key;
    PackedDate stored;
    uint8_t answer;
  };
  const Case cases[] = {
      {Date(1996, 5, 6), Date(1996, 5, 7), 0},
      {Date(1996, 5, 7), Date(1996, 5, 7), 1},
      {Date(1996, 5, 8), Date(1996, 5, 7), 2},
      {Date(2026, 1, 1), Date(1996, 5, 7), 2},
      {PackedDate{0, 0, 0}, Date(1987, 1, 1), 0},
  };
  for (const Case& c : cases) {
    const Record key = RecordDated(c.key);
    const Record stored = RecordDated(c.stored);
    EXPECT_EQ(CompareUploadDates(key.data(), stored.data()), c.answer);
  }
}

TEST(FileEntryCodingTest, NamedFieldsOverCarriedBytes) {
  FileEntry e;
  // Multiplying by an odd number gives 256 consecutive offsets 256 different byte values, so a
  // byte copied to the wrong offset shows up as a mismatch.
  for (size_t i = 0; i < e.Raw.size(); ++i) e.Raw[i] = static_cast<uint8_t>(i * 7 + 1);
  e.Left = 1;
  e.Right = -2;
  e.Previous = 3;
  e.Next = 70000;
  e.FileName = "GAME.ZIP";
  e.Description = "A game";
  e.Size = 123456;
  e.UploadDate = Date(1996, 5, 7);
  e.ExtDescBlock = 9;
  Record r{};
  EncodeFileEntry(e, r.data());

  // Offset 13 is the Next link, and 70000 does not fit 16 bits, so a link cut to two bytes would
  // fail here.
  EXPECT_EQ(DecodeSigned32(r.data() + 13), 70000);
  EXPECT_EQ(r[file_entry::kFileName], 8);
  EXPECT_EQ(r[file_entry::kUploadDate + 1], 5);
  EXPECT_EQ(DecodeSigned32(r.data() + file_entry::kExtDescBlock), 9);
  // Bytes after a string's characters and every field not named stay as they were.
  for (int i : {0, 17 + 9, 30 + 7, 71, 150, 193, 198, 203, 207, 214, 219, 255}) {
    // 17 + 9 is the first byte after "GAME.ZIP", whose length byte is at 17 and whose eight
    // characters fill 18 to 25. In the same way 30 + 7 follows the six characters of "A game".
    EXPECT_EQ(r[i], e.Raw[i]) << "offset " << i;
  }

  FileEntry d;
  DecodeFileEntry(r.data(), d);
  EXPECT_EQ(d.Right, -2);
  EXPECT_EQ(d.FileName, "GAME.ZIP");
  EXPECT_EQ(d.Description, "A game");
  EXPECT_EQ(d.Size, 123456);
  EXPECT_EQ(d.UploadDate.Day, 7);
  EXPECT_EQ(d.ExtDescBlock, 9);
  // Decoding fills Raw with the whole stored record, named fields included, so encoding the entry
  // again carries the uninterpreted bytes along.
  EXPECT_TRUE(std::equal(d.Raw.begin(), d.Raw.end(), r.begin()));
}

// ---------------------------------------------------------------------------
// A BBS data directory with FILEDIR.SL2 naming one area, FILES, whose .SL2 is in the
// same directory.

using test::HostFileBytes;

// Replaces the whole host file, bypassing the record layer, so a test can plant a header that the
// layer itself would not write.
void WriteHostFileBytes(const std::string& host_path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the scratch area before each test and holds the one directory under test. The helpers
// read links and markers back through the open record files, so most of them need Open to have
// succeeded first.
class FileDirectoryTest : public test::ScratchDataDirTest {
 protected:
  void SetUp() override {
    // A fatal assertion returns only from the function it is in. Without this wrapper SetUp would
    // go on to write files after the scratch directory failed to start.
    ASSERT_NO_FATAL_FAILURE(StartIn("filedir_test"));
    // Registers dir_ with the exit handlers, so that a run ended in the middle of an operation
    // still closes its files.
    CloseAtExit(dir_);
    WriteAreaDefinitions();
    // Has to be set before WriteEntryFile, which copies header_ into the new file. The area list
    // is loaded last because it reads the definitions written above.
    header_ = DirectoryHeaderBytes();
    WriteEntryFile(kEntryRecordSize);
    LoadAreaList(kFileDirectories);
  }

  std::string HostPath(const std::string& name) const { return host_dir_ + "/" + name; }

  void WriteAreaDefinitions() {
    test::AreaDefinition r = test::AreaDefinitionOf(kArea, data_dir_);
    EncodeShortString(r.data() + area_record::kFilePath, area_record::kFilePathMax,
                      "C:\\UPLOADS\\");
    test::WriteDefinitionFile(data_dir_ + "FILEDIR.SL2", r);
  }

  // Leaves the leading index header zero, which stands for an empty tree and chain, and gives the
  // bytes after it their own offset as value. Comparing the header read by Open with this pattern
  // then reveals shifted or dropped bytes.
  static std::array<uint8_t, directory_header::kSize> DirectoryHeaderBytes() {
    std::array<uint8_t, directory_header::kSize> h{};
    for (int i = index_header::kSize; i < directory_header::kSize; ++i) {
      h[i] = static_cast<uint8_t>(i);
    }
    EncodeShortString(h.data() + directory_header::kFilePath, directory_header::kFilePathMax,
                      kStoredFilePath);
    return h;
  }

  // FILES.SL2: an empty tree and chain in a header the BBS filled.
  void WriteEntryFile(uint16_t record_size) {
    RecordFile f = ClosedRecordFile;
    AssignRecordFile(f, data_dir_ + kArea + ".SL2");
    // Set before the file is created. Passing a size other than kEntryRecordSize makes a file that
    // OpenFileDirectory must refuse.
    f.RecordSize = record_size;
    f.DataOffset = directory_header::kSize;
    ASSERT_TRUE(CreateRecordFile(f, 0));
    WriteBytes(f.File, header_.data(), directory_header::kFileOffset, directory_header::kSize);
    CloseRecordFile(f);
  }

  // Creates an .EDF with the given number of records, for tests that need one in place before
  // Open; otherwise Open creates an empty one.
  void WriteDescFile(uint16_t record_size, int32_t records) {
    RecordFile f = ClosedRecordFile;
    AssignRecordFile(f, data_dir_ + kArea + ".EDF");
    f.RecordSize = record_size;
    f.DataOffset = kDescReservedSize;
    ASSERT_TRUE(CreateRecordFile(f, records));
    CloseRecordFile(f);
  }

  // A failure here is recorded but returns only from this helper, so the calling test body carries
  // on.
  void Open() { ASSERT_TRUE(OpenFileDirectory(kArea, dir_)); }

  FileDirectory dir_;

  static FileEntry Entry(const std::string& name, const PackedDate& date, int32_t ext = 0) {
    FileEntry e;
    e.FileName = name;
    e.Description = "about " + name;
    e.Size = 10;
    e.UploadDate = date;
    e.ExtDescBlock = ext;
    return e;
  }

  // Takes the entry by value because AddFileEntry overwrites it with the stored entry when the
  // name is already present. Returns the new record number, 0 for a name already there, or -1 when
  // the add gave up without setting a number, as on a refused lock.
  int32_t Add(FileEntry e) {
    int32_t n = -1;
    AddFileEntry(dir_, e, n);
    return n;
  }

  // Reads the index header through the entry file on each call, so the root, chain head and count
  // reflect the latest change.
  IndexHeader Index() {
    IndexHeader h;
    ReadIndexHeader(dir_.EntryFile, h);
    return h;
  }

  Record ReadEntryRecord(int32_t n) {
    Record r{};
    ReadRecord(dir_.EntryFile, n, r.data());
    return r;
  }

  // Names along the chain from its head; every Previous link must point back.
  std::vector<std::string> ChainNames() {
    std::vector<std::string> names;
    // Record number 0 means no record, so the head's Previous link must be 0.
    int32_t previous = 0;
    // Ends only at a zero Next link, so it needs a chain without loops. The tests that damage the
    // chain compare file bytes instead.
    for (int32_t n = Index().ChainHead; n != 0;) {
      FileEntry e;
      DecodeFileEntry(ReadEntryRecord(n).data(), e);
      EXPECT_EQ(e.Previous, previous) << e.FileName;
      names.push_back(e.FileName);
      previous = n;
      n = e.Next;
    }
    return names;
  }

  // Walks left subtree, record, right subtree, so the names come out in key order if the tree is
  // well formed.
  void TreeNames(int32_t n, std::vector<std::string>& names) {
    if (n == 0) return;
    FileEntry e;
    DecodeFileEntry(ReadEntryRecord(n).data(), e);
    TreeNames(e.Left, names);
    names.push_back(e.FileName);
    TreeNames(e.Right, names);
  }

  std::vector<std::string> TreeNames() {
    std::vector<std::string> names;
    TreeNames(Index().Root, names);
    return names;
  }

  // The next free link of free .EDF record n.
  int32_t DescNextFree(int32_t n) {
    uint8_t slot[free_slot::kSize];
    ReadFreeSlot(dir_.DescFile, n, slot);
    return DecodeSigned32(slot + free_slot::kNextFree);
  }

  // Returns the first byte of an .EDF block, which is kFreeMarker once the block has been
  // released. The buffer has the size of an entry record, so a block must not be larger than that.
  uint8_t DescBlockMarker(int32_t n) {
    Record r{};
    ReadRecord(dir_.DescFile, n, r.data());
    return r[0];
  }

  // Returns the number of the first block of the stored chain, or 0 when nothing was kept. The
  // list is freed before returning, as the blocks in the file hold the text by then.
  int32_t StoreLines(std::initializer_list<const char*> lines) {
    TextListVar list;
    ClearTextList(list);
    for (const char* line : lines) AddLine(list, line);
    const int32_t first = StoreExtendedDescription(dir_, list);
    FreeTextList(list);
    return first;
  }

  std::array<uint8_t, directory_header::kSize> header_{};
};

TEST_F(FileDirectoryTest, OpenReadsHeaderRefreshesNodeAndCreatesMissingEdf) {
  ASSERT_FALSE(std::filesystem::exists(HostPath("FILES.EDF")));
  Open();
  EXPECT_TRUE(dir_.EntryFile.Open);
  EXPECT_TRUE(dir_.DescFile.Open);
  EXPECT_EQ(dir_.Header.Bytes, header_);
  EXPECT_EQ(dir_.Header.FilePath(), kStoredFilePath);
  EXPECT_EQ(dir_.OpenedArea, kArea);
  AreaNode* node = FindArea(kArea);
  ASSERT_NE(node, nullptr);
  // The header's own path is on D:, which would give 4. The drive therefore comes from the area
  // definition, while the node's FilePath is replaced by the path stored in the header.
  EXPECT_EQ(dir_.Drive, 3);  // C:, from the definition's file path
  EXPECT_EQ(node->FilePath, kStoredFilePath);
  // With no records the file is just its header and reserved area, which is why its size equals
  // DataOffset.
  EXPECT_EQ(std::filesystem::file_size(HostPath("FILES.EDF")), 140u);
  EXPECT_EQ(dir_.DescFile.DataOffset, 140);
  EXPECT_EQ(RecordCount(dir_.DescFile), 0);
}

TEST_F(FileDirectoryTest, OpenKeepsAnExistingEdf) {
  WriteDescFile(text_block::kSize, 16);
  const auto before = HostFileBytes(HostPath("FILES.EDF"));
  Open();
  EXPECT_EQ(RecordCount(dir_.DescFile), 16);
  CloseFileDirectory(dir_);
  EXPECT_EQ(HostFileBytes(HostPath("FILES.EDF")), before);
}

TEST_F(FileDirectoryTest, OpenFailsForUnknownAreaOrMissingEntryFile) {
  EXPECT_FALSE(OpenFileDirectory("XYZ", dir_));
  EXPECT_FALSE(dir_.EntryFile.Open);

  std::filesystem::remove(HostPath("FILES.SL2"));
  EXPECT_FALSE(OpenFileDirectory(kArea, dir_));
  EXPECT_FALSE(dir_.EntryFile.Open);
  EXPECT_FALSE(dir_.DescFile.Open);
  // The entry file must open before a missing .EDF is created, so a failed open leaves no stray
  // description file behind.
  EXPECT_FALSE(std::filesystem::exists(HostPath("FILES.EDF")));
}

TEST_F(FileDirectoryTest, OpenRefusesEntryFileOfAnotherRecordSize) {
  WriteEntryFile(128);
  EXPECT_FALSE(OpenFileDirectory(kArea, dir_));
  EXPECT_FALSE(dir_.EntryFile.Open);
}

TEST_F(FileDirectoryTest, EdfOfAnotherRecordSizeIsLeftAloneAndUnused) {
  WriteDescFile(128, 4);
  const auto before = HostFileBytes(HostPath("FILES.EDF"));
  Open();
  EXPECT_FALSE(dir_.DescFile.Open);
  // The directory still opens without a usable .EDF. Storing a description then returns 0, the
  // same number an entry without a description carries.
  EXPECT_EQ(StoreLines({"line"}), 0);
  CloseFileDirectory(dir_);
  EXPECT_EQ(HostFileBytes(HostPath("FILES.EDF")), before);
}

TEST_F(FileDirectoryTest, EdfThatExistsButDoesNotOpenIsNeverRecreated) {
  WriteDescFile(256, 4);
  // A record size of 0 makes the header unusable; the descriptions behind it stay.
  std::vector<uint8_t> bytes = HostFileBytes(HostPath("FILES.EDF"));
  // Clears both bytes of the 16-bit record size. An open that fails on an existing file must not
  // be mistaken for a missing file, or the create step would wipe the descriptions.
  bytes[record_header::kRecordSize] = 0;
  bytes[record_header::kRecordSize + 1] = 0;
  WriteHostFileBytes(HostPath("FILES.EDF"), bytes);
  Open();
  EXPECT_FALSE(dir_.DescFile.Open);
  EXPECT_EQ(StoreLines({"line"}), 0);
  CloseFileDirectory(dir_);
  EXPECT_EQ(HostFileBytes(HostPath("FILES.EDF")), bytes);
}

TEST_F(FileDirectoryTest, OpeningAgainClosesThePreviousFiles) {
  Open();
  const dos::Handle first = dir_.EntryFile.File.handle;
  Open();
  // The first handles were given back, so the new ones reuse them.
  EXPECT_EQ(dir_.EntryFile.File.handle, first);
}

TEST_F(FileDirectoryTest, ExitHandlerClosesAnOpenDirectory) {
  Open();
  dos::RunExitHandlers();
  EXPECT_FALSE(dir_.EntryFile.Open);
  EXPECT_FALSE(dir_.DescFile.Open);
}

TEST_F(FileDirectoryTest, ChainPutsSameDayEntryBeforeTheOlderOfThatDay) {
  Open();
  ASSERT_GT(Add(Entry("C6", Date(1996, 5, 6))), 0);
  ASSERT_GT(Add(Entry("B7", Date(1996, 5, 7))), 0);
  ASSERT_GT(Add(Entry("A8", Date(1996, 5, 8))), 0);
  ASSERT_EQ(ChainNames(), (std::vector<std::string>{"A8", "B7", "C6"}));

  // The walk passes A8, which is newer, and stops at B7, which is of the same day. The newcomer
  // goes in front of it, so within one day the latest upload comes first.
  ASSERT_GT(Add(Entry("D7", Date(1996, 5, 7))), 0);
  EXPECT_EQ(ChainNames(), (std::vector<std::string>{"A8", "D7", "B7", "C6"}));
  EXPECT_EQ(Index().Count, 4);
}

TEST_F(FileDirectoryTest, ChainKeepsNewestFirstAcrossTheCentury) {
  Open();
  Add(Entry("MAY8", Date(1996, 5, 8)));
  Add(Entry("MAY7", Date(1996, 5, 7)));
  Add(Entry("MAY9", Date(1996, 5, 9)));   // newest: the head
  Add(Entry("MAY5", Date(1996, 5, 5)));   // oldest: the end
  Add(Entry("Y2026", Date(2026, 3, 1)));  // after 1999 still newer than 1996
  Add(Entry("Y2000", Date(2000, 1, 1)));
  Add(Entry("ZERO", PackedDate{0, 0, 0}));
  // By day number 2026 and 2000 (4749) come before May 1996 (3413 to 3417), and the zero date, day
  // 0, goes to the end. Ordering by year byte would put 96 ahead of 26 and 0.
  EXPECT_EQ(ChainNames(), (std::vector<std::string>{"Y2026", "Y2000", "MAY9", "MAY8", "MAY7",
                                                    "MAY5", "ZERO"}));
}

TEST_F(FileDirectoryTest, TreeOrdersNamesByByteValue) {
  Open();
  for (const char* name : {"abc.zip", "ABD.ZIP", "ABC", "ABC.ZIP", "AB"}) {
    ASSERT_GT(Add(Entry(name, Date(1996, 5, 7))), 0) << name;
  }
  EXPECT_EQ(TreeNames(),
            (std::vector<std::string>{"AB", "ABC", "ABC.ZIP", "ABD.ZIP", "abc.zip"}));
}

// A duplicate name is reported by record number 0 and by handing back the stored entry in place of
// the caller's. The newer date must not move the entry in the chain, which the byte comparison of
// the whole file confirms.
TEST_F(FileDirectoryTest, AddingAPresentNameChangesNothing) {
  Open();
  ASSERT_GT(Add(Entry("GAME.ZIP", Date(1996, 5, 7))), 0);
  ASSERT_GT(Add(Entry("OTHER.ZIP", Date(1996, 5, 6))), 0);
  const auto before = HostFileBytes(HostPath("FILES.SL2"));

  FileEntry again = Entry("GAME.ZIP", Date(1996, 5, 9));
  again.Description = "new";
  int32_t n = -1;
  AddFileEntry(dir_, again, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(again.Description, "about GAME.ZIP");  // the stored entry
  EXPECT_EQ(HostFileBytes(HostPath("FILES.SL2")), before);
}

TEST_F(FileDirectoryTest, RefusedLockAddsNothing) {
  Open();
  // Turns on multi-user locking, so the add asks for a lock and meets the hook's refusal. Both
  // this flag and the hooks are global and are put back before the checks.
  Multinode = true;
  dos::Hooks().fault = [](dos::FaultPoint point, dos::Handle) -> uint16_t {
    return point == dos::FaultPoint::kLock ? dos::kLockViolation : dos::kOk;
  };
  int32_t n = -1;
  FileEntry e = Entry("GAME.ZIP", Date(1996, 5, 7));
  AddFileEntry(dir_, e, n);
  dos::Hooks() = dos::TestHooks{};
  Multinode = false;
  // Still the caller's initial value, which keeps a refused lock distinct from 0, the answer for a
  // name already present.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(Index().Root, 0);
  EXPECT_EQ(Index().ChainHead, 0);
}

TEST_F(FileDirectoryTest, FindLooksUpTheFirstTwelveCharacters) {
  Open();
  const int32_t added = Add(Entry("ABCDEFGH.ZIP", Date(1996, 5, 7)));
  ASSERT_GT(added, 0);

  FileEntry found;
  int32_t n = 0;
  // "ABCDEFGH.ZIP" is exactly twelve characters, 8 + 1 + 3, so the trailing XYZ is cut off before
  // the search.
  FindFileEntry(dir_, "ABCDEFGH.ZIPXYZ", found, n);
  EXPECT_EQ(n, added);
  EXPECT_EQ(found.FileName, "ABCDEFGH.ZIP");
  EXPECT_EQ(found.Description, "about ABCDEFGH.ZIP");

  FileEntry untouched = Entry("KEEP", Date(1990, 1, 1));
  // Eleven characters are compared as they are and not as a prefix, so nothing matches. On a miss
  // the number becomes 0 and the caller's entry keeps its contents.
  FindFileEntry(dir_, "ABCDEFGH.ZI", untouched, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(untouched.FileName, "KEEP");
}

// Names added in sorted order make the tree a list: a find walks it holding the entry
// file's lock, so it reads the list in batches, and lets the lock go again. A refused
// lock, reported, still finds.
TEST_F(FileDirectoryTest, FindWalksASortedListInBatchesUnderTheLock) {
  Open();
  constexpr int kEntries = 200;
  for (int i = 1; i <= kEntries; ++i) {
    // Starting at F1001 keeps the numbers at four digits, so byte order equals numeric order.
    // F1200 is then the deepest record, 200 steps from the root.
    ASSERT_GT(Add(Entry("F" + std::to_string(1000 + i) + ".TXT", Date(1996, 5, 7))), 0);
  }
  Multinode = true;
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "lock refused" : "lock taken");
    // Indexed by the fault point's numeric value, so it must have a slot for each point the hook
    // can be called with.
    int calls[4] = {};
    dos::Hooks().fault = [&](dos::FaultPoint point, dos::Handle) -> uint16_t {
      ++calls[static_cast<int>(point)];
      return refused && point == dos::FaultPoint::kLock ? dos::kLockViolation : dos::kOk;
    };
    FileEntry found;
    int32_t n = 0;
    testing::internal::CaptureStdout();
    FindFileEntry(dir_, "F" + std::to_string(1000 + kEntries) + ".TXT", found, n);
    const std::string console = testing::internal::GetCapturedStdout();
    // The hook refers to calls and refused, which end with this pass of the loop, so it has to be
    // removed before then.
    dos::Hooks() = dos::TestHooks{};
    EXPECT_EQ(found.FileName, "F1200.TXT");
    EXPECT_GT(n, 0);
    if (refused) {
      EXPECT_NE(console.find("LOCK Error 33"), std::string::npos) << console;
      EXPECT_EQ(calls[static_cast<int>(dos::FaultPoint::kUnlock)], 0);
      // Without the lock the search reads record by record, at least once for each of the 200
      // levels. With it, ten reads at most must cover the same path, which is possible only when
      // one read brings in many records.
      EXPECT_GT(calls[static_cast<int>(dos::FaultPoint::kRead)], kEntries);
    } else {
      EXPECT_EQ(console, "");
      EXPECT_EQ(calls[static_cast<int>(dos::FaultPoint::kLock)], 1);
      EXPECT_EQ(calls[static_cast<int>(dos::FaultPoint::kUnlock)], 1);
      EXPECT_LE(calls[static_cast<int>(dos::FaultPoint::kRead)], 10);
    }
    // Checked for both outcomes: a refused lock must not be counted as held, and a taken one must
    // be given back.
    EXPECT_EQ(dir_.EntryFile.LockDepth, 0);
  }
  Multinode = false;
}

TEST_F(FileDirectoryTest, RemoveTakesEntryOutOfBothIndexesAndFreesIt) {
  Open();
  Add(Entry("A8", Date(1996, 5, 8)));
  const int32_t b7 = Add(Entry("B7", Date(1996, 5, 7)));
  Add(Entry("C6", Date(1996, 5, 6)));

  EXPECT_EQ(RemoveFileEntry(dir_, "B7"), Removal::kRemoved);
  EXPECT_EQ(ChainNames(), (std::vector<std::string>{"A8", "C6"}));
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"A8", "C6"}));
  EXPECT_EQ(Index().Count, 2);
  EXPECT_EQ(ReadEntryRecord(b7)[0], free_slot::kFreeMarker);
  // HeaderCopy is a copy in memory, so it is read again from the file before its free chain head
  // is checked.
  ReadHeader(dir_.EntryFile);
  EXPECT_EQ(dir_.EntryFile.HeaderCopy.FirstFree, b7);

  const auto before = HostFileBytes(HostPath("FILES.SL2"));
  // The second removal finds no such name and must stop before writing anything, or the record
  // could enter the free chain twice.
  EXPECT_EQ(RemoveFileEntry(dir_, "B7"), Removal::kNoEntry);
  EXPECT_EQ(HostFileBytes(HostPath("FILES.SL2")), before);
}

// Repair decides by a finding's kind and numbers: the same findings with every word
// they carry changed decide the same, and another kind with the same words does not.
TEST_F(FileDirectoryTest, HalfDoneRemovalIsFoundByKindWhateverTheWords) {
  Open();
  Add(Entry("A8", Date(1996, 5, 8)));
  const int32_t b7 = Add(Entry("B7", Date(1996, 5, 7)));
  Add(Entry("C6", Date(1996, 5, 6)));
  // A removal of B7 cut short after its tree deletion, and the upload that replaced it.
  Record key = RecordNamed("B7");
  // Deletes from the tree alone and leaves the old record in the date chain. As the name is then
  // absent from the tree, the next add is accepted and takes a record other than b7.
  TreeDelete(dir_.EntryFile, key.data(), CompareFileNames);
  Add(Entry("B7", Date(1996, 5, 9)));
  CloseFileDirectory(dir_);

  const std::string path = data_dir_ + kArea + ".SL2";
  DamageReport report(DamageReport::Output::kHeld);
  CheckFileDirectory(path, data_dir_ + kArea + ".EDF", report);
  ASSERT_EQ(report.Lines(),
            std::vector<std::string>{ShownPath(path) + ": record " + std::to_string(b7) +
                                     ": B7 is in the date chain but not in the name tree"});
  RecordFile entries = ClosedRecordFile;
  AssignRecordFile(entries, path);
  ASSERT_TRUE(OpenRecordFile(entries));
  const auto found = FindFileDirectoryHalfDone(entries, report.Findings());
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().Kind, HalfDoneKind::kChainOnlyEntry);
  EXPECT_EQ(found->front().Record, b7);

  std::vector<Finding> reworded = report.Findings();
  // Overwrites the text fields and keeps kinds and record numbers, so a decision based on wording
  // would come out differently.
  for (Finding& f : reworded) f.Name = f.Other = f.Start = "other words";
  const auto again = FindFileDirectoryHalfDone(entries, reworded);
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->front().Kind, found->front().Kind);
  EXPECT_EQ(again->front().Record, found->front().Record);
  EXPECT_EQ(again->front().FirstBlock, found->front().FirstBlock);

  std::vector<Finding> other_kind = report.Findings();
  // The opposite kind, in the tree but not in the chain, is not what a half-done removal leaves,
  // so no repair is offered even though the record number is the same.
  other_kind.front().Kind = DamageKind::kInTreeNotChain;
  EXPECT_FALSE(FindFileDirectoryHalfDone(entries, other_kind).has_value());
  CloseRecordFile(entries);
}

TEST_F(FileDirectoryTest, RemoveReleasesTheExtendedDescription) {
  Open();
  TextListVar none;
  // An empty list takes no block: the answer is 0 and the file keeps its bare size of 140 bytes.
  EXPECT_EQ(StoreExtendedDescription(dir_, none), 0);
  EXPECT_EQ(std::filesystem::file_size(HostPath("FILES.EDF")), 140u);

  // Digits neither compress nor fold, so the 255-character line needs two blocks.
  std::string digits;
  while (digits.size() < kMaxLineLength) digits += "0123456789";
  digits.resize(kMaxLineLength);
  // Stored as a neighbour whose block must survive. Its marker is checked at the end, to show that
  // the release follows the links and not a range of records.
  const int32_t kept = StoreLines({"kept text"});
  const int32_t first = StoreLines({digits.c_str(), "second line"});
  ASSERT_GT(kept, 0);
  ASSERT_GT(first, 0);
  Record block{};
  ReadRecord(dir_.DescFile, first, block.data());
  // The second block's number has to be read now, because releasing the chain reuses the blocks'
  // bytes for the free chain.
  const int32_t second = DecodeSigned32(block.data() + text_block::kNextBlock);
  ASSERT_GT(second, 0);

  Add(Entry("GAME.ZIP", Date(1996, 5, 7), first));
  Add(Entry("PLAIN.ZIP", Date(1996, 5, 7)));
  const auto before_plain = HostFileBytes(HostPath("FILES.EDF"));
  // An entry whose description block is 0 must leave the .EDF untouched, byte for byte.
  EXPECT_EQ(RemoveFileEntry(dir_, "PLAIN.ZIP"), Removal::kRemoved);
  EXPECT_EQ(HostFileBytes(HostPath("FILES.EDF")), before_plain);

  EXPECT_EQ(RemoveFileEntry(dir_, "GAME.ZIP"), Removal::kRemoved);
  EXPECT_EQ(DescBlockMarker(first), free_slot::kFreeMarker);
  EXPECT_EQ(DescBlockMarker(second), free_slot::kFreeMarker);
  EXPECT_EQ(DescBlockMarker(kept), 1);
}

// Adding and removing meet damage in the date chain and the free chain before they
// change the tree: the run ends with the entry file as it was.
TEST_F(FileDirectoryTest, DamageStopsAddAndRemoveBeforeTheirFirstWrite) {
  enum Operation { kAdd, kRemove };
  struct Case {
    const char* what;
    Operation operation;
    std::function<void(int32_t a8, int32_t b7)> damage;
  };
  // Overwrites one link in a stored record and leaves its neighbours alone, so the chain disagrees
  // with itself in exactly one place.
  const auto set_link = [this](int32_t n, int offset, int32_t value) {
    Record r = ReadEntryRecord(n);
    EncodeSigned32(r.data() + offset, value);
    WriteRecord(dir_.EntryFile, n, r.data());
  };
  const Case cases[] = {
      // A new entry of 5 May goes after both: the walk meets the end link.
      {"add: date chain leaves the file", kAdd,
       [&](int32_t, int32_t b7) { set_link(b7, record_links::kNext, 999); }},
      {"add: date chain loops", kAdd,
       [&](int32_t a8, int32_t b7) { set_link(b7, record_links::kNext, a8); }},
      {"remove: date chain leaves the file", kRemove,
       [&](int32_t a8, int32_t) { set_link(a8, record_links::kNext, 999); }},
      {"remove: free chain head in use", kRemove,
       [&](int32_t a8, int32_t) {
         ReadHeader(dir_.EntryFile);
         dir_.EntryFile.HeaderCopy.FirstFree = a8;
         WriteHeader(dir_.EntryFile);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The files are closed and the entry file is rebuilt for each case, so damage from one case
    // cannot reach the next.
    CloseFileDirectory(dir_);
    WriteEntryFile(kEntryRecordSize);
    Open();
    // A8 is the newer entry, so the chain runs A8, B7, end. Adding C5 of 5 May has to walk past
    // both, and removing B7 has to deal with A8's Next link.
    const int32_t a8 = Add(Entry("A8", Date(1996, 5, 8)));
    const int32_t b7 = Add(Entry("B7", Date(1996, 5, 7)));
    c.damage(a8, b7);
    const auto before = HostFileBytes(HostPath("FILES.SL2"));
    // The damage ends the run, so the operation is wrapped to capture its exit code and output and
    // let the test continue.
    test::Outcome out = test::RunCapturing([&] {
      if (c.operation == kAdd) {
        Add(Entry("C5", Date(1996, 5, 5)));
      } else {
        RemoveFileEntry(dir_, "B7");
      }
    });
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.output, "Damaged index on file " + data_dir_ + "FILES.SL2\n");
    // Taken after the damage was planted, so equality means the operation noticed it before its
    // first write and not halfway through.
    EXPECT_EQ(HostFileBytes(HostPath("FILES.SL2")), before);
    dos::RunExitHandlers();
  }
}

// An old description is being thrown away: damage in its chain is released up to
// the damage, reported, and never ends the run.
TEST_F(FileDirectoryTest, DamagedDescriptionIsReleasedUpToTheDamage) {
  Open();
  const int32_t free_block = StoreLines({"freed before"});
  const int32_t first = StoreLines({"old text"});
  // Released only after both texts are stored, so `first` cannot have been given the same block.
  ASSERT_EQ(ReleaseTextChain(dir_.DescFile, free_block), ChainRelease::kAllFreed);
  Record block{};
  ReadRecord(dir_.DescFile, first, block.data());
  // The chain now runs from a live block into a free one. Removal frees `first`, sees that the
  // next block is already free and stops there with kDescriptionDamaged, while the entry itself is
  // still removed.
  EncodeSigned32(block.data() + text_block::kNextBlock, free_block);
  WriteRecord(dir_.DescFile, first, block.data());
  Add(Entry("GAME.ZIP", Date(1996, 5, 7), first));

  EXPECT_EQ(RemoveFileEntry(dir_, "GAME.ZIP"), Removal::kDescriptionDamaged);
  EXPECT_TRUE(TreeNames().empty());
  EXPECT_EQ(DescBlockMarker(first), free_slot::kFreeMarker);
  // The free block was not freed again: the chain holds it once, after `first`.
  ReadHeader(dir_.DescFile);
  EXPECT_EQ(dir_.DescFile.HeaderCopy.FirstFree, first);
  // The free chain reads `first`, then free_block. Freeing free_block a second time would have put
  // it at the head, pointing back into the chain.
  EXPECT_EQ(DescNextFree(first), free_block);
}

TEST_F(FileDirectoryTest, BlockPastTheEdfReleasesNothing) {
  Open();
  ASSERT_GT(StoreLines({"text"}), 0);
  // One beyond the last block. A starting block outside the file counts as no description, so the
  // result is plain kRemoved and not kDescriptionDamaged.
  const int32_t past = RecordCount(dir_.DescFile) + 1;
  Add(Entry("GAME.ZIP", Date(1996, 5, 7), past));
  const auto before = HostFileBytes(HostPath("FILES.EDF"));
  EXPECT_EQ(RemoveFileEntry(dir_, "GAME.ZIP"), Removal::kRemoved);
  EXPECT_EQ(HostFileBytes(HostPath("FILES.EDF")), before);
}

TEST_F(FileDirectoryTest, WithoutUsableEdfDescriptionsAreNotKept) {
  std::filesystem::create_directory(HostPath("FILES.EDF"));  // neither opens nor is created
  Open();
  EXPECT_FALSE(dir_.DescFile.Open);
  EXPECT_EQ(StoreLines({"line"}), 0);
  // Block 3 cannot be looked up without an open .EDF, and the removal must succeed all the same.
  Add(Entry("GAME.ZIP", Date(1996, 5, 7), 3));
  EXPECT_EQ(RemoveFileEntry(dir_, "GAME.ZIP"), Removal::kRemoved);
  EXPECT_TRUE(std::filesystem::is_directory(HostPath("FILES.EDF")));
}

TEST_F(FileDirectoryTest, UninterpretedBytesSurviveFindRemoveAdd) {
  Open();
  FileEntry e = Entry("GAME.ZIP", Date(1996, 5, 7));
  // Starts at 1 so that the status byte at offset 0 keeps its default. The XOR gives the other
  // offsets a recognisable non-zero pattern, except 0x5A itself, which yields 0.
  for (size_t i = 1; i < e.Raw.size(); ++i) e.Raw[i] = static_cast<uint8_t>(i ^ 0x5A);
  const Record pattern = [&] {
    Record r{};
    EncodeFileEntry(e, r.data());
    return r;
  }();
  const int32_t added = Add(e);
  ASSERT_GT(added, 0);

  FileEntry found;
  int32_t n = 0;
  FindFileEntry(dir_, "GAME.ZIP", found, n);
  ASSERT_EQ(n, added);
  ASSERT_EQ(RemoveFileEntry(dir_, "GAME.ZIP"), Removal::kRemoved);
  const int32_t again = Add(found);
  ASSERT_GT(again, 0);

  const Record stored = ReadEntryRecord(again);
  // Starts after the links, which the add sets for the entry's new place in the tree and chain.
  // From there on, the bytes must match the first encoding after a find, a removal and a second
  // add.
  for (int i = record_links::kOwnerData; i < file_entry::kRecordSize; ++i) {
    EXPECT_EQ(stored[i], pattern[i]) << "offset " << i;
  }
  EXPECT_EQ(stored[record_links::kStatus], 0);
}

TEST_F(FileDirectoryTest, FileSizeOfFoundFileOrNothing) {
  {
    // The inner block closes the stream, so all 300 bytes are on disk before the size is asked
    // for.
    std::ofstream out(HostPath("GAME.ZIP"), std::ios::binary);
    out << std::string(300, 'z');
  }
  EXPECT_EQ(FileSizeOf(data_dir_ + "GAME.ZIP"), 300);
  // A wildcard works because the size comes from a directory search. No match and a missing
  // directory both give 0, so the result alone does not tell a missing file from an empty one.
  EXPECT_EQ(FileSizeOf(data_dir_ + "G*.ZIP"), 300);
  EXPECT_EQ(FileSizeOf(data_dir_ + "NONE.ZIP"), 0);
  EXPECT_EQ(FileSizeOf(data_dir_ + "NODIR\\NONE.ZIP"), 0);
}

// 2147483647 is the largest signed 32-bit value. With units of 128, kMax * 128 + 127 bytes is the
// last size that still rounds down to it; one byte more would be 2147483648 units and is capped.
TEST(SizeInUnitsTest, RoundsDownAndCapsAtTheFieldsMaximum) {
  constexpr int64_t kMax = 2147483647;
  struct Case {
    int64_t bytes;
    int32_t unit;
    int32_t units;
  } cases[] = {
      {0, 128, 0},
      {127, 128, 0},
      {128, 128, 1},
      {int64_t{3} << 30, 128, 25165824},  // 3 GiB
      {kMax * 128 + 127, 128, kMax},
      {(kMax + 1) * 128, 128, kMax},
      {int64_t{3} << 30, 1024, 3145728},
      {kMax * 1024 + 1023, 1024, kMax},
      {(kMax + 1) * 1024, 1024, kMax},
      {INT64_MAX, 1024, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SizeInUnits(c.bytes, c.unit), c.units) << c.bytes << " / " << c.unit;
  }
}

// The expected values follow the header for the fields it carries, while name, data path, record
// number and drive keep their loaded values. FilePathDiffers is worked out anew: storing the
// node's own data path "C:\SL\FILES\" clears it, and "E:\NEW" sets it.
TEST(RefreshTest, FileAreaNodeTakesTheDirectoryHeader) {
  namespace dh = directory_header;
  struct Case {
    std::string stored_path;
    bool differs;
  } cases[] = {{"E:\\NEW", true}, {"C:\\SL\\FILES\\", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_path);
    // The list is global, so it is emptied before each case and again at the end to keep nodes
    // from piling up across tests.
    FreeAreaList();
    AreaList.push_back(test::LoadedAreaNode("FILES"));
    AreaList.push_back(test::LoadedAreaNode("OTHER"));
    // Copied by value before the refresh, so the last check can show that the neighbouring area
    // was not touched.
    const AreaNode other = *AreaList[1];
    std::array<uint8_t, dh::kSize> h{};
    // Above 127, so a setting read as a signed byte would come out as -56.
    h[dh::kSetting] = 200;
    EncodeFixed32(&h[dh::kFlags], 0x01020304);
    EncodeShortString(&h[dh::kText40], area_record::kText40Max, "New text");
    h[dh::kSettingByte] = 9;
    EncodeShortString(&h[dh::kFilePath], dh::kFilePathMax, c.stored_path);
    h[dh::kByte1] = 1;
    h[dh::kByte2] = 2;
    EncodeFixed16(&h[dh::kValue1], 0x1234);
    EncodeFixed16(&h[dh::kValue2], 0x5678);

    RefreshFileAreaNode("FILES", h.data());
    const AreaNode& node = *AreaList[0];
    EXPECT_EQ(node.Value, 200);
    EXPECT_EQ(node.Flags, 0x01020304u);
    EXPECT_EQ(node.Text40, "New text");
    EXPECT_EQ(node.Setting, 9);
    EXPECT_EQ(node.FilePath, c.stored_path);  // as stored: no backslash, no drive
    EXPECT_EQ(node.Byte1, 1);
    EXPECT_EQ(node.Byte2, 2);
    EXPECT_EQ(node.Value1, 0x1234);
    EXPECT_EQ(node.Value2, 0x5678);
    EXPECT_EQ(node.FilePathDiffers, c.differs);
    EXPECT_EQ(node.Name, "FILES");
    EXPECT_EQ(node.DataPath, "C:\\SL\\FILES\\");
    EXPECT_EQ(node.RecordNumber, 7);
    EXPECT_EQ(node.Drive, 4);
    EXPECT_EQ(*AreaList[1], other);
  }
  FreeAreaList();
}

TEST(RefreshTest, UnknownAreaChangesNothing) {
  FreeAreaList();
  AreaList.push_back(test::LoadedAreaNode("FILES"));
  const AreaNode before = *AreaList[0];
  std::array<uint8_t, directory_header::kSize> header;
  // A non-zero fill in the whole header, so that a copy made in spite of the unknown name would
  // show in the node.
  header.fill(0x41);
  RefreshFileAreaNode("MISSING", header.data());
  EXPECT_EQ(*AreaList[0], before);
  FreeAreaList();
}

}  // namespace
}  // namespace zandrel
