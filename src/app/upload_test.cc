#include "app/upload.h"

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::DosPath;
using testing::EndToEndTest;
using testing::ModificationTime;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// In-process: the pieces of a list line.

TEST(SplitUploadLineTest, NameBeforeTheFirstBlankAndTheTrimmedRest) {
  struct Case {
    const char* line;
    const char* name;
    const char* description;
  };
  for (const Case& c : {
           Case{"GAME.ZIP A good game", "GAME.ZIP", "A good game"},
           Case{"GAME.ZIP   A good game  ", "GAME.ZIP", "A good game"},
           Case{"GAME.ZIP", "", "GAME.ZIP"},
           Case{"GAME.ZIP ", "GAME.ZIP", "<no description available>"},
           Case{" GAME.ZIP lead", "", "GAME.ZIP lead"},
           Case{"", "", "<no description available>"},
           Case{"GAME.ZIP\tA tab", "GAME.ZIP\tA", "tab"},
       }) {
    SCOPED_TRACE(c.line);
    const UploadLine upload = SplitUploadLine(c.line);
    EXPECT_EQ(upload.FileName, c.name);
    EXPECT_EQ(upload.Description, c.description);
  }
}

TEST(IsPlainFileNameTest, RefusesNamesThatReachElsewhere) {
  for (const char* name : {"GAME.ZIP", "ZIPCODES", "A-B_C.TXT", "...X"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
  for (const char* name : {"", ".", "..", "..\\X", "../X", "SUB\\X", "C:X", "C:\\X", "*.ZIP",
                           "GAME.Z?P", "*"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
}

// ---------------------------------------------------------------------------
// End to end.

// The log of a run whose one list names one new upload of area FILES.
Lines NewUpload(const std::string& name, const std::string& description) {
  return {"AREA: FILES", "FILE: " + name, "DESC: " + description};
}
// The log of a run whose one list names one file that is not in area FILES.
Lines MissingUpload(const std::string& name, const std::string& description) {
  return {"AREA: FILES", "FILE: " + name, "DESC: " + description, "ERROR: File not found!",
          "No New Files To Process."};
}

using UploadTest = testing::StandardBbsTest;

struct ListLineCase {
  const char* name;
  std::string line;  // "{OUTSIDE}" stands for the DOS path of a file outside the area
  Lines messages;
  bool entered;  // GAME.TXT entered
};
void PrintTo(const ListLineCase& c, std::ostream* os) { *os << c.name; }

class ListLineTest : public UploadTest, public ::testing::WithParamInterface<ListLineCase> {};

TEST_P(ListLineTest, EntersOnlyPlainNamesOfTheArea) {
  const ListLineCase& c = GetParam();
  WriteFile(AreaDir() / "GAME.TXT", "game");
  fs::create_directories(AreaDir() / "SUB");
  WriteFile(AreaDir() / "SUB" / "INNER.TXT", "inner");
  const fs::path outside = AreaDir().parent_path() / "OUTSIDE.TXT";
  WriteFile(outside, "outside");
  const time_t outside_time = ModificationTime(outside);

  std::string line = c.line;
  if (const size_t at = line.find("{OUTSIDE}"); at != std::string::npos) {
    line.replace(at, 9, DosPath(outside));
  }
  Lines expected = c.messages;
  for (std::string& m : expected) {
    if (const size_t at = m.find("{OUTSIDE}"); at != std::string::npos) {
      m.replace(at, 9, DosPath(outside));
    }
  }
  WriteJob({line}, "*");
  EXPECT_EQ(RunNormally(), expected);

  const std::string listing = FileListing();
  EXPECT_EQ(listing.find("GAME.TXT") != std::string::npos, c.entered) << listing;
  EXPECT_EQ(listing.find("OUTSIDE"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("INNER"), std::string::npos) << listing;
  EXPECT_EQ(ModificationTime(outside), outside_time);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ListLineTest,
    ::testing::Values(
        ListLineCase{"ThreeBlanks", "GAME.TXT   A good game",
                     NewUpload("GAME.TXT", "A good game"), true},
        ListLineCase{"OneBlank", "GAME.TXT ",
                     NewUpload("GAME.TXT", "<no description available>"), true},
        ListLineCase{"NoBlank", "GAME.TXT", MissingUpload("", "GAME.TXT"), false},
        ListLineCase{"LeadingBlank", " GAME.TXT lead",
                     MissingUpload("", "GAME.TXT lead"), false},
        ListLineCase{"ParentBackslash", "..\\OUTSIDE.TXT x",
                     MissingUpload("..\\OUTSIDE.TXT", "x"), false},
        ListLineCase{"ParentSlash", "../OUTSIDE.TXT x",
                     MissingUpload("../OUTSIDE.TXT", "x"), false},
        ListLineCase{"FullPath", "{OUTSIDE} x", MissingUpload("{OUTSIDE}", "x"),
                     false},
        ListLineCase{"DriveRelative", "C:OUTSIDE.TXT x",
                     MissingUpload("C:OUTSIDE.TXT", "x"), false},
        ListLineCase{"Subdirectory", "SUB\\INNER.TXT x",
                     MissingUpload("SUB\\INNER.TXT", "x"), false},
        ListLineCase{"Dot", ". x", MissingUpload(".", "x"), false},
        ListLineCase{"DotDot", ".. x", MissingUpload("..", "x"), false},
        ListLineCase{"Star", "*.TXT x", MissingUpload("*.TXT", "x"), false},
        ListLineCase{"Question", "GAME.T?T x", MissingUpload("GAME.T?T", "x"),
                     false},
        ListLineCase{"Missing", "NOTHERE.TXT x", MissingUpload("NOTHERE.TXT", "x"),
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadTest, LongDescriptionIsLoggedWholeAndStoredCut) {
  const std::string description = "123456789 123456789 123456789 123456789 123456789 123456789Z";
  ASSERT_EQ(description.size(), 60u);
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT " + description}, "*");
  EXPECT_EQ(RunNormally(), NewUpload("GAME.TXT", description));
  const std::string listing = FileListing();
  EXPECT_NE(listing.find(description.substr(0, 40)), std::string::npos) << listing;
  EXPECT_EQ(listing.find(description.substr(0, 41)), std::string::npos) << listing;
}

TEST_F(UploadTest, SecondRunOverAKeptListFindsNothing) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  ZandrelOptions options;
  options.args = {"/NODELETE"};
  Lines first = NewUpload("GAME.TXT", "A game");
  first.push_back("Announcement Posted To GENERAL");
  EXPECT_EQ(RunNormally(options), first);
  EXPECT_EQ(RunNormally(options), (Lines{"AREA: FILES", "No New Files To Process."}));
  EXPECT_TRUE(fs::exists(ListPath()));
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(UploadTest, ListIsDeletedAfterItsJob) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"}, "*");
  RunNormally();
  EXPECT_FALSE(fs::exists(ListPath()));
}

TEST_F(UploadTest, MissingListAndUnknownArea) {
  WriteFile(ListPath(), "GAME.TXT A game\r\n");
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteConfig("FILES " + DosPath(up_ / "NONE.TXT") + " *\r\n" + "NOSUCH " + DosPath(ListPath()) +
              " *\r\n");
  EXPECT_EQ(RunNormally(), (Lines{"AREA: FILES", "No Files To Process", "AREA: NOSUCH",
                          "ERROR: Can't Open SL File Directory!"}));
  EXPECT_TRUE(fs::exists(ListPath()));
}

// Areas are opened by their exact name: a prefix finds the list entry but no files.
TEST_F(UploadTest, AreaNamedByAPrefixDoesNotOpen) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"}, "*", "FIL");
  EXPECT_EQ(RunNormally(), (Lines{"AREA: FIL", "ERROR: Can't Open SL File Directory!"}));
}

TEST_F(UploadTest, StarSubboardEntersWithoutAnnouncing) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteFile(AreaDir() / "TOOL.TXT", "tool");
  WriteJob({"GAME.TXT A game", "TOOL.TXT A tool"}, "*");
  Lines expected = NewUpload("GAME.TXT", "A game");
  expected.push_back("FILE: TOOL.TXT");
  expected.push_back("DESC: A tool");
  EXPECT_EQ(RunNormally(), expected);
  const std::string listing = FileListing();
  EXPECT_NE(listing.find("GAME.TXT"), std::string::npos);
  EXPECT_NE(listing.find("TOOL.TXT"), std::string::npos);
  EXPECT_TRUE(Messages().empty());
}

class ReplacementTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    WriteFile(root_ / "old-ext.txt", "Old extended line one\nOld extended line two\n");
    InitStandardBbs({"--entry", "FILES|GAME.TXT|1996-05-07|Old description|" +
                                    (root_ / "old-ext.txt").string(),
                     "--entry", "FILES|OTHER.TXT|1996-05-08|Other file"});
  }
};

TEST_F(ReplacementTest, OldEntryAndItsExtendedDescriptionAreReplaced) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT New description"}, "*");
  Lines expected = NewUpload("GAME.TXT", "New description");
  expected.push_back("File exists.  File updated.");
  EXPECT_EQ(RunNormally(), expected);

  const std::string listing = FileListing();
  EXPECT_NE(listing.find("New description"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Old description"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Old extended"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("1996-05-07"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Other file"), std::string::npos) << listing;
}

// A ZIP uploaded again after the last run replaces its entry and is announced again:
// every log line of the upload, in order, and the new extended description alone.
TEST_F(UploadTest, ReuploadedArchiveLogsEveryStepInOrder) {
  const fs::path archive = AreaDir() / "GAME.ZIP";
  MakeZip(archive, {{"FILE_ID.DIZ", "First extended line\r\n"}});
  WriteJob({"GAME.ZIP First archive"});
  ZandrelOptions options;
  options.args = {"/NODELETE"};
  RunNormally(options);

  fs::remove(archive);
  MakeZip(archive, {{"FILE_ID.DIZ", "Second extended line\r\n"}});
  testing::SetModificationTime(archive, time(nullptr) + 120);
  WriteJob({"GAME.ZIP Second archive"});
  EXPECT_EQ(RunNormally(options),
            (Lines{"AREA: FILES", "FILE: GAME.ZIP", "DESC: Second archive",
                   "File exists.  File updated.", "DESCRIPTION FILE: FILE_ID.DIZ",
                   "Announcement Posted To GENERAL"}));
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), Lines{"Second extended line"});
  const std::string listing = FileListing();
  EXPECT_EQ(listing.find("First"), std::string::npos) << listing;
  EXPECT_EQ(Messages().size(), 2u);
}

}  // namespace
}  // namespace zandrel
