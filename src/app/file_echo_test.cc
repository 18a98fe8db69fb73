// File echoes through the real binary: TIC pairs in an inbound folder, a night's run,
// and what the BBS holds afterwards as bbstool reads it back.
#include "app/file_echo.h"

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"
#include "util/hash.h"

namespace zandrel {
namespace {

using testing::DosPath;
using testing::ReadFile;
using testing::RunResult;
using testing::SplitLines;
using testing::WriteFile;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

std::string Crc(const std::string& bytes) {
  Crc32 crc;
  crc.Update(bytes.data(), bytes.size());
  return HexCrc32(crc.Value());
}

bool Holds(const Lines& lines, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class FileEchoTest : public testing::StandardBbsTest {
 protected:
  void SetUp() override {
    StandardBbsTest::SetUp();
    inbound_ = root_ / "in";
    refused_ = root_ / "bad";
    fs::create_directories(inbound_);
    WriteConfig("");
    WriteIni("");
  }

  void WriteIni(const std::string& more) {
    WriteFile(home_ / "zandrel.ini", "[tic]\r\ninbound = " + DosPath(inbound_) + "\r\nrefused = " +
                                         DosPath(refused_) + "\r\nwait-hours = 0\r\n" +
                                         "[uplink 2:280/464]\r\npassword = SeCrEt\r\n"
                                         "[echo GAMES]\r\narea = FILES\r\nsubboard = GENERAL\r\n"
                                         "replaces = yes\r\n"
                                         "[echo QUIET]\r\narea = FILES\r\nsubboard = *\r\n" +
                                         more);
  }

  // The usual TIC of `file` holding `bytes`, its lines as given after the common ones.
  static std::string TicText(const std::string& file, const std::string& bytes,
                             const Lines& more = {}, const char* end = "\r\n") {
    std::string text;
    for (const std::string& l : Lines{"Area GAMES", "Origin 2:280/1", "From 2:280/464", "File " + file, "Size " +
          std::to_string(bytes.size()), "Crc " + Crc(bytes), "Desc The file " + file, "Pw secret"}) {
      text += l + end;
    }
    for (const std::string& l : more) text += l + end;
    return text;
  }

  void Pair(const std::string& tic, const std::string& file, const std::string& bytes,
            const std::string& text) {
    WriteFile(inbound_ / file, bytes);
    WriteFile(inbound_ / tic, text);
  }

  bool Entered(const std::string& name) { return FileListing().find(name + " ") != std::string::npos; }
  int Announced(const std::string& name) {
    int count = 0;
    for (const auto& m : Messages()) count += Holds(m.text, "FILENAME    :\\no " + name + " ");
    return count;
  }

  fs::path inbound_, refused_;
};

// Every way a TIC can be wrong, in one night: each pair is refused with its one
// ERROR line and moved aside, and the good pair beside them is entered.
TEST_F(FileEchoTest, EachFaultyTicIsRefusedAloneAndTheNightGoesOn) {
  struct Case {
    const char* name;
    std::string text;  // the TIC for file <name>.ZIP
    const char* reason;
    bool file_moved;  // the file goes with its TIC
  };
  const auto tic = [](const std::string& file, const Lines& drop, const Lines& more) {
    std::string text;
    for (const std::string& l : SplitLines(TicText(file, "data of " + file))) {
      if (std::none_of(drop.begin(), drop.end(), [&](const std::string& d) { return l.starts_with(d); })) {
        text += l + "\r\n";
      }
    }
    for (const std::string& l : more) text += l + "\r\n";
    return text;
  };
  const Case cases[] = {
      {"NOAREA", tic("NOAREA.ZIP", {"Area"}, {}), "it names no Area", true},
      {"BADCRC", tic("BADCRC.ZIP", {"Crc"}, {"Crc 12345678"}), "its Crc is 12345678, the file's is", true},
      {"NOCRC", tic("NOCRC.ZIP", {"Crc"}, {}), "it has no Crc", true},
      {"BADSIZE", tic("BADSIZE.ZIP", {"Size"}, {"Size 7"}), "its Size is 7, the file has", true},
      {"BADPW", tic("BADPW.ZIP", {"Pw"}, {"Pw wrong"}), "its Pw is not uplink 2:280/464's password", true},
      {"NOPW", tic("NOPW.ZIP", {"Pw"}, {}), "it has no Pw for uplink 2:280/464", true},
      {"STRANGER", tic("STRANGER.ZIP", {"From"}, {"From 2:280/999"}), "From 2:280/999 is no uplink", true},
      {"NOFROM", tic("NOFROM.ZIP", {"From"}, {}), "it names no From", true},
      {"NOECHO", tic("NOECHO.ZIP", {"Area"}, {"Area OTHER"}), "Area OTHER is no echo", true},
      {"PATH", tic("PATH.ZIP", {"File"}, {"File SUB\\PATH.ZIP"}), "is no plain name of the inbound", false},
      {"DRIVE", tic("DRIVE.ZIP", {"File"}, {"File C:DRIVE.ZIP"}), "is no plain name of the inbound", false},
      {"LONG", tic("LONG.ZIP", {"File"}, {"File LONGFILENAME.ZIP"}), "is no DOS file name", false},
      {"BADLINE", tic("BADLINE.ZIP", {}, {"2:280/464 1700000000"}), "holds no keyword", false},
      {"LFPATH", tic("LFPATH.ZIP", {}, {"Lfile ..\\LFPATH.ZIP"}), "Lfile \"..\\LFPATH.ZIP\" is no plain", true},
      {"REPPATH", tic("REPPATH.ZIP", {}, {"Replaces ..\\*.*"}), "Replaces \"..\\*.*\" is no file name", true},
      {"OTHERTIC", tic("OTHERTIC.ZIP", {"File"}, {"File GOOD.TIC"}), "File GOOD.TIC is a TIC itself", false},
  };
  for (const Case& c : cases) {
    const std::string file = std::string(c.name) + ".ZIP";
    Pair(std::string(c.name) + ".TIC", file, "data of " + file, c.text);
  }
  Pair("GOOD.TIC", "GOOD.ZIP", "good", TicText("GOOD.ZIP", "good"));

  const Lines log = RunNormally();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".ZIP";
    const std::string tic_path = DosPath(inbound_ / (std::string(c.name) + ".TIC"));
    int errors = 0;
    for (const std::string& l : log) {
      if (l.starts_with("ERROR: TIC " + tic_path + " ")) {
        ++errors;
        EXPECT_NE(l.find(c.reason), std::string::npos) << l;
        EXPECT_NE(l.find("moved to " + DosPath(refused_)), std::string::npos) << l;
      }
    }
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(fs::exists(inbound_ / (std::string(c.name) + ".TIC")));
    EXPECT_TRUE(fs::exists(refused_ / (std::string(c.name) + ".TIC")));
    EXPECT_EQ(fs::exists(refused_ / file), c.file_moved);
    EXPECT_NE(fs::exists(inbound_ / file), c.file_moved);
    EXPECT_FALSE(fs::exists(AreaDir() / file));
  }
  EXPECT_TRUE(Entered("GOOD.ZIP"));
  EXPECT_EQ(Announced("GOOD.ZIP"), 1);
  EXPECT_EQ(ReadFile(AreaDir() / "GOOD.ZIP"), "good");
  EXPECT_FALSE(fs::exists(inbound_ / "GOOD.TIC"));
  EXPECT_FALSE(fs::exists(inbound_ / "GOOD.ZIP"));
  EXPECT_NE(LastRunSummary().find("tic: 1 taken, 16 refused, 0 waiting"), std::string::npos)
      << LastRunSummary();
}

// The descriptions a TIC brings, in each line end, their CP437 bytes carried as they
// are, and the announcement that names the echo.
TEST_F(FileEchoTest, DescriptionsAndAnnouncement) {
  struct Case {
    const char* file;
    const char* end;
    Lines more;
    Lines extended;
  };
  const Case cases[] = {
      {"CRLF.TXT", "\r\n", {"Ldesc First line", "Ldesc \x81" "ber \xc9\xcd\xbb"}, {"First line", "\x81" "ber \xc9\xcd\xbb"}},
      {"LF.TXT", "\n", {"LDESC only line"}, {"only line"}},
      {"NONE.TXT", "\r\n", {}, {}},
  };
  for (const Case& c : cases) {
    const std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
    Pair(stem + ".TIC", c.file, c.file, TicText(c.file, c.file, c.more, c.end));
  }
  // Without Ldesc, a ZIP's FILE_ID.DIZ describes it, as for a caller's upload.
  MakeZip(root_ / "DIZ.ZIP", {{"FILE_ID.DIZ", "From the archive\r\n"}, {"A.EXE", "a"}});
  const std::string zip = ReadFile(root_ / "DIZ.ZIP");
  Pair("DIZ.TIC", "DIZ.ZIP", zip, TicText("DIZ.ZIP", zip));
  RunNormally();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_NE(EntryLines(c.file)[0].find("The file " + std::string(c.file)), std::string::npos);
    const std::string listing = FileListing();
    EXPECT_EQ(ExtendedDescription(c.file), c.extended) << listing;
  }
  EXPECT_EQ(ExtendedDescription("DIZ.ZIP"), Lines{"From the archive"});
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 4u);
  for (const auto& m : messages) {
    EXPECT_TRUE(Holds(m.text, "\\lbFILE ECHO   :\\no GAMES from 2:280/1")) << m.text[1];
  }
}

// What a TIC may name beyond its own file: Replaces within the area where the echo
// allows it; a long name; the same file a second time.
TEST_F(FileEchoTest, ReplacesLongNamesAndTheSameFileTwice) {
  for (const char* old_file : {"GAME1.ZIP", "GAME2.ZIP", "OTHER.ZIP"}) {
    WriteFile(AreaDir() / old_file, old_file);
  }
  WriteJob({"GAME1.ZIP Old one", "GAME2.ZIP Old two", "OTHER.ZIP Other"}, "*");
  RunNormally();
  ASSERT_TRUE(Entered("GAME1.ZIP") && Entered("GAME2.ZIP"));
  WriteConfig("");

  Pair("A.TIC", "GAME3.ZIP", "three", TicText("GAME3.ZIP", "three", {"Replaces game?.zip", "Lfile Game three for DOS.zip"}));
  // QUIET does not honour Replaces.
  std::string quiet = TicText("NEW.TXT", "new", {"Replaces OTHER.*"});
  quiet.replace(quiet.find("Area GAMES"), 10, "area quiet");
  Pair("B.TIC", "NEW.TXT", "new", quiet);
  const Lines log = RunNormally();
  EXPECT_FALSE(Entered("GAME1.ZIP"));
  EXPECT_FALSE(Entered("GAME2.ZIP"));
  EXPECT_FALSE(fs::exists(AreaDir() / "GAME1.ZIP"));
  EXPECT_FALSE(fs::exists(AreaDir() / "GAME2.ZIP"));
  EXPECT_TRUE(Entered("GAME3.ZIP"));
  EXPECT_TRUE(Entered("OTHER.ZIP"));
  EXPECT_TRUE(Entered("NEW.TXT"));
  EXPECT_EQ(Announced("NEW.TXT"), 0);
  EXPECT_TRUE(Holds(log, "Replaces: GAME1.ZIP taken out, its entry and its file."));
  EXPECT_TRUE(Holds(log, "Replaces: GAME2.ZIP taken out, its entry and its file."));
  EXPECT_TRUE(Holds(log, "Replaces OTHER.* not honoured: echo QUIET does not allow it."));
  EXPECT_TRUE(Holds(log, "Long name Game three for DOS.zip entered as GAME3.ZIP."));

  // The same file again (a second uplink's copy): entered and announced once.
  Pair("C.TIC", "GAME3.ZIP", "three", TicText("GAME3.ZIP", "three"));
  // A new version of it: entered in its place and announced.
  Pair("D.TIC", "NEW.TXT", "newer", TicText("NEW.TXT", "newer"));
  RunNormally();
  EXPECT_EQ(Announced("GAME3.ZIP"), 1);
  EXPECT_EQ(Announced("NEW.TXT"), 1);
  EXPECT_EQ(ReadFile(AreaDir() / "NEW.TXT"), "newer");
  EXPECT_FALSE(fs::exists(inbound_ / "C.TIC"));
  EXPECT_FALSE(fs::exists(inbound_ / "GAME3.ZIP"));
  EXPECT_TRUE(fs::is_empty(inbound_));

  // The mailer put a newer GAME4.ZIP over the one an older TIC names: the older TIC
  // is refused, and the file stays for the newer one.
  WriteFile(inbound_ / "E.TIC", TicText("GAME4.ZIP", "four"));
  Pair("F.TIC", "GAME4.ZIP", "four, newer", TicText("GAME4.ZIP", "four, newer"));
  const Lines newer = RunNormally();
  EXPECT_TRUE(Holds(newer, "TIC " + DosPath(inbound_ / "E.TIC") + " (file GAME4.ZIP) refused: its Size is"));
  EXPECT_EQ(ReadFile(AreaDir() / "GAME4.ZIP"), "four, newer");
  EXPECT_EQ(Announced("GAME4.ZIP"), 1);
  EXPECT_TRUE(fs::exists(refused_ / "E.TIC"));
  EXPECT_FALSE(fs::exists(refused_ / "GAME4.ZIP"));
  EXPECT_TRUE(fs::is_empty(inbound_));
}

// A caller's upload that the night keeps for the next run (its scan failed) is no
// file a TIC may take: neither its Replaces nor a pair of the same name; the next run
// still owes it.
TEST_F(FileEchoTest, AnUploadKeptForTheNextRunIsNoTicsToTake) {
  WriteFile(AreaDir() / "GAME1.ZIP", "old one");
  WriteJob({"GAME1.ZIP Old one"}, "*");
  RunNormally();
  ASSERT_TRUE(Entered("GAME1.ZIP"));

  const fs::path scanner = root_ / "scan.sh";
  WriteFile(scanner, "#!/bin/sh\ngrep -q caller \"$1\" && [ -e " + (root_ / "fails").string() +
                         " ] && exit 2\nexit 0\n");
  fs::permissions(scanner, fs::perms::owner_all);
  WriteFile(root_ / "fails", "");
  WriteIni("[screening]\r\nscanner = " + scanner.string() + "\r\n");
  WriteFile(AreaDir() / "GAME1.ZIP", "the caller's new one");
  WriteJob({"GAME1.ZIP New one"});
  Pair("A.TIC", "GAME3.ZIP", "three", TicText("GAME3.ZIP", "three", {"Replaces GAME?.ZIP"}));
  Pair("B.TIC", "GAME1.ZIP", "the uplink's one", TicText("GAME1.ZIP", "the uplink's one"));
  const Lines log = RunNormally();
  EXPECT_TRUE(Entered("GAME3.ZIP"));
  EXPECT_TRUE(Holds(log, "Replaces: GAME1.ZIP left: an upload of that name is kept for the next run."));
  EXPECT_TRUE(Holds(log, "B.TIC (file GAME1.ZIP) kept for the next run: an upload of that name in area FILES "
                         "is kept for the next run!"));
  EXPECT_TRUE(Entered("GAME1.ZIP"));
  ASSERT_TRUE(fs::exists(AreaDir() / "GAME1.ZIP"));
  EXPECT_EQ(ReadFile(AreaDir() / "GAME1.ZIP"), "the caller's new one");
  EXPECT_TRUE(fs::exists(inbound_ / "B.TIC"));
  EXPECT_EQ(Announced("GAME1.ZIP"), 0);

  // The scanner works again: the caller's upload is entered and announced, then the
  // uplink's version after it.
  fs::remove(root_ / "fails");
  const Lines next = RunNormally();
  EXPECT_TRUE(Holds(next, "DESC: New one"));
  EXPECT_EQ(Announced("GAME1.ZIP"), 2);
  EXPECT_EQ(ReadFile(AreaDir() / "GAME1.ZIP"), "the uplink's one");
  EXPECT_TRUE(fs::is_empty(inbound_));
}

// An inbound on another drive than the area: the file is copied, committed, read
// back, and only then gone from the inbound; it keeps its time.
TEST_F(FileEchoTest, AcrossDrivesTheFileIsCopiedWhole) {
  drive_map_ = {"ZANDREL_DRIVE_C=/", "ZANDREL_DRIVE_D=" + inbound_.string()};
  std::string ini = ReadFile(home_ / "zandrel.ini");
  ini.replace(ini.find(DosPath(inbound_)), DosPath(inbound_).size(), "D:\\");
  WriteFile(home_ / "zandrel.ini", ini);
  const std::string bytes(200000, 'x');
  Pair("FAR.TIC", "FAR.BIN", bytes, TicText("FAR.BIN", bytes, {"Ldesc From afar"}));
  testing::SetModificationTime(inbound_ / "FAR.BIN", 1000000000);
  RunNormally();
  EXPECT_EQ(ReadFile(AreaDir() / "FAR.BIN"), bytes);
  EXPECT_EQ(testing::ModificationTime(AreaDir() / "FAR.BIN"), 1000000000);
  EXPECT_FALSE(fs::exists(AreaDir() / "ZANDTIC.$$$"));
  EXPECT_TRUE(fs::is_empty(inbound_));
  EXPECT_EQ(ExtendedDescription("FAR.BIN"), Lines{"From afar"});
  EXPECT_EQ(Announced("FAR.BIN"), 1);
}

// A TIC whose file has not come yet waits as long as set, then is refused alone.
TEST_F(FileEchoTest, ATicWaitsForItsFile) {
  WriteIni("");
  std::string ini = ReadFile(home_ / "zandrel.ini");
  ini.replace(ini.find("wait-hours = 0"), 14, "wait-hours = 2");
  WriteFile(home_ / "zandrel.ini", ini);
  WriteFile(inbound_ / "LATE.TIC", TicText("LATE.ZIP", "late"));
  Lines log = RunNormally();
  EXPECT_TRUE(Holds(log, "waits for its file LATE.ZIP"));
  EXPECT_TRUE(fs::exists(inbound_ / "LATE.TIC"));
  // Three hours later it has waited long enough.
  testing::SetModificationTime(inbound_ / "LATE.TIC", time(nullptr) - 3 * 3600);
  log = RunNormally();
  EXPECT_TRUE(Holds(log, "(file LATE.ZIP) refused: its file LATE.ZIP is not in the inbound folder after 2 hours"));
  EXPECT_TRUE(fs::exists(refused_ / "LATE.TIC"));
}

// Every way a name from outside could lead out of the inbound, refused and area
// folders: the TIC's own host name, a link for its file or for itself, and the names
// inside it (File, Lfile, Replaces, refused above).
TEST_F(FileEchoTest, NoNameLeadsOutOfItsFolders) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "SECRET.ZIP", "secret");
  WriteFile(outside / "X.TIC", TicText("SECRET.ZIP", "secret"));
  // A host name with a backslash would step up a folder as a DOS path.
  WriteFile(inbound_ / "..\\outside\\X.TIC", TicText("SECRET.ZIP", "secret"));
  // A link in place of the file, and one in place of a TIC.
  fs::create_symlink(outside / "SECRET.ZIP", inbound_ / "LINK.ZIP");
  WriteFile(inbound_ / "LINK.TIC", TicText("LINK.ZIP", "secret"));
  fs::create_symlink(outside / "X.TIC", inbound_ / "LINKED.TIC");
  // A sound pair beside them is entered.
  Pair("R.TIC", "R.ZIP", "r", TicText("R.ZIP", "r", {"Replaces *.*"}));

  const Lines log = RunNormally();
  EXPECT_TRUE(Holds(log, "is no DOS file name; it stays where it is"));
  EXPECT_TRUE(Holds(log, "(file LINK.ZIP) refused: its file is a link"));
  EXPECT_TRUE(Holds(log, "LINKED.TIC (file none) refused: the TIC is a link"));
  EXPECT_EQ(ReadFile(outside / "SECRET.ZIP"), "secret");
  EXPECT_TRUE(fs::exists(outside / "X.TIC"));
  EXPECT_TRUE(fs::is_symlink(inbound_ / "LINK.ZIP"));  // the link stays; nothing follows it
  EXPECT_FALSE(fs::exists(AreaDir() / "SECRET.ZIP"));
  EXPECT_FALSE(fs::exists(AreaDir() / "LINK.ZIP"));
  EXPECT_TRUE(Entered("R.ZIP"));
  EXPECT_TRUE(fs::exists(outside / "SECRET.ZIP"));
  EXPECT_TRUE(fs::exists(home_ / "zandrel.cfg"));
}

// The dry run shows each pair and changes nothing; --check names what the settings
// hold amiss.
TEST_F(FileEchoTest, DryRunAndCheck) {
  Pair("A.TIC", "A.ZIP", "a", TicText("A.ZIP", "a", {"Ldesc long a"}));
  Pair("B.TIC", "B.ZIP", "b", TicText("B.ZIP", "wrong"));
  // The dry run screens a pair's file where it lies, in the inbound.
  Pair("C.TIC", "C.COM", "INFECTED", TicText("C.COM", "INFECTED"));
  const fs::path scanner = root_ / "scan.sh";
  WriteFile(scanner, "#!/bin/sh\ngrep -q INFECTED \"$1\" && exit 1\nexit 0\n");
  fs::permissions(scanner, fs::perms::owner_all);
  WriteIni("[screening]\r\nscanner = " + scanner.string() + "\r\n");
  const auto before = testing::TreeState(root_);
  const RunResult dry = ZandrelDryRun();
  EXPECT_EQ(dry.exit_code, 0) << dry.console;
  EXPECT_EQ(testing::TreeState(root_), before);
  const Lines shown = SplitLines(dry.console);
  EXPECT_TRUE(Holds(shown, "A.TIC: A.ZIP for area FILES (echo GAMES from 2:280/464)")) << dry.console;
  EXPECT_TRUE(Holds(shown, "would move " + DosPath(inbound_ / "A.ZIP") + " to ")) << dry.console;
  EXPECT_TRUE(Holds(shown, "  | long a")) << dry.console;
  EXPECT_TRUE(Holds(shown, "B.TIC: refused: its Size is")) << dry.console;
  EXPECT_TRUE(Holds(shown, "would move C.COM to ")) << dry.console;
  EXPECT_TRUE(Holds(shown, "A.TIC would be deleted")) << dry.console;
  // The run does what the dry run said, to its summary.
  std::string summary;
  for (const std::string& line : shown) {
    if (line.find("Run summary: ") != std::string::npos) summary = line.substr(line.find("Run summary: "));
  }
  RunNormally();
  EXPECT_EQ(summary, LastRunSummary());
  EXPECT_EQ(Announced("A.ZIP"), 1);
  EXPECT_FALSE(Entered("C.COM"));

  WriteIni("[echo NOWHERE]\r\nsubboard = General\r\nreplaces = maybe\r\n[uplink 2:280/465]\r\n");
  testing::ZandrelOptions check_only;
  check_only.args = {"--check"};
  const RunResult check = Zandrel(check_only);
  EXPECT_EQ(check.exit_code, 1);
  const Lines findings = SplitLines(check.console);
  EXPECT_TRUE(Holds(findings, "[echo NOWHERE] names no area")) << check.console;
  EXPECT_TRUE(Holds(findings, "[echo NOWHERE] replaces = maybe is neither yes nor no")) << check.console;
  EXPECT_TRUE(Holds(findings, "[echo NOWHERE]: no subboard \"General\"")) << check.console;
  EXPECT_TRUE(Holds(findings, "[uplink 2:280/465] has no password")) << check.console;

  // An echo's area whose folder is the refused one: the run keeps its pairs every night.
  WriteFile(home_ / "zandrel.ini", "[tic]\r\ninbound = " + DosPath(inbound_) + "\r\nrefused = " +
                                       DosPath(AreaDir()) + "\r\n[uplink 2:280/464]\r\npassword = x\r\n"
                                       "[echo GAMES]\r\narea = FILES\r\nsubboard = GENERAL\r\n");
  const RunResult clash = Zandrel(check_only);
  EXPECT_EQ(clash.exit_code, 1);
  EXPECT_TRUE(Holds(SplitLines(clash.console), "[echo GAMES]: the folder " + DosPath(AreaDir()) +
                                                   " of file area FILES is the inbound or the refused "
                                                   "folder (its TICs are kept)"))
      << clash.console;
}

}  // namespace
}  // namespace zandrel
