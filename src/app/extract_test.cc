#include "app/extract.h"

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::BinPath;
using testing::ReadFile;
using testing::SplitLines;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;
using Members = std::vector<std::pair<std::string, std::string>>;

class ExtractTest : public testing::StandardBbsTest {
 protected:
  // The log of a run over one new upload GAME.ZIP, entered without announcement,
  // followed by the lines of the description step.
  static Lines ArchiveLog(const std::string& name, const Lines& extraction) {
    Lines log = {"AREA: FILES", "FILE: " + name, "DESC: An archive"};
    log.insert(log.end(), extraction.begin(), extraction.end());
    return log;
  }

  void ExpectNoDescriptionFileLeft() {
    EXPECT_FALSE(fs::exists(home_ / "temp" / "FILE_ID.DIZ"));
    EXPECT_FALSE(fs::exists(home_ / "temp" / "DESC.SDI"));
  }
};

struct ArchiveCase {
  const char* name;
  Members members;
  Lines extraction;       // the log lines of the description step
  Lines extended;         // the stored extended description
};
void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class ArchiveTest : public ExtractTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ArchiveTest, TakesFileIdOrElseDescSdi) {
  const ArchiveCase& c = GetParam();
  MakeZip(AreaDir() / "GAME.ZIP", c.members);
  WriteJob({"GAME.ZIP An archive"}, "*");
  EXPECT_EQ(RunNormally(), ArchiveLog("GAME.ZIP", c.extraction));
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), c.extended);
  ExpectNoDescriptionFileLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveTest,
    ::testing::Values(
        ArchiveCase{"FileIdOnly",
                    {{"FILE_ID.DIZ", "Line one\r\n  Line two  \r\n"}, {"GAME.EXE", "MZ"}},
                    {"DESCRIPTION FILE: FILE_ID.DIZ"},
                    {"Line one", "  Line two  "}},
        ArchiveCase{"DescSdiOnly",
                    {{"GAME.EXE", "MZ"}, {"DESC.SDI", "The SDI line\r\n"}},
                    {"DESCRIPTION FILE: DESC.SDI"},
                    {"The SDI line"}},
        ArchiveCase{"Both",
                    {{"DESC.SDI", "The SDI line\r\n"}, {"FILE_ID.DIZ", "The DIZ line\r\n"}},
                    {"DESCRIPTION FILE: FILE_ID.DIZ"},
                    {"The DIZ line"}},
        ArchiveCase{"Neither", {{"README.TXT", "read me"}}, {"No Extended Description File."}, {}},
        // A member that is there but refused is logged with the extractor's reason;
        // one refused beside a DESC.SDI leaves that one to be taken.
        ArchiveCase{"FileIdTooLarge",
                    {{"FILE_ID.DIZ", std::string((1 << 20) + 1, 'x')}},
                    {"Description refused: PKUNZIP: member larger than 1 MiB refused",
                     "No Extended Description File."},
                    {}},
        ArchiveCase{"FileIdTooLargeBesideDescSdi",
                    {{"FILE_ID.DIZ", std::string((1 << 20) + 1, 'x')}, {"DESC.SDI", "The SDI line\r\n"}},
                    {"DESCRIPTION FILE: DESC.SDI"},
                    {"The SDI line"}},
        ArchiveCase{"EmptyFileId",
                    {{"FILE_ID.DIZ", ""}, {"GAME.EXE", "MZ"}},
                    {"DESCRIPTION FILE: FILE_ID.DIZ"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only ZIP uploads go to the extractor; FileExtension takes the first three
// characters of a name without a dot, so ZIPCODES counts as a ZIP.
TEST_F(ExtractTest, OnlyZipExtensionsAreExtracted) {
  WriteFile(AreaDir() / "ZIPCODES", "not an archive");
  WriteFile(AreaDir() / "BROKEN.ZIP", "not an archive either");
  WriteFile(AreaDir() / "ZIP.TXT", "text");
  WriteJob({"ZIPCODES An archive", "BROKEN.ZIP An archive", "ZIP.TXT An archive"}, "*");
  // What is no archive is refused, and the log says why.
  const std::string refused = "Description refused: PKUNZIP: cannot read archive: Unrecognized archive format";
  Lines expected = ArchiveLog("ZIPCODES", {refused, "No Extended Description File."});
  expected.insert(expected.end(), {"FILE: BROKEN.ZIP", "DESC: An archive", refused,
                                   "No Extended Description File.", "FILE: ZIP.TXT",
                                   "DESC: An archive"});
  EXPECT_EQ(RunNormally(), expected);
}

enum class ExtractorPlace { kNowhere, kPath, kTempDir, kDirectoryInTempDir, kDirectoryAndPath };
// Which zandrel runs: the build's (PKUNZIP.EXE beside it), a copy alone in a folder,
// or a copy installed as bin/zandrel with lib/zandrel/PKUNZIP.EXE.
enum class Program { kBuild, kAlone, kInstalled };

struct ExtractorCase {
  const char* name;
  ExtractorPlace place;
  Program program;
  Lines extraction;
};
void PrintTo(const ExtractorCase& c, std::ostream* os) { *os << c.name; }

class ExtractorSearchTest : public ExtractTest,
                            public ::testing::WithParamInterface<ExtractorCase> {};

TEST_P(ExtractorSearchTest, FindsAFileInTempDirPathOrBesideTheProgram) {
  const ExtractorCase& c = GetParam();
  fs::create_directories(home_ / "temp");
  ZandrelOptions options;
  options.extractor_on_path =
      c.place == ExtractorPlace::kPath || c.place == ExtractorPlace::kDirectoryAndPath;
  if (c.place == ExtractorPlace::kTempDir) {
    fs::copy_file(BinPath("PKUNZIP.EXE"), home_ / "temp" / "PKUNZIP.EXE");
  }
  if (c.place == ExtractorPlace::kDirectoryInTempDir ||
      c.place == ExtractorPlace::kDirectoryAndPath) {
    fs::create_directories(home_ / "temp" / "PKUNZIP.EXE");
  }
  if (c.program != Program::kBuild) {
    const fs::path bin = root_ / (c.program == Program::kAlone ? "alone" : "inst/bin");
    fs::create_directories(bin);
    fs::copy_file(BinPath("zandrel"), bin / "zandrel");
    options.program = (bin / "zandrel").string();
  }
  if (c.program == Program::kInstalled) {
    fs::create_directories(root_ / "inst/lib/zandrel");
    fs::copy_file(BinPath("PKUNZIP.EXE"), root_ / "inst/lib/zandrel/PKUNZIP.EXE");
  }
  MakeZip(AreaDir() / "GAME.ZIP", {{"FILE_ID.DIZ", "Described\r\n"}});
  WriteJob({"GAME.ZIP An archive"}, "*");
  EXPECT_EQ(RunNormally(options), ArchiveLog("GAME.ZIP", c.extraction));
  ExpectNoDescriptionFileLeft();
}

const Lines kNotFound = {"ERROR: PKUNZIP.EXE not found in path!", "No Extended Description File."};
const Lines kFound = {"DESCRIPTION FILE: FILE_ID.DIZ"};

INSTANTIATE_TEST_SUITE_P(
    Places, ExtractorSearchTest,
    ::testing::Values(
        ExtractorCase{"Nowhere", ExtractorPlace::kNowhere, Program::kAlone, kNotFound},
        ExtractorCase{"Path", ExtractorPlace::kPath, Program::kAlone, kFound},
        ExtractorCase{"TempDir", ExtractorPlace::kTempDir, Program::kAlone, kFound},
        ExtractorCase{"DirectoryInTempDir", ExtractorPlace::kDirectoryInTempDir, Program::kAlone,
                      kNotFound},
        ExtractorCase{"DirectoryAndPath", ExtractorPlace::kDirectoryAndPath, Program::kAlone,
                      kFound},
        ExtractorCase{"BesideTheProgram", ExtractorPlace::kNowhere, Program::kBuild, kFound},
        ExtractorCase{"InstalledLibFolder", ExtractorPlace::kNowhere, Program::kInstalled,
                      kFound}),
    [](const auto& info) { return std::string(info.param.name); });

// The extractor gets an input that ends at once: one that would ask a question
// never keeps the run waiting. The one in TempDir is taken before the one on PATH
// (which could not read this archive).
TEST_F(ExtractTest, ExtractorNeverWaitsForInput) {
  fs::create_directories(home_ / "temp");
  const fs::path asking = home_ / "temp" / "PKUNZIP.EXE";
  WriteFile(asking, "#!/bin/sh\n# Asks before it writes the member.\nread answer\n"
                    "echo Answered > \"$2\"\n");
  fs::permissions(asking, fs::perms::owner_all);
  WriteFile(AreaDir() / "GAME.ZIP", "any");
  WriteJob({"GAME.ZIP An archive"}, "*");
  ZandrelOptions options;
  options.input = testing::Input::kEndless;
  EXPECT_EQ(RunNormally(options), ArchiveLog("GAME.ZIP", {"DESCRIPTION FILE: FILE_ID.DIZ"}));
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), Lines{"Answered"});
}

// An extractor that outlives its time limit is stopped; what it wrote counts for
// nothing and it is not run again for DESC.SDI.
TEST_F(ExtractTest, HangingExtractorIsStopped) {
  fs::create_directories(home_ / "temp");
  const fs::path hanging = home_ / "temp" / "PKUNZIP.EXE";
  WriteFile(hanging, "#!/bin/sh\necho run >> runs.txt\necho Partial > \"$2\"\nexec sleep 30\n");
  fs::permissions(hanging, fs::perms::owner_all);
  WriteFile(AreaDir() / "GAME.ZIP", "any");
  WriteJob({"GAME.ZIP An archive"}, "*");
  ZandrelOptions options;
  options.env = {"ZANDREL_EXTRACTOR_TIMEOUT=1"};
  EXPECT_EQ(RunNormally(options),
            ArchiveLog("GAME.ZIP", {"ERROR: PKUNZIP.EXE ran longer than 1 seconds and was stopped",
                                    "No Extended Description File."}));
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), Lines{});
  EXPECT_EQ(ReadFile(home_ / "temp" / "runs.txt"), "run\n");
  ExpectNoDescriptionFileLeft();
}

// A description file left in TempDir by an interrupted run belongs to no archive.
TEST_F(ExtractTest, LeftoverDescriptionFilesAreNotTaken) {
  fs::create_directories(home_ / "temp");
  WriteFile(home_ / "temp" / "FILE_ID.DIZ", "Stale DIZ\r\n");
  WriteFile(home_ / "temp" / "DESC.SDI", "Stale SDI\r\n");
  MakeZip(AreaDir() / "NONE.ZIP", {{"README.TXT", "read me"}});
  WriteJob({"NONE.ZIP An archive"}, "*");
  EXPECT_EQ(RunNormally(), ArchiveLog("NONE.ZIP", {"No Extended Description File."}));
  EXPECT_EQ(ExtendedDescription("NONE.ZIP"), Lines{});
  ExpectNoDescriptionFileLeft();
}

// A link planted in TempDir under a description file's name is removed before the
// extractor runs, even one that leads nowhere; nothing is written where it led.
TEST_F(ExtractTest, PlantedLinksInTempDirAreRemovedUnfollowed) {
  fs::create_directories(home_ / "temp");
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside / "FILE_ID.DIZ", home_ / "temp" / "FILE_ID.DIZ");
  fs::create_symlink(outside / "DESC.SDI", home_ / "temp" / "DESC.SDI");
  MakeZip(AreaDir() / "GAME.ZIP", {{"FILE_ID.DIZ", "Own DIZ\r\n"}});
  MakeZip(AreaDir() / "NONE.ZIP", {{"README.TXT", "read me"}});
  WriteJob({"GAME.ZIP An archive", "NONE.ZIP An archive"}, "*");
  Lines expected = ArchiveLog("GAME.ZIP", {"DESCRIPTION FILE: FILE_ID.DIZ"});
  expected.insert(expected.end(), {"FILE: NONE.ZIP", "DESC: An archive",
                                   "No Extended Description File."});
  EXPECT_EQ(RunNormally(), expected);
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), Lines{"Own DIZ"});
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::is_symlink(home_ / "temp" / "FILE_ID.DIZ"));
  EXPECT_FALSE(fs::is_symlink(home_ / "temp" / "DESC.SDI"));
}

TEST_F(ExtractTest, LeftoverFileIdDoesNotHideTheArchivesDescSdi) {
  fs::create_directories(home_ / "temp");
  WriteFile(home_ / "temp" / "FILE_ID.DIZ", "Stale DIZ\r\n");
  MakeZip(AreaDir() / "SDI.ZIP", {{"DESC.SDI", "Own SDI\r\n"}});
  WriteJob({"SDI.ZIP An archive"}, "*");
  EXPECT_EQ(RunNormally(), ArchiveLog("SDI.ZIP", {"DESCRIPTION FILE: DESC.SDI"}));
  EXPECT_EQ(ExtendedDescription("SDI.ZIP"), Lines{"Own SDI"});
}

// The text list holds 400 lines: a longer description keeps its first 400.
TEST_F(ExtractTest, LongDescriptionKeepsItsFirst400Lines) {
  std::string diz;
  Lines first400;
  for (int i = 1; i <= 450; ++i) {
    diz += "Line " + std::to_string(i) + "\r\n";
    if (i <= 400) first400.push_back("Line " + std::to_string(i));
  }
  MakeZip(AreaDir() / "LONG.ZIP", {{"FILE_ID.DIZ", diz}});
  WriteJob({"LONG.ZIP An archive"}, "*");
  EXPECT_EQ(RunNormally(), ArchiveLog("LONG.ZIP", {"DESCRIPTION FILE: FILE_ID.DIZ"}));
  EXPECT_EQ(ExtendedDescription("LONG.ZIP"), first400);
}

// A host folder whose name holds a blank, as the area's directory under a mapped
// drive (D:\my files): the extractor's tail still names the archive, since
// everything before its last blank is the path.
class AreaPathTest : public testing::EndToEndTest {};

TEST_F(AreaPathTest, FolderWithABlankUnderAMappedDrive) {
  drive_map_ = {"ZANDREL_DRIVE_D=" + root_.string()};
  const fs::path area = root_ / "my files";
  fs::create_directories(area);
  InitBbs({"--file-area", "FILES=" + area.string(), "--subboard", "GENERAL"});
  MakeZip(area / "GAME.ZIP", {{"FILE_ID.DIZ", "Found in my files\r\n"}});
  WriteFile(ListPath(), "GAME.ZIP An archive\r\n");
  WriteConfig("FILES D:\\up\\LIST.TXT *\r\n");
  ZandrelOptions options;
  options.slbbs = "D:\\bbs";
  EXPECT_EQ(RunNormally(options), Lines({"AREA: FILES", "FILE: GAME.ZIP", "DESC: An archive",
                                         "DESCRIPTION FILE: FILE_ID.DIZ"}));
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), Lines{"Found in my files"});
}

// Real DOS-era archives and their description files.
TEST_F(ExtractTest, RealArchives) {
  const fs::path data = ZANDREL_TESTDATA_DIR;
  if (!fs::exists(data / "zip")) GTEST_SKIP() << "no test data";
  const std::vector<std::string> with_diz = {"CGACOMP", "HNI0104", "RXGD101", "DRCTL015",
                                             "DF2MINI"};
  Lines list;
  Lines expected = {"AREA: FILES"};
  for (const std::string& name : with_diz) {
    fs::copy_file(data / "zip" / (name + ".ZIP"), AreaDir() / (name + ".ZIP"));
    list.push_back(name + ".ZIP An archive");
    expected.insert(expected.end(), {"FILE: " + name + ".ZIP", "DESC: An archive",
                                     "DESCRIPTION FILE: FILE_ID.DIZ"});
  }
  fs::copy_file(data / "zip" / "FAMINC.ZIP", AreaDir() / "FAMINC.ZIP");
  list.push_back("FAMINC.ZIP An archive");
  expected.insert(expected.end(),
                  {"FILE: FAMINC.ZIP", "DESC: An archive", "No Extended Description File."});
  WriteJob(list, "*");
  EXPECT_EQ(RunNormally(), expected);
  for (const std::string& name : with_diz) {
    SCOPED_TRACE(name);
    // A Ctrl-Z ends a text file, so a trailing one adds no line.
    const std::string diz = ReadFile(data / "diz" / (name + ".DIZ"));
    EXPECT_EQ(ExtendedDescription(name + ".ZIP"), SplitLines(diz.substr(0, diz.find('\x1a'))));
  }
  EXPECT_EQ(ExtendedDescription("FAMINC.ZIP"), Lines{});
}

}  // namespace
}  // namespace zandrel
