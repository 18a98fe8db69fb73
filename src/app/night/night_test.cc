// The Night in-process: what it makes of lastrun.dat, timedate.dat and a journal it
// finds, what it leaves the next run, and the order of its end.
#include "app/night/night.h"

#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dos/test_drive.h"

namespace zandrel {
namespace {

constexpr int64_t kHour = 3600;
// Instants of the tests, well before the run's start: T is when timedate.dat was made.
constexpr int64_t kT = 1766700000;

// A HomeDir on drive C:, and a Night of a run in it.
class NightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.MakeDir("HOME");
    drive_.Enter("HOME");
    run_.HomeDir = "C:\\HOME";
    run_.TempDir = "C:\\HOME";
  }
  void TearDown() override { dos::Hooks() = dos::TestHooks{}; }

  void Write(const std::string& name, const std::string& bytes) { drive_.Write("HOME/" + name, bytes); }
  std::string Read(const std::string& name) const { return drive_.Read("HOME/" + name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(drive_.Host("HOME/" + name)); }
  void Timedate(int64_t seconds) {
    Write("timedate.dat", "");
    const utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(utime(drive_.Host("HOME/timedate.dat").c_str(), &times), 0);
    run_.LastRunStamp = ReadFileStamp(run_.InHomeDir("timedate.dat"));
  }
  void LastRunFile(const LastRun& last) { Write("lastrun.dat", EncodeLastRun(last)); }
  LastRun LeftForNextRun() const {
    LastRun next;
    EXPECT_TRUE(ParseLastRun(Read("lastrun.dat"), next)) << Read("lastrun.dat");
    return next;
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = Read("zandrel.log");
    for (size_t from = 0; from < log.size();) {
      const size_t end = log.find("\r\n", from);
      std::string line = log.substr(from, end - from);
      // Past the stamp "12-23-26  19:50  ".
      lines.push_back(line.size() > 17 ? line.substr(17) : line);
      if (end == std::string::npos) break;
      from = end + 2;
    }
    return lines;
  }

  dos::TestDrive drive_;
  RunContext run_;
};

// FILES A.TXT, 10 bytes, modified at `seconds` (the DOS time 2026-12-23 19:40:02).
UploadMark Mark(int64_t seconds, int64_t size = 10) {
  UploadMark mark;
  mark.Area = "FILES";
  mark.Listed = "a.txt";
  mark.EntryName = "A.TXT";
  mark.Modified = dos::Instant{seconds, 0};
  dos::PackFileTime(dos::FileTime{2026, 12, 23, 19, 40, 2}, mark.Date, mark.Time);
  mark.Size = size;
  return mark;
}

constexpr const char* kList = "C:\\UP\\FILES.LST";
constexpr const char* kStartA = "START FILES A.TXT 2026-12-23 19:40:02 10\r\n";
constexpr const char* kDoneA = "DONE FILES A.TXT 2026-12-23 19:40:02 10\r\n";

// The RUN line of a journal started at `instant` (seconds).
std::string RunLine(int64_t instant) {
  return "RUN 2026-12-23 19:45:00 " + InstantText(dos::Instant{instant, 0}) + "\r\n";
}

struct StandCase {
  const char* name;
  std::optional<int64_t> timedate;  // its time; none: no timedate.dat
  std::optional<LastRun> last;      // none: no lastrun.dat
  std::string journal;              // empty: none
  int64_t modified;
  int64_t size;
  std::string list;
  Standing expected;
};
void PrintTo(const StandCase& c, std::ostream* os) { *os << c.name; }

LastRun Started(int64_t seconds) {
  LastRun last;
  last.Started = dos::Instant{seconds, 0};
  return last;
}
LastRun WithKept(LastRun last) {
  last.Kept.insert(UploadKey("FILES", "A.TXT"));
  return last;
}
LastRun WithJob(LastRun last, int64_t since) {
  last.Jobs[JobKey("FILES", kList)] = dos::Instant{since, 0};
  return last;
}
LastRun WithEntered(LastRun last, int64_t modified, int64_t size) {
  last.EnteredSince[UploadKey("FILES", "A.TXT")] = LastRun::Entered{dos::Instant{modified, 0}, size};
  return last;
}

class NightStandTest : public NightTest, public ::testing::WithParamInterface<StandCase> {};

TEST_P(NightStandTest, SaysHowAListedUploadStands) {
  const StandCase& c = GetParam();
  if (c.timedate) Timedate(*c.timedate);
  if (c.last) LastRunFile(*c.last);
  if (!c.journal.empty()) Write("zandrel.jnl", c.journal);
  Night night(run_);
  night.Open();
  EXPECT_EQ(night.Stand(Mark(c.modified, c.size), c.list), c.expected);
  EXPECT_EQ(night.Errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NightStandTest,
    ::testing::Values(
        StandCase{"NoTimedateEveryUploadIsNew", std::nullopt, std::nullopt, "", kT - 100 * kHour, 10, kList,
                  Standing::kNew},
        StandCase{"ModifiedBeforeTimedate", kT, std::nullopt, "", kT - 1, 10, kList, Standing::kNotNew},
        StandCase{"ModifiedAtTimedateIsNotNew", kT, std::nullopt, "", kT, 10, kList, Standing::kNotNew},
        StandCase{"ModifiedAfterTimedate", kT, std::nullopt, "", kT + 1, 10, kList, Standing::kNew},
        // The last run started before timedate.dat was made: uploads since its start are new.
        StandCase{"SinceTheLastRunsStart", kT, Started(kT - kHour), "", kT - 1, 10, kList, Standing::kNew},
        StandCase{"BeforeTheLastRunsStart", kT, Started(kT - kHour), "", kT - kHour, 10, kList,
                  Standing::kNotNew},
        // timedate.dat set back by hand moves the moment back with it.
        StandCase{"TimedateSetBack", kT - 2 * kHour, Started(kT), "", kT - kHour, 10, kList, Standing::kNew},
        StandCase{"KeptWhateverItsTime", kT, WithKept(Started(kT)), "", kT - 100 * kHour, 10, kList,
                  Standing::kKept},
        StandCase{"KeptJobCountsFromItsMoment", kT, WithJob(Started(kT), kT - 10 * kHour), "", kT - kHour, 10,
                  kList, Standing::kNew},
        StandCase{"KeptJobOfAnotherList", kT, WithJob(Started(kT), kT - 10 * kHour), "", kT - kHour, 10,
                  "C:\\UP\\OTHER.LST", Standing::kNotNew},
        StandCase{"EnteredByTheLastRun", kT, WithEntered(Started(kT), kT + 5, 10), "", kT + 5, 10, kList,
                  Standing::kEnteredLastRun},
        StandCase{"EnteredByTheLastRunThenUploadedAgain", kT, WithEntered(Started(kT), kT + 5, 10), "", kT + 5,
                  11, kList, Standing::kNew},
        StandCase{"DoneByTheInterruptedRun", kT, Started(kT), RunLine(kT + 10) + kStartA + kDoneA, kT + 1, 10,
                  kList, Standing::kDoneBefore},
        StandCase{"StartedByTheInterruptedRun", kT, Started(kT), RunLine(kT + 10) + kStartA, kT + 1, 10, kList,
                  Standing::kStartedBefore},
        // Lines the journal does not name may have been lost: started, for all it knows.
        StandCase{"NotNamedByTheInterruptedRun", kT, Started(kT), RunLine(kT + 10), kT + 1, 10, kList,
                  Standing::kStartedBefore},
        StandCase{"NamedWithAnotherSizeByTheInterruptedRun", kT, Started(kT), RunLine(kT + 10) + kDoneA, kT + 1,
                  11, kList, Standing::kNew},
        StandCase{"KeptAndDoneByTheInterruptedRun", kT, WithKept(Started(kT)), RunLine(kT + 10) + kDoneA,
                  kT - kHour, 10, kList, Standing::kDoneBefore},
        // lastrun.dat shows the journal's run ended: only its deletion was missed.
        StandCase{"JournalOfARunThatEnded", kT, Started(kT + 10), RunLine(kT + 10) + kDoneA, kT + 20, 10, kList,
                  Standing::kNew}),
    [](const auto& info) { return std::string(info.param.name); });

struct TakeUpCase {
  const char* name;
  std::optional<LastRun> last;
  std::string journal;
  bool taken_up;
  std::string goes_on_behind;  // of a journal taken up; empty: a RUN line of its own
};
void PrintTo(const TakeUpCase& c, std::ostream* os) { *os << c.name; }

class NightTakeUpTest : public NightTest, public ::testing::WithParamInterface<TakeUpCase> {};

// A journal is taken up unless what the run goes by shows that its run reached its end;
// a taken-up journal goes on behind what of it parsed, a new one starts with its RUN line.
TEST_P(NightTakeUpTest, TakesUpAJournalOnlyOfARunThatDidNotEnd) {
  const TakeUpCase& c = GetParam();
  Timedate(kT);
  if (c.last) LastRunFile(*c.last);
  Write("zandrel.jnl", c.journal);
  Night night(run_);
  night.Open();
  EXPECT_EQ(night.TakingUpInterruptedRun(), c.taken_up);
  const std::vector<std::string> log = LogLines();
  const bool said = std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("Interrupted run found: this run finishes the run started ");
  });
  EXPECT_EQ(said, c.taken_up);
  const std::string journal = Read("zandrel.jnl");
  if (c.taken_up && !c.goes_on_behind.empty()) {
    EXPECT_EQ(journal, c.goes_on_behind);
  } else if (c.taken_up) {
    // Nothing parsed: started, as far as is known, when the last run ended.
    EXPECT_TRUE(journal.starts_with("RUN ") && journal.size() == 25) << journal;
  } else {
    EXPECT_EQ(journal, "RUN " + journal.substr(4, 20) + InstantText(night.Started()) + "\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NightTakeUpTest,
    ::testing::Values(
        TakeUpCase{"StartedAfterTheLastRun", Started(kT), RunLine(kT + 10) + kDoneA, true,
                   RunLine(kT + 10) + kDoneA},
        TakeUpCase{"LastRunStartedAtTheJournalsStart", Started(kT + 10), RunLine(kT + 10) + kDoneA, false, ""},
        TakeUpCase{"LastRunStartedAfterIt", Started(kT + 20), RunLine(kT + 10), false, ""},
        TakeUpCase{"NoLastRunFile", std::nullopt, RunLine(kT + 10) + kStartA, true, RunLine(kT + 10) + kStartA},
        // Without the instant, timedate.dat made after the journal's start tells it ended.
        TakeUpCase{"OldRunLineBeforeTimedate", std::nullopt, "RUN 2000-01-01 00:00:00\r\n" + std::string(kDoneA),
                   false, ""},
        TakeUpCase{"OldRunLineAfterTimedate", std::nullopt, "RUN 2100-01-01 00:00:00\r\n" + std::string(kDoneA),
                   true, "RUN 2100-01-01 00:00:00\r\n" + std::string(kDoneA)},
        TakeUpCase{"NothingParses", Started(kT), "garbage\r\n", true, ""},
        TakeUpCase{"TornAfterItsStart", Started(kT), RunLine(kT + 10) + "DONE FILES A.T", true, RunLine(kT + 10)}),
    [](const auto& info) { return std::string(info.param.name); });

// What the night leaves the next run: the uploads and jobs it kept, what it entered
// that the next run would take for new, and the counts of its summary line.
TEST_F(NightTest, LeavesTheNextRunWhatItKeptAndEnteredLate) {
  Timedate(kT);
  LastRun last = WithJob(Started(kT), kT - 10 * kHour);
  last.Kept.insert(UploadKey("GAMES", "OLD.ZIP"));
  last.Kept.insert(UploadKey("FILES", "GONE.ZIP"));
  LastRunFile(last);
  Night night(run_);
  night.Open();
  // FILES's job runs tonight; a kept job no job names would be an ERROR line.
  night.StartJob("FILES", kList);

  UploadMark kept = Mark(kT + 1);
  kept.Listed = "KEPT.TXT";
  UploadOutcome announced = UploadOutcome::Done();
  announced.entered = announced.announced = true;
  UploadMark late = Mark(night.Started().seconds + kHour);
  late.Listed = "LATE.TXT";
  UploadOutcome entered_kept = UploadOutcome::Kept("ANN.TXT", "its announcement is not on GENERAL");
  entered_kept.entered = true;
  UploadMark ann = Mark(kT + 2);
  ann.Listed = "ANN.TXT";

  night.Record(Mark(kT + 3), announced);
  night.Record(late, announced);
  night.Record(kept, UploadOutcome::Kept("KEPT.TXT", "locked"));
  night.Record(ann, entered_kept);
  night.Record(Mark(kT + 4), UploadOutcome::Skipped("File not found!"));
  night.Record(Mark(kT + 5), UploadOutcome::Skipped());
  night.KeepJob("GAMES", "C:\\UP\\GAMES.LST", "file area GAMES can't be opened");
  night.NoteKept("NEW.ZIP", "file area GAMES can't be opened");
  EXPECT_TRUE(night.KeptOfArea("FILES"));
  EXPECT_TRUE(night.KeptOfArea("GAMES"));
  EXPECT_FALSE(night.KeptOfArea("PRIV"));
  night.Close();
  night.WriteSummary();

  const LastRun next = LeftForNextRun();
  EXPECT_EQ(next.Started, night.Started());
  // GAMES's job was kept whole: what the last run kept of it is still owed.
  EXPECT_EQ(next.Kept, (std::set<std::string>{"FILES ANN.TXT", "FILES KEPT.TXT", "GAMES OLD.ZIP"}));
  // The job's moment is the earlier of the night's and the job's own, had it one.
  EXPECT_EQ(next.Jobs, (std::map<std::string, dos::Instant>{{"GAMES C:\\UP\\GAMES.LST", dos::Instant{kT, 0}}}));
  EXPECT_EQ(next.EnteredSince,
            (std::map<std::string, LastRun::Entered>{{"FILES LATE.TXT", LastRun::Entered{late.Modified, 10}}}));
  const std::vector<std::string> log = LogLines();
  const std::vector<std::string> expected = {
      "ERROR: KEPT.TXT kept for the next run: locked!",
      "ERROR: ANN.TXT kept for the next run: its announcement is not on GENERAL!",
      "ERROR: File not found!",
      "ERROR: Uploads of C:\\UP\\GAMES.LST kept for the next run: file area GAMES can't be opened!",
      "ERROR: NEW.ZIP kept for the next run: file area GAMES can't be opened!",
      "ERROR: Upload FILES GONE.ZIP, kept by the last run, was not found in its list or area!",
      "Run summary: 3 entered, 2 announced, 3 kept for the next run, 6 errors",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(night.Errors(), 6);
}

// An upload an interrupted run started may be announced already: the run that takes
// it up looks on the subboard from that run's start, and so does every later run
// that takes it up while it is kept, as long as it is the same file.
TEST_F(NightTest, LooksForAnInterruptedRunsAnnouncementUntilTheUploadIsDone) {
  Timedate(kT);
  LastRunFile(Started(kT));
  Write("zandrel.jnl", RunLine(kT + 10) + kStartA);
  RunStamp interrupted_start;
  {
    Night night(run_);
    night.Open();
    ASSERT_EQ(night.Stand(Mark(kT + 1), kList), Standing::kStartedBefore);
    interrupted_start = night.InterruptedRunStart();
    ASSERT_NE(night.AnnouncedSince(Mark(kT + 1)), nullptr);
    EXPECT_EQ(*night.AnnouncedSince(Mark(kT + 1)), interrupted_start);
    night.Record(Mark(kT + 1), UploadOutcome::Kept("a.txt", "the scanner failed"));
    night.Close();
  }
  for (const int64_t size : {10, 11}) {
    Night night(run_);
    night.Open();
    EXPECT_EQ(night.Stand(Mark(kT + 1, size), kList), Standing::kKept);
    const RunStamp* since = night.AnnouncedSince(Mark(kT + 1, size));
    if (size == 10) {
      ASSERT_NE(since, nullptr);
      EXPECT_EQ(*since, interrupted_start);
    } else {
      EXPECT_EQ(since, nullptr) << "another file of that name is a new upload";
    }
    night.Record(Mark(kT + 1), UploadOutcome::Kept("a.txt", "the scanner failed"));
    night.Close();
  }
}

struct KeepJobCase {
  const char* name;
  std::optional<int64_t> last_job;  // the moment lastrun.dat gives the job, if any
  int64_t since;                    // the moment the next run counts its uploads from
};

// A job kept whole counts its uploads from the earlier of the night's moment and its
// own, so that a job kept night after night loses none; what the last run kept of
// the job's area is owed still, what it kept of other areas is not carried by it.
TEST_F(NightTest, KeepsAJobFromItsEarliestMoment) {
  const KeepJobCase cases[] = {
      {"NoMomentOfItsOwn", std::nullopt, kT},
      {"AnEarlierMoment", kT - 10 * kHour, kT - 10 * kHour},
      {"ALaterMoment", kT + kHour, kT},
  };
  for (const KeepJobCase& c : cases) {
    SCOPED_TRACE(c.name);
    Timedate(kT);
    LastRun last = Started(kT);
    if (c.last_job) last = WithJob(last, *c.last_job);
    last.Kept.insert(UploadKey("FILES", "OLD.ZIP"));
    last.Kept.insert(UploadKey("GAMES", "DOOM.ZIP"));
    LastRunFile(last);
    Night night(run_);
    night.Open();
    night.KeepJob("FILES", kList, "file area FILES can't be opened");
    // GAMES's kept upload is met, so the night does not report it missing.
    UploadMark doom = Mark(kT - kHour);
    doom.Area = "GAMES";
    doom.Listed = "DOOM.ZIP";
    EXPECT_EQ(night.Stand(doom, "C:\\UP\\GAMES.LST"), Standing::kKept);
    night.Close();
    const LastRun next = LeftForNextRun();
    EXPECT_EQ(next.Jobs, (std::map<std::string, dos::Instant>{{JobKey("FILES", kList), dos::Instant{c.since, 0}}}));
    EXPECT_EQ(next.Kept, (std::set<std::string>{"FILES OLD.ZIP"}));
    EXPECT_EQ(night.Errors(), 1);
    std::filesystem::remove(drive_.Host("HOME/zandrel.log"));
  }
}

// The end, in its one order: what the night did is committed before timedate.dat says
// it ended, timedate.dat and lastrun.dat are on disk, names included, before the
// journal goes. A dry run changes nothing.
TEST_F(NightTest, ClosesInItsOneOrder) {
  const std::string home = drive_.Host("HOME");
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    Timedate(kT);
    run_.DryRun = dry_run;
    Night night(run_);
    night.Open();
    UploadOutcome done = UploadOutcome::Done();
    done.entered = true;
    night.Starting(Mark(kT + 1));
    night.Record(Mark(kT + 1), done);
    std::vector<std::pair<dos::FileEventKind, std::string>> events;
    dos::Hooks().record = [&](const dos::FileEvent& e) {
      events.emplace_back(e.kind, e.kind == dos::FileEventKind::kRename ? e.path + " > " + e.to : e.path);
    };
    night.Close();
    dos::Hooks().record = nullptr;
    using K = dos::FileEventKind;
    const std::vector<std::pair<K, std::string>> expected = {
        {K::kWrite, home + "/zandrel.jnl"},  // the waiting DONE line
        {K::kCreate, home + "/timedate.dat"},
        {K::kCommitFile, home + "/timedate.dat"},
        {K::kCommitDirectory, home},
        {K::kCreate, home + "/lastrun.tmp"},
        {K::kWrite, home + "/lastrun.tmp"},
        {K::kCommitFile, home + "/lastrun.tmp"},
        {K::kRename, home + "/lastrun.tmp > " + home + "/lastrun.dat"},
        {K::kCommitDirectory, home},
        {K::kDelete, home + "/zandrel.jnl"},
    };
    if (dry_run) {
      EXPECT_EQ(events, (std::vector<std::pair<K, std::string>>{}));
      EXPECT_FALSE(Exists("zandrel.jnl"));
    } else {
      EXPECT_EQ(events, expected);
    }
    std::filesystem::remove(drive_.Host("HOME/lastrun.dat"));
  }
}

// A lastrun.dat that cannot be read or written costs no upload: the older moment
// holds, and the night says so.
TEST_F(NightTest, UnreadableOrUnwritableLastRunIsAnErrorLine) {
  Timedate(kT);
  Write("lastrun.dat", "STARTED 1\r\n");
  Night night(run_);
  night.Open();
  EXPECT_EQ(night.Stand(Mark(kT + 1), kList), Standing::kNew);
  EXPECT_EQ(night.Stand(Mark(kT), kList), Standing::kNotNew);
  std::filesystem::remove(drive_.Host("HOME/lastrun.dat"));
  drive_.MakeDir("HOME/lastrun.dat");
  night.Close();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "ERROR: Can't read C:\\HOME\\lastrun.dat whole: damaged; its sound lines "
                            "count, and uploads modified after timedate.dat count as new!",
                            "ERROR: Can't write C:\\HOME\\lastrun.dat: access denied (DOS error 5)!",
                        }));
  EXPECT_FALSE(Exists("lastrun.tmp"));
  EXPECT_EQ(night.Errors(), 2);
}

}  // namespace
}  // namespace zandrel
