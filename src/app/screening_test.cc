#include "app/screening.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/clamd_testing.h"
#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::DosPath;
using testing::ReadFile;
using testing::SetModificationTime;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// In-process: the scanner's words and what it says.

TEST(SplitCommandTest, BlanksSeparateQuotesGroupNothingElseCounts) {
  // The words are compared even where ok is false: an unclosed quote makes SplitCommand fail, yet
  // "open" is still handed back as the last word.
  struct Case {
    const char* command;
    bool ok;
    Lines words;
  };
  // The row with $(rm x);*|y pins down that no shell rules apply: it splits at its blanks alone,
  // and single quotes stay in the words as ordinary characters. The pair of double quotes yields
  // an empty word instead of vanishing.
  for (const Case& c : {
           Case{"clamscan --no-summary", true, {"clamscan", "--no-summary"}},
           Case{"  clamdscan\t--fdpass  ", true, {"clamdscan", "--fdpass"}},
           Case{"scan -d \"/srv/my db\" x", true, {"scan", "-d", "/srv/my db", "x"}},
           Case{"scan \"\"", true, {"scan", ""}},
           Case{"scan $(rm x);*|y 'a b'", true, {"scan", "$(rm", "x);*|y", "'a", "b'"}},
           Case{"scan \"open", false, {"scan", "open"}},
       }) {
    SCOPED_TRACE(c.command);
    Lines words;
    EXPECT_EQ(SplitCommand(c.command, words), c.ok);
    EXPECT_EQ(words, c.words);
  }
}

TEST(FoundSignatureTest, TheSignatureOfClamAvsFoundLine) {
  // The OK line before it must be passed over, and the signature is what stands between the colon
  // and FOUND.
  EXPECT_EQ(FoundSignature("/srv/files/A: OK\n/srv/files/B.ZIP: Eicar-Signature FOUND\n"),
            "Eicar-Signature");
  // The path itself holds ": ", so splitting at the first one would give "b/c.ZIP: Win.Test.X-1".
  // The carriage return at the end must not hide the word FOUND either.
  EXPECT_EQ(FoundSignature("/srv/a: b/c.ZIP: Win.Test.X-1 FOUND\r\n"), "Win.Test.X-1");
  EXPECT_EQ(FoundSignature("/srv/files/A: OK\n"), "");
  // Neither line has a signature in front of FOUND, so the result is empty, the same as for a file
  // reported OK.
  EXPECT_EQ(FoundSignature("FOUND\n: FOUND\n"), "");
}

// ---------------------------------------------------------------------------
// End to end, with ClamAV's clamscan and a signature database the test writes.

constexpr const char* kMarker = "ZANDREL-SCREENING-TEST-SIGNATURE";
// clamscan appends .UNOFFICIAL to names from a database that is not ClamAV's own, so the log shows
// Zandrel.Test.Marker.UNOFFICIAL.
constexpr const char* kSignature = "Zandrel.Test.Marker";

// Body signatures are written in hexadecimal, two digits a byte: 'Z' is 0x5a and gives "5a". The
// loop takes unsigned char because a negative char would index outside kDigits.
std::string Hex(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Looks at the same fixed path that Clamscan() runs, so a scanner elsewhere on the PATH does not
// count.
bool ClamscanInstalled() { return fs::exists("/usr/bin/clamscan"); }

class ScreeningTest : public testing::EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    fs::create_directories(AreaDir());
    fs::create_directories(GamesDir());
    InitBbs({"--file-area", "FILES=" + AreaDir().string(), "--file-area",
             "GAMES=" + GamesDir().string(), "--subboard", "GENERAL"});
    // A body signature of the marker: a file holding it is "infected".
    WriteFile(Database(), std::string(kSignature) + ":0:*:" + Hex(kMarker) + "\n");
  }

  fs::path GamesDir() const { return root_ / "games"; }
  fs::path Database() const { return root_ / "test.ndb"; }
  fs::path Quarantine() const { return home_ / "quarantine"; }
  // The -d option makes clamscan load the test's database in place of the installed one, so
  // verdicts do not depend on the machine's signatures.
  std::string Clamscan() const { return "/usr/bin/clamscan --no-summary -d " + Database().string(); }

  // The text is the whole settings file, so a test that changes one key has to repeat the heading
  // and the keys it wants to keep.
  void WriteSettings(const std::string& text) { WriteFile(home_ / "zandrel.ini", text); }

  // Jobs: FILES with the list up/FILES.LST and GAMES with up/GAMES.LST, each announced
  // on GENERAL; an empty list is left out.
  void WriteJobs(const Lines& files, const Lines& games = {}) {
    // Each non-empty list becomes one job line, for example FILES, the DOS path of FILES.LST and
    // GENERAL. The configuration is written anew, so an area without a list has no job in the next
    // run.
    std::string config;
    for (const auto& [area, lines] : {std::pair{std::string("FILES"), files},
                                      std::pair{std::string("GAMES"), games}}) {
      if (lines.empty()) continue;
      std::string list;
      for (const std::string& l : lines) list += l + "\r\n";
      const fs::path path = up_ / (area + ".LST");
      WriteFile(path, list);
      config += area + " " + DosPath(path) + " GENERAL\r\n";
    }
    WriteConfig(config);
  }

  // An upload of tonight: its time is tonight's, later than the last night's stamp.
  void Upload(const fs::path& dir, const std::string& name, const std::string& content) {
    // The time is set after the content, because writing the file would put its time back to the
    // present.
    WriteFile(dir / name, content);
    SetModificationTime(dir / name, night_);
  }

  // Ends the night: its stamp lies after its uploads, the next night's uploads after it.
  // Ends the night: its stamps (timedate.dat and lastrun.dat's start) lie after its
  // uploads, the next night's uploads after them, and all of them before now.
  void EndNight() {
    SetModificationTime(home_ / "timedate.dat", night_ + 50);
    const fs::path last_run = home_ / "lastrun.dat";
    if (fs::exists(last_run)) {
      std::string text = testing::ReadFile(last_run);
      text.replace(0, text.find("\r\n"), "STARTED " + std::to_string(night_ + 40) + ".000000000");
      WriteFile(last_run, text);
    }
    night_ += 100;
  }

  time_t night_ = time(nullptr) - 100000;

  std::string Listing(const std::string& area) { return FileListing(area); }
  bool Entered(const std::string& area, const std::string& name) {
    for (const std::string& line : testing::SplitLines(Listing(area))) {
      // The blank after the name keeps A.TXT from matching a longer name that begins the same way.
      if (line.starts_with(name + " ")) return true;
    }
    return false;
  }
  // Counts the messages of all nights so far, so a second night without an announcement leaves the
  // number as it was.
  size_t Announcements() { return Messages().size(); }

  // Compares whole lines; a logged line with anything before or after the expected text does not
  // count.
  static bool Holds(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

struct ScanCase {
  const char* name;
  std::string settings;  // {CLAMSCAN} and {SCRIPT} stand for the scanner and a script
  std::string script;    // the body of {SCRIPT}, a shell script
  bool infected_upload;
  bool entered;
  bool left_in_area;     // the upload still lies in its area
  bool quarantined;
  std::string logged;    // a line the run logs
  bool kept = false;     // kept for the next run: entered by it once the scanner works
  int errors = 1;        // the ERROR lines of a night that keeps it
};
// GoogleTest finds this by the argument's type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanTest : public ScreeningTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTest, WhatIsEnteredAnnouncedMovedAndLogged) {
  if (!ClamscanInstalled()) GTEST_SKIP() << "clamscan is not installed (Debian package clamav)";
  const ScanCase& c = GetParam();
  const fs::path script = root_ / "scanner.sh";
  WriteFile(script, "#!/bin/sh\n" + c.script + "\n");
  chmod(script.c_str(), 0755);
  std::string settings = c.settings;
  std::optional<testing::PrivateClamd> clamd;
  if (settings.find("{CLAMD}") != std::string::npos) {
    if (!testing::ClamdInstalled()) GTEST_SKIP() << "clamd is not installed (Debian package clamav-daemon)";
    // Its own folder, outside what the dry run must leave as it was: clamd logs.
    const fs::path databases = root_.string() + "-clamd-db";
    fs::create_directories(databases);
    fs::copy_file(Database(), databases / "test.ndb");
    clamd.emplace(databases);
    fs::remove_all(databases);  // loaded
    ASSERT_TRUE(clamd->Running()) << clamd->Log();
  }
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{CLAMSCAN}", Clamscan()},
                                 {"{SCRIPT}", script.string()},
                                 {"{CLAMD}", clamd ? clamd->Socket() : std::string()}}) {
    if (const size_t at = settings.find(from); at != std::string::npos) settings.replace(at, from.size(), to);
  }
  WriteSettings(settings);
  Upload(AreaDir(), "A.TXT", c.infected_upload ? std::string("x ") + kMarker + " y" : "clean");
  WriteJobs({"A.TXT An upload"});

  // The dry run says what the run will do, and does none of it.
  const auto before = testing::TreeState(root_);
  const testing::RunResult dry = ZandrelDryRun();
  EXPECT_EQ(dry.exit_code, 0) << dry.console;
  EXPECT_NE(dry.console.find(c.logged), std::string::npos) << dry.console;
  EXPECT_EQ(testing::TreeState(root_), before);

  const Lines log = RunNormally();
  EXPECT_TRUE(Holds(log, c.logged)) << ::testing::PrintToString(log);
  EXPECT_EQ(Entered("FILES", "A.TXT"), c.entered);
  EXPECT_EQ(Announcements(), c.entered ? 1u : 0u);
  EXPECT_EQ(fs::exists(AreaDir() / "A.TXT"), c.left_in_area);
  EXPECT_EQ(fs::exists(Quarantine() / "A.TXT"), c.quarantined);
  // Only an entry reaches the web page.
  const fs::path page = root_ / "new.html";
  const testing::RunResult exported =
      Bbstool({"export", bbs_.string(), "--html", page.string(), "--area", "FILES"});
  ASSERT_EQ(exported.exit_code, 0) << exported.console;
  EXPECT_EQ(ReadFile(page).find("A.TXT") != std::string::npos, c.entered);
  if (!c.kept) return;
  // A scan that gave no verdict is none (and a night in doubt scans nothing).
  EXPECT_EQ(LastRunSummary(), "Run summary: 0 entered, 0 announced, 1 kept for the next run, " +
                                  std::to_string(c.errors) + (c.errors == 1 ? " error" : " errors") +
                                  "; screening: 0 scanned, 0 infected, 0 duplicates, 0 re-listed");
  // The scanner mended, the next night takes the upload up though it is not new.
  WriteSettings("[screening]\r\nscanner = " + Clamscan() + "\r\n");
  EndNight();
  RunNormally();
  EXPECT_TRUE(Entered("FILES", "A.TXT"));
  EXPECT_EQ(Announcements(), 1u);
}

const std::string kScanner = "[screening]\r\nscanner = {CLAMSCAN}\r\n";
const std::string kScript = "[screening]\r\nscanner = {SCRIPT}\r\nscanner-timeout = 1\r\n";
const std::string kKeptInDoubt =
    "ERROR: Screening settings in doubt (zandrel.ini): A.TXT kept for the next run, not entered "
    "unscanned!";

INSTANTIATE_TEST_SUITE_P(
    Verdicts, ScanTest,
    ::testing::Values(
        ScanCase{"Clean", kScanner, "", false, true, true, false, "Virus scan: clean."},
        ScanCase{"Infected", kScanner, "", true, false, false, true,
                 std::string("INFECTED: ") + kSignature + ".UNOFFICIAL: not entered, not announced."},
        ScanCase{"InfectedLeft", kScanner + "quarantine = leave\r\n", "", true, false, true, false,
                 "Left where it is (quarantine = leave)."},
        // Saved by a Windows editor: the settings hold as written.
        ScanCase{"ByteOrderMark", "\xEF\xBB\xBF" + kScanner, "", true, false, false, true,
                 std::string("INFECTED: ") + kSignature + ".UNOFFICIAL: not entered, not announced."},
        // The verdict is the exit code, however much the scanner says.
        ScanCase{"InfectedWithMuchOutput", kScript,
                 "echo \"$1: Much.Output FOUND\"; head -c 100000 /dev/zero | tr '\\0' x; echo; exit 1",
                 false, false, false, true, "INFECTED: Much.Output: not entered, not announced."},
        // It exits; a child of its own holding its output does not hold the verdict.
        ScanCase{"ChildHoldsTheOutput", kScript, "sleep 30 & echo OK; exit 0", false, true, true,
                 false, "Virus scan: clean."},
        // A running clamd, asked over its socket: the database is loaded once, by it.
        ScanCase{"Clamd", "[screening]\r\nclamd = {CLAMD}\r\n", "", false, true, true, false,
                 "Virus scan: clean."},
        ScanCase{"ClamdInfected", "[screening]\r\nclamd = {CLAMD}\r\n", "", true, false, false,
                 true, std::string("INFECTED: ") + kSignature + ".UNOFFICIAL: not entered, not announced."},
        ScanCase{"ClamdNotRunning", "[screening]\r\nclamd = /nonexistent/clamd.ctl\r\n", "", false,
                 false, true, false,
                 "ERROR: Virus scanner clamd could not be asked (can't reach clamd at "
                 "/nonexistent/clamd.ctl: No such file or directory): A.TXT kept for the next run, "
                 "not entered unscanned!", true},
        ScanCase{"ScannerMissing", "[screening]\r\nscanner = /nonexistent/clamscan\r\n", "", false,
                 false, true, false,
                 "ERROR: Virus scanner could not be started (/nonexistent/clamscan): A.TXT kept "
                 "for the next run, not entered unscanned!", true},
        ScanCase{"ScannerFailing", kScript,
                 "echo Scanning; echo 'No supported database files found in /db' >&2;"
                 " echo \"Can't open file\" >&2; exit 2",
                 false, false, true, false,
                 "ERROR: Virus scanner failed with exit code 2 (it said: No supported database "
                 "files found in /db / Can't open file): A.TXT kept for the next run, not entered "
                 "unscanned!", true},
        ScanCase{"ScannerFailingOnItsOutput", kScript, "echo Scanning; echo 'Out of luck'; echo; exit 3",
                 false, false, true, false,
                 "ERROR: Virus scanner failed with exit code 3 (it said: Out of luck): A.TXT kept "
                 "for the next run, not entered unscanned!", true},
        ScanCase{"ScannerHanging", kScript, "exec /bin/sleep 30", false, false, true, false,
                 "ERROR: Virus scanner ran longer than 1 seconds and was stopped: A.TXT kept for "
                 "the next run, not entered unscanned!", true},
        ScanCase{"ScannerCrashing", kScript, "kill -SEGV $$", false, false, true, false,
                 "ERROR: Virus scanner crashed (signal 11): A.TXT kept for the next run, not "
                 "entered unscanned!", true},
        ScanCase{"FailOpen",
                 "[screening]\r\nscanner = /nonexistent/clamscan\r\nscanner-failure = enter\r\n", "",
                 false, true, true, false,
                 "ERROR: Virus scanner could not be started (/nonexistent/clamscan): A.TXT entered "
                 "unscanned (scanner-failure = enter)!"},
        // A line naming no area is an ERROR, but it leaves the scanner sure.
        ScanCase{"NoSuchArea", kScanner + "[area GAMEZ]\r\nduplicates = skip\r\n", "", false, true,
                 true, false,
                 "ERROR: zandrel.ini line 3: [area GAMEZ]: the BBS has no file area GAMEZ!"},
        // Settings that may have meant a scanner let nothing through unscanned, whatever
        // else they say.
        ScanCase{"UnclosedQuote", "[screening]\r\nscanner = \"{CLAMSCAN}\r\n", "", false, false, true,
                 false, kKeptInDoubt, true, 3},
        ScanCase{"MisspeltSection", "[screnning]\r\nscanner = {CLAMSCAN}\r\n", "", false, false, true,
                 false, kKeptInDoubt, true, 3},
        ScanCase{"MisspeltKey", "[screening]\r\nscaner = {CLAMSCAN}\r\n", "", false, false, true,
                 false, kKeptInDoubt, true, 3},
        ScanCase{"UnknownValue",
                 kScanner + "scanner-failure = kep\r\n", "", false, false, true, false, kKeptInDoubt,
                 true, 3},
        ScanCase{"InDoubtThoughFailOpen",
                 "[screening]\r\nscanner-failure = enter\r\nscanner = /nonexistent/clamscan\r\n"
                 "scanner-timeout = soon\r\n",
                 "", false, false, true, false, kKeptInDoubt, true, 3},
        ScanCase{"ScannerAndClamdBoth", kScanner + "clamd = /run/clamav/clamd.ctl\r\n", "", false,
                 false, true, false, kKeptInDoubt, true, 3}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });


// A caller's virus reaches cron and the unit on a night without errors: the console
// names it, and --error-status ends with a code of its own, over that of ERROR lines.
TEST_F(ScreeningTest, AnInfectionIsPrintedAndHasAnExitStatusOfItsOwn) {
  if (!ClamscanInstalled()) GTEST_SKIP() << "clamscan is not installed (Debian package clamav)";
  struct Case {
    const char* name;
    bool with_error;  // a listed upload that is missing: an ERROR line too
  };
  for (const Case& c : {Case{"clean night", false}, Case{"night with an error", true}}) {
    SCOPED_TRACE(c.name);
    WriteSettings("[screening]\r\nscanner = " + Clamscan() + "\r\n");
    Upload(AreaDir(), "A.TXT", std::string("x ") + kMarker);
    Lines list = {"A.TXT An upload"};
    if (c.with_error) list.push_back("GONE.TXT Not there");
    WriteJobs(list);
    ZandrelOptions options;
    options.args = {"--error-status"};
    const testing::RunResult r = Zandrel(options);
    EXPECT_EQ(r.exit_code, 10) << r.console;
    EXPECT_TRUE(Holds(testing::SplitLines(r.console),
                      std::string("1 upload quarantined: FILES\\A.TXT (") + kSignature + ".UNOFFICIAL)"))
        << r.console;
    EndNight();
  }
}

// An infected upload of an entry's name: the entry offered the file that is now the
// infected one, so it goes too, and the web page lists neither.
TEST_F(ScreeningTest, InfectedUploadOfAnEntrysNameTakesTheEntryOut) {
  if (!ClamscanInstalled()) GTEST_SKIP() << "clamscan is not installed (Debian package clamav)";
  WriteSettings("[screening]\r\nscanner = " + Clamscan() + "\r\n");
  Upload(AreaDir(), "A.TXT", "clean");
  WriteJobs({"A.TXT An upload"});
  RunNormally();
  // Ends the first night so that the upload placed next, under the same name, is newer than the
  // stamp.
  EndNight();
  ASSERT_TRUE(Entered("FILES", "A.TXT"));

  // Overwrites the clean file in the area; the entry made last night now points at infected
  // content.
  Upload(AreaDir(), "A.TXT", std::string("x ") + kMarker);
  WriteJobs({"A.TXT The same name"});
  const Lines log = RunNormally();
  EXPECT_TRUE(Holds(log, "The entry of that name is taken out: its file is the infected upload."))
      << ::testing::PrintToString(log);
  EXPECT_FALSE(Entered("FILES", "A.TXT"));
  EXPECT_TRUE(fs::exists(Quarantine() / "A.TXT"));
  // The one message is the first night's: taking the entry out does not withdraw it, and the
  // infected upload adds none.
  EXPECT_EQ(Announcements(), 1u);
  const fs::path page = root_ / "new.html";
  ASSERT_EQ(Bbstool({"export", bbs_.string(), "--html", page.string(), "--area", "FILES"}).exit_code, 0);
  EXPECT_EQ(ReadFile(page).find("A.TXT"), std::string::npos);
}

// Where the upload cannot be renamed into quarantine it is copied there, or, when it
// cannot be moved at all, fenced off where it lies.
struct QuarantineCase {
  const char* name;
  const char* quarantine;  // the setting; Q: is a drive of its own
  bool moved;
  const char* logged;
};
void PrintTo(const QuarantineCase& c, std::ostream* os) { *os << c.name; }

class QuarantineTest : public ScreeningTest, public ::testing::WithParamInterface<QuarantineCase> {};

TEST_P(QuarantineTest, TheInfectedUploadGoesOrIsFencedOff) {
  if (!ClamscanInstalled()) GTEST_SKIP() << "clamscan is not installed (Debian package clamav)";
  const QuarantineCase& c = GetParam();
  const fs::path drive_q = root_ / "q";
  fs::create_directories(drive_q);
  WriteFile(drive_q / "TAKEN", "a file where the folder would be");
  drive_map_ = {"ZANDREL_DRIVE_C=/", "ZANDREL_DRIVE_Q=" + drive_q.string()};
  WriteSettings("[screening]\r\nscanner = " + Clamscan() + "\r\nquarantine = " + c.quarantine + "\r\n");
  const std::string infected = std::string("x ") + kMarker + " y";
  Upload(AreaDir(), "A.TXT", infected);
  WriteJobs({"A.TXT An upload"});
  const Lines log = RunNormally();
  EXPECT_TRUE(Holds(log, c.logged)) << ::testing::PrintToString(log);
  EXPECT_FALSE(Entered("FILES", "A.TXT"));
  EXPECT_EQ(fs::exists(AreaDir() / "A.TXT"), !c.moved);
  if (c.moved) {
    const fs::path moved = drive_q / "QUARANT" / "A.TXT";
    EXPECT_EQ(ReadFile(moved), infected);
    // Its time goes with it, to the DOS time's two seconds.
    const auto at = fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(night_));
    EXPECT_LT(std::chrono::abs(fs::last_write_time(moved) - at), std::chrono::seconds(2));
  } else {
    EXPECT_EQ(fs::status(AreaDir() / "A.TXT").permissions() & fs::perms::all, fs::perms::none);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, QuarantineTest,
    ::testing::Values(
        QuarantineCase{"OtherDrive", "Q:\\QUARANT", true, "Moved to quarantine: Q:\\QUARANT\\A.TXT"},
        QuarantineCase{"NoFolder", "Q:\\TAKEN", false,
                       "ERROR: Can't move A.TXT to quarantine: Q:\\TAKEN\\A.TXT: path not found (DOS "
                       "error 3); made unreadable where it is!"},
        QuarantineCase{"FolderCannotBeMade", "Q:\\TAKEN\\QUARANT", false,
                       "ERROR: Can't move A.TXT to quarantine: the folder Q:\\TAKEN\\QUARANT can't be "
                       "made: path not found (DOS error 3); made unreadable where it is!"}),
    [](const ::testing::TestParamInfo<QuarantineCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// zandrel --check: what tonight's screening would meet.

struct CheckCase {
  const char* name;
  std::string settings;  // {CLAMSCAN} stands for the scanner with the test's database
  std::string finding;   // a line --check prints; empty: none at all
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ScreeningCheckTest : public ScreeningTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ScreeningCheckTest, FindsWhatTheNightWouldMeet) {
  if (!ClamscanInstalled()) GTEST_SKIP() << "clamscan is not installed (Debian package clamav)";
  const CheckCase& c = GetParam();
  std::string settings = c.settings;
  std::string finding = c.finding;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{CLAMSCAN}", Clamscan()},
                                 {"{HOME}", DosPath(home_)}, {"{home}", home_.string()}}) {
    for (std::string* text : {&settings, &finding}) {
      if (const size_t at = text->find(from); at != std::string::npos) text->replace(at, from.size(), to);
    }
  }
  fs::create_directories(root_ / "empty-db");
  WriteSettings(settings);
  WriteFile(home_ / "taken", "a file");
  Upload(AreaDir(), "A.TXT", "clean");
  WriteJobs({"A.TXT An upload"});
  ZandrelOptions check;
  check.args = {"--check"};
  const auto before = testing::TreeState(root_);
  const testing::RunResult r = Zandrel(check);
  EXPECT_EQ(testing::TreeState(root_), before);
  if (c.finding.empty()) {
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_NE(r.console.find("No findings."), std::string::npos) << r.console;
    return;
  }
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_TRUE(Holds(testing::SplitLines(r.console), finding)) << r.console;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ScreeningCheckTest,
    ::testing::Values(
        CheckCase{"Sound", "\xEF\xBB\xBF[screening]\r\nscanner = {CLAMSCAN}\r\n", ""},
        CheckCase{"MisspeltSection", "[screnning]\r\nscanner = {CLAMSCAN}\r\n",
                  "zandrel.ini line 1: unknown section [screnning] (the run logs it as an ERROR)"},
        CheckCase{"InDoubt", "[screening]\r\nscanner-failure = kep\r\n",
                  "zandrel.ini: the screening settings are in doubt: no upload is entered until the "
                  "lines above are mended; each is kept for the next run!"},
        CheckCase{"NoSuchArea", "[screening]\r\nscanner = {CLAMSCAN}\r\n[area GAMEZ]\r\nduplicates = skip\r\n",
                  "zandrel.ini line 3: [area GAMEZ]: the BBS has no file area GAMEZ (the run logs it as an ERROR)"},
        CheckCase{"ScannerNotInstalled", "[screening]\r\nscanner = clamscn\r\n",
                  "zandrel.ini: the virus scanner could not be started (clamscn) on a clean file: every "
                  "upload would be kept for the next run"},
        CheckCase{"NoDatabase", "[screening]\r\nscanner = /bin/sh -c \"echo 'No supported database files found' >&2; exit 2\" sh\r\n",
                  "zandrel.ini: the virus scanner failed with exit code 2 (it said: No supported database "
                  "files found) on a clean file: every upload would be kept for the next run"},
        CheckCase{"QuarantineIsAFile", "[screening]\r\nscanner = {CLAMSCAN}\r\nquarantine = {HOME}\\taken\r\n",
                  "quarantine {HOME}\\taken (host {home}/taken) is a file, not a folder: infected "
                  "uploads would be made unreadable where they lie"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Duplicates by content.

std::string HashLine(const std::string& content) {
  // Uses the program's own hash classes, so a match shows that the full content was hashed and
  // logged in this format.
  Sha256 sha;
  Crc32 crc;
  sha.Update(content.data(), content.size());
  crc.Update(content.data(), content.size());
  return "CRC-32: " + HexCrc32(crc.Value()) + "  SHA-256: " + HexDigest(sha.Finish());
}

using DuplicateTest = ScreeningTest;

TEST_F(DuplicateTest, AnotherNameSkippedAnotherAreaEnteredUnannounced) {
  // The [area GAMES] value wins over [screening] there, so the same content is skipped in FILES
  // and entered in GAMES within one run.
  WriteSettings("[screening]\r\nduplicates = skip\r\n[area GAMES]\r\nduplicates = enter\r\n");
  Upload(AreaDir(), "A.TXT", "same bytes");
  Upload(AreaDir(), "B.TXT", "same bytes");
  Upload(AreaDir(), "OTHER.TXT", "other bytes");
  Upload(GamesDir(), "C.TXT", "same bytes");
  // A.TXT is listed first and becomes the original. B.TXT and C.TXT, processed later in the same
  // run, are both reported as duplicates of it, which shows that a run compares with its own new
  // entries and across areas.
  WriteJobs({"A.TXT First", "B.TXT Second", "OTHER.TXT Third"}, {"C.TXT Fourth"});
  const Lines log = RunNormally();
  EXPECT_TRUE(Holds(log, HashLine("same bytes"))) << ::testing::PrintToString(log);
  EXPECT_TRUE(Holds(log, "Duplicate of FILES\\A.TXT: not entered, not announced."));
  EXPECT_TRUE(Holds(log, "Duplicate of FILES\\A.TXT: entered, not announced."));
  for (const std::string& line : log) EXPECT_FALSE(line.starts_with("ERROR")) << line;
  EXPECT_TRUE(Entered("FILES", "A.TXT"));
  EXPECT_FALSE(Entered("FILES", "B.TXT"));
  EXPECT_TRUE(Entered("FILES", "OTHER.TXT"));
  EXPECT_TRUE(Entered("GAMES", "C.TXT"));
  EXPECT_EQ(Announcements(), 2u);  // A.TXT and OTHER.TXT
  // A.TXT, OTHER.TXT and C.TXT make 3 entered; C.TXT is unannounced, which leaves 2. No scanner is
  // set, so 0 are scanned.
  EXPECT_EQ(LastRunSummary(),
            "Run summary: 3 entered, 2 announced, 0 kept for the next run, 0 errors; screening: "
            "0 scanned, 0 infected, 2 duplicates, 0 re-listed");
  // The first night built the index: every entry's file, and nothing else.
  EXPECT_EQ(fs::file_size(home_ / "zandrel.hix"), 16u + 3u * 102u);
}

TEST_F(DuplicateTest, SameNameSameContentIsNotAnnouncedAgain) {
  WriteSettings("[screening]\r\nduplicates = skip\r\n");
  Upload(AreaDir(), "A.TXT", "version one");
  WriteJobs({"A.TXT The upload"});
  RunNormally();
  EndNight();
  ASSERT_EQ(Announcements(), 1u);

  // Uploaded again, byte for byte: entered again (its description may be new), not
  // announced again.
  Upload(AreaDir(), "A.TXT", "version one");
  WriteJobs({"A.TXT The upload, described better"});
  const Lines log = RunNormally();
  EndNight();
  EXPECT_TRUE(Holds(log, "Same file as its entry: entered again, not announced again."))
      << ::testing::PrintToString(log);
  // The new description in the listing proves that the entry was written again and not merely left
  // alone.
  EXPECT_NE(Listing("FILES").find("described better"), std::string::npos);
  EXPECT_EQ(Announcements(), 1u);

  // New content under the same name is announced.
  Upload(AreaDir(), "A.TXT", "version two");
  // The description is an earlier one again; the changed content alone must bring the second
  // announcement.
  WriteJobs({"A.TXT The upload"});
  RunNormally();
  EXPECT_EQ(Announcements(), 2u);
}

TEST_F(DuplicateTest, ANewVersionKeptForTheNextRunIsAnnouncedByAnIndexBuiltAnew) {
  WriteSettings("[screening]\r\nduplicates = skip\r\n");
  Upload(AreaDir(), "A.TXT", "version one");
  WriteJobs({"A.TXT The upload"});
  RunNormally();
  EndNight();
  // The new version over the entry's file, stored before the next run starts, waits:
  // the scanner is missing tonight.
  WriteSettings("[screening]\r\nduplicates = skip\r\nscanner = /nonexistent/clamscan\r\n");
  // WriteFile without a set time gives the file the present time, which is before last night's
  // stamp, so the job list and not the file's time has to carry it into the next night.
  WriteFile(AreaDir() / "A.TXT", "version two");
  WriteJobs({"A.TXT The upload, version two"});
  RunNormally();
  EndNight();
  // Still the first night's message: the new version was kept, neither entered nor announced.
  ASSERT_EQ(Announcements(), 1u);

  // Next night the index is gone and built from the areas: the entry's file is the
  // kept upload, not what the entry was made for.
  WriteSettings("[screening]\r\nduplicates = skip\r\n");
  // A rebuilt index hashes what lies in the area now, "version two". Comparing the kept upload
  // with that would call it the same file and suppress its announcement.
  fs::remove(home_ / "zandrel.hix");
  const Lines log = RunNormally();
  EXPECT_FALSE(Holds(log, "Same file as its entry: entered again, not announced again."))
      << ::testing::PrintToString(log);
  EXPECT_NE(Listing("FILES").find("version two"), std::string::npos);
  EXPECT_EQ(Announcements(), 2u);
}

TEST_F(DuplicateTest, AnEntryWhoseAnnouncementFailedIsAnnouncedWhenTakenUp) {
  WriteSettings("[screening]\r\nduplicates = skip\r\n");
  Upload(AreaDir(), "A.TXT", "version one");
  WriteJobs({"A.TXT The upload"});
  // A subboard the BBS lacks tonight: entered, not announced, kept.
  WriteConfig("FILES " + DosPath(up_ / "FILES.LST") + " NOSUCH\r\n");
  // This run reads the list WriteJobs wrote, but the job line now names NOSUCH in place of
  // GENERAL.
  RunNormally();
  EndNight();
  ASSERT_TRUE(Entered("FILES", "A.TXT"));
  ASSERT_EQ(Announcements(), 0u);

  // Points the job back at GENERAL. The upload's time is not renewed, so it is older than the
  // stamp and comes up as a kept one.
  WriteJobs({"A.TXT The upload"});
  const Lines log = RunNormally();
  // The content equals that of the entry, so equal content alone must not hold the announcement
  // back: none was ever made.
  EXPECT_FALSE(Holds(log, "Same file as its entry: entered again, not announced again."))
      << ::testing::PrintToString(log);
  EXPECT_EQ(Announcements(), 1u);
}

TEST_F(DuplicateTest, AChangedFilesCachedHashIsNotTrusted) {
  WriteSettings("[screening]\r\nduplicates = skip\r\n");
  Upload(AreaDir(), "A.TXT", "old");
  WriteJobs({"A.TXT The upload"});
  RunNormally();
  EndNight();
  // The sysop replaces the entry's file by hand, unlisted, before the next night.
  WriteFile(AreaDir() / "A.TXT", "new");
  // EndNight moved night_ from N to N + 100, so this is N + 20: later than the upload at N, yet
  // before the stamp at N + 50. "old" and "new" are both 3 bytes, so the time is the one sign that
  // the cached hash is out of date.
  SetModificationTime(AreaDir() / "A.TXT", night_ - 80);

  Upload(AreaDir(), "B.TXT", "new");
  Upload(AreaDir(), "C.TXT", "old");
  // A stale hash would turn both results round: B.TXT would be entered and C.TXT skipped as a
  // duplicate of content that no longer exists.
  WriteJobs({"B.TXT Like A.TXT now", "C.TXT Like A.TXT was"});
  const Lines log = RunNormally();
  EXPECT_TRUE(Holds(log, "Duplicate of FILES\\A.TXT: not entered, not announced."))
      << ::testing::PrintToString(log);
  EXPECT_FALSE(Entered("FILES", "B.TXT"));
  EXPECT_TRUE(Entered("FILES", "C.TXT"));
}

// spoil gets the index's path between two nights; a plain function pointer is enough because the
// lambdas capture nothing. An empty logged means that no particular line is expected.
struct IndexCase {
  const char* name;
  void (*spoil)(const fs::path& index);
  const char* logged;
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class IndexTest : public ScreeningTest, public ::testing::WithParamInterface<IndexCase> {};

// Whatever happened to the index between two nights, the duplicate is found.
TEST_P(IndexTest, IsBuiltAgainNeverTrustedWhenSpoilt) {
  const IndexCase& c = GetParam();
  WriteSettings("[screening]\r\nduplicates = skip\r\n");
  Upload(AreaDir(), "A.TXT", "same bytes");
  WriteJobs({"A.TXT First"});
  RunNormally();
  EndNight();
  // The first run has to be over by now, since it writes the index that is spoilt here.
  c.spoil(home_ / "zandrel.hix");

  Upload(AreaDir(), "B.TXT", "same bytes");
  WriteJobs({"B.TXT Second"});
  const Lines log = RunNormally();
  if (*c.logged != '\0') {
    EXPECT_TRUE(Holds(log, c.logged)) << ::testing::PrintToString(log);
  }
  EXPECT_TRUE(Holds(log, "Duplicate of FILES\\A.TXT: not entered, not announced."))
      << ::testing::PrintToString(log);
  EXPECT_FALSE(Entered("FILES", "B.TXT"));
  // Written again whole.
  EXPECT_EQ(fs::file_size(home_ / "zandrel.hix"), 16u + 102u);
  // No file of this name may stay behind beside the index once a run is over.
  EXPECT_FALSE(fs::exists(home_ / "zandrel.hi$"));
}

// Returns void because ASSERT_GT needs that; a failed assertion leaves this function but not the
// test that called it.
void FlipByte(const fs::path& index, size_t at) {
  std::string bytes = ReadFile(index);
  ASSERT_GT(bytes.size(), at);
  // Exclusive or with a non-zero value changes the byte whatever it was, and the file keeps its
  // length, so the damage cannot be noticed by size.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  WriteFile(index, bytes);
}

// A one-entry index has 118 bytes. Offset 50 falls in its record, a cut at 60 leaves that record
// incomplete, and offset 8 lies in the 16 bytes before it. Kept is the counter-check with an
// untouched index.
INSTANTIATE_TEST_SUITE_P(
    Spoilt, IndexTest,
    ::testing::Values(
        IndexCase{"Kept", [](const fs::path&) {}, ""},
        IndexCase{"Deleted", [](const fs::path& index) { fs::remove(index); },
                  "Hash index zandrel.hix not found: built from the file areas."},
        // A digest of other content, for a file whose size and time still match.
        IndexCase{"DigestDamaged", [](const fs::path& index) { FlipByte(index, 16 + 34); },
                  "Hash index zandrel.hix damaged: not trusted, built again from the file areas."},
        IndexCase{"Truncated", [](const fs::path& index) { fs::resize_file(index, 60); },
                  "Hash index zandrel.hix damaged: not trusted, built again from the file areas."},
        IndexCase{"CountDamaged", [](const fs::path& index) { FlipByte(index, 8); },
                  "Hash index zandrel.hix damaged: not trusted, built again from the file areas."}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A kill during screening.

TEST_F(ScreeningTest, KillDuringTheScanLosesNothingAndQuarantinesNothingTwice) {
  if (!ClamscanInstalled()) GTEST_SKIP() << "clamscan is not installed (Debian package clamav)";
  // The scanner kills zandrel while it scans GOOD.TXT, once.
  const fs::path script = root_ / "scanner.sh";
  // The scan runs first and its exit code is saved in rc, since the later commands would overwrite
  // $?. The file "killed" is made before the kill, so the second run finds it and passes GOOD.TXT
  // normally. $PPID is the process that started the script, and the sleep keeps the script from
  // answering before the kill takes effect.
  WriteFile(script, "#!/bin/sh\n" + Clamscan() + " \"$1\"; rc=$?\n"
                    "case \"$1\" in *GOOD.TXT) [ -e " + (root_ / "killed").string() +
                    " ] || { touch " + (root_ / "killed").string() +
                    "; kill -9 $PPID; sleep 5; };; esac\nexit $rc\n");
  chmod(script.c_str(), 0755);
  WriteSettings("[screening]\r\nscanner = " + script.string() + "\r\nduplicates = skip\r\n");
  Upload(AreaDir(), "BAD.TXT", std::string("x ") + kMarker);
  Upload(AreaDir(), "GOOD.TXT", "clean");
  // BAD.TXT comes first, so it has already been moved to quarantine when the kill strikes at
  // GOOD.TXT.
  WriteJobs({"BAD.TXT Infected", "GOOD.TXT Clean"});
  const testing::RunResult killed = Zandrel();
  EXPECT_NE(killed.exit_code, 0);
  // Makes sure the run ended by the script's kill and not through some other failure, which would
  // leave the rest of the test without meaning.
  ASSERT_TRUE(fs::exists(root_ / "killed"));
  EXPECT_TRUE(fs::exists(Quarantine() / "BAD.TXT"));
  EXPECT_FALSE(fs::exists(home_ / "zandrel.hi$"));

  // The same lists and settings are used again with no new upload, so the run has to cope with a
  // listed BAD.TXT that is no longer in its area.
  const Lines log = RunNormally();
  EXPECT_TRUE(Entered("FILES", "GOOD.TXT")) << ::testing::PrintToString(log);
  EXPECT_FALSE(Entered("FILES", "BAD.TXT"));
  EXPECT_EQ(Announcements(), 1u);
  // Counts the directory's contents: a second copy of BAD.TXT under another name would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(Quarantine()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(AreaDir() / "GOOD.TXT"));
}

}  // namespace
}  // namespace zandrel
