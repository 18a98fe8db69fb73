/*
 * Checks wildcard matching, searches, folder checks, deletion and renaming of the DOS layer
 * against real entries in a host directory. A fixture builds a small tree and makes its Files
 * folder current, so the tests can give absolute DOS paths or bare names. What a DOS call did is
 * then verified from the host's side, through drive_.Host() paths and std::filesystem, or by
 * reading the bytes back. Much of the tree is named in mixed letter case, because both case-blind
 * lookup and byte order of the results are under test.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/test_drive.h"

namespace zandrel::dos {
namespace {

TEST(PatternTest, DosWildcards) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"GAME.ZIP", "*.*", true},
      {"README", "*.*", true},
      {"a.b.c", "*.*", true},
      {"game.zip", "*.ZIP", true},
      {"GAME.ZIPX", "*.ZIP", false},
      {"old.game.zip", "*.zip", true},
      {"README", "README.*", true},
      {"README.TXT", "README.*", true},
      {"README", "README.", true},
      {"README.TXT", "README.", false},
      {"FILE.TXT", "FILE????.TXT", true},   // "?" matches none at the end of a part
      {"FILE12.TXT", "FILE????.TXT", true},
      {"FILE12345.TXT", "FILE????.TXT", false},
      {"AB.TXT", "A?B.TXT", false},  // but one in the middle
      {"AXB.TXT", "a?b.txt", true},
      {"GAME.ZIP", "G*E.Z?P", true},
      {"GAME.ZIP", "*", true},
      {"GAME.ZIP", "GAME", false},
      {"x", "?", true},
      {"", "*", true},
      {"FILE_ID.DIZ", "file_id.diz", true},
  };
  for (const Case& c : cases) {
    // The loop goes on after a mismatch, so the message must name the pair that failed.
    EXPECT_EQ(host::MatchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

// GoogleTest makes a new fixture object for each test, so what one test renames or deletes in the
// tree does not reach the next through drive_.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.MakeDir("Files/Sub");
    drive_.Write("Files/game.zip", "12345");
    drive_.Write("Files/Notes.TXT", "abc");
    drive_.Write("Files/README", "");
    // Names without a drive, such as "*.txt", resolve in this folder, so it has to exist before it
    // is entered.
    drive_.Enter("Files");
  }
  TestDrive drive_;
};

TEST_F(DirectoryTest, FindFirstMatchesAndReportsTheEntry) {
  FindData found;
  ASSERT_EQ(FindFirst("C:\\FILES\\GAME.ZIP", kAttrReadOnly | kAttrArchive, found), kOk);
  EXPECT_EQ(found.name, "game.zip");
  EXPECT_EQ(found.size, 5);
  // The attributes passed in are a filter, not a result: kAttrArchive was allowed, but a writable
  // file reports no bits.
  EXPECT_EQ(found.attr, 0);

  ASSERT_EQ(FindFirst("*.txt", 0, found), kOk);
  EXPECT_EQ(found.name, "Notes.TXT");
  ASSERT_EQ(FindFirst("*.*", 0, found), kOk);
  EXPECT_EQ(found.name, "Notes.TXT");  // byte order; Sub needs the directory bit
  ASSERT_EQ(FindFirst("*.*", kAttrDirectory, found), kOk);
  EXPECT_EQ(found.name, "Notes.TXT");
  ASSERT_EQ(FindFirst("S*", kAttrDirectory, found), kOk);
  EXPECT_EQ(found.name, "Sub");
  EXPECT_EQ(found.attr, kAttrDirectory);
  // A directory that the mask does not allow is treated like a name that matches nothing.
  EXPECT_EQ(FindFirst("SUB", kAttrReadOnly | kAttrArchive, found), kNoMoreFiles);
  EXPECT_EQ(FindFirst("C:\\FILES", kAttrAny, found), kOk);  // a directory exists
  EXPECT_EQ(found.name, "Files");

  EXPECT_EQ(FindFirst("*.ARJ", kAttrAny, found), kNoMoreFiles);
  EXPECT_EQ(FindFirst("MISSING.ZIP", kAttrAny, found), kNoMoreFiles);
  EXPECT_EQ(FindFirst("C:\\NOWHERE\\*.*", kAttrAny, found), kPathNotFound);
  // A file in the place of a folder breaks the path, which is a different answer from an empty
  // search.
  EXPECT_EQ(FindFirst("GAME.ZIP\\*.*", kAttrAny, found), kPathNotFound);
  EXPECT_EQ(FindFirst("C:\\", kAttrAny, found), kNoMoreFiles);
  // No name after the last separator: nothing, not the directory itself.
  for (const char* nameless : {"", "C:", "C:\\FILES\\", "FILES/"}) {
    // Only failure is required here; the test does not fix which code is answered.
    EXPECT_NE(FindFirst(nameless, kAttrAny, found), kOk) << nameless;
  }
}

TEST_F(DirectoryTest, FindAllListsEveryMatchInByteOrder) {
  drive_.Write("Files/A.TIC", "");
  drive_.Write("Files/b.tic", "");
  drive_.MakeDir("Files/C.TIC");
  std::vector<FindData> found;
  // Captures by reference, so each call lists what the latest FindAll left in `found`.
  const auto names = [&] {
    std::vector<std::string> n;
    for (const FindData& f : found) n.push_back(f.name);
    return n;
  };
  ASSERT_EQ(FindAll("*.TIC", 0, found), kOk);
  EXPECT_EQ(names(), (std::vector<std::string>{"A.TIC", "b.tic"}));
  ASSERT_EQ(FindAll("C:\\FILES\\*.tic", kAttrDirectory, found), kOk);
  // Upper case letters sort before lower case ones: "C" is 0x43 and "b" is 0x62, so C.TIC comes
  // between the two files.
  EXPECT_EQ(names(), (std::vector<std::string>{"A.TIC", "C.TIC", "b.tic"}));
  ASSERT_EQ(FindAll("GAME.ZIP", 0, found), kOk);  // no wildcard: the one name
  EXPECT_EQ(names(), std::vector<std::string>{"game.zip"});
  EXPECT_EQ(FindAll("*.ARJ", 0, found), kNoMoreFiles);
  // A failed search must also drop the entries of the search before it.
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(FindAll("C:\\NOWHERE\\*.*", 0, found), kPathNotFound);

  ASSERT_EQ(symlink("/etc/passwd", drive_.Host("Files/LINK.ZIP").c_str()), 0);
  EXPECT_TRUE(IsHostLink("LINK.ZIP"));
  EXPECT_FALSE(IsHostLink("GAME.ZIP"));
  EXPECT_FALSE(IsHostLink("MISSING.ZIP"));
}

// A name given letter for letter and one in another letter case get the same answers.
TEST_F(DirectoryTest, FindFirstOfOneNameInAnyLetterCase) {
  // Needs a host file system that tells letter cases apart. The sizes 1 and 2 show which file was
  // found, and DUP.TXT comes first in byte order because "U" (0x55) is below "u" (0x75).
  drive_.Write("Files/Dup.txt", "1");
  drive_.Write("Files/DUP.TXT", "22");
  struct Case {
    const char* pattern;
    uint8_t attributes;
    uint16_t code;
    const char* name;
    int64_t size;
  } cases[] = {
      {"C:\\Files\\game.zip", 0, kOk, "game.zip", 5},
      {"c:\\FILES\\GAME.ZIP", 0, kOk, "game.zip", 5},
      {"Sub", 0, kNoMoreFiles, "", 0},  // a directory needs the directory bit
      {"sub", 0, kNoMoreFiles, "", 0},
      {"Sub", kAttrDirectory, kOk, "Sub", 0},
      {"SUB", kAttrDirectory, kOk, "Sub", 0},
      {"Dup.txt", 0, kOk, "Dup.txt", 1},  // the exact name first
      {"DUP.TXT", 0, kOk, "DUP.TXT", 2},
      {"dup.txt", 0, kOk, "DUP.TXT", 2},  // else the first in byte order
      {"Sub\\none", kAttrAny, kNoMoreFiles, "", 0},
      {"C:\\Files\\game.zip\\x", kAttrAny, kPathNotFound, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FindData found;
    ASSERT_EQ(FindFirst(c.pattern, c.attributes, found), c.code);
    // The name and size in a failing row are only fillers and are not compared.
    if (c.code != kOk) continue;
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.size, c.size);
  }
}

// A DOS directory holds files and directories only: the host's FIFOs, sockets and
// devices are found by no search, by name, in another letter case or by wildcard.
TEST_F(DirectoryTest, FindFirstNeverFindsFifosSocketsOrDevices) {
  // No regular file or subfolder may be put in here: the patterns "*.*" and "P*" below must find
  // nothing, and one such entry could match them.
  drive_.MakeDir("Special");
  ASSERT_EQ(mkfifo(drive_.Host("Special/PIPE.ZIP").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = drive_.Host("Special/SOCK.LST");
  // Strictly less, so that one byte is left for the closing NUL: copy() writes none, and the
  // zeroed `address` supplies it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing the socket does not remove the name that bind made, so the entry is still there for
  // the searches.
  close(sock);
  // A link that leads to a FIFO must be refused as well, so being a link does not hide the kind of
  // its target.
  ASSERT_EQ(symlink("PIPE.ZIP", drive_.Host("Special/LINK.ZIP").c_str()), 0);

  // Z: is the host root here, so the host's own devices have DOS names.
  for (const char* pattern : {"C:\\Special\\PIPE.ZIP", "C:\\Special\\pipe.zip",
                              "C:\\Special\\SOCK.LST", "C:\\Special\\LINK.ZIP",
                              "C:\\Special\\*.*", "C:\\Special\\P*", "Z:\\dev\\null",
                              "Z:\\DEV\\NULL", "Z:\\dev\\nul?"}) {
    FindData found;
    EXPECT_EQ(FindFirst(pattern, kAttrAny, found), kNoMoreFiles) << pattern;
  }
}

// A folder is checked without being read: there, missing, a file, on no drive; a
// link to a folder is a folder. (A folder this user may not search is a run's test:
// root may search every one.)
TEST_F(DirectoryTest, CheckDirectorySaysWhetherAFolderServes) {
  drive_.Write("Files/PLAIN.TXT", "plain");
  // The relative target is resolved from the link's own folder, so LINKED leads to Files/Sub.
  ASSERT_EQ(symlink("Sub", drive_.Host("Files/LINKED").c_str()), 0);
  const struct {
    const char* path;
    uint16_t code;
  } cases[] = {{"C:\\Files", kOk},          {"c:\\files\\sub", kOk},
               {"C:\\Files\\LINKED", kOk},  {"C:\\Gone", kPathNotFound},
               {"C:\\Gone\\Sub", kPathNotFound}, {"C:\\Files\\PLAIN.TXT", kPathNotFound},
               {"Q:\\Files", kInvalidDrive}};
  for (const auto& c : cases) EXPECT_EQ(CheckDirectory(c.path), c.code) << c.path;
}

TEST_F(DirectoryTest, FindFirstReportsReadOnlyAndPackedTime) {
  ASSERT_EQ(chmod(drive_.Host("Files/README").c_str(), 0444), 0);
  tm local{};
  local.tm_year = 1996 - 1900;
  // Months count from 0 here, so 4 is May; the packed date below counts from 1 and holds 5.
  local.tm_mon = 4;
  local.tm_mday = 7;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 31;
  // Lets mktime work out whether daylight saving time applied; a wrong fixed value could shift the
  // hour that is read back.
  local.tm_isdst = -1;
  timeval times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimes(drive_.Host("Files/README").c_str(), times), 0);
  FindData found;
  ASSERT_EQ(FindFirst("readme", 0, found), kOk);
  EXPECT_EQ(found.attr, kAttrReadOnly);
  // The year is stored as 1996 - 1980 = 16.
  EXPECT_EQ(found.date, (16 << 9) | (5 << 5) | 7);
  // Seconds are stored halved: 31 / 2 gives 15, which unpacks to 30.
  EXPECT_EQ(found.time, (14 << 11) | (5 << 5) | 15);
}

TEST_F(DirectoryTest, MakeAndDeleteAnswerDosCodes) {
  EXPECT_EQ(MakeDirectory("temp"), kOk);
  EXPECT_TRUE(std::filesystem::is_directory(drive_.Host("Files/temp")));
  // The folder made as "temp" already takes this name in every letter case.
  EXPECT_EQ(MakeDirectory("TEMP"), kAccessDenied);
  EXPECT_EQ(MakeDirectory("C:\\NOWHERE\\TEMP"), kPathNotFound);

  EXPECT_EQ(DeleteFile("NOTES.txt"), kOk);
  EXPECT_FALSE(std::filesystem::exists(drive_.Host("Files/Notes.TXT")));
  EXPECT_EQ(DeleteFile("NOTES.TXT"), kFileNotFound);
  EXPECT_EQ(DeleteFile("SUB"), kAccessDenied);
  EXPECT_EQ(DeleteFile("C:\\NOWHERE\\X"), kPathNotFound);
}

// A name the caller knows to be new: never a replacement, not even of its own spelling.
TEST_F(DirectoryTest, RenameToNewNameNeverReplaces) {
  drive_.Write("Files/Notes.TXT", "abc");
  EXPECT_EQ(RenameToNewName("GAME.ZIP", "Notes.TXT"), kFileExists);
  EXPECT_EQ(drive_.Read("Files/Notes.TXT"), "abc");
  EXPECT_EQ(RenameToNewName("NOTHING.ZIP", "NEW.ZIP"), kFileNotFound);
  EXPECT_EQ(RenameToNewName("GAME.ZIP", "C:\\NOWHERE\\GAME.ZIP"), kPathNotFound);
  // The folder SUB is matched to the existing Sub, while the new last component keeps the spelling
  // given.
  ASSERT_EQ(RenameToNewName("game.zip", "SUB\\NEW.ZIP"), kOk);
  EXPECT_EQ(drive_.Read("Files/Sub/NEW.ZIP"), "12345");
  EXPECT_FALSE(std::filesystem::exists(drive_.Host("Files/game.zip")));
}

TEST_F(DirectoryTest, RenameReplacesTheTargetInOneStep) {
  drive_.MakeDir("Other");
  // D: is a folder of the same host tree, which the "..\Other" row reaches by a rename that
  // succeeds. The D: row is therefore refused for its drive letter, not because the host could not
  // do it.
  TestDrive::Map('D', drive_.Host("Other"));
  struct Case {
    const char* from;
    const char* to;
    uint16_t code;
    const char* renamed;  // host name (under Files) that holds game.zip's bytes after
  };
  const Case cases[] = {
      {"GAME.ZIP", "NEW.ZIP", kOk, "NEW.ZIP"},
      {"game.zip", "notes.txt", kOk, "Notes.TXT"},  // replaced under its own name
      {"GAME.ZIP", "..\\Other\\GAME.ZIP", kOk, "../Other/GAME.ZIP"},
      {"NOTHING.ZIP", "NEW.ZIP", kFileNotFound, nullptr},
      {"C:\\NOWHERE\\GAME.ZIP", "NEW.ZIP", kPathNotFound, nullptr},
      {"GAME.ZIP", "C:\\NOWHERE\\GAME.ZIP", kPathNotFound, nullptr},
      {"SUB", "NEW", kAccessDenied, nullptr},
      {"GAME.ZIP", "SUB", kAccessDenied, nullptr},
      {"GAME.ZIP", "D:\\GAME.ZIP", kNotSameDevice, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // Both files are written anew for each row, since a successful row moves game.zip away and may
    // have replaced the bytes of Notes.TXT.
    drive_.Write("Files/game.zip", "12345");
    drive_.Write("Files/Notes.TXT", "abc");
    EXPECT_EQ(RenameFile(c.from, c.to), c.code);
    if (c.renamed != nullptr) {
      EXPECT_FALSE(std::filesystem::exists(drive_.Host("Files/game.zip")));
      EXPECT_EQ(drive_.Read(std::string("Files/") + c.renamed), "12345");
    } else {
      // A refused rename must leave the source and the possible target untouched.
      EXPECT_EQ(drive_.Read("Files/game.zip"), "12345");
      EXPECT_EQ(drive_.Read("Files/Notes.TXT"), "abc");
    }
    // Takes away what a successful row made, so that no later row meets it as an existing target;
    // removing a missing file is no error.
    std::filesystem::remove(drive_.Host("Files/NEW.ZIP"));
    std::filesystem::remove(drive_.Host("Other/GAME.ZIP"));
  }
  // Sub was the source of one refused row and the target of another, and must have survived both.
  EXPECT_TRUE(std::filesystem::is_directory(drive_.Host("Files/Sub")));
}

}  // namespace
}  // namespace zandrel::dos
