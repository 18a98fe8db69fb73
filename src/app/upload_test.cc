/*
 * Checks upload list processing at two levels: the functions that take a list line apart are
 * called directly, and whole jobs are run through the fixtures of the end-to-end header. An
 * end-to-end test puts files into the area, writes a job with its list, runs zandrel and compares
 * the full log with the expected lines in order. It then looks at what the run left behind: the
 * file listing, the posted messages, the list and the state of the folders. Tests that compare
 * folder states take the first snapshot after the area's files are in place and before the run, so
 * any difference comes from the run itself.
 */
#include "app/upload.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
  // The line doubles as the trace label, so a failing row can be told from its neighbours.
  struct Case {
    const char* line;
    const char* name;
    const char* description;
  };
  // The split happens at the first space, and a tab does not count as one: "GAME.ZIP\tA tab" gives
  // the name "GAME.ZIP\tA" and the description "tab". Without a space there is no name at all, so
  // the text of a bare "GAME.ZIP" ends up as the description. The placeholder stands in when the
  // rest is empty, as after "GAME.ZIP " or for an empty line.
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
  // "...X" shows that dots alone do not disqualify a name. Just the exact names "." and ".." are
  // refused, not names that begin with them.
  for (const char* name : {"GAME.ZIP", "ZIPCODES", "A-B_C.TXT", "...X"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
  // The refused names cover the empty name, the two directory names, both kinds of slash, a drive
  // letter with and without a root, and both wildcards. Each has to be refused by its text alone,
  // as no directory is set up here.
  for (const char* name : {"", ".", "..", "..\\X", "../X", "SUB\\X", "C:X", "C:\\X", "*.ZIP",
                           "GAME.Z?P", "*"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
}

// ---------------------------------------------------------------------------
// End to end.

// The log of a run whose one list names one new upload of area FILES.
Lines NewUpload(const std::string& name, const std::string& description) {
  // Ends at the description, which is the complete log only for a job on subboard "*" whose upload
  // is new to the directory. Tests with a replacement or an announcement append those lines
  // themselves.
  return {"AREA: FILES", "FILE: " + name, "DESC: " + description};
}
// The log of a run whose one list names one file that is not in area FILES.
Lines MissingUpload(const std::string& name, const std::string& description) {
  // The closing "No New Files To Process." belongs here because the list's single upload was not
  // entered. A list that also held a good upload would not end this way.
  return {"AREA: FILES", "FILE: " + name, "DESC: " + description, "ERROR: File not found!",
          "No New Files To Process."};
}

using UploadTest = testing::StandardBbsTest;

struct ListLineCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold just
  // letters and digits.
  const char* name;
  std::string line;  // "{OUTSIDE}" stands for the DOS path of a file outside the area
  Lines messages;
  bool entered;  // GAME.TXT entered
};
// GoogleTest finds this overload by the argument's type and prints the case by its name; otherwise
// it would dump the raw bytes of the struct.
void PrintTo(const ListLineCase& c, std::ostream* os) { *os << c.name; }

class ListLineTest : public UploadTest, public ::testing::WithParamInterface<ListLineCase> {};

TEST_P(ListLineTest, EntersOnlyPlainNamesOfTheArea) {
  const ListLineCase& c = GetParam();
  WriteFile(AreaDir() / "GAME.TXT", "game");
  // INNER.TXT and OUTSIDE.TXT really exist where the refused names point. "File not found!" for
  // "SUB\\INNER.TXT" or "..\\OUTSIDE.TXT" therefore comes from the form of the name and not from a
  // file that happens to be absent.
  fs::create_directories(AreaDir() / "SUB");
  WriteFile(AreaDir() / "SUB" / "INNER.TXT", "inner");
  const fs::path outside = AreaDir().parent_path() / "OUTSIDE.TXT";
  WriteFile(outside, "outside");
  const time_t outside_time = ModificationTime(outside);

  std::string line = c.line;
  // The area's location is known at run time only, so the table carries a placeholder. The 9 is
  // the length of "{OUTSIDE}" with its braces.
  if (const size_t at = line.find("{OUTSIDE}"); at != std::string::npos) {
    line.replace(at, 9, DosPath(outside));
  }
  Lines expected = c.messages;
  // The log repeats the name as listed, so the same path has to be filled into the expected lines.
  // One replacement per line is enough, as no message holds the placeholder twice.
  for (std::string& m : expected) {
    if (const size_t at = m.find("{OUTSIDE}"); at != std::string::npos) {
      m.replace(at, 9, DosPath(outside));
    }
  }
  WriteJob({line}, "*");
  EXPECT_EQ(RunNormally(), expected);

  const std::string listing = FileListing();
  // For the "*.TXT" and "GAME.T?T" cases this also shows that wildcards are not expanded: GAME.TXT
  // matches both patterns and must still stay out of the listing.
  EXPECT_EQ(listing.find("GAME.TXT") != std::string::npos, c.entered) << listing;
  EXPECT_EQ(listing.find("OUTSIDE"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("INNER"), std::string::npos) << listing;
  EXPECT_EQ(ModificationTime(outside), outside_time);
}

// These names are answered with the plain "File not found!". Names that merely break the 8.3 form
// get a reason of their own and are covered by DosNameTest.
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

// A listed name that is no DOS name names no upload: its line is logged with the
// reason, and neither the file nor the directory is touched. Two long names that
// would both be cut to LONGFILENAME no longer replace each other.
struct DosNameCase {
  const char* name;
  // Written to disk under exactly these names, so a refusal cannot be put down to a missing file.
  // The NoSuchFile case leaves this empty on purpose.
  Lines files;  // made in the area, each holding its own name
  Lines list;
  Lines messages;
};
void PrintTo(const DosNameCase& c, std::ostream* os) { *os << c.name; }

// The description is fixed to "x", so each list line used with this helper has to end in " x".
Lines NotADosName(const std::string& name, const std::string& why) {
  return {"FILE: " + name, "DESC: x", "ERROR: Not a DOS file name: " + why + "!"};
}
// The area heading and the closing line appear once per job, however many uploads the list has.
// The blocks in between must be given in list order.
Lines InArea(std::vector<Lines> parts) {
  Lines all = {"AREA: FILES"};
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  all.push_back("No New Files To Process.");
  return all;
}

class DosNameTest : public UploadTest, public ::testing::WithParamInterface<DosNameCase> {};

TEST_P(DosNameTest, IsLoggedWithTheReasonAndTouchesNothing) {
  const DosNameCase& c = GetParam();
  for (const std::string& file : c.files) WriteFile(AreaDir() / file, file);
  // Taken once the case's files exist and before the run, so a renamed, cut or replaced file would
  // show up as a difference.
  const auto before = testing::TreeState(AreaDir());
  // A real subboard is named here so that the check for no messages means something; with "*"
  // nothing would be posted in any case.
  WriteJob(c.list, "GENERAL");
  EXPECT_EQ(RunNormally(), c.messages);
  EXPECT_EQ(testing::TreeState(AreaDir()), before);
  const std::string listing = FileListing();
  EXPECT_EQ(testing::SplitLines(listing).size(), 1u) << listing;  // the heading alone
  EXPECT_TRUE(Messages().empty());
}

// The limits apply to each part, not to the total length. README12345 has 11 characters and would
// fit into the 12 of a full 8.3 name, yet is refused because more than 8 stand before the
// extension. GAME.ZIPX is only 9 long but has 4 in its extension. In the Tab case the line is
// split at the space before "x", which leaves the tab, character 9, inside the name.
INSTANTIATE_TEST_SUITE_P(
    Names, DosNameTest,
    ::testing::Values(
        DosNameCase{"TwoLongNames",
                    {"LONGFILENAME01.TXT", "LONGFILENAME02.TXT"},
                    {"LONGFILENAME01.TXT x", "LONGFILENAME02.TXT x"},
                    InArea({NotADosName("LONGFILENAME01.TXT", "more than 8 characters in the name"),
                            NotADosName("LONGFILENAME02.TXT", "more than 8 characters in the name")})},
        DosNameCase{"LongWithoutDot", {"README12345"}, {"README12345 x"},
                    InArea({NotADosName("README12345", "more than 8 characters in the name")})},
        DosNameCase{"LongExtension", {"GAME.ZIPX"}, {"GAME.ZIPX x"},
                    InArea({NotADosName("GAME.ZIPX", "more than 3 characters in the extension")})},
        DosNameCase{"TwoDots", {"GAME.TAR.GZ"}, {"GAME.TAR.GZ x"},
                    InArea({NotADosName("GAME.TAR.GZ", "more than one dot")})},
        DosNameCase{"NothingBeforeTheDot", {".PROFILE"}, {".PROFILE x"},
                    InArea({NotADosName(".PROFILE", "nothing before the dot")})},
        DosNameCase{"NothingAfterTheDot", {"GAME."}, {"GAME. x"},
                    InArea({NotADosName("GAME.", "nothing after the dot")})},
        DosNameCase{"Plus", {"C++.TXT"}, {"C++.TXT x"},
                    InArea({NotADosName("C++.TXT", "character \"+\" is not allowed")})},
        DosNameCase{"Bracket", {"A[1].TXT"}, {"A[1].TXT x"},
                    InArea({NotADosName("A[1].TXT", "character \"[\" is not allowed")})},
        DosNameCase{"Tab", {"GAME.ZIP\tA"}, {"GAME.ZIP\tA x"},
                    InArea({NotADosName("GAME.ZIP\tA", "control character 9 is not allowed")})},
        // Checked before the directory is looked at: also a name with no file.
        DosNameCase{"NoSuchFile", {}, {"NOSUCHFILE.TXT x"},
                    InArea({NotADosName("NOSUCHFILE.TXT", "more than 8 characters in the name")})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadTest, LongDescriptionIsLoggedWholeAndStoredCut) {
  // Five groups of "123456789 " make 50 characters and "123456789Z" brings them to 60, more than
  // the directory entry takes.
  const std::string description = "123456789 123456789 123456789 123456789 123456789 123456789Z";
  ASSERT_EQ(description.size(), 60u);
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT " + description}, "*");
  EXPECT_EQ(RunNormally(), NewUpload("GAME.TXT", description));
  const std::string listing = FileListing();
  // The first 40 characters are four whole groups and the 41st is the "1" that opens the fifth.
  // Finding the first 40 but not 41 of them puts the cut at 40, while the log above had all 60.
  EXPECT_NE(listing.find(description.substr(0, 40)), std::string::npos) << listing;
  EXPECT_EQ(listing.find(description.substr(0, 41)), std::string::npos) << listing;
}

TEST_F(UploadTest, SecondRunOverAKeptListFindsNothing) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  ZandrelOptions options;
  // Keeps the list for the second run. Without it the list would be gone by then, and the run
  // would report that there is nothing to process instead of judging GAME.TXT by its time.
  options.args = {"/NODELETE"};
  Lines first = NewUpload("GAME.TXT", "A game");
  first.push_back("Announcement Posted To GENERAL");
  EXPECT_EQ(RunNormally(options), first);
  const Lines second = RunNormally(options);
  // Fatal, because the lines below index into the result; a shorter log would be read past its
  // end.
  ASSERT_EQ(second.size(), 3u) << ::testing::PrintToString(second);
  EXPECT_EQ(second[0], "AREA: FILES");
  // Only the beginning is compared, since the message goes on with a time that differs from run to
  // run.
  EXPECT_TRUE(second[1].starts_with("GAME.TXT is not new: uploads count when modified after ")) << second[1];
  EXPECT_EQ(second[2], "No New Files To Process.");
  EXPECT_TRUE(fs::exists(ListPath()));
  // Still the one message of the first run: an upload that is not new is not announced again.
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
  // Written directly because two jobs are needed: the first has a good area but no list, the
  // second a good list but no such area. Their order is the order of the log.
  WriteConfig("FILES " + DosPath(up_ / "NONE.TXT") + " *\r\n" + "NOSUCH " + DosPath(ListPath()) +
              " *\r\n");
  EXPECT_EQ(RunNormally(),
            (Lines{"AREA: FILES", "No Files To Process", "AREA: NOSUCH",
                   "ERROR: Can't Open SL File Directory!",
                   "ERROR: Uploads of " + UpperListPath() + " kept for the next run: file area NOSUCH can't be opened!",
                   "ERROR: GAME.TXT kept for the next run: file area NOSUCH can't be opened!"}));
  // The uploads of an area that cannot be opened are kept for the next run, and that run needs the
  // list to find them.
  EXPECT_TRUE(fs::exists(ListPath()));
}

// Areas are opened by their exact name: a prefix finds the list entry but no files.
TEST_F(UploadTest, AreaNamedByAPrefixDoesNotOpen) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  // The third argument replaces the job's area name, so the list and the file are the usual ones
  // and just the name "FIL" differs from FILES.
  WriteJob({"GAME.TXT A game"}, "*", "FIL");
  EXPECT_EQ(RunNormally(),
            (Lines{"AREA: FIL", "ERROR: Can't Open SL File Directory!",
                   "ERROR: Uploads of " + UpperListPath() + " kept for the next run: file area FIL can't be opened!",
                   "ERROR: GAME.TXT kept for the next run: file area FIL can't be opened!"}));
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

// Sets up its own BBS instead of using the standard fixture, because the old entries must be in
// the directory before zandrel runs.
class ReplacementTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    // Has to be written before the BBS is set up, as the GAME.TXT entry names this file as the
    // source of its extended description.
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
  // The second entry is not on the list and must survive: replacing GAME.TXT may not disturb its
  // neighbours.
  EXPECT_NE(listing.find("Other file"), std::string::npos) << listing;
}

// DOS names have no case: a listed game.txt is the entry GAME.TXT, replaces an entry
// of that name, and a listed Tool.Zip is extracted as a ZIP; both are announced under it; the log keeps the
// name as listed.
TEST_F(ReplacementTest, ListedNameIsUpperCased) {
  // The first file is listed exactly as it is on disk, the second is listed as Tool.Zip but stored
  // as tool.zip. So the test covers both the upper-casing of the entry and finding a file whose
  // letter case differs from the list.
  WriteFile(AreaDir() / "game.txt", "game");
  MakeZip(AreaDir() / "tool.zip", {{"FILE_ID.DIZ", "A tool\r\n"}});
  WriteJob({"game.txt New description", "Tool.Zip A tool"});
  EXPECT_EQ(RunNormally(), (Lines{"AREA: FILES", "FILE: game.txt", "DESC: New description",
                                  "File exists.  File updated.", "Announcement Posted To GENERAL",
                                  "FILE: Tool.Zip", "DESC: A tool", "DESCRIPTION FILE: FILE_ID.DIZ",
                                  "Announcement Posted To GENERAL"}));
  const std::string listing = FileListing();
  EXPECT_EQ(listing.find("game.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Old description"), std::string::npos) << listing;
  // One entry means the listed game.txt took the place of GAME.TXT; a comparison that minds letter
  // case would have left two.
  EXPECT_EQ(EntryLines("GAME.TXT").size(), 1u);
  EXPECT_EQ(ExtendedDescription("TOOL.ZIP"), Lines{"A tool"});
  const std::vector<PostedMessage> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_GE(messages[1].text.size(), 2u);
  // The messages come in list order. The comparison stops at the opening parenthesis, so what
  // follows the name is left unchecked.
  EXPECT_TRUE(messages[0].text[1].starts_with("\\lbFILENAME    :\\no GAME.TXT (")) << messages[0].text[1];
  EXPECT_TRUE(messages[1].text[1].starts_with("\\lbFILENAME    :\\no TOOL.ZIP (")) << messages[1].text[1];
}

// Uploads arrive under another user (an FTP daemon's) and zandrel may read but not
// write them: it never asks to write an upload. One it cannot even open is logged
// with the reason and skipped; the run goes on with the next upload and ends
// normally. Run as an unprivileged user when the tests run as root; otherwise the
// upload's mode alone stands for another owner's.
struct UploadAccessCase {
  const char* name;
  fs::perms others_may;   // the mode when zandrel runs as another user than the owner
  fs::perms owner_may;    // the mode when zandrel runs as the owner
  Lines upload_messages;  // the log lines of SHARED.ZIP
  bool entered;
};
void PrintTo(const UploadAccessCase& c, std::ostream* os) { *os << c.name; }

class UploadAccessTest : public UploadTest,
                         public ::testing::WithParamInterface<UploadAccessCase> {};

TEST_P(UploadAccessTest, UploadIsOnlyEverRead) {
  const UploadAccessCase& c = GetParam();
  const std::optional<testing::ChildUser> user = testing::UnprivilegedUser();
  // Root reads whatever the mode says, so as root only another user shows the case.
  if (geteuid() == 0 && !user) GTEST_SKIP() << "no unprivileged user can run the build here";
  MakeZip(AreaDir() / "SHARED.ZIP", {{"FILE_ID.DIZ", "Shared archive\r\n"}});
  WriteFile(AreaDir() / "NEXT.TXT", "next");
  WriteJob({"SHARED.ZIP Shared", "NEXT.TXT Next"});
  fs::remove_all(root_ / "stage");
  ZandrelOptions options;
  if (user) {
    HandTreeTo(*user);
    // Must follow the handing over of the tree, so that the archive ends up belonging to root
    // while zandrel runs as the other user. The permission bits for others are then the ones that
    // decide.
    ASSERT_EQ(lchown((AreaDir() / "SHARED.ZIP").c_str(), 0, 0), 0);
    options.user = user;
  }
  // Both modes of a case lead to the same access. For another user 0644 allows reading but not
  // writing and 0600 allows neither; for the owner 0444 and 0 do the same.
  fs::permissions(AreaDir() / "SHARED.ZIP", user ? c.others_may : c.owner_may);
  const auto area_before = testing::TreeState(AreaDir());
  const auto up_before = testing::TreeState(up_);

  Lines expected = {"AREA: FILES"};
  expected.insert(expected.end(), c.upload_messages.begin(), c.upload_messages.end());
  expected.insert(expected.end(), {"FILE: NEXT.TXT", "DESC: Next", "Announcement Posted To GENERAL"});
  EXPECT_EQ(RunNormally(options), expected);

  EXPECT_EQ(testing::TreeState(AreaDir()), area_before);
  // Only the list is gone from the lists' folder.
  auto up_after = testing::TreeState(up_);
  // Puts the deleted list back into the second snapshot, so the comparison fails on any other
  // change in the folder. This would also hide a list that is still there, which is why its
  // absence is checked separately below.
  up_after[ListPath().string()] = up_before.at(ListPath().string());
  EXPECT_EQ(up_after, up_before);
  EXPECT_FALSE(fs::exists(ListPath()));
  EXPECT_TRUE(fs::exists(home_ / "timedate.dat"));
  EXPECT_EQ(FileListing().find("SHARED.ZIP") != std::string::npos, c.entered);
  // NEXT.TXT is announced in both cases, so one message remains when SHARED.ZIP is refused. This
  // shows that the job went on after the failure.
  EXPECT_EQ(Messages().size(), c.entered ? 2u : 1u);
  if (c.entered) {
    EXPECT_EQ(ExtendedDescription("SHARED.ZIP"), Lines{"Shared archive"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UploadAccessTest,
    ::testing::Values(
        UploadAccessCase{"ReadableNotWritable", fs::perms(0644), fs::perms(0444),
                         {"FILE: SHARED.ZIP", "DESC: Shared", "DESCRIPTION FILE: FILE_ID.DIZ",
                          "Announcement Posted To GENERAL"},
                         true},
        UploadAccessCase{"Unreadable", fs::perms(0600), fs::perms(0),
                         {"FILE: SHARED.ZIP", "DESC: Shared",
                          "ERROR: Can't open upload SHARED.ZIP: access denied (DOS error 5)!"},
                         false}),
    [](const auto& info) { return std::string(info.param.name); });

// Find-first finds files and directories only: a FIFO, a socket, a device or a
// directory named as an upload or as the list is not found. Nothing waits on it.
enum class Special { kFifo, kSocket, kDevice, kDirectory };

struct SpecialFileCase {
  const char* name;
  Special kind;
  bool as_list;  // else as the upload SPECIAL.ZIP
};
void PrintTo(const SpecialFileCase& c, std::ostream* os) { *os << c.name; }

class SpecialFileTest : public UploadTest, public ::testing::WithParamInterface<SpecialFileCase> {
 protected:
  // Returns void because the ASSERT macros need it; a failed one leaves this helper, not the test
  // that called it. Nothing may exist at the path yet, or creating the FIFO, socket or link fails.
  static void Make(Special kind, const fs::path& path) {
    switch (kind) {
      case Special::kFifo:
        // Opening a FIFO for reading blocks until a writer comes, and none ever does here. Code
        // that opens the path before checking its kind would hang.
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        break;
      case Special::kSocket: {
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, to leave room for the terminating zero. On Linux the array has 108 bytes,
        // so the path may have up to 107 characters.
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        // Copies no terminating zero; the address was zeroed when it was declared, which supplies
        // it.
        path.string().copy(address.sun_path, path.string().size());
        // Binding is what creates the socket file. It stays on disk after the descriptor is
        // closed, so the run meets a socket with nobody listening.
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(sock);
        break;
      }
      case Special::kDevice:
        // A link needs no privileges, while making a device node does. The kind of the link's
        // target has to count, since reading /dev/zero would never reach an end.
        fs::create_symlink("/dev/zero", path);
        break;
      case Special::kDirectory:
        fs::create_directories(path);
        // Gives the directory some content, so the snapshots cover a file inside it as well.
        WriteFile(path / "INSIDE.TXT", "inside");
        break;
    }
  }
};

TEST_P(SpecialFileTest, IsNotFound) {
  const SpecialFileCase& c = GetParam();
  WriteFile(AreaDir() / "GAME.TXT", "game");
  Lines expected;
  if (c.as_list) {
    WriteJob({"GAME.TXT A game"});
    // The job is written first because that also creates an ordinary list, which must make way
    // before the special file can take its path.
    fs::remove(ListPath());
    Make(c.kind, ListPath());
    expected = {"AREA: FILES", "No Files To Process"};
  } else {
    Make(c.kind, AreaDir() / "SPECIAL.ZIP");
    WriteJob({"SPECIAL.ZIP Special", "GAME.TXT A game"});
    // The special file is reported like a missing one, and the next upload of the same list is
    // still entered and announced.
    expected = {"AREA: FILES", "FILE: SPECIAL.ZIP", "DESC: Special", "ERROR: File not found!",
                "FILE: GAME.TXT", "DESC: A game", "Announcement Posted To GENERAL"};
  }
  // Taken after the special file is made, so it is part of the state that the run must leave
  // alone.
  const auto area_before = testing::TreeState(AreaDir());
  const auto up_before = testing::TreeState(up_);
  EXPECT_EQ(RunNormally(), expected);
  EXPECT_EQ(testing::TreeState(AreaDir()), area_before);
  if (c.as_list) {
    EXPECT_EQ(testing::TreeState(up_), up_before);  // a list that is none stays
    EXPECT_EQ(testing::SplitLines(FileListing()).size(), 1u);
  } else {
    EXPECT_EQ(FileListing().find("SPECIAL"), std::string::npos);
    EXPECT_EQ(Messages().size(), 1u);
  }
  EXPECT_TRUE(fs::exists(home_ / "timedate.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialFileTest,
    ::testing::Values(SpecialFileCase{"FifoUpload", Special::kFifo, false},
                      SpecialFileCase{"SocketUpload", Special::kSocket, false},
                      SpecialFileCase{"DeviceUpload", Special::kDevice, false},
                      SpecialFileCase{"DirectoryUpload", Special::kDirectory, false},
                      SpecialFileCase{"FifoList", Special::kFifo, true},
                      SpecialFileCase{"SocketList", Special::kSocket, true},
                      SpecialFileCase{"DeviceList", Special::kDevice, true},
                      SpecialFileCase{"DirectoryList", Special::kDirectory, true}),
    [](const auto& info) { return std::string(info.param.name); });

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
  // The new file is modified after the first run, which makes it count as new again; an unchanged
  // archive would be logged as not new and skipped.
  MakeZip(archive, {{"FILE_ID.DIZ", "Second extended line\r\n"}});
  WriteJob({"GAME.ZIP Second archive"});
  EXPECT_EQ(RunNormally(options),
            (Lines{"AREA: FILES", "FILE: GAME.ZIP", "DESC: Second archive",
                   "File exists.  File updated.", "DESCRIPTION FILE: FILE_ID.DIZ",
                   "Announcement Posted To GENERAL"}));
  EXPECT_EQ(ExtendedDescription("GAME.ZIP"), Lines{"Second extended line"});
  const std::string listing = FileListing();
  // "First" begins both the old description and the old extended line, so one search covers both.
  EXPECT_EQ(listing.find("First"), std::string::npos) << listing;
  // One message from each run: replacing the entry does not take back the earlier announcement.
  EXPECT_EQ(Messages().size(), 2u);
}

}  // namespace
}  // namespace zandrel
