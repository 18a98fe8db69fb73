#include "app/night/journal.h"

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"
#include "dos/test_drive.h"
#include "engine/shared_access.h"

namespace zandrel {
namespace {

using testing::DosPath;
using testing::ModificationTime;
using testing::ReadFile;
using testing::SetModificationTime;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// In-process: reading a journal.

// FILES A.TXT, 10 bytes, modified 2026-12-23 19:40:02.
UploadMark MarkA() {
  UploadMark mark;
  mark.Area = "FILES";
  mark.Listed = "A.TXT";
  mark.Date = static_cast<uint16_t>((2026 - 1980) << 9 | 12 << 5 | 23);
  mark.Time = static_cast<uint16_t>(19 << 11 | 40 << 5 | 1);
  mark.Size = 10;
  return mark;
}

constexpr const char* kRun = "RUN 2026-12-23 19:45:00\r\n";
constexpr const char* kStartA = "START FILES A.TXT 2026-12-23 19:40:02 10\r\n";
constexpr const char* kDoneA = "DONE FILES A.TXT 2026-12-23 19:40:02 10\r\n";

struct ParseCase {
  const char* name;
  std::string text;
  std::string parsed;  // the part of `text` that parses
  bool has_start;
  UploadProgress progress_of_a;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class JournalParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JournalParseTest, ReadsAsFarAsItParses) {
  const ParseCase& c = GetParam();
  ASSERT_TRUE(c.text.starts_with(c.parsed));
  const JournalContents contents = JournalContents::Parse(c.text);
  EXPECT_EQ(contents.HasStart(), c.has_start);
  if (c.has_start) {
    EXPECT_EQ(contents.Start(), (RunStamp{2026, 12, 23, 19, 45, 0}));
  }
  EXPECT_EQ(contents.ParsedSize(), c.parsed.size());
  EXPECT_EQ(contents.ProgressOf(MarkA()), c.progress_of_a);
}

// The RUN line's host instant, at its last valid values; a journal cut at the read
// limit hides nothing (what lay beyond may have named any upload).
TEST(JournalStartTest, RunLineNamesItsInstantAndACutJournalHidesNothing) {
  const std::string done_other_size = "DONE FILES A.TXT 2026-12-23 19:40:02 11\r\n";
  const JournalContents whole =
      JournalContents::Parse("RUN 2026-12-31 23:59:59 1798761599.999999999\r\n" + done_other_size);
  ASSERT_TRUE(whole.StartInstant().has_value());
  EXPECT_EQ(*whole.StartInstant(), (dos::Instant{1798761599, 999999999}));
  EXPECT_EQ(whole.Start(), (RunStamp{2026, 12, 31, 23, 59, 59}));
  EXPECT_EQ(whole.ProgressOf(MarkA()), UploadProgress::kNotStarted);
  const JournalContents cut = JournalContents::Parse(kRun + done_other_size, true);
  EXPECT_FALSE(cut.StartInstant().has_value());
  EXPECT_EQ(cut.ProgressOf(MarkA()), UploadProgress::kStarted);
  for (const char* bad : {"RUN 2026-12-23 19:45:00 1798761599.1000000000\r\n",
                          "RUN 2026-12-23 19:45:00 1798761599.99999999\r\n",
                          "RUN 2026-12-23 19:45:00 -5.000000000\r\n"}) {
    EXPECT_FALSE(JournalContents::Parse(bad).HasStart()) << bad;
  }
}

const std::string kRunLine = kRun;
const std::string kStarted = kRunLine + kStartA;
const std::string kDone = kStarted + kDoneA;

INSTANTIATE_TEST_SUITE_P(
    Texts, JournalParseTest,
    ::testing::Values(
        // An upload not named may have been started: its START line was not committed.
        ParseCase{"Empty", "", "", false, UploadProgress::kStarted},
        ParseCase{"RunOnly", kRunLine, kRunLine, true, UploadProgress::kStarted},
        ParseCase{"Started", kStarted, kStarted, true, UploadProgress::kStarted},
        ParseCase{"Done", kDone, kDone, true, UploadProgress::kDone},
        // A DONE line cut short by the kill: its size could read 1 instead of 10.
        ParseCase{"TornLastLine", kStarted + "DONE FILES A.TXT 2026-12-23 19:40:02 1", kStarted,
                  true, UploadProgress::kStarted},
        ParseCase{"LastLineEndsWithLfOnly", kStarted + "DONE FILES A.TXT 2026-12-23 19:40:02 10\n",
                  kStarted, true, UploadProgress::kStarted},
        // Lines after garbage may have named anything: nothing there counts as done.
        ParseCase{"GarbageBeforeDone", kStarted + "\x01\x02junk\r\n" + kDoneA, kStarted, true,
                  UploadProgress::kStarted},
        ParseCase{"GarbageBeforeAnything",
                  kRunLine + "junk\r\nDONE FILES B 2026-12-23 19:40:02 1\r\n",
                  kRunLine, true, UploadProgress::kStarted},
        ParseCase{"NoRunLine", std::string(kStartA) + kDoneA, std::string(kStartA) + kDoneA, false,
                  UploadProgress::kDone},
        ParseCase{"RunLineLater", std::string(kStartA) + kRun + kDoneA, kStartA, false,
                  UploadProgress::kStarted},
        // A whole line that does not parse may have named A.TXT.
        ParseCase{"BadMonth", kRunLine + "START FILES A.TXT 2026-13-23 19:40:02 10\r\n", kRunLine,
                  true, UploadProgress::kStarted},
        ParseCase{"SignedSize", kRunLine + "START FILES A.TXT 2026-12-23 19:40:02 +10\r\n",
                  kRunLine,
                  true, UploadProgress::kStarted},
        ParseCase{"ExtraWord", kRunLine + "START FILES A.TXT 2026-12-23 19:40:02 10 x\r\n",
                  kRunLine, true, UploadProgress::kStarted},
        ParseCase{"TwoBlanks", kRunLine + "START FILES  A.TXT 2026-12-23 19:40:02 10\r\n", kRunLine,
                  true, UploadProgress::kStarted},
        // DOS names ignore letter case.
        ParseCase{"LowerCaseName", kRunLine + "START FILES a.txt 2026-12-23 19:40:02 10\r\n",
                  kRunLine + "START FILES a.txt 2026-12-23 19:40:02 10\r\n", true,
                  UploadProgress::kStarted},
        // Uploaded again since: another time or size is a new upload.
        ParseCase{"OtherSize", kRunLine + "DONE FILES A.TXT 2026-12-23 19:40:02 11\r\n",
                  kRunLine + "DONE FILES A.TXT 2026-12-23 19:40:02 11\r\n", true,
                  UploadProgress::kNotStarted},
        ParseCase{"OtherTime", kRunLine + "DONE FILES A.TXT 2026-12-23 19:40:04 10\r\n",
                  kRunLine + "DONE FILES A.TXT 2026-12-23 19:40:04 10\r\n", true,
                  UploadProgress::kNotStarted},
        ParseCase{"OtherArea", kRunLine + "DONE GAMES A.TXT 2026-12-23 19:40:02 10\r\n",
                  kRunLine + "DONE GAMES A.TXT 2026-12-23 19:40:02 10\r\n", true,
                  UploadProgress::kStarted},
        // Finished once, uploaded again, started again.
        ParseCase{"StartedAgain",
                  kRunLine + "DONE FILES A.TXT 2026-12-23 19:40:02 11\r\n" + kStartA,
                  kRunLine + "DONE FILES A.TXT 2026-12-23 19:40:02 11\r\n" + kStartA, true,
                  UploadProgress::kStarted}));

// DONE lines go out 32 at a time, each batch only once every file the engine wrote is
// committed: at the 31st mark nothing is written, at the 32nd the written file is
// committed and then the 32 lines go out in one write.
TEST(JournalDoneTest, ThirtyTwoMarksGoOutTogetherAfterTheCommitOfTheWrittenFiles) {
  dos::TestDrive drive;
  EngineStartup();
  RunContext run;
  run.HomeDir = "C:";
  Journal journal([](const std::string& error) { ADD_FAILURE() << error; });
  journal.Open(run, dos::Instant{1, 0}, dos::Instant{});
  dos::File bbs{dos::kNoHandle, "C:\\FILES.SL2"};
  ASSERT_EQ(dos::CreateFile(bbs), dos::kOk);
  WriteBytes(bbs, "entry", 0, 5);
  std::vector<std::string> events;
  dos::Hooks().record = [&](const dos::FileEvent& e) {
    const std::string name = e.path.substr(e.path.find_last_of('/') + 1);
    if (e.kind == dos::FileEventKind::kCommitFile) events.push_back("commit " + name);
    if (e.kind == dos::FileEventKind::kWrite) {
      size_t lines = 0;
      for (size_t at = e.bytes.find("DONE"); at != std::string::npos; at = e.bytes.find("DONE", at + 1)) ++lines;
      events.push_back("write " + name + " " + std::to_string(lines) + " DONE lines");
    }
  };
  for (int i = 1; i <= 32; ++i) {
    journal.Done(UploadMark{"FILES", "F" + std::to_string(i) + ".ZIP", "", "", {}, 0, 0, i});
    if (i == 31) {
      EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
    }
  }
  dos::Hooks() = dos::TestHooks{};
  EXPECT_EQ(events, (std::vector<std::string>{"commit FILES.SL2", "write zandrel.jnl 32 DONE lines"}));
  dos::CloseFile(bbs);
}

// ---------------------------------------------------------------------------
// End to end: a run that finds the journal an interrupted run left.
//
// The interrupted run entered and announced GAME.ZIP (a normal run over a list that
// names only it), then was killed before timedate.dat: the rerun's list names GAME.ZIP
// and NOTES.TXT, which the interrupted run did not reach.

enum class Change {
  kNone,
  kReupload,            // GAME.ZIP uploaded again between the runs
  kListDeleted,         // the interrupted run had finished the job: its list is gone
  kAreaGone,            // the journal's area is no longer in FILEDIR.SL2
  kEndedNormally,       // timedate.dat was re-created after the journal's run began
  kJournalIsDirectory,  // no journal can be read or kept
  kQuotedByAUser,       // GAME.ZIP was not announced, but a user's message quotes the line
};

struct RerunCase {
  const char* name;
  // The journal: "{RUN}" is the RUN line of the interrupted run, "{GAME}" and "{NOTES}"
  // stand for an upload's name, time and size as on disk.
  std::string journal;
  Change change;
  Lines expected;  // log messages of the rerun, in this order (others may come between)
  int game_announcements;
  int notes_announcements;
  bool compressed = false;  // GENERAL stores its text compressed
  int run_start = -120;     // seconds from now: when the interrupted run started
};
void PrintTo(const RerunCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kFound = "Interrupted run found: this run finishes the run started ";
constexpr const char* kSkipped = "Entered by the interrupted run.  Nothing changed.";
constexpr const char* kPosted = "Announcement Posted To GENERAL";
constexpr const char* kAlreadyPosted = "Announcement Already Posted To GENERAL";
constexpr const char* kUpdated = "File exists.  File updated.";

class RerunTest : public testing::EndToEndTest,
                  public ::testing::WithParamInterface<RerunCase> {
 protected:
  // "NAME 2026-12-23 19:40:02 SIZE" of a file of area FILES, the time as DOS keeps it.
  std::string Mark(const std::string& name) {
    const fs::path path = AreaDir() / name;
    return name + " " + Stamp(ModificationTime(path), true) + " " +
           std::to_string(fs::file_size(path));
  }
  static std::string Stamp(time_t seconds, bool even) {
    tm local{};
    localtime_r(&seconds, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  even ? local.tm_sec & ~1 : local.tm_sec);
    return text;
  }
  std::string Expand(std::string text, const std::string& run) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{RUN}", run},
                                   {"{GAME}", Mark("GAME.ZIP")},
                                   {"{NOTES}", Mark("NOTES.TXT")}}) {
      for (size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }
  // Announcements of `name` as its FILENAME line starts: the name, then its size.
  int Announcements(const std::string& name) { return EndToEndTest::Announcements(name, " ("); }
  fs::path JournalPath() const { return home_ / "zandrel.jnl"; }
};

// Whether `expected` appears in `lines` in order.
::testing::AssertionResult InOrder(const Lines& lines, const Lines& expected) {
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < expected.size() && line.starts_with(expected[next])) ++next;
  }
  if (next == expected.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in:" << all;
}

TEST_P(RerunTest, TakesUpWhereTheInterruptedRunStopped) {
  const RerunCase& c = GetParam();
  fs::create_directories(AreaDir());
  InitBbs({"--file-area", "FILES=" + AreaDir().string(), "--subboard",
           c.compressed ? "GENERAL:compressed" : "GENERAL"});
  MakeZip(AreaDir() / "GAME.ZIP", {{"FILE_ID.DIZ", "The game\r\n"}, {"GAME.EXE", "game"}});
  WriteFile(AreaDir() / "NOTES.TXT", std::string(3000, 'n'));
  // The uploads are older than the runs, which all start after the interrupted one.
  const time_t uploaded = time(nullptr) - 600;
  SetModificationTime(AreaDir() / "GAME.ZIP", uploaded);
  SetModificationTime(AreaDir() / "NOTES.TXT", uploaded);
  const std::string run = "RUN " + Stamp(time(nullptr) + c.run_start, false);

  const bool quoted = c.change == Change::kQuotedByAUser;
  WriteJob({"GAME.ZIP The game"}, quoted ? "*" : "GENERAL");
  ZandrelOptions keep_list;
  keep_list.args = {"/NODELETE"};
  RunNormally(keep_list);
  if (quoted) {
    const std::string kilobytes = std::to_string(fs::file_size(AreaDir() / "GAME.ZIP") / 1024);
    WriteFile(root_ / "quote.txt",
              "\\lbFILENAME    :\\no GAME.ZIP (" + kilobytes + "k) in area FILES\r\n");
    const testing::RunResult r = Bbstool({"post", bbs_.string(), "GENERAL", "--from", "SYSOP",
                                          "--file", (root_ / "quote.txt").string()});
    ASSERT_EQ(r.exit_code, 0) << r.console;
  }
  ASSERT_EQ(Announcements("GAME.ZIP"), 1);
  ASSERT_FALSE(fs::exists(JournalPath())) << "a normal end deletes the journal";

  if (c.change != Change::kEndedNormally) fs::remove(home_ / "timedate.dat");
  WriteJob({"GAME.ZIP The game", "NOTES.TXT Notes"});
  if (c.change == Change::kJournalIsDirectory) {
    fs::create_directories(JournalPath());
  } else {
    WriteFile(JournalPath(), Expand(c.journal, run));
  }
  switch (c.change) {
    case Change::kReupload:
      SetModificationTime(AreaDir() / "GAME.ZIP", uploaded + 60);
      break;
    case Change::kListDeleted:
      fs::remove(ListPath());
      break;
    case Change::kAreaGone:
      WriteConfig("GONE " + DosPath(up_ / "GONE.LST") + " GENERAL\r\nFILES " + DosPath(ListPath()) +
                  " GENERAL\r\n");
      break;
    case Change::kEndedNormally:
      // Stored again now, after the run that ended.
      WriteFile(AreaDir() / "GAME.ZIP", ReadFile(AreaDir() / "GAME.ZIP"));
      break;
    default:
      break;
  }

  const Lines log = RunNormally();
  EXPECT_TRUE(InOrder(log, c.expected));
  // The summary counts what this run posted, not what the interrupted one had.
  const std::string summary = LastRunSummary();
  const size_t entered_end = summary.find(" entered, ");
  ASSERT_NE(entered_end, std::string::npos) << summary;
  EXPECT_EQ(summary.substr(entered_end + 10, summary.find(' ', entered_end + 10) - entered_end - 10),
            std::to_string(std::count(log.begin(), log.end(), std::string(kPosted))))
      << summary;
  const auto found = [](const Lines& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with(kFound); });
  };
  EXPECT_EQ(found(log), found(c.expected));
  EXPECT_EQ(Announcements("GAME.ZIP"), c.game_announcements);
  EXPECT_EQ(Announcements("NOTES.TXT"), c.notes_announcements);
  if (c.change != Change::kJournalIsDirectory) {
    EXPECT_FALSE(fs::exists(JournalPath()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Journals, RerunTest,
    ::testing::Values(
        RerunCase{"FinishedUploadIsLeftAlone",
                  "{RUN}\r\nSTART FILES {GAME}\r\nDONE FILES {GAME}\r\n",
                  Change::kNone,
                  {kFound, "FILE: GAME.ZIP", "DESC: The game", kSkipped, "FILE: NOTES.TXT",
                   "DESC: Notes", kPosted},
                  1, 1},
        // The kill came after the post, before the DONE line was whole.
        RerunCase{"TornLastLine",
                  "{RUN}\r\nSTART FILES {GAME}\r\nDONE FILES GAME.Z",
                  Change::kNone,
                  {kFound, "FILE: GAME.ZIP", kUpdated, "DESCRIPTION FILE: FILE_ID.DIZ",
                   kAlreadyPosted, "FILE: NOTES.TXT", kPosted},
                  1, 1},
        // The FILENAME line is looked for in the form the subboard stores.
        RerunCase{"TornLastLineOnACompressedSubboard",
                  "{RUN}\r\nSTART FILES {GAME}\r\nDONE FILES GAME.Z",
                  Change::kNone,
                  {kFound, "FILE: GAME.ZIP", kUpdated, kAlreadyPosted, "FILE: NOTES.TXT", kPosted},
                  1, 1, true},
        // NOTES.TXT was started but its announcement never made.
        RerunCase{"StartedButNotAnnounced",
                  "{RUN}\r\nSTART FILES {GAME}\r\nDONE FILES {GAME}\r\nSTART FILES {NOTES}\r\n",
                  Change::kNone,
                  {kFound, kSkipped, "FILE: NOTES.TXT", kPosted},
                  1, 1},
        // GAME.ZIP's announcement is older than the interrupted run: an earlier night's.
        RerunCase{"AnnouncedBeforeTheInterruptedRun",
                  "{RUN}\r\nSTART FILES {GAME}\r\n",
                  Change::kNone,
                  {kFound, "FILE: GAME.ZIP", kUpdated, kPosted, "FILE: NOTES.TXT", kPosted},
                  2, 1, false, 120},
        // Only messages from Zandrel count: a user's quote is no announcement.
        RerunCase{"LineQuotedByAUser",
                  "{RUN}\r\nSTART FILES {GAME}\r\n",
                  Change::kQuotedByAUser,
                  {kFound, "FILE: GAME.ZIP", kUpdated, kPosted, "FILE: NOTES.TXT", kPosted},
                  2, 1},
        RerunCase{"GarbageInTheMiddle",
                  "{RUN}\r\nSTART FILES {GAME}\r\n\x1b[2J\r\nDONE FILES {GAME}\r\n",
                  Change::kNone,
                  {kFound, "FILE: GAME.ZIP", kUpdated, kAlreadyPosted, "FILE: NOTES.TXT", kPosted},
                  1, 1},
        // Nothing parses: started at LastRunStamp, nothing known done.
        RerunCase{"NothingParses", std::string("\x00\x01 junk\r\n", 9), Change::kNone,
                  {kFound, "FILE: GAME.ZIP", kUpdated, kAlreadyPosted, "FILE: NOTES.TXT", kPosted},
                  1, 1},
        RerunCase{"ReuploadedBetweenTheRuns",
                  "{RUN}\r\nSTART FILES {GAME}\r\nDONE FILES {GAME}\r\n",
                  Change::kReupload,
                  {kFound, "FILE: GAME.ZIP", kUpdated, kPosted, "FILE: NOTES.TXT", kPosted},
                  2, 1},
        RerunCase{"ListsAlreadyDeleted",
                  "{RUN}\r\nSTART FILES {GAME}\r\nDONE FILES {GAME}\r\n",
                  Change::kListDeleted,
                  {kFound, "AREA: FILES", "No Files To Process"},
                  1, 0},
        // The journal names FILES' uploads for no area: as its START lines may have been
        // lost, GAME.ZIP's announcement, which is there, is not made again.
        RerunCase{"AreaNoLongerExists",
                  "{RUN}\r\nSTART GONE {GAME}\r\nDONE GONE {GAME}\r\nSTART GONE {NOTES}\r\n",
                  Change::kAreaGone,
                  {kFound, "AREA: GONE", "ERROR: Can't Open SL File Directory!", "AREA: FILES",
                   "FILE: GAME.ZIP", kUpdated, kAlreadyPosted, "FILE: NOTES.TXT", kPosted},
                  1, 1},
        // timedate.dat is newer than the journal's start: only its deletion was missed.
        RerunCase{"LeftByARunThatEnded",
                  "{RUN}\r\nSTART FILES {GAME}\r\nDONE FILES {GAME}\r\n",
                  Change::kEndedNormally,
                  {"AREA: FILES", "FILE: GAME.ZIP", kUpdated, kPosted},
                  2, 0},
        RerunCase{"NoJournalCanBeKept", "", Change::kJournalIsDirectory,
                  {"ERROR: Can't Write Journal ", "FILE: GAME.ZIP", kUpdated, kPosted,
                   "FILE: NOTES.TXT", kPosted},
                  2, 1}));

}  // namespace
}  // namespace zandrel
