// Nights whose world bends the rules: clocks that lie, a name listed twice, an area
// folder that goes away, the sysop's fix of a job line, the sysop's own lists named
// as job lists, a damaged lastrun.dat, and uploads that try to be something else.
// Every case is a row of nights run with the real binaries; after the last night the
// entries and announcements are read back from the BBS with bbstool, and lastrun.dat
// with the run's own reader.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"
#include "app/night/night.h"

namespace zandrel {
namespace {

using testing::RunResult;
using testing::SplitLines;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The fixture of the whole suite. The rows below are tables of lambdas that get a RulesTest& from
// outside the class, so the helpers they use must be public: the using-declarations republish
// those of EndToEndTest, and the small accessors do the same for its paths and its clock.
class RulesTest : public testing::EndToEndTest {
 public:
  using EndToEndTest::AreaDir;
  using EndToEndTest::ExtendedDescription;
  using EndToEndTest::LastRunMessages;
  using EndToEndTest::Messages;
  using EndToEndTest::LastRunSummary;
  using EndToEndTest::WriteConfig;
  using EndToEndTest::Zandrel;

  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  fs::path Up(const std::string& list) const { return up_ / list; }
  fs::path DataFile(const std::string& name) const { return bbs_ / "DATA" / name; }
  // A reference, so that a row can change the options before Run copies them.
  ZandrelOptions& Options() { return options_; }
  time_t now() const { return now_; }

  using EndToEndTest::Upload;
  // An upload stored now, after every run so far.
  void UploadNow(const std::string& name, const std::string& bytes) { WriteFile(AreaDir() / name, bytes); }

  // timedate.dat as a run ending at `ended` left it.
  void TimedateAt(time_t ended) {
    // The content does not matter here, only the modification time. It is set after the write,
    // which would otherwise stamp the file with the present.
    WriteFile(home_ / "timedate.dat", "");
    testing::SetModificationTime(home_ / "timedate.dat", ended);
  }

  // The list root/up/`list`: one upload a line, described as "About NAME".
  void List(const Lines& names, const std::string& list = "LIST.TXT") {
    // No names give an empty list that still exists, which is not the same case as a missing list.
    std::string text;
    for (const std::string& n : names) text += n + " About " + n + "\r\n";
    WriteFile(Up(list), text);
  }

  // zandrel.cfg: one line "AREA LIST SUBBOARD" per job, each list in root/up.
  void Jobs(const std::vector<std::array<std::string, 3>>& jobs) {
    std::string text;
    // The list is named by its DOS path, as zandrel.cfg needs it, while the test itself writes it
    // under its host path.
    for (const auto& [area, list, subboard] : jobs) {
      text += area + " " + testing::DosPath(Up(list)) + " " + subboard + "\r\n";
    }
    WriteConfig(text);
  }

  // The last run as a timer would have left it at `started`: lastrun.dat and
  // timedate.dat.
  void LastRunAt(time_t started, const std::string& more_lines = "", int more = 0) {
    // END carries the number of lines before it: STARTED alone gives "END 1". So `more` must be
    // the number of lines in `more_lines`, and each of those must end in CR LF, or the file reads
    // as damaged.
    WriteFile(home_ / kLastRunName, "STARTED " + InstantText({started, 0}) + "\r\n" + more_lines +
                                        "END " + std::to_string(1 + more) + "\r\n");
    // The run is taken to have lasted a minute, so timedate.dat is 60 seconds later than STARTED.
    TimedateAt(started + 60);
  }

  // Runs zandrel with a copy of options_, so the arguments of one night do not pile up on the
  // next. What a row changes through Options(), and the user the test body sets, hold for all
  // later runs.
  RunResult Run(const std::vector<std::string>& args) {
    ZandrelOptions options = options_;
    options.args.insert(options.args.end(), args.begin(), args.end());
    return Zandrel(options);
  }

  // lastrun.dat read by the run's own reader; nullopt when it does not read.
  std::optional<LastRun> ReadLastRun() const {
    // A fresh LastRun for each call; what a failed parse may have put in it is dropped, so a
    // caller sees a whole file or nothing.
    LastRun last;
    if (!ParseLastRun(testing::ReadFile(home_ / kLastRunName), last)) return std::nullopt;
    return last;
  }

  // Each test starts from a standard BBS. A row that needs other areas calls RemakeBbs from its
  // prepare step.
  void SetUp() override {
    EndToEndTest::SetUp();
    InitStandardBbs();
  }

  using EndToEndTest::ExpectBbsClean;
  using EndToEndTest::InitBbs;
  // The BBS made anew with `options` for bbstool init.
  void RemakeBbs(const std::vector<std::string>& options) {
    // The old tree goes first, so that no entry or area of the standard BBS is left beside the new
    // ones.
    fs::remove_all(bbs_);
    InitBbs(options);
  }

 protected:
  ZandrelOptions options_;
};

// How many lines of `lines` hold `part`.
int Holding(const Lines& lines, const std::string& part) {
  // Counts lines, not occurrences: a line that holds `part` twice counts once. The search minds
  // case, so "FILE: A.TXT" does not count a line with "FILE: a.txt".
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

// One run of zandrel within a row: `before` changes the world, the run follows with `args`, then
// its messages are held against `holding`.
struct Night {
  std::function<void(RulesTest&)> before;  // what changes before this night; may be empty
  std::vector<std::string> args;           // more arguments of this night's run
  // The count is exact, so 0 demands that no line holds the part: {"ERROR", 0} is a night without
  // any error line.
  std::map<std::string, int> holding;      // part of a line -> how many lines hold it
};

// One row: `prepare` runs once, then the nights run in order over the same BBS, lists and
// lastrun.dat. What one night leaves behind is what the next one finds, and that hand-over is what
// most rows are about.
struct Nights {
  const char* name;
  std::function<void(RulesTest&)> prepare;
  std::vector<Night> nights;
  // Upload -> {entries, announcements} after the last night.
  std::map<std::string, std::pair<int, int>> outcome;
  // Further checks after the last night; may be empty.
  std::function<void(RulesTest&)> after = {};
  // Set by rows that take permissions away. Root reads such files and folders all the same, so the
  // row would test nothing if zandrel ran as root.
  bool needs_unprivileged_user = false;
};
// GoogleTest finds this by argument lookup and prints the row's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const Nights& c, std::ostream* os) { *os << c.name; }

// Joins the fixture with a row as parameter. The suites below differ only in their tables; all of
// them run the one body that follows.
class NightsTest : public RulesTest, public ::testing::WithParamInterface<Nights> {};

// Plays a row from start to end. Log lines are checked after each night, because the next run
// brings its own; the BBS is checked once after the last night, so an upload entered twice on
// different nights shows up as a count of 2.
TEST_P(NightsTest, EveryUploadIsEnteredAndAnnouncedOnce) {
  const Nights& c = GetParam();
  // Decided before anything is prepared. Without a user to switch to, the row is skipped and not
  // passed.
  if (c.needs_unprivileged_user) {
    const std::optional<testing::ChildUser> user = testing::UnprivilegedUser();
    if (!user) GTEST_SKIP() << "needs root and an unprivileged user to run zandrel as";
    options_.user = user;
  }
  c.prepare(*this);
  // After prepare, so that the files it made are handed over as well. The other way round, zandrel
  // would meet files that belong to the test's own user.
  if (options_.user) HandTreeTo(*options_.user);
  for (size_t i = 0; i < c.nights.size(); ++i) {
    const Night& night = c.nights[i];
    if (night.before) night.before(*this);
    const RunResult r = Run(night.args);
    // Exit code 0 is demanded even of nights that log an ERROR line: keeping an upload or a job
    // for later is no failure of the run. EXPECT, not ASSERT, lets the remaining nights run, and
    // the message counts them from 1.
    EXPECT_EQ(r.exit_code, 0) << "night " << i + 1 << ": " << r.console << r.errors;
    EXPECT_NE(LastRunSummary(), "") << "night " << i + 1 << ": no summary line";
    const Lines log = LastRunMessages();
    for (const auto& [part, count] : night.holding) {
      EXPECT_EQ(Holding(log, part), count) << "night " << i + 1 << ": lines holding \"" << part
                                           << "\"\n" << ::testing::PrintToString(log);
    }
  }
  ExpectBbsClean();
  // Counted in the BBS itself and not in the log, so a run that only claims to have entered or
  // announced something fails here.
  for (const auto& [name, counts] : c.outcome) {
    EXPECT_EQ(Entries(name), counts.first) << name << " entered";
    EXPECT_EQ(Announcements(name), counts.second) << name << " announced";
  }
  if (c.after) c.after(*this);
}

// ---------------------------------------------------------------------------
// Clocks that lie.

constexpr time_t kDay = 86400;

INSTANTIATE_TEST_SUITE_P(
    Clocks, NightsTest,
    ::testing::Values(
        Nights{"UploadStampedInTheFutureListedThreeNights",
               [](RulesTest& t) {
                 // The third argument of Upload is an age in seconds, so -kDay stamps the file a
                 // day ahead. Such a file is newer than the start of any run that night or the
                 // next, and the date alone would take it up again each time. /NODELETE leaves the
                 // list in place, so all three nights meet the same two names.
                 t.Upload("AHEAD.TXT", "a node's clock ran ahead", -kDay);
                 t.Upload("PLAIN.TXT", "plain");
                 t.List({"AHEAD.TXT", "PLAIN.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {"/NODELETE"}, {{"FILE: AHEAD.TXT", 1}, {"ERROR: AHEAD.TXT is modified ", 1}}},
                {{}, {"/NODELETE"}, {{"FILE: AHEAD.TXT", 0}, {"ERROR: AHEAD.TXT is modified ", 1}}},
                {{}, {"/NODELETE"}, {{"FILE: AHEAD.TXT", 0}, {"File exists.", 0}}}},
               {{"AHEAD.TXT", {1, 1}}, {"PLAIN.TXT", {1, 1}}},
               [](RulesTest& t) {
                 // What stops the second entry is a record in lastrun.dat, keyed by area and name.
                 // Only the upload from the future needs one; the plain one is held back by its
                 // date, and recording it would make the file grow for nothing.
                 const std::optional<LastRun> last = t.ReadLastRun();
                 // ASSERT, because the next lines dereference the optional.
                 ASSERT_TRUE(last);
                 EXPECT_TRUE(last->EnteredSince.contains("FILES AHEAD.TXT"));
                 EXPECT_FALSE(last->EnteredSince.contains("FILES PLAIN.TXT"));
               }},
        Nights{"UploadStampedInTheFutureBesideAKeptNeighbour",
               [](RulesTest& t) {
                 // The list stays for game.zip, which two spellings make doubtful.
                 t.Upload("AHEAD.TXT", "a node's clock ran ahead", -kDay);
                 // On a host that minds case these are two files, and "game.zip" matches neither
                 // exactly. The upload is kept, and its list with it, until the fourth night
                 // removes one spelling. Until then AHEAD.TXT is listed again each night and must
                 // stay at one entry.
                 t.Upload("GAME.ZIP", "one");
                 t.Upload("Game.Zip", "two");
                 t.List({"AHEAD.TXT", "game.zip"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"FILE: AHEAD.TXT", 1}, {"game.zip kept for the next run", 1}}},
                {{}, {}, {{"FILE: AHEAD.TXT", 0}, {"game.zip kept for the next run", 1}}},
                {{}, {}, {{"FILE: AHEAD.TXT", 0}, {"game.zip kept for the next run", 1}}},
                {[](RulesTest& t) { fs::remove(t.AreaDir() / "Game.Zip"); }, {}, {{"FILE: AHEAD.TXT", 0}, {"FILE: game.zip", 1}}}},
               {{"AHEAD.TXT", {1, 1}}, {"GAME.ZIP", {1, 1}}},
               [](RulesTest& t) { EXPECT_FALSE(fs::exists(t.Up("LIST.TXT"))); }},
        Nights{"ClockSetBackAfterANightThatRanADayAhead",
               [](RulesTest& t) {
                 // Two days old, so that it lies before the start of any run in this row once it
                 // has been entered.
                 t.Upload("OLD.TXT", "entered on the first night", 2 * kDay);
                 t.List({"OLD.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {"/NODELETE"}, {{"FILE: OLD.TXT", 1}}},
                {[](RulesTest& t) {
                   // The first night ran with the clock a day ahead; it is right again.
                   t.LastRunAt(t.now() + kDay);
                   // Ten minutes old, while the last run claims to have started a day from now: by
                   // that start alone the upload would count as old and be lost. The run must
                   // report the impossible start and still take it up, without entering OLD.TXT
                   // again.
                   t.Upload("TODAY.TXT", "uploaded today", 600);
                   t.List({"OLD.TXT", "TODAY.TXT"});
                 },
                 {"/NODELETE"},
                 {{"FILE: TODAY.TXT", 1}, {"FILE: OLD.TXT", 0}, {"ERROR: The last run started ", 1}}},
                {{}, {"/NODELETE"}, {{"FILE: TODAY.TXT", 0}, {"ERROR: The last run started ", 0}}}},
               {{"OLD.TXT", {1, 1}}, {"TODAY.TXT", {1, 1}}},
               [](RulesTest& t) {
                 const std::optional<LastRun> last = t.ReadLastRun();
                 ASSERT_TRUE(last);
                 // The false start must not live on in lastrun.dat. The third night, which logs no
                 // such error, shows the same from the outside.
                 EXPECT_LE(last->Started.seconds, time(nullptr));
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// The dry run goes by the same rule as the run when the clock was set back.
TEST_F(RulesTest, DryRunAfterTheClockWasSetBack) {
  // The same false start as in the row above, written by hand, so no real run has to come first.
  LastRunAt(now_ + kDay);
  Upload("TODAY.TXT", "uploaded today", 600);
  List({"TODAY.TXT"});
  Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
  const RunResult r = Run({"--dry-run"});
  // The error about the clock is a message only; the dry run still succeeds.
  EXPECT_EQ(r.exit_code, 0) << r.console << r.errors;
  // The verdict on the upload. With the start of the last run taken at its word, a file from ten
  // minutes ago would not be new.
  EXPECT_NE(r.console.find("  TODAY.TXT: new"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("ERROR: The last run started "), std::string::npos) << r.console;
}

// ---------------------------------------------------------------------------
// One upload, one entry and one announcement per night.

constexpr std::string_view kListedTwice = " is listed again: taken up once this night";

INSTANTIATE_TEST_SUITE_P(
    ListedTwice, NightsTest,
    ::testing::Values(
        Nights{"InOneList",
               [](RulesTest& t) {
                 t.Upload("A.TXT", "a");
                 t.Upload("B.TXT", "b");
                 // The third line names the first upload in another case, with B.TXT in between: a
                 // repeat is found by the upload, not by its spelling or by being next to the
                 // first. The message shows the name as that line spells it, and a repeat is no
                 // error.
                 t.List({"A.TXT", "B.TXT", "a.txt"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"FILE: A.TXT", 1}, {"a.txt" + std::string(kListedTwice), 1}, {"ERROR", 0}}}},
               {{"A.TXT", {1, 1}}, {"B.TXT", {1, 1}}},
               [](RulesTest& t) {
                 // Three list lines, two uploads: the repeat is counted neither as entered nor as
                 // kept.
                 EXPECT_EQ(t.LastRunSummary(),
                           "Run summary: 2 entered, 2 announced, 0 kept for the next run, 0 errors");
               }},
        Nights{"InTwoJobsOfOneArea",
               [](RulesTest& t) {
                 t.Upload("A.TXT", "a");
                 t.Upload("B.TXT", "b");
                 t.List({"A.TXT"}, "ONE.LST");
                 // A.TXT comes back in a second job, so the memory of what was taken up must span
                 // all jobs of the night. The "*" job enters B.TXT but announces nothing, hence
                 // {1, 0}; A.TXT has its announcement from the first job.
                 t.List({"B.TXT", "A.TXT"}, "TWO.LST");
                 t.Jobs({{"FILES", "ONE.LST", "GENERAL"}, {"FILES", "TWO.LST", "*"}});
               },
               {{{}, {}, {{"FILE: A.TXT", 1}, {"A.TXT" + std::string(kListedTwice), 1}}}},
               {{"A.TXT", {1, 1}}, {"B.TXT", {1, 0}}}},
        Nights{"KeptThenListedAgain",
               [](RulesTest& t) {
                 // The first listing is kept (two spellings); the second is no second try.
                 t.Upload("GAME.ZIP", "one");
                 // The second file makes "game.zip" doubtful. The first line is kept and the
                 // second only reported as a repeat, so one upload is not kept twice. On the
                 // second night both lines are still in the list, yet only one FILE line may come
                 // of them.
                 t.Upload("Game.Zip", "two");
                 t.List({"game.zip", "game.zip"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"game.zip kept for the next run", 1}, {"game.zip" + std::string(kListedTwice), 1}}},
                {[](RulesTest& t) { fs::remove(t.AreaDir() / "Game.Zip"); }, {}, {{"FILE: game.zip", 1}}}},
               {{"GAME.ZIP", {1, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A CD-ROM's list whose last entry is written twice: 72 files, 72 entries.
TEST_F(RulesTest, RealCdromListWithItsLastEntryTwice) {
  const fs::path real = fs::path(ZANDREL_TESTDATA_DIR) / "archives" / "CUGLLIST.BBS";
  if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
  // A copy, because a run deletes a list it has finished with and the test data must stay as they
  // are.
  fs::copy_file(real, Up("CUGLLIST.BBS"));
  int files = 0;
  for (const std::string& line : SplitLines(testing::ReadFile(real))) {
    // Takes the lines that start an entry: a name in the first column with a blank after it. Lines
    // that begin with a blank continue a description, and a line without any blank has nothing to
    // set its name apart.
    if (line.empty() || line[0] == ' ' || line.find(' ') == std::string::npos) continue;
    const std::string name = line.substr(0, line.find(' '));
    if (!fs::exists(AreaDir() / name)) ++files;
    Upload(name, "listings");
  }
  // Checks the test data first. All numbers below rest on 72 files, so going on with another count
  // would only confuse.
  ASSERT_EQ(files, 72);
  Jobs({{"FILES", "CUGLLIST.BBS", "GENERAL"}});
  // One run enters and announces all 72 uploads, so it gets two minutes.
  options_.timeout_seconds = 120;
  const RunResult r = Run({});
  EXPECT_EQ(r.exit_code, 0) << r.console;
  const Lines log = LastRunMessages();
  EXPECT_EQ(Holding(log, "V_10_07.ZIP" + std::string(kListedTwice)), 1)
      << ::testing::PrintToString(log);
  // Only the start of the summary is compared; how many were kept or failed is printed when this
  // fails.
  EXPECT_TRUE(LastRunSummary().starts_with("Run summary: 72 entered, 72 announced")) << LastRunSummary();
  EXPECT_EQ(Entries("V_10_07.ZIP"), 1);
  EXPECT_EQ(Announcements("V_10_07.ZIP"), 1);

  // The run above was free to delete its list, so the check gets a new copy; overwriting covers
  // the case that the old one is still there.
  fs::copy_file(real, Up("CUGLLIST.BBS"), fs::copy_options::overwrite_existing);
  const RunResult check = Run({"--check"});
  // The check reports the repeat by its own line, 78, and gives the line of the first listing in
  // brackets, so the sysop can compare the two.
  EXPECT_NE(check.console.find("CUGLLIST.BBS line 78: V_10_07.ZIP is listed again (line 77)"),
            std::string::npos)
      << check.console;
}

// ---------------------------------------------------------------------------
// An area folder that is not there, or cannot be read, keeps the job.

INSTANTIATE_TEST_SUITE_P(
    MissingFolder, NightsTest,
    ::testing::Values(
        Nights{"Unmounted",
               [](RulesTest& t) {
                 t.Upload("GAME.TXT", "game");
                 t.List({"GAME.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
                 // Moves the folder away with the upload in it, as if its disk were not mounted.
                 // To look for GAME.TXT there can only fail, but the reason is the folder: "File
                 // not found" would write the upload off, while the error about the folder keeps
                 // the job.
                 fs::rename(t.AreaDir(), t.root() / "away");
               },
               {{{}, {}, {{"ERROR", 1}, {"can't be read: its folder ", 1}, {"File not found", 0}}},
                {[](RulesTest& t) {
                   // Looked at between the two nights, because the second one is free to delete
                   // the list.
                   EXPECT_TRUE(fs::exists(t.Up("LIST.TXT"))) << "the list of a kept job went";
                   fs::rename(t.root() / "away", t.AreaDir());
                 },
                 {},
                 {{"FILE: GAME.TXT", 1}, {"ERROR", 0}}}},
               {{"GAME.TXT", {1, 1}}}},
        Nights{"Unreadable",
               [](RulesTest& t) {
                 // Here the folder exists but is closed to the user zandrel runs as. The first
                 // night must name the folder and keep the job; after the folder is opened again,
                 // the second must enter the upload from the same list without an error.
                 t.Upload("GAME.TXT", "game");
                 t.List({"GAME.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{[](RulesTest& t) { fs::permissions(t.AreaDir(), fs::perms::none); },
                 {},
                 {{"ERROR", 1}, {"can't be read: its folder ", 1}, {"File not found", 0}}},
                {[](RulesTest& t) { fs::permissions(t.AreaDir(), fs::perms::owner_all); },
                 {},
                 {{"FILE: GAME.TXT", 1}, {"ERROR", 0}}}},
               {{"GAME.TXT", {1, 1}}},
               {},
               true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What a night keeps survives the sysop's fix of the line it was kept for.

INSTANTIATE_TEST_SUITE_P(
    KeptSurvivesFix, NightsTest,
    ::testing::Values(
        Nights{"AreaNameCorrected",
               [](RulesTest& t) {
                 t.Upload("THIRD.ZIP", "third");
                 t.List({"THIRD.ZIP"});
                 // No area is called UPLODS, so the whole job is kept. The corrected line names
                 // another area but the same list, and it must inherit what was kept. By then
                 // THIRD.ZIP is older than the last run, so its date alone would no longer bring
                 // it in.
                 t.Jobs({{"UPLODS", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"THIRD.ZIP kept for the next run: file area UPLODS can't be opened", 1}}},
                {[](RulesTest& t) { t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}}); },
                 {},
                 {{"FILE: THIRD.ZIP", 1}, {"ERROR", 0}}}},
               {{"THIRD.ZIP", {1, 1}}},
               [](RulesTest& t) { EXPECT_FALSE(fs::exists(t.Up("LIST.TXT"))); }},
        // Entered in the wrong area and kept (its subboard is misspelt): the sysop
        // corrects both; the same list's upload is still owed its announcement.
        Nights{"AreaAndSubboardOfAKeptUploadCorrected",
               [](RulesTest& t) {
                 // Both areas share one folder, so the same file can be reached through either,
                 // and changing the area in the job line does not make the upload disappear.
                 t.RemakeBbs({"--file-area", "FILES=" + t.AreaDir().string(), "--file-area",
                              "UPLOADS=" + t.AreaDir().string(), "--subboard", "GENERAL"});
                 t.Upload("GAME.TXT", "game");
                 t.List({"GAME.TXT"});
                 // "General" differs from the subboard GENERAL only in case. Names match exactly,
                 // so there is nowhere to announce the upload and it is kept.
                 t.Jobs({{"FILES", "LIST.TXT", "General"}});
               },
               {{{}, {}, {{"GAME.TXT kept for the next run", 1}}},
                {[](RulesTest& t) { t.Jobs({{"UPLOADS", "LIST.TXT", "GENERAL"}}); },
                 {},
                 {{"FILE: GAME.TXT", 1}, {"Announcement Posted To GENERAL", 1}, {"ERROR", 0}}}},
               {{"GAME.TXT", {1, 1}}}},
        Nights{"SubboardCaseCorrected",
               [](RulesTest& t) {
                 t.Upload("GAME.TXT", "game");
                 t.List({"GAME.TXT"});
                 // Only the case of the subboard is wrong, and only that is corrected. Both nights
                 // together must leave one entry and one announcement: the second night pays what
                 // is owed and does not enter the file again.
                 t.Jobs({{"FILES", "LIST.TXT", "General"}});
               },
               {{{}, {}, {{"ERROR: Subboard General Not Found!", 1}, {"GAME.TXT kept for the next run", 1}}},
                {[](RulesTest& t) { t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}}); },
                 {},
                 {{"Announcement Posted To GENERAL", 1}, {"ERROR", 0}}}},
               {{"GAME.TXT", {1, 1}}}},
        Nights{"KeptUploadNoJobNamesAnyMore",
               [](RulesTest& t) {
                 // Two spellings again, so the upload is kept. Here the doubt is never settled:
                 // the job line that led to it goes away instead.
                 t.Upload("GAME.ZIP", "one");
                 t.Upload("Game.Zip", "two");
                 t.List({"game.zip"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"game.zip kept for the next run", 1}}},
                {[](RulesTest& t) {
                   // An empty list gives the new job nothing to do, so the one ERROR line of this
                   // night can only be about the orphaned upload. It is reported once and then
                   // dropped, as the third night shows by logging no error at all.
                   t.List({}, "OTHER.LST");
                   t.Jobs({{"FILES", "OTHER.LST", "GENERAL"}});
                 },
                 {},
                 {{"ERROR", 1}, {"FILES GAME.ZIP, kept by the last run, ", 1}}},
                {[](RulesTest& t) { t.List({}, "OTHER.LST"); }, {}, {{"ERROR", 0}}}},
               {{"GAME.ZIP", {0, 0}}}},
        Nights{"KeptJobNoJobNamesAnyMore",
               [](RulesTest& t) {
                 t.Upload("GAME.TXT", "game");
                 t.List({"GAME.TXT"});
                 // The same as the row above for a whole job. The area can't be opened, so what is
                 // kept is the list, and the report names the list together with the area it was
                 // kept for.
                 t.Jobs({{"UPLODS", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"GAME.TXT kept for the next run", 1}}},
                {[](RulesTest& t) {
                   // LIST.TXT is left on disk, but no job line names it any more, so GAME.TXT ends
                   // with neither an entry nor an announcement.
                   t.List({}, "OTHER.LST");
                   t.Jobs({{"FILES", "OTHER.LST", "GENERAL"}});
                 },
                 {},
                 {{"ERROR", 1}, {"LIST.TXT, kept by the last run for UPLODS, ", 1}}},
                {[](RulesTest& t) { t.List({}, "OTHER.LST"); }, {}, {{"ERROR", 0}}}},
               {{"GAME.TXT", {0, 0}}}},
        // A kept job's list that is away for a night is still owed when it is back.
        Nights{"KeptJobsListAwayForANight",
               [](RulesTest& t) {
                 t.Upload("GAME.TXT", "game");
                 t.List({"GAME.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
                 // Without its FILES.SL2 the area does not open, and the first night keeps the
                 // whole job.
                 fs::rename(t.DataFile("FILES.SL2"), t.root() / "FILES.SL2");
               },
               {{{}, {}, {{"GAME.TXT kept for the next run", 1}}},
                {[](RulesTest& t) {
                   // The area is back but the list is gone: nothing to do, and no error. The trap
                   // is the lastrun.dat this quiet night writes: if it dropped the kept job,
                   // GAME.TXT would be too old to count when the list returns on the third night.
                   fs::rename(t.root() / "FILES.SL2", t.DataFile("FILES.SL2"));
                   fs::rename(t.Up("LIST.TXT"), t.root() / "LIST.TXT");
                 },
                 {},
                 {{"No Files To Process", 1}, {"ERROR", 0}}},
                {[](RulesTest& t) { fs::rename(t.root() / "LIST.TXT", t.Up("LIST.TXT")); },
                 {},
                 {{"FILE: GAME.TXT", 1}}}},
               {{"GAME.TXT", {1, 1}}}},
        // Another job of the area is kept the night a kept upload is taken up: the
        // upload is not taken up again the night after.
        Nights{"KeptUploadTakenUpBesideAKeptJobOfItsArea",
               [](RulesTest& t) {
                 t.Upload("GAME.ZIP", "one");
                 t.Upload("Game.Zip", "two");
                 t.Upload("ONE.TXT", "one");
                 t.List({"ONE.TXT"}, "TWO.LST");
                 t.List({"game.zip"});
                 // TWO.LST comes first, so on the second night the job that fails is met before
                 // the one that succeeds.
                 t.Jobs({{"FILES", "TWO.LST", "GENERAL"}, {"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"game.zip kept for the next run", 1}, {"FILE: ONE.TXT", 1}}},
                {[](RulesTest& t) {
                   fs::remove(t.AreaDir() / "Game.Zip");
                   // The first night finished with this list, so it is written again before it is
                   // closed to reading. ONE.TXT was entered already and must stay at one entry.
                   t.List({"ONE.TXT"}, "TWO.LST");
                   // An unreadable list keeps its job, in the same area and on the same night in
                   // which game.zip is at last entered. What is remembered for the kept job must
                   // not bring game.zip back on the third night.
                   fs::permissions(t.Up("TWO.LST"), fs::perms::none);
                 },
                 {},
                 {{"FILE: game.zip", 1}, {"can't read it", 1}}},
                {[](RulesTest& t) { fs::permissions(t.Up("TWO.LST"), fs::perms::owner_read); },
                 {},
                 {{"FILE: game.zip", 0}}}},
               {{"GAME.ZIP", {1, 1}}, {"ONE.TXT", {1, 1}}},
               {},
               true},
        // Night 1 keeps A; night 2 keeps the whole job (its area does not open): night 3
        // must still take A up.
        Nights{"KeptJobRemembersWhatWasKeptOfItsArea",
               [](RulesTest& t) {
                 t.Upload("GAME.ZIP", "one");
                 t.Upload("Game.Zip", "two");
                 t.List({"game.zip"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"game.zip kept for the next run", 1}}},
                {[](RulesTest& t) {
                   // The doubt about the spelling is gone, but now the area does not open, so this
                   // night never gets as far as the upload. It has to pass on what the first night
                   // kept, or the third night would find game.zip older than the last run and
                   // leave it out.
                   fs::remove(t.AreaDir() / "Game.Zip");
                   fs::rename(t.DataFile("FILES.SL2"), t.root() / "FILES.SL2");
                 },
                 {},
                 {{"ERROR: Can't Open SL File Directory!", 1}}},
                {[](RulesTest& t) { fs::rename(t.root() / "FILES.SL2", t.DataFile("FILES.SL2")); },
                 {},
                 {{"FILE: game.zip", 1}}}},
               {{"GAME.ZIP", {1, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The sysop's own lists: an area's FILES.BBS or DESCRIPT.ION named as the job's list.

INSTANTIATE_TEST_SUITE_P(
    SysopsLists, NightsTest,
    ::testing::Values(
        Nights{"AreasFilesBbs",
               [](RulesTest& t) {
                 t.Upload("GAME.TXT", "game");
                 WriteFile(t.AreaDir() / "FILES.BBS", "GAME.TXT A game\r\n");
                 // Written with WriteConfig, because Jobs places each list in root/up and this one
                 // lies in the area's own folder. Without /NODELETE a finished list is deleted;
                 // this one belongs to the area and must survive both nights, while its upload is
                 // still entered only once.
                 t.WriteConfig("FILES " + testing::DosPath(t.AreaDir() / "FILES.BBS") + " GENERAL\r\n");
               },
               {{{}, {}, {{"FILE: GAME.TXT", 1}, {"FILES.BBS stays: it is the area's own list", 1}}},
                {{}, {}, {{"FILES.BBS stays: it is the area's own list", 1}}}},
               {{"GAME.TXT", {1, 1}}},
               [](RulesTest& t) { EXPECT_TRUE(fs::exists(t.AreaDir() / "FILES.BBS")); }},
        Nights{"AreasDescriptIon",
               [](RulesTest& t) {
                 t.Upload("GAME.TXT", "game");
                 WriteFile(t.AreaDir() / "DESCRIPT.ION", "GAME.TXT A game\r\n");
                 // The same rule for the other kind of list an area can hold.
                 t.WriteConfig("FILES " + testing::DosPath(t.AreaDir() / "DESCRIPT.ION") + " GENERAL\r\n");
               },
               {{{}, {}, {{"FILE: GAME.TXT", 1}, {"DESCRIPT.ION stays: it is the area's own list", 1}}}},
               {{"GAME.TXT", {1, 1}}},
               [](RulesTest& t) { EXPECT_TRUE(fs::exists(t.AreaDir() / "DESCRIPT.ION")); }},
        // With files-bbs = no, a FILES.BBS named as the list is a plain list: its
        // continuation lines give no extended description.
        Nights{"FilesBbsTurnedOff",
               [](RulesTest& t) {
                 // This FILES.BBS lies in root/up, outside the area, so only the setting in
                 // zandrel.ini decides how it is read.
                 t.Upload("GAME.TXT", "game");
                 WriteFile(t.home() / "zandrel.ini", "[descriptions]\r\nfiles-bbs = no\r\n");
                 // The second line would continue the description if the file were read as a
                 // FILES.BBS.
                 WriteFile(t.Up("FILES.BBS"), "GAME.TXT A game\r\n | of two lines\r\n");
                 t.WriteConfig("FILES " + testing::DosPath(t.Up("FILES.BBS")) + " GENERAL\r\n");
               },
               {{{}, {}, {{"FILE: GAME.TXT", 1}}}},
               {{"GAME.TXT", {1, 1}}},
               [](RulesTest& t) { EXPECT_EQ(t.ExtendedDescription("GAME.TXT"), Lines{}); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A damaged lastrun.dat loses nothing it names that can still be read.

INSTANTIATE_TEST_SUITE_P(
    DamagedLastRun, NightsTest,
    ::testing::Values(
        Nights{"EndLineBroken",
               [](RulesTest& t) {
                 // Two days old with a last run one day ago: by its date KEPT.TXT is not new, so
                 // only the KEPT line can bring it in. AHEAD.TXT is the reverse: by its date it is
                 // new, and only the ENTERED line can hold it back.
                 t.Upload("KEPT.TXT", "kept", 2 * kDay);
                 t.Upload("AHEAD.TXT", "entered although in the future", -kDay);
                 t.List({"KEPT.TXT", "AHEAD.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
                 // The file breaks off inside the END line, yet the lines before it are whole. The
                 // ENTERED line fits the file on disk: stamped a day ahead and 30 bytes long, the
                 // length of the text uploaded above.
                 WriteFile(t.home() / kLastRunName,
                           "STARTED " + InstantText({t.now() - kDay, 0}) +
                               "\r\nKEPT FILES KEPT.TXT\r\nENTERED FILES AHEAD.TXT " +
                               InstantText({t.now() + kDay, 0}) + " 30\r\nEN");
                 t.TimedateAt(t.now() - kDay + 60);
               },
               {{{}, {}, {{"ERROR: Can't read ", 1}, {"FILE: KEPT.TXT", 1}, {"FILE: AHEAD.TXT", 0}}}},
               {{"KEPT.TXT", {1, 1}}, {"AHEAD.TXT", {0, 0}}}},
        Nights{"LinesThatDoNotRead",
               [](RulesTest& t) {
                 t.Upload("KEPT.TXT", "kept", 2 * kDay);
                 t.List({"KEPT.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
                 // The count is right, four lines before END 4, but two of them do not read: "17x"
                 // is no time, and the last KEPT has an area without a name. Both are reported,
                 // and the sound KEPT line between them still counts.
                 WriteFile(t.home() / kLastRunName,
                           "STARTED " + InstantText({t.now() - kDay, 0}) +
                               "\r\nKEPT FILES KEPT.TXT\r\nENTERED FILES TORN.TXT 17x 30\r\n"
                               "KEPT FILES\r\nEND 4\r\n");
                 t.TimedateAt(t.now() - kDay + 60);
               },
               {{{}, {}, {{"ERROR", 2}, {"FILE: KEPT.TXT", 1}, {"TORN.TXT", 1}}}},
               {{"KEPT.TXT", {1, 1}}}},
        // Past what a file time can be: damage, never an overflow.
        Nights{"InstantAtTheLimit",
               [](RulesTest& t) {
                 t.Upload("GAME.TXT", "game", 600);
                 t.List({"GAME.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
                 // The seconds fit in 64 bits, but not once they are turned into nanoseconds:
                 // 10^18 times 10^9 is far beyond the limit of about 9.2 * 10^18.
                 WriteFile(t.home() / kLastRunName,
                           "STARTED 999999999999999999.999999999\r\nEND 1\r\n");
                 // With STARTED unusable, a timedate.dat from a day ago still gives a measure by
                 // which an upload ten minutes old is new.
                 t.TimedateAt(t.now() - kDay);
               },
               {{[](RulesTest& t) {
                   // The dry run is made inside `before`, while the damaged file is still in
                   // place; the night's own run replaces it afterwards. Both must come to the same
                   // verdict on GAME.TXT.
                   const RunResult dry = t.Run({"--dry-run"});
                   EXPECT_EQ(dry.exit_code, 0) << dry.console << dry.errors;
                   EXPECT_NE(dry.console.find("  GAME.TXT: new"), std::string::npos) << dry.console;
                 },
                 {},
                 {{"ERROR: Can't read ", 1}, {"FILE: GAME.TXT", 1}}}},
               {{"GAME.TXT", {1, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Uploads that try to be something else.

INSTANTIATE_TEST_SUITE_P(
    Hostile, NightsTest,
    ::testing::Values(
        // A caller's FILES.BBS in the area's folder: an upload, not the sysop's list.
        Nights{"ListedFilesBbs",
               [](RulesTest& t) {
                 t.Upload("GAME.TXT", "game");
                 // The name is one the area's own list could have, and its text offers a
                 // description for GAME.TXT.
                 t.Upload("FILES.BBS", "GAME.TXT Injected by another caller\r\n");
                 // GAME.TXT is listed without a description, which is the case in which an area's
                 // FILES.BBS is consulted. Because this FILES.BBS is itself listed as an upload,
                 // its text must not be used; it is entered and announced like any other file.
                 WriteFile(t.Up("LIST.TXT"), "FILES.BBS A caller's list\r\nGAME.TXT \r\n");
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"Injected", 0}}}},
               {{"GAME.TXT", {1, 1}}, {"FILES.BBS", {1, 1}}},
               [](RulesTest& t) {
                 // The log was checked with the night; this looks at the announcements, where a
                 // borrowed description would be seen by callers.
                 for (const auto& m : t.Messages()) {
                   for (const std::string& line : m.text) EXPECT_EQ(line.find("Injected"), std::string::npos) << line;
                 }
               }},
        Nights{"DescriptIonEnteredOnAnEarlierNight",
               [](RulesTest& t) {
                 // The file comes in on one night and is no longer listed on the next, so the
                 // second night's list alone does not tell that it was an upload.
                 t.Upload("DESCRIPT.ION", "GAME.TXT Injected by another caller\r\n");
                 t.List({"DESCRIPT.ION"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"FILE: DESCRIPT.ION", 1}}},
                {[](RulesTest& t) {
                   // Stored after the first run, so that it is new to the second.
                   t.UploadNow("GAME.TXT", "game");
                   // Again no description, so that the run has a reason to look for one in the
                   // area's folder.
                   WriteFile(t.Up("LIST.TXT"), "GAME.TXT \r\n");
                 },
                 {},
                 {{"Injected", 0}, {"FILE: GAME.TXT", 1}}}},
               {{"GAME.TXT", {1, 1}}},
               [](RulesTest& t) {
                 for (const auto& m : t.Messages()) {
                   for (const std::string& line : m.text) EXPECT_EQ(line.find("Injected"), std::string::npos) << line;
                 }
               }},
        Nights{"UploadThatIsASymbolicLink",
               [](RulesTest& t) {
                 // The target exists and can be read, so only the link itself can be the reason
                 // for the refusal. The upload is treated as missing: following the link would
                 // enter a file from outside the area.
                 WriteFile(t.root() / "SECRET.TXT", "outside the area");
                 fs::create_symlink(t.root() / "SECRET.TXT", t.AreaDir() / "LINK.TXT");
                 t.List({"LINK.TXT"});
                 t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
               },
               {{{}, {}, {{"ERROR: File not found!", 1}}}},
               {{"LINK.TXT", {0, 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Words that must say what the run does: one run each, its console and its log.

struct Say {
  const char* name;
  std::function<void(RulesTest&)> prepare;
  std::vector<std::string> args;
  // Given for each row, unlike in Nights: a check that has findings ends with 1.
  int exit_code;
  std::map<std::string, int> console;  // part of a line -> how many lines hold it
  std::map<std::string, int> log;      // the same for the run's log
  bool needs_unprivileged_user = false;
};
void PrintTo(const Say& c, std::ostream* os) { *os << c.name; }

// The counterpart of NightsTest for a single run: it judges what is said, not what ends up in the
// BBS.
class SayTest : public RulesTest, public ::testing::WithParamInterface<Say> {};

// Each map is checked with exact counts; an empty map leaves its side unchecked, which is how the
// rows for --check leave out the log.
TEST_P(SayTest, SaysWhatTheRunDoes) {
  const Say& c = GetParam();
  if (c.needs_unprivileged_user) {
    const std::optional<testing::ChildUser> user = testing::UnprivilegedUser();
    if (!user) GTEST_SKIP() << "needs root and an unprivileged user to run zandrel as";
    options_.user = user;
  }
  c.prepare(*this);
  // After prepare, for the same reason as in NightsTest: a folder closed there must belong to the
  // user zandrel runs as.
  if (options_.user) HandTreeTo(*options_.user);
  const RunResult r = Run(c.args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.console << r.errors;
  const Lines console = SplitLines(r.console);
  for (const auto& [part, count] : c.console) {
    EXPECT_EQ(Holding(console, part), count) << "console lines holding \"" << part << "\"\n" << r.console;
  }
  const Lines log = LastRunLog();
  for (const auto& [part, count] : c.log) {
    EXPECT_EQ(Holding(log, part), count) << "log lines holding \"" << part << "\"\n"
                                         << ::testing::PrintToString(log);
  }
}

// A job whose list names GAME.TXT without a description, which the area's FILES.BBS
// has: the check predicts what the run logs.
void DescribedByTheArea(RulesTest& t) {
  // The blank after the name in LIST.TXT ends the name and leaves the description empty. FILES.BBS
  // is not listed as an upload here, so it counts as the area's own list and may supply the text.
  t.Upload("GAME.TXT", "game");
  WriteFile(t.AreaDir() / "FILES.BBS", "GAME.TXT From the area's list\r\n");
  WriteFile(t.Up("LIST.TXT"), "GAME.TXT \r\n");
  t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
}

// With --check, findings give exit code 1, while notes leave it at 0 and still end in "No
// findings."; --strict turns the note about a missing list into a finding.
INSTANTIATE_TEST_SUITE_P(
    Words, SayTest,
    ::testing::Values(
        Say{"CheckKnowsTheAreasDescription", DescribedByTheArea, {"--check"}, 0,
            {{"no description", 0}, {"No findings.", 1}}, {}},
        Say{"NotNewSaysSinceWhen",
            [](RulesTest& t) {
              t.LastRunAt(1798761000);  // 2026-12-31 23:50:00 UTC
              // The age is reckoned back from now so that the file is stamped exactly 1798760000,
              // which is 1000 seconds before the start above, or 23:33:20 on that day. The message
              // must show the start of the last run as the limit, not the time of the file.
              t.Upload("OLD.TXT", "old", t.now() - 1798760000);
              t.List({"OLD.TXT"});
              t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
            },
            {},
            0,
            {},
            {{"OLD.TXT is not new: uploads count when modified after 2026-12-31 23:50:00.000000000 UTC", 1},
             {"No New Files To Process.", 1}}},
        Say{"CheckAreaFolderThisUserCannotRead",
            [](RulesTest& t) {
              t.List({});
              t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
              // With an empty list the folder is all there is to find. The check must say what the
              // run would do about it: keep the job, as the Unreadable row above shows.
              fs::permissions(t.AreaDir(), fs::perms::none);
            },
            {"--check"},
            1,
            {{"which this user can't read: access denied (the run keeps the job for the next run)", 1}},
            {},
            true},
        Say{"CheckSubboardInTheWrongCase",
            [](RulesTest& t) {
              t.List({});
              // The check must foretell what SubboardCaseCorrected shows: uploads are kept until
              // the name matches. "not announced" would tell the sysop that they are lost.
              t.Jobs({{"FILES", "LIST.TXT", "General"}});
            },
            {"--check"},
            1,
            {{"no subboard \"General\"; names match exactly", 1},
             {"kept for the next run, which announces them once the name matches", 1},
             {"not announced", 0}},
            {}},
        Say{"CheckUnknownSubboardOfEightLetters",
            [](RulesTest& t) {
              t.List({});
              // Eight letters are the most a name can have, so this one is merely unknown, and a
              // word about the length would mislead.
              t.Jobs({{"FILES", "LIST.TXT", "GENERAL1"}});
            },
            {"--check"},
            1,
            {{"no subboard \"GENERAL1\"; names match exactly", 1}, {"at most 8 characters", 0}},
            {}},
        Say{"CheckUnknownSubboardOfNineLetters",
            [](RulesTest& t) {
              t.List({});
              // One letter more than in the row above: now the length is part of the reason and
              // must be named.
              t.Jobs({{"FILES", "LIST.TXT", "GENERAL12"}});
            },
            {"--check"},
            1,
            {{"no subboard \"GENERAL12\", and a subboard name has at most 8 characters", 1}},
            {}},
        Say{"CheckMissingListIsANote",
            [](RulesTest& t) { t.Jobs({{"FILES", "NONE.LST", "GENERAL"}}); },
            {"--check"},
            0,
            {{"note: zandrel.cfg line 1: upload list ", 1}, {"No findings.", 1}},
            {}},
        Say{"CheckMissingListIsAFindingWhenStrict",
            [](RulesTest& t) { t.Jobs({{"FILES", "NONE.LST", "GENERAL"}}); },
            {"--check", "--strict"},
            1,
            {{"zandrel.cfg line 1: upload list ", 1}, {"note:", 0}, {"1 finding.", 1}},
            {}},
        Say{"DryRunConfigErrorWithoutSlbbs",
            [](RulesTest& t) {
              t.List({});
              t.Jobs({{"FILES", "LIST.TXT", "GENERAL"}});
              // Changed through the reference that Options() gives; it reaches the run because Run
              // copies the options only after prepare has returned. The error must tell the sysop
              // to set SLBBS and not send him to the current directory.
              t.Options().slbbs = "";
            },
            {"--dry-run"},
            1,
            {{"ERROR: Can't open CONFIG file!", 1}, {"current directory", 0}, {"set SLBBS to the BBS's directory", 1}},
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An area whose folder lies on a drive the map does not give: the check says to map it.
TEST_F(RulesTest, CheckNamesAnAreaFolderOnAnUnmappedDrive) {
  // The folder really exists on the host, so only the drive map can be what hides it.
  fs::create_directories(root_ / "q" / "up");
  // Drive Q is mapped while the BBS is made, so that bbstool can store the area's folder as a path
  // on that drive.
  drive_map_ = {"ZANDREL_DRIVE_C=/", "ZANDREL_DRIVE_Q=" + (root_ / "q").string()};
  fs::remove_all(bbs_);
  InitBbs({"--file-area", "FILES=" + AreaDir().string(), "--file-area",
           "QAREA=" + (root_ / "q" / "up").string(), "--subboard", "GENERAL"});
  // From here on Q is unknown, as on a host where the sysop forgot it. Dropping it before InitBbs
  // would leave the area without the path on Q that this test needs.
  drive_map_ = {"ZANDREL_DRIVE_C=/"};
  List({});
  Jobs({{"QAREA", "LIST.TXT", "GENERAL"}});
  const RunResult r = Run({"--check"});
  // A folder that can't be reached is a finding, not a note.
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_NE(r.console.find("which does not exist: map the drive as the BBS's nodes see it"),
            std::string::npos)
      << r.console;
}

}  // namespace
}  // namespace zandrel
