/*
 * Checks the translation between DOS and host paths, both ways, and the rule for which names are
 * DOS names. The path tests share a scratch folder mapped as C:, with names in mixed letter case
 * and SLBBS as the working directory. They remap drives through the environment or change
 * directory and then call the path functions again, so the answers must follow the state at the
 * time of the call. The name tests need no files: a table pairs each name with the expected
 * complaint.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/test_drive.h"

namespace zandrel::dos {
namespace {

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.MakeDir("SLBBS/Data");
    drive_.MakeDir("Up");
    drive_.MakeDir("Dup");
    drive_.Write("SLBBS/Data/Files.sl2", "x");
    drive_.Write("SLBBS/Data/NODES.SL2", "x");
    drive_.Write("Up/game.zip", "x");
    drive_.Write("Dup/Foo.txt", "x");
    // A second file whose name differs only in letter case, so the host file system must tell case
    // apart. Where it does not, this write would replace Foo.txt and the Dup rows below would
    // fail.
    drive_.Write("Dup/FOO.TXT", "x");
    drive_.Enter("SLBBS");
  }
  TestDrive drive_;
};

struct HostCase {
  std::string dos;
  uint16_t code;
  std::string host;  // relative to the drive's root
};

TEST_F(PathTest, HostPathResolvesAgainstTheDriveMap) {
  // Going up from a root stays there: in C:\..\..\SLBBS\..\..\Up\GAME.ZIP the first two ".." stay
  // at C:\, SLBBS is entered and left, the next stays again, and Up\GAME.ZIP is found as
  // Up/game.zip. A missing last part keeps its typed spelling, but a missing folder, or a file
  // used as one, is kPathNotFound. The length 19 keeps the NUL and .EXE in the string; without it
  // the literal would end at FILES.SL2, which exists.
  const HostCase cases[] = {
      {"C:\\SLBBS\\DATA\\FILES.SL2", kOk, "SLBBS/Data/Files.sl2"},
      {"c:/slbbs/data/files.sl2", kOk, "SLBBS/Data/Files.sl2"},
      {"C:\\SLBBS/Data\\\\files.SL2", kOk, "SLBBS/Data/Files.sl2"},
      {"C:\\..\\..\\SLBBS\\..\\..\\Up\\GAME.ZIP", kOk, "Up/game.zip"},
      {"C:DATA\\NODES.SL2", kOk, "SLBBS/Data/NODES.SL2"},
      {"DATA\\nodes.sl2", kOk, "SLBBS/Data/NODES.SL2"},
      {".\\DATA\\.\\..\\DATA\\Nodes.Sl2", kOk, "SLBBS/Data/NODES.SL2"},
      {"..\\UP\\GAME.ZIP", kOk, "Up/game.zip"},
      {"\\up", kOk, "Up"},
      {"DATA\\New File.TXT", kOk, "SLBBS/Data/New File.TXT"},
      {"C:\\UP\\*.ZIP", kOk, "Up/*.ZIP"},
      {"C:\\Dup\\Foo.txt", kOk, "Dup/Foo.txt"},  // the exact name first
      {"C:\\Dup\\foo.txt", kOk, "Dup/FOO.TXT"},  // else the first in byte order
      {"C:\\NOPE\\X.TXT", kPathNotFound, ""},
      {"C:\\SLBBS\\DATA\\FILES.SL2\\X", kPathNotFound, ""},
      {std::string("DATA\\FILES.SL2\0.EXE", 19), kPathNotFound, ""},
      {"Q:\\X", kInvalidDrive, ""},
  };
  for (const HostCase& c : cases) {
    std::string host;
    EXPECT_EQ(HostPath(c.dos, host), c.code) << c.dos;
    if (c.code == kOk) {
      EXPECT_EQ(host, drive_.Host(c.host)) << c.dos;
    }
  }
  std::string root;
  ASSERT_EQ(HostPath("C:\\", root), kOk);
  EXPECT_EQ(root, drive_.root());
}

TEST_F(PathTest, FullPathAndCurrentDirectory) {
  EXPECT_EQ(CurrentDirectory(), "C:\\SLBBS");
  EXPECT_EQ(CurrentDriveIndex(), 2);
  // These answers do not depend on the named files: data keeps its typed case, \A\B does not
  // exist, and D: gets an answer though no variable maps it.
  const std::pair<std::string, std::string> cases[] = {
      {"DATA\\..\\x.txt", "C:\\SLBBS\\x.txt"},
      {"C:data/Files.SL2", "C:\\SLBBS\\data\\Files.SL2"},
      {"\\A\\B\\", "C:\\A\\B"},
      {"..\\..\\..", "C:\\"},
      {"", "C:\\SLBBS"},
      {"d:x", "D:\\x"},  // another drive starts at its root
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(FullPath(path), full) << path;

  drive_.Enter("");
  EXPECT_EQ(CurrentDirectory(), "C:\\");
  ASSERT_EQ(ChangeDirectory("slbbs\\DATA"), kOk);
  EXPECT_EQ(CurrentDirectory(), "C:\\SLBBS\\Data");  // the host's letter case
  EXPECT_EQ(ChangeDirectory("C:\\MISSING"), kPathNotFound);
  // NODES.SL2 does exist in the directory just entered, but as a file, and gets the same code as a
  // missing directory.
  EXPECT_EQ(ChangeDirectory("NODES.SL2"), kPathNotFound);
}

TEST_F(PathTest, LongestMappedRootWins) {
  TestDrive::Map('D', drive_.Host("SLBBS/Data"));
  // DataX begins with the same characters as D:'s root SLBBS/Data, so a plain prefix comparison
  // would put it on D:. A root has to match up to the end of a whole name.
  drive_.MakeDir("SLBBS/DataX");
  std::string dos;
  ASSERT_EQ(DosPathFromHost(drive_.Host("SLBBS/Data/Files.sl2"), dos), kOk);
  EXPECT_EQ(dos, "D:\\Files.sl2");
  ASSERT_EQ(DosPathFromHost(drive_.Host("SLBBS/DataX"), dos), kOk);
  EXPECT_EQ(dos, "C:\\SLBBS\\DataX");
  ASSERT_EQ(DosPathFromHost("Data/../Data/./Files.sl2", dos), kOk);  // against the cwd
  EXPECT_EQ(dos, "D:\\Files.sl2");
  ASSERT_EQ(DosPathFromHost("/", dos), kOk);  // Z: keeps the host root reachable
  EXPECT_EQ(dos, "Z:\\");

  drive_.Enter("SLBBS/Data");
  EXPECT_EQ(CurrentDirectory(), "D:\\");
  EXPECT_EQ(CurrentDriveIndex(), 3);
  std::string host;
  ASSERT_EQ(HostPath("C:\\SLBBS\\DATA\\FILES.SL2", host), kOk);
  EXPECT_EQ(host, drive_.Host("SLBBS/Data/Files.sl2"));
  ASSERT_EQ(HostPath("..\\FILES.SL2", host), kOk);  // ".." stops at D:'s root
  EXPECT_EQ(host, drive_.Host("SLBBS/Data/Files.sl2"));
}

TEST_F(PathTest, WorkingDirectoryOnNoDriveIsRunError15) {
  // The working directory stays SLBBS while C: covers only Up and, after the next line, Z: only
  // Dup, so no drive contains it.
  TestDrive::Map('C', drive_.Host("Up"));
  TestDrive::Map('Z', drive_.Host("Dup"));  // else Z: would be the host root
  testing::internal::CaptureStdout();
  try {
    CurrentDirectory();
    ADD_FAILURE() << "no run-time error";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, kInvalidDrive);
  }
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console.rfind("Runtime error 15: ", 0), 0u) << console;
  EXPECT_NE(console.find(drive_.Host("SLBBS")), std::string::npos) << console;
  std::string host;
  testing::internal::CaptureStdout();
  // DATA is relative and needs the working directory, so it ends the same way as CurrentDirectory.
  EXPECT_THROW(HostPath("DATA", host), ProgramExit);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(HostPath("C:\\GAME.ZIP", host), kOk);  // absolute paths need no cwd
}

TEST_F(PathTest, WithoutDriveVariablesCIsTheHostRoot) {
  unsetenv("ZANDREL_DRIVE_C");
  std::string expected = "C:" + drive_.Host("SLBBS");
  // With a scratch folder /tmp/x the expected text becomes C:\tmp\x\SLBBS.
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(CurrentDirectory(), expected);
  std::string host;
  ASSERT_EQ(HostPath("C:\\", host), kOk);
  EXPECT_EQ(host, "/");
  EXPECT_EQ(HostPath("D:\\", host), kInvalidDrive);
}

// Some drive mapped, none to "/": Z: is the host root, unless ZANDREL_DRIVE_Z says
// otherwise; a drive mapped to "/" needs no Z:.
TEST_F(PathTest, ZIsTheHostRootWhenNoDriveIs) {
  struct Case {
    const char* name;
    const char* c_root;  // "" for the test's folder
    const char* z_root;  // nullptr: ZANDREL_DRIVE_Z unset; "" for the test's folder
    uint16_t outside_code;
    const char* outside_dos;  // the DOS name of /no/such/dir
    uint16_t z_code;
    const char* z_host;  // what Z:\ stands for; "" for the test's folder
  } cases[] = {
      {"CIsAFolder", "", nullptr, kOk, "Z:\\no\\such\\dir", kOk, "/"},
      {"ZSetElsewhere", "", "", kPathNotFound, "", kOk, ""},
      {"CIsTheRoot", "/", nullptr, kOk, "C:\\no\\such\\dir", kInvalidDrive, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDrive::Map('C', *c.c_root ? c.c_root : drive_.root());
    if (c.z_root) {
      TestDrive::Map('Z', *c.z_root ? c.z_root : drive_.root());
    } else {
      // The rows share one environment, so the Z: set by the row before must be taken away again.
      unsetenv("ZANDREL_DRIVE_Z");
    }
    std::string dos;
    ASSERT_EQ(DosPathFromHost("/no/such/dir", dos), c.outside_code);
    if (c.outside_code == kOk) {
      EXPECT_EQ(dos, c.outside_dos);
    }
    std::string host;
    ASSERT_EQ(HostPath("Z:\\", host), c.z_code);
    if (c.z_code == kOk) {
      EXPECT_EQ(host, *c.z_host ? std::string(c.z_host) : drive_.root());
    }
    // The folder mapped as C: keeps its own name: the longest root wins.
    std::string up = *c.c_root ? "C:" + drive_.Host("Up") : "C:\\Up";
    // Changes something only in the CIsTheRoot row, where the whole host path follows C:. In
    // ZSetElsewhere both drives have the same root and C: is expected to win.
    std::replace(up.begin(), up.end(), '/', '\\');
    ASSERT_EQ(DosPathFromHost(drive_.Host("Up"), dos), kOk);
    EXPECT_EQ(dos, up);
  }
}

// The program's own file has a DOS name through the drive map, when some drive maps it.
TEST_F(PathTest, ProgramPathIsTheRunningFile) {
  std::string host;
  ASSERT_EQ(HostPath(ProgramPath(), host), kOk) << ProgramPath();
  EXPECT_EQ(host, std::filesystem::canonical("/proc/self/exe").string());
  // Takes the host root away from Z:, so no drive covers the test program; the answer is then an
  // empty string, not a run-time error.
  TestDrive::Map('Z', drive_.Host("Dup"));
  EXPECT_EQ(ProgramPath(), "");
}

TEST_F(PathTest, PathComesBackInDosForm) {
  // The trailing slash of Up/ and the empty entries from the last colons must not show up in the
  // DOS list.
  const std::string host_path = drive_.Host("SLBBS") + ":/no/drive/here:" + drive_.Host("Up/") + "::";
  setenv("PATH", host_path.c_str(), 1);
  EXPECT_EQ(GetEnv("PATH"), "C:\\SLBBS;Z:\\no\\drive\\here;C:\\Up");
  TestDrive::Map('Z', drive_.Host("Dup"));  // no drive for the host root: dropped
  EXPECT_EQ(GetEnv("PATH"), "C:\\SLBBS;C:\\Up");
  setenv("SLBBS", "C:\\SLBBS", 1);
  EXPECT_EQ(GetEnv("SLBBS"), "C:\\SLBBS");
  EXPECT_EQ(GetEnv("slbbs"), "C:\\SLBBS");
  unsetenv("SLBBS");
  EXPECT_EQ(GetEnv("SLBBS"), "");
}

// ---------------------------------------------------------------------------
// DOS file names.

struct NameCase {
  std::string name;
  std::string problem;  // empty: a DOS name
};
// GoogleTest finds this by argument-dependent lookup and shows the name, with unprintable bytes
// escaped, in place of a dump of the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

class FileNameProblemTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameProblemTest, SaysWhyANameIsNoDosName) {
  EXPECT_EQ(FileNameProblem(GetParam().name), GetParam().problem);
}

// For '*' this gives the name A*B.TXT and the text: character "*" is not allowed.
NameCase Refused(char c) {
  return {std::string("A") + c + "B.TXT", std::string("character \"") + c + "\" is not allowed"};
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameProblemTest,
    ::testing::Values(
        NameCase{"GAME.ZIP", ""}, NameCase{"GAME", ""}, NameCase{"ABCDEFGH.XYZ", ""},
        NameCase{"A.B", ""}, NameCase{"!#$%&'().-@^", ""}, NameCase{"_`{}~", ""},
        // The code page's characters and DEL are name characters.
        NameCase{"\x80\xFF\x7F.TXT", ""},
        NameCase{"", "nothing before the dot"}, NameCase{".ZIP", "nothing before the dot"},
        NameCase{"GAME.", "nothing after the dot"},
        NameCase{"ABCDEFGHI", "more than 8 characters in the name"},
        NameCase{"GAME.ZIPX", "more than 3 characters in the extension"},
        NameCase{"GAME.TAR.GZ", "more than one dot"},
        NameCase{std::string("A\0B", 3), "control character 0 is not allowed"},
        NameCase{"A\x1F", "control character 31 is not allowed"},
        Refused(' '), Refused('"'), Refused('*'), Refused('+'), Refused(','), Refused('/'),
        Refused(':'), Refused(';'), Refused('<'), Refused('='), Refused('>'), Refused('?'),
        Refused('['), Refused('\\'), Refused(']'), Refused('|')));

}  // namespace
}  // namespace zandrel::dos
