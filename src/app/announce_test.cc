#include "app/announce.h"

#include <ctime>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::WriteFile;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

const char* const kTagline = "--- Zandrel v1.7a from Kelvo Software";

class AnnounceTest : public testing::StandardBbsTest {};

TEST_F(AnnounceTest, FullTextWithTemplatesAndExtendedDescription) {
  WriteFile(home_ / "header.txt", "=== New upload ===\r\n\r\n  indented header line\r\n");
  WriteFile(home_ / "footer.txt", "Download it now!\r\n");
  MakeZip(AreaDir() / "UPLOAD.ZIP",
          {{"FILE_ID.DIZ", "The best upload\r\n  of the year\r\n"}, {"DATA.BIN", std::string(150000, 'x')}});
  WriteJob({"UPLOAD.ZIP The best upload of all time, really truly honestly"});
  const Lines log = RunNormally();
  EXPECT_EQ(log, (Lines{"AREA: FILES", "FILE: UPLOAD.ZIP",
                        "DESC: The best upload of all time, really truly honestly",
                        "DESCRIPTION FILE: FILE_ID.DIZ", "Announcement Posted To GENERAL"}));

  const std::string kilobytes = std::to_string(fs::file_size(AreaDir() / "UPLOAD.ZIP") / 1024);
  const std::vector<PostedMessage> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].from, "Zandrel v1.7a");
  EXPECT_EQ(messages[0].to, "ALL");
  EXPECT_EQ(messages[0].subject, "File Announcement");
  EXPECT_EQ(messages[0].text, (Lines{
                                  "=== New upload ===",
                                  "",
                                  "  indented header line",
                                  "",
                                  "\\lbFILENAME    :\\no UPLOAD.ZIP (" + kilobytes + "k) in area FILES",
                                  "\\lbDESCRIPTION :\\no The best upload of all time, really trul",
                                  "",
                                  "The best upload",
                                  "  of the year",
                                  "",
                                  "Download it now!",
                                  "",
                                  kTagline,
                              }));
}

TEST_F(AnnounceTest, BareTextWithoutTemplates) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  RunNormally();
  const std::vector<PostedMessage> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, (Lines{"", "\\lbFILENAME    :\\no GAME.TXT (0k) in area FILES",
                                     "\\lbDESCRIPTION :\\no A game", "", kTagline}));
}

// Sizes: the entry counts whole 128-byte units, the announcement whole kilobytes,
// also beyond 32767 KB.
TEST_F(AnnounceTest, SizesInUnitsAndKilobytes) {
  struct Upload {
    const char* name;
    uintmax_t bytes;
    const char* kilobytes;
  };
  const std::vector<Upload> uploads = {
      {"A127.TXT", 127, "0"},          {"A128.TXT", 128, "0"},
      {"A1023.TXT", 1023, "0"},        {"A1024.TXT", 1024, "1"},
      {"A150000.TXT", 150000, "146"},  {"A32MB.TXT", 33554432, "32768"},
      {"A40MB.TXT", 41943040 + 1023, "40960"},
  };
  Lines list;
  for (const Upload& u : uploads) {
    WriteFile(AreaDir() / u.name, "");
    fs::resize_file(AreaDir() / u.name, u.bytes);  // sparse: costs no disk
    list.push_back(std::string(u.name) + " sized");
  }
  WriteJob(list);
  RunNormally();

  const std::vector<PostedMessage> messages = Messages();
  ASSERT_EQ(messages.size(), uploads.size());
  for (size_t i = 0; i < uploads.size(); ++i) {
    SCOPED_TRACE(uploads[i].name);
    ASSERT_GE(messages[i].text.size(), 2u);
    EXPECT_EQ(messages[i].text[1], std::string("\\lbFILENAME    :\\no ") + uploads[i].name + " (" +
                                       uploads[i].kilobytes + "k) in area FILES");
    EXPECT_EQ(EntrySize(uploads[i].name), uploads[i].bytes / 128 * 128);
  }
}

// The host's local date or date and time at `moment`, as bbstool shows them.
std::string LocalDate(time_t moment, const char* format = "%Y-%m-%d") {
  const tm local = *localtime(&moment);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// A name of more than 12 characters is entered and shown cut to 12, yet the size is
// that of the upload under its full name. Entry and message carry the day of the
// run, not the file's date.
TEST_F(AnnounceTest, LongNameIsCutAndSizeAndDatesAreTheRunsOwn) {
  const fs::path upload = AreaDir() / "LONGFILENAME.TXT";
  WriteFile(upload, std::string(5000, 'x'));
  testing::SetModificationTime(upload, 978350400);  // 1 January 2001
  WriteJob({"LONGFILENAME.TXT A long name"});
  const time_t before = time(nullptr);
  EXPECT_EQ(RunNormally(), (Lines{"AREA: FILES", "FILE: LONGFILENAME.TXT", "DESC: A long name",
                                  "Announcement Posted To GENERAL"}));
  const time_t after = time(nullptr);

  EXPECT_EQ(EntrySize("LONGFILENAME"), 5000u / 128 * 128);
  const std::string entry_date = EntryDate("LONGFILENAME");
  EXPECT_TRUE(entry_date == LocalDate(before) || entry_date == LocalDate(after)) << entry_date;

  const std::vector<PostedMessage> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_GE(messages[0].text.size(), 2u);
  EXPECT_EQ(messages[0].text[1], "\\lbFILENAME    :\\no LONGFILENAME (4k) in area FILES");
  const char* const kDateTime = "%Y-%m-%d %H:%M";
  EXPECT_TRUE(messages[0].date == LocalDate(before, kDateTime) ||
              messages[0].date == LocalDate(after, kDateTime))
      << messages[0].date;
}

struct SubboardCase {
  const char* name;
  const char* subboard;
};
void PrintTo(const SubboardCase& c, std::ostream* os) { *os << c.name; }

class SubboardNameTest : public AnnounceTest, public ::testing::WithParamInterface<SubboardCase> {};

// Only the exact name finds the subboard; the entry is made all the same.
TEST_P(SubboardNameTest, InexactNamesAreNotFound) {
  const std::string subboard = GetParam().subboard;
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"}, subboard);
  EXPECT_EQ(RunNormally(), (Lines{"AREA: FILES", "FILE: GAME.TXT", "DESC: A game",
                                  "ERROR: Subboard " + subboard + " Not Found!"}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_NE(FileListing().find("GAME.TXT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, SubboardNameTest,
                         ::testing::Values(SubboardCase{"Prefix", "GEN"},
                                           SubboardCase{"Inside", "ENERA"},
                                           SubboardCase{"Case", "general"},
                                           SubboardCase{"Longer", "GENERALXX"},
                                           SubboardCase{"Unknown", "OTHER"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnnounceTest, SubboardWithoutMemberFileDoesNotOpen) {
  fs::remove(bbs_ / "DATA" / "GENERAL.MBR");
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  const testing::RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(LastRunMessages(), (Lines{"AREA: FILES", "FILE: GAME.TXT", "DESC: A game",
                                      "ERROR: Can't Open Subboard GENERAL!"}));
  EXPECT_NE(FileListing().find("GAME.TXT"), std::string::npos);
  EXPECT_TRUE(Messages().empty());
  // bbstool checks a message base only with its member file; the file area is sound.
  const testing::RunResult checked = Bbstool(
      {"check", (bbs_ / "DATA" / "FILES.SL2").string(), (bbs_ / "DATA" / "FILES.EDF").string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.console;
}

// header.txt, footer.txt and a long description together: the text keeps its first
// 400 lines.
TEST_F(AnnounceTest, TextKeepsItsFirst400Lines) {
  std::string header;
  for (int i = 1; i <= 300; ++i) header += "Header " + std::to_string(i) + "\r\n";
  WriteFile(home_ / "header.txt", header);
  WriteFile(home_ / "footer.txt", "Footer\r\n");
  std::string diz;
  for (int i = 1; i <= 200; ++i) diz += "Diz " + std::to_string(i) + "\r\n";
  MakeZip(AreaDir() / "LONG.ZIP", {{"FILE_ID.DIZ", diz}});
  WriteJob({"LONG.ZIP Long"});
  RunNormally();
  const std::vector<PostedMessage> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  const Lines& text = messages[0].text;
  ASSERT_EQ(text.size(), 400u);
  EXPECT_EQ(text[299], "Header 300");
  EXPECT_EQ(text[301], "\\lbFILENAME    :\\no LONG.ZIP (" +
                           std::to_string(fs::file_size(AreaDir() / "LONG.ZIP") / 1024) +
                           "k) in area FILES");
  EXPECT_EQ(text[304], "Diz 1");
  EXPECT_EQ(text[399], "Diz 96");
}

}  // namespace
}  // namespace zandrel
