/*
 * Runs the whole program over a small BBS and compares the announcement it posts, line by line,
 * with the text that ComposeAnnouncement should build. A test first puts uploads into the area
 * folder, then writes the job that lists them, then runs the program, and only afterwards reads
 * back the messages, the log and the file entries. The parameterized tests vary one thing at a
 * time: the subboard's name, or the number of lines that compete for room in the message. Expected
 * texts are spelled out in full, so a missing blank line fails as surely as a wrong word.
 */
#include "app/announce.h"

#include <ctime>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::WriteFile;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// Written out here instead of being built from kBanner, so a changed banner shows up as a failure.
const char* const kTagline = "--- Zandrel v1.7a from Kelvo Software";

// Adds nothing to the standard BBS, but gives the parameterized fixtures below a common base.
class AnnounceTest : public testing::StandardBbsTest {};

// Covers each part of the text at once and in order: header, blank, FILENAME, DESCRIPTION, blank,
// extended description, blank, footer, blank, tagline. The log shows the listed description whole,
// while the message takes it from the file entry, where it ends after 40 characters ("really
// trul").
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

  // Taken from the finished archive because its size depends on how the members were packed. The
  // division drops the remainder, as the announcement does.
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
// also beyond 32767 KB and beyond 2 GiB; each is capped at the largest value of its
// signed 32-bit field (2147483647 units of 128 bytes, 2147483647 KB).
TEST_F(AnnounceTest, SizesInUnitsAndKilobytes) {
  // One upload with the two figures expected for it. They round separately: 1023 bytes are 7 whole
  // units, so 896 bytes in the entry, but 0 whole kilobytes in the message.
  struct Upload {
    const char* name;
    uintmax_t bytes;
    const char* kilobytes;
    uintmax_t entry_bytes;  // Size * 128
  };
  constexpr uintmax_t kGiB = uintmax_t{1} << 30;
  // 256 GiB is 2147483648 units, one more than this, so A256GB is the smallest round size that
  // meets the entry's cap while its kilobytes still fit. A2TB comes to 2147483653 KB and meets
  // both caps. The constant is a uintmax_t so that multiplying it by 128 does not overflow.
  constexpr uintmax_t kMaxUnits = 2147483647;
  const std::vector<Upload> uploads = {
      {"A127.TXT", 127, "0", 0},
      {"A128.TXT", 128, "0", 128},
      {"A1023.TXT", 1023, "0", 896},
      {"A1024.TXT", 1024, "1", 1024},
      {"A150000.TXT", 150000, "146", 149888},
      {"A32MB.TXT", 33554432, "32768", 33554432},
      {"A40MB.TXT", 41943040 + 1023, "40960", 41943040 + 896},
      {"A2GB.TXT", 2 * kGiB, "2097152", 2 * kGiB},
      {"A3GB.TXT", 3 * kGiB + 200, "3145728", 3 * kGiB + 128},
      {"A256GB.TXT", 256 * kGiB, "268435456", kMaxUnits * 128},
      {"A2TB.TXT", 2048 * kGiB + 5 * 1024, "2147483647", kMaxUnits * 128},
  };
  Lines list;
  for (const Upload& u : uploads) {
    // The file must exist before resize_file can stretch it.
    WriteFile(AreaDir() / u.name, "");
    std::error_code error;
    fs::resize_file(AreaDir() / u.name, u.bytes, error);  // sparse: costs no disk
    if (error) GTEST_SKIP() << "no sparse file of " << u.bytes << " bytes here: " << error.message();
    list.push_back(std::string(u.name) + " sized");
  }
  WriteJob(list);
  RunNormally();

  const std::vector<PostedMessage> messages = Messages();
  // Asserted, not just expected, because the loop pairs messages with uploads by index and would
  // otherwise read past the end.
  ASSERT_EQ(messages.size(), uploads.size());
  for (size_t i = 0; i < uploads.size(); ++i) {
    SCOPED_TRACE(uploads[i].name);
    ASSERT_GE(messages[i].text.size(), 2u);
    EXPECT_EQ(messages[i].text[1], std::string("\\lbFILENAME    :\\no ") + uploads[i].name + " (" +
                                       uploads[i].kilobytes + "k) in area FILES");
    EXPECT_EQ(EntrySize(uploads[i].name), uploads[i].entry_bytes);
  }
}

// The host's local date or date and time at `moment`, as bbstool shows them.
std::string LocalDate(time_t moment, const char* format = "%Y-%m-%d") {
  // Copied at once, since localtime returns a pointer to storage that a later call may overwrite.
  const tm local = *localtime(&moment);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Entry and message carry the day of the run, not the file's date.
TEST_F(AnnounceTest, DatesAreTheRunsOwn) {
  const fs::path upload = AreaDir() / "OLDFILE.TXT";
  WriteFile(upload, std::string(5000, 'x'));
  // Noon UTC, so the local date is the same in nearly every time zone.
  testing::SetModificationTime(upload, 978350400);  // 1 January 2001
  WriteJob({"OLDFILE.TXT An old file"});
  // The clock may pass midnight or a full minute during the run, so the time is taken on both
  // sides of it and either value is accepted below.
  const time_t before = time(nullptr);
  EXPECT_EQ(RunNormally(), (Lines{"AREA: FILES", "FILE: OLDFILE.TXT", "DESC: An old file",
                                  "Announcement Posted To GENERAL"}));
  const time_t after = time(nullptr);

  // 39 whole units of 128 bytes: 4992, not 5000. The message divides by 1024 instead and shows 4k.
  EXPECT_EQ(EntrySize("OLDFILE.TXT"), 5000u / 128 * 128);
  const std::string entry_date = EntryDate("OLDFILE.TXT");
  EXPECT_TRUE(entry_date == LocalDate(before) || entry_date == LocalDate(after)) << entry_date;

  const std::vector<PostedMessage> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_GE(messages[0].text.size(), 2u);
  EXPECT_EQ(messages[0].text[1], "\\lbFILENAME    :\\no OLDFILE.TXT (4k) in area FILES");
  const char* const kDateTime = "%Y-%m-%d %H:%M";
  EXPECT_TRUE(messages[0].date == LocalDate(before, kDateTime) ||
              messages[0].date == LocalDate(after, kDateTime))
      << messages[0].date;
}

// The name becomes part of the test's name, so it must be unique and hold only letters and digits;
// the subboard is what the job asks for.
struct SubboardCase {
  const char* name;
  const char* subboard;
};
// GoogleTest finds this through the argument's namespace and prints the name in place of the
// struct's raw bytes.
void PrintTo(const SubboardCase& c, std::ostream* os) { *os << c.name; }

class SubboardNameTest : public AnnounceTest, public ::testing::WithParamInterface<SubboardCase> {};

// Only the exact name finds the subboard; the entry is made all the same, and the
// upload is kept for the next run to announce.
TEST_P(SubboardNameTest, InexactNamesAreNotFound) {
  const std::string subboard = GetParam().subboard;
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"}, subboard);
  EXPECT_EQ(RunNormally(),
            (Lines{"AREA: FILES", "FILE: GAME.TXT", "DESC: A game",
                   "ERROR: Subboard " + subboard + " Not Found!",
                   "ERROR: GAME.TXT kept for the next run: its announcement is not on " + subboard + "!",
                   "Upload list " + UpperListPath() + " stays: it names uploads kept for the next run"}));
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

// The name is found in the area list this time, but the message base is opened with kMemberFile
// among the files it needs, so the failure is logged as "Can't Open" and not as "Not Found". The
// consequences are the same as for an unknown name: the entry stays, nothing is posted, and the
// upload is kept. The program still ends with exit code 0.
TEST_F(AnnounceTest, SubboardWithoutMemberFileDoesNotOpen) {
  fs::remove(bbs_ / "DATA" / "GENERAL.MBR");
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  const testing::RunResult r = Zandrel();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(LastRunMessages(),
            (Lines{"AREA: FILES", "FILE: GAME.TXT", "DESC: A game",
                   "ERROR: Can't Open Subboard GENERAL!",
                   "ERROR: GAME.TXT kept for the next run: its announcement is not on GENERAL!",
                   "Upload list " + UpperListPath() + " stays: it names uploads kept for the next run"}));
  EXPECT_NE(FileListing().find("GAME.TXT"), std::string::npos);
  EXPECT_TRUE(Messages().empty());
  // bbstool checks a message base only with its member file; the file area is sound.
  const testing::RunResult checked = Bbstool(
      {"check", (bbs_ / "DATA" / "FILES.SL2").string(), (bbs_ / "DATA" / "FILES.EDF").string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.console;
}

// The text holds at most 400 lines. When header.txt, footer.txt and a long
// description together are more, the description is cut: the header, the FILENAME
// and DESCRIPTION lines, the footer and the tagline always stay, and one line in
// the description's place says how many of its lines were left out.
struct LongTextCase {
  const char* name;
  int header_lines;
  int footer_lines;  // 0: no footer.txt
  int diz_lines;
  int shown;  // description lines shown; fewer than diz_lines: the last gives way
};
void PrintTo(const LongTextCase& c, std::ostream* os) { *os << c.name; }

class LongTextTest : public AnnounceTest, public ::testing::WithParamInterface<LongTextCase> {};

// Numbered lines differ from each other, so a line lost, doubled or out of order is noticed. A
// count of 0 gives no lines.
Lines Numbered(const std::string& word, int count) {
  Lines lines;
  for (int i = 1; i <= count; ++i) lines.push_back(word + " " + std::to_string(i));
  return lines;
}

std::string AsText(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST_P(LongTextTest, DescriptionGivesWay) {
  const LongTextCase& c = GetParam();
  const Lines header = Numbered("Header", c.header_lines);
  const Lines footer = Numbered("Footer", c.footer_lines);
  const Lines diz = Numbered("Diz", c.diz_lines);
  WriteFile(home_ / "header.txt", AsText(header));
  // An empty footer.txt would not do for "no footer": the file's mere existence adds a blank line
  // to the message and takes one line from the description's room.
  if (c.footer_lines > 0) WriteFile(home_ / "footer.txt", AsText(footer));
  MakeZip(AreaDir() / "LONG.ZIP", {{"FILE_ID.DIZ", AsText(diz)}});
  WriteJob({"LONG.ZIP Long"});
  RunNormally();

  Lines expected = header;
  expected.insert(expected.end(),
                  {"", "\\lbFILENAME    :\\no LONG.ZIP (" +
                           std::to_string(fs::file_size(AreaDir() / "LONG.ZIP") / 1024) +
                           "k) in area FILES",
                   "\\lbDESCRIPTION :\\no Long", ""});
  if (c.shown == c.diz_lines) {
    expected.insert(expected.end(), diz.begin(), diz.end());
  } else {
    expected.insert(expected.end(), diz.begin(), diz.begin() + c.shown - 1);
    expected.push_back("[... " + std::to_string(c.diz_lines - c.shown + 1) +
                       " more lines of the description not shown]");
  }
  expected.push_back("");
  if (c.footer_lines > 0) {
    expected.insert(expected.end(), footer.begin(), footer.end());
    expected.push_back("");
  }
  expected.push_back(kTagline);
  const std::vector<PostedMessage> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, expected);
  // Repeats the limit on its own, so a wrong figure in the case table cannot hide a text that is
  // too long.
  EXPECT_LE(messages[0].text.size(), 400u);
}

// `shown` is 400 less the header, the 4 lines after it, the blank after the description, the
// footer with its blank, and the tagline. For DescriptionAloneTooLong that is 400 - 0 - 4 - 1 - 4
// - 1 = 390. OneLineTooMany has one line more than JustFits, yet its notice says 2, because the
// notice itself needs a line: 383 lines are shown.
INSTANTIATE_TEST_SUITE_P(
    Texts, LongTextTest,
    ::testing::Values(
        // 300 + 4 + 92 + 1 + 2 + 1 = 400 lines: 91 of the description and the cut line.
        LongTextCase{"HeaderFooterAndDescription", 300, 1, 200, 92},
        LongTextCase{"DescriptionAloneTooLong", 0, 3, 450, 390},
        // Exactly 400 lines: nothing is cut.
        LongTextCase{"JustFits", 10, 0, 384, 384},
        LongTextCase{"OneLineTooMany", 10, 0, 385, 384}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandrel
