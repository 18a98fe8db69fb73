// Descriptions beyond a .ZIP's: archives of every other kind told by their bytes,
// FILES.BBS and DESCRIPT.ION beside the files or as the job's list, the switches of
// zandrel.ini, and the dry run's word on where each came from. Real binaries.
#include "app/descriptions.h"

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::ReadFile;
using testing::RunProgram;
using testing::SplitLines;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class DescriptionsTest : public testing::StandardBbsTest {
 protected:
  // An ARJ archive made by arj from `members` (name, contents).
  void MakeArj(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& members) {
    const fs::path stage = root_ / "stage";
    fs::remove_all(stage);
    fs::create_directories(stage);
    std::vector<std::string> args = {"a", "-y", "-i", (root_ / "made.arj").string()};
    for (const auto& [name, contents] : members) {
      WriteFile(stage / name, contents);
      args.push_back(name);
    }
    const testing::RunResult r =
        RunProgram("/usr/bin/arj", args, stage, {"PATH=/usr/bin:/bin", "HOME=" + root_.string()});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    fs::rename(root_ / "made.arj", archive);
  }
  static ZandrelOptions KeepingTheList() {
    ZandrelOptions options;
    options.args = {"/NODELETE"};
    return options;
  }
  std::string EntryDescription(const std::string& name) {
    const Lines lines = EntryLines(name);
    return lines.empty() ? std::string() : lines[0].substr(lines[0].rfind("  ") + 2);
  }
};

const char kFilesBbs[] =
    "   A CD-ROM's title, indented\r\n"
    "---------------------------------\r\n"
    "NOTES.TXT   Notes on the game\r\n"
    "            with a second line\r\n"
    "  | \xc9\xcd\xcd\xbb and art\r\n"
    "GAME.ARJ    The listed game\r\n"
    "GONE.ZIP    A file that is not there\r\n"
    "PLAIN.TXT   Said in full here\r\n";

// The precedence: the archive's FILE_ID.DIZ over the list's lines; the list where
// the archive has none or the file is no archive; a list's first line as the
// description when the upload list gives none; an ARJ named .EXE found by its bytes.
TEST_F(DescriptionsTest, ArchivesFirstThenTheListBesideTheFiles) {
  MakeArj(AreaDir() / "GAME.ARJ", {{"FILE_ID.DIZ", "The DIZ line\r\n"}, {"GAME.COM", "code"}});
  MakeArj(AreaDir() / "GAMESFX.EXE", {{"DESC.SDI", "Self-extracting\r\n"}});
  MakeArj(AreaDir() / "NODIZ.ARJ", {{"README", "no description"}});
  WriteFile(AreaDir() / "NOTES.TXT", "notes");
  WriteFile(AreaDir() / "PLAIN.TXT", "plain");
  WriteFile(AreaDir() / "FILES.BBS", kFilesBbs);
  WriteJob({"GAME.ARJ A game", "GAMESFX.EXE A program", "NODIZ.ARJ Nothing inside",
            "NOTES.TXT ", "PLAIN.TXT Said in full here"},
           "*");
  EXPECT_EQ(RunNormally(),
            Lines({"AREA: FILES", "FILE: GAME.ARJ", "DESC: A game", "DESCRIPTION FILE: FILE_ID.DIZ",
                   "FILE: GAMESFX.EXE", "DESC: A program", "DESCRIPTION FILE: DESC.SDI",
                   "FILE: NODIZ.ARJ", "DESC: Nothing inside", "No Extended Description File.",
                   "FILE: NOTES.TXT", "DESC: Notes on the game",
                   "DESCRIPTION FILE: FILES.BBS", "FILE: PLAIN.TXT",
                   "DESC: Said in full here"}));
  EXPECT_EQ(ExtendedDescription("GAME.ARJ"), Lines{"The DIZ line"});
  EXPECT_EQ(ExtendedDescription("GAMESFX.EXE"), Lines{"Self-extracting"});
  EXPECT_EQ(ExtendedDescription("NOTES.TXT"),
            Lines({"Notes on the game", "with a second line", "\xc9\xcd\xcd\xbb and art"}));
  EXPECT_EQ(EntryDescription("NOTES.TXT"), "Notes on the game");
  EXPECT_EQ(ExtendedDescription("PLAIN.TXT"), Lines{});
  EXPECT_FALSE(fs::exists(home_ / "temp" / "FILES.BBS"));
  EXPECT_FALSE(fs::exists(home_ / "temp" / "FILE_ID.DIZ"));
}

// DESCRIPT.ION: lower-case and quoted names; FILES.BBS wins where both list a file.
TEST_F(DescriptionsTest, DescriptIonBesideTheFiles) {
  WriteFile(AreaDir() / "NOTES.TXT", "notes");
  WriteFile(AreaDir() / "TOOL.COM", "tool");
  WriteFile(AreaDir() / "DESCRIPT.ION",
            "notes.txt From DESCRIPT.ION\n\"tool.com\" A tool of more than forty characters, "
            "told in full\x04\xc2\n");
  WriteFile(AreaDir() / "FILES.BBS", "NOTES.TXT From FILES.BBS\r\n   more\r\n");
  WriteJob({"NOTES.TXT ", "TOOL.COM "}, "*");
  // The log's DESC line is the one-line description the entry gets.
  EXPECT_EQ(RunNormally(), Lines({"AREA: FILES", "FILE: NOTES.TXT", "DESC: From FILES.BBS",
                                  "DESCRIPTION FILE: FILES.BBS", "FILE: TOOL.COM",
                                  "DESC: A tool of more than forty characters, told in full",
                                  "DESCRIPTION FILE: DESCRIPT.ION"}));
  EXPECT_EQ(ExtendedDescription("NOTES.TXT"), Lines({"From FILES.BBS", "more"}));
  EXPECT_EQ(ExtendedDescription("TOOL.COM"),
            Lines{"A tool of more than forty characters, told in full"});
  EXPECT_EQ(EntryDescription("TOOL.COM"), "A tool of more than forty characters, to");
}

// A CD-ROM's FILES.BBS as the job's list: its entries are the uploads, their
// continuation lines their extended descriptions, never uploads of their own.
TEST_F(DescriptionsTest, FilesBbsAsTheJobsList) {
  WriteFile(AreaDir() / "NOTES.TXT", "notes");
  WriteFile(AreaDir() / "GAME.ARJ", "not an archive after all");
  const fs::path list = up_ / "FILES.BBS";
  WriteFile(list, kFilesBbs);
  WriteConfig("FILES " + testing::DosPath(list) + " *\r\n");
  EXPECT_EQ(RunNormally(),
            Lines({"AREA: FILES", "FILE: NOTES.TXT", "DESC: Notes on the game",
                   "DESCRIPTION FILE: FILES.BBS", "FILE: GAME.ARJ", "DESC: The listed game",
                   "FILE: GONE.ZIP", "DESC: A file that is not there", "ERROR: File not found!",
                   "FILE: PLAIN.TXT", "DESC: Said in full here", "ERROR: File not found!"}));
  EXPECT_EQ(ExtendedDescription("NOTES.TXT"),
            Lines({"Notes on the game", "with a second line", "\xc9\xcd\xcd\xbb and art"}));
}

// Each source can be turned off for every area or for one; a value that is no yes
// or no is reported and leaves the source on.
TEST_F(DescriptionsTest, SourcesTurnedOffInZandrelIni) {
  MakeArj(AreaDir() / "GAME.ARJ", {{"FILE_ID.DIZ", "The DIZ line\r\n"}});
  WriteFile(AreaDir() / "NOTES.TXT", "notes");
  WriteFile(AreaDir() / "FILES.BBS", kFilesBbs);
  WriteJob({"GAME.ARJ A game", "NOTES.TXT Notes"}, "*");
  struct Case {
    const char* name;
    std::string ini;
    Lines arj, notes;  // the description steps' log lines
  } cases[] = {
      {"all on", "", {"DESCRIPTION FILE: FILE_ID.DIZ"}, {"DESCRIPTION FILE: FILES.BBS"}},
      {"off for every area", "[descriptions]\r\nother-archives = no\r\nfiles-bbs = off\r\n", {}, {}},
      {"off for the area only", "[descriptions]\r\nfiles-bbs = yes\r\n[area files]\r\nfiles-bbs = 0\r\n",
       {"DESCRIPTION FILE: FILE_ID.DIZ"}, {}},
  };
  const Lines updated = {"File exists.  File updated."};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(home_ / "zandrel.ini", c.ini);
    // Every run takes both uploads as new again and replaces their entries.
    const Lines again = fs::exists(home_ / "timedate.dat") ? updated : Lines{};
    fs::remove(home_ / "timedate.dat");
    Lines expected = {"AREA: FILES", "FILE: GAME.ARJ", "DESC: A game"};
    expected.insert(expected.end(), again.begin(), again.end());
    expected.insert(expected.end(), c.arj.begin(), c.arj.end());
    expected.insert(expected.end(), {"FILE: NOTES.TXT", "DESC: Notes"});
    expected.insert(expected.end(), again.begin(), again.end());
    expected.insert(expected.end(), c.notes.begin(), c.notes.end());
    EXPECT_EQ(RunNormally(KeepingTheList()), expected);
  }
  WriteFile(home_ / "zandrel.ini", "[descriptions]\r\nfiles-bbs = maybe\r\n");
  fs::remove(home_ / "timedate.dat");
  const Lines log = RunNormally(KeepingTheList());
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "ERROR: zandrel.ini: files-bbs = maybe is neither yes nor no; it stays on!"),
            1);
  EXPECT_EQ(log.back(), "DESCRIPTION FILE: FILES.BBS");
}

// The dry run says where each description came from, and writes nothing.
TEST_F(DescriptionsTest, DryRunShowsWhereEachDescriptionCameFrom) {
  MakeArj(AreaDir() / "GAME.ARJ", {{"FILE_ID.DIZ", "The DIZ line\r\n"}});
  MakeZip(AreaDir() / "GAME.ZIP", {{"DESC.SDI", "The SDI line\r\n"}});
  WriteFile(AreaDir() / "NOTES.TXT", "notes");
  WriteFile(AreaDir() / "FILES.BBS", kFilesBbs);
  WriteJob({"GAME.ARJ A game", "GAME.ZIP A zip", "NOTES.TXT "}, "*");
  const testing::RunResult r = ZandrelDryRun();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  for (const char* shown : {"  description from FILE_ID.DIZ in the ARJ archive",
                            "  description from DESC.SDI in the ZIP archive",
                            "  description from the entry for NOTES.TXT in FILES.BBS"}) {
    const Lines console = SplitLines(r.console);
    EXPECT_NE(std::find(console.begin(), console.end(), shown), console.end())
        << shown << "\n" << r.console;
  }
  EXPECT_EQ(FileListing().find("GAME.ARJ"), std::string::npos);
}

// Real archives of other kinds as uploads: DET119BE.ARJ gives its FILE_ID.DIZ, the
// LHarc self-extractor is read and holds none.
TEST_F(DescriptionsTest, RealArchives) {
  const fs::path data = fs::path(ZANDREL_TESTDATA_DIR) / "archives";
  if (!fs::exists(data)) GTEST_SKIP() << "no shared test data";
  fs::copy_file(data / "DET119BE.ARJ", AreaDir() / "DET119BE.ARJ");
  fs::copy_file(data / "BOOT127.EXE", AreaDir() / "BOOT127.EXE");
  WriteJob({"DET119BE.ARJ Detect", "BOOT127.EXE Boot"}, "*");
  EXPECT_EQ(RunNormally(), Lines({"AREA: FILES", "FILE: DET119BE.ARJ", "DESC: Detect",
                                  "DESCRIPTION FILE: FILE_ID.DIZ", "FILE: BOOT127.EXE",
                                  "DESC: Boot", "No Extended Description File."}));
  EXPECT_EQ(ExtendedDescription("DET119BE.ARJ"),
            SplitLines(ReadFile(data / "expected" / "DET119BE.DIZ")));
}

}  // namespace
}  // namespace zandrel
