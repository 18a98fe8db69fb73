// The night: one run of zandrel over every job of ZANDREL.CFG, and the one owner of
// what the run remembers, so that nothing is lost and nothing is announced twice.
//
// A night, step by step:
//
//  1. Open. The driver makes the Night before anything else (so that even an early
//     end's ERROR line is counted) and hands it down beside the RunContext. Once
//     the BBS's configuration is open, Open takes this run's start from the host
//     clock, reads lastrun.dat (last_run.h) and, without it, timedate.dat's
//     time, and opens the journal (journal.h): a journal left by a run that did
//     not reach its end is taken up, one left by a run that did is started anew.
//  2. A job. For each ZANDREL.CFG line the upload job opens its area and reads its
//     list. A job whose uploads cannot be looked at at all is kept whole (KeepJob,
//     NoteKept for each of its uploads).
//  3. An upload. Each list line that names a file of the area becomes an
//     UploadMark (upload_mark.h), read from disk once; so does each file a file
//     echo brings (file_echo.h), after the callers' jobs, which StandArrived takes
//     as new whatever its time and records with RecordPending and Finished, its
//     DONE line after its moved files are committed. Stand says how it stands:
//     not new, entered by the last run, new, kept by an earlier run, or finished or
//     perhaps started by the interrupted run this one takes up. For one to be
//     entered, Starting writes its START line; then screening, describing,
//     entering and announcing each return an UploadOutcome, and only the caller of
//     the line hands the last of them to Record: done, kept for the next run with
//     its reason, or skipped with its reason. Record writes the ERROR line of a
//     kept or skipped upload, counts it, and writes the DONE line of a done one.
//  4. An area's end. CommitArea commits what the engine wrote and the waiting DONE
//     lines; only then may the job's list go, and only when KeptOfArea is false.
//  5. Close, in this one order: the journal's last lines and the BBS's files are
//     committed; timedate.dat is re-created (its time marks the run's end);
//     lastrun.dat is written whole (what this run kept, and what it entered that
//     was modified after it started); only then is the journal deleted. A run
//     killed before lastrun.dat is written leaves a journal the next run takes up;
//     one killed after leaves a journal that lastrun.dat shows ended.
//  6. The summary line ends the log: what was entered, announced, kept, and how
//     many ERROR lines the night wrote (all of them go through Error or Record).
//
// What lastrun.dat means: a listed upload is new when it was modified after
// STARTED (or after its JOB's moment when that is earlier), unless ENTERED names it
// with the same time and size; a KEPT upload is taken up whatever its time. Without
// lastrun.dat the moment is timedate.dat's modification time (which marks the end of
// a run), without that too every upload is new. timedate.dat set back by hand moves
// the moment back with it.
//
// What the night keeps is found by the job's list: a kept job's moment and a kept
// upload (KEPT names its list) hold when the sysop corrects the job's area or
// subboard, and wait while the list is away; one that no job names any more is one
// ERROR line. A clock that lies loses and doubles nothing: a last run that started
// after now is an ERROR line, and then only the area's entries tell what is in
// (kUnsure); an upload entered although modified after a run's start stays ENTERED
// for as long as a later run would take it for new. A name listed twice in a night
// is taken up once (ListedAgain).
#ifndef ZANDREL_APP_NIGHT_NIGHT_H_
#define ZANDREL_APP_NIGHT_NIGHT_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/night/journal.h"
#include "app/night/last_run.h"
#include "app/night/upload_mark.h"
#include "app/run_context.h"
#include "dos/dos.h"

namespace zandrel {

// How a listed upload stands with the night.
enum class Standing {
  kNotNew,          // modified before the moment uploads count as new from
  kEnteredLastRun,  // the last run entered it, though modified after it started
  kNew,             // to be entered
  kKept,            // an earlier run kept it: taken up whatever its time
  kDoneBefore,      // the interrupted run this one takes up entered and announced it
  kStartedBefore,   // that run may have started it: announce only what is missing
  kUnsure,          // the moment uploads count from lies after now (a clock set back):
                    // new unless the area holds it already
};

// What became of one upload, by one step or in the end.
struct UploadOutcome {
  enum class Fate {
    kDone,     // every step that was to be made is made
    kKept,     // kept for the next run, which takes it up whatever its time
    kSkipped,  // left alone for good tonight
  };
  Fate fate = Fate::kDone;
  bool entered = false;    // its entry is in the file directory
  bool announced = false;  // its announcement is on the subboard
  bool posted_before = false;  // by the interrupted run this one takes up, not by this one
  // For kKept and kSkipped: the ERROR line's text after "ERROR: ", or empty when the
  // step wrote its own lines.
  std::string error;

  static UploadOutcome Done() { return UploadOutcome{}; }
  // "NAME kept for the next run: REASON!"
  static UploadOutcome Kept(const std::string& listed, std::string_view reason);
  // `error` as worded by the step that kept it.
  static UploadOutcome KeptWith(std::string error);
  static UploadOutcome Skipped(std::string error = std::string());
};

class Night {
 public:
  explicit Night(const RunContext& run);
  Night(const Night&) = delete;
  Night& operator=(const Night&) = delete;

  // 1. Start-up, after the configuration is open and run.LastRunStamp is read. An
  // unreadable or damaged lastrun.dat is an ERROR line, and timedate.dat's time
  // stands in. A dry run shows from when on uploads are new and what is kept.
  void Open();
  // This run's start, and the moment after which a listed upload counts as new
  // (kept uploads and jobs aside).
  const dos::Instant& Started() const { return next_.Started; }
  const dos::Instant& NewSince() const { return since_; }
  bool TakingUpInterruptedRun() const { return journal_.TakingUp(); }
  // The start of the run being taken up: the subboard is searched for announcements
  // posted since then.
  const RunStamp& InterruptedRunStart() const { return journal_.InterruptedStart(); }

  // 2. A job begins: what the last run kept of its list is found by the list's path,
  // also under a corrected area; EndJob when it is over.
  void StartJob(const std::string& area, const std::string& list_path);
  void EndJob() { job_list_.clear(); }
  // A job whose uploads could not be looked at (area not opened, its folder not
  // there, list not readable): the next run counts every upload of the list modified
  // after the moment this run went by as new. Logs "ERROR: Uploads of LIST kept for
  // the next run: REASON!".
  void KeepJob(const std::string& area, const std::string& list_path, std::string_view reason);
  // A job whose list is not there tonight: what the last run kept of it waits for
  // the list's return.
  void WaitForList(const std::string& area, const std::string& list_path);
  // The ERROR line alone, for an upload of a kept job.
  void NoteKept(const std::string& listed, std::string_view reason);
  // Whether this run kept anything of the area, so that its job's list must stay.
  bool KeptOfArea(const std::string& area) const { return kept_areas_.contains(area); }

  // 3. True when the upload was met in a list before tonight: one upload is taken
  // up once a night.
  bool ListedAgain(const UploadMark& upload);
  // How the upload of the job (its area, `list_path`) stands. `taken_up`: this run
  // takes it up now (a kept one is then done with or kept again); false for a job
  // that only looks.
  Standing Stand(const UploadMark& upload, const std::string& list_path, bool taken_up = true);
  // The moment after which the uploads of the job count as new.
  dos::Instant NewSinceFor(const std::string& area, const std::string& list_path) const;
  // How an upload that is new by its arrival, whatever its time (a file echo's),
  // stands: kNew, kKept, kDoneBefore or kStartedBefore.
  Standing StandArrived(const UploadMark& upload);
  // For an upload whose announcement an interrupted run may have posted (it started
  // the upload, or kept it after starting it): the moment from which the subboard is
  // looked at for it; null for any other.
  const RunStamp* AnnouncedSince(const UploadMark& upload) const;
  // Whether an earlier run kept the upload (of the list `list_path`, when given).
  bool KeptBefore(const UploadMark& upload, const std::string& list_path = std::string()) const;
  // Whether the area's upload `name` waits for a run to come: kept by this run, or
  // kept by an earlier one and not met tonight. Nothing may take its file away.
  bool Owed(const std::string& area, const std::string& name) const;
  // Whether an area's file modified at `modified` is what its entry was made for, as
  // far as the last run knows: not an upload it kept, and not modified after the
  // moment from which any of the area's jobs counts uploads as new.
  bool SettledBefore(const std::string& area, const std::string& entry_name,
                     const dos::Instant& modified) const;
  // Before the upload is touched: its START line.
  void Starting(const UploadMark& upload);
  // What became of the upload, from the caller of its list line only: its ERROR line
  // and counts, what the next run must take up, and for one entered and done its DONE
  // line.
  void Record(const UploadMark& upload, const UploadOutcome& outcome);
  // Record without the DONE line, for a caller that must first commit changes of its
  // own (a file echo's moved files) and then says Finished.
  void RecordPending(const UploadMark& upload, const UploadOutcome& outcome);
  // The upload's DONE line: it is done with, entered or not.
  void Finished(const UploadMark& upload);

  // 4. Commits what the engine wrote and the waiting DONE lines: before a list goes.
  void CommitArea();

  // Files a group of the redo log names that the recovery could not finish (a node
  // changed them since, or holds them locked): nothing of this night may change them.
  void LeaveForSysop(const std::vector<std::string>& paths);
  bool LeftForSysop(const std::string& path) const;

  // Any other ERROR line of the night: "ERROR: " + text.
  void Error(std::string_view text);
  int Errors() const { return errors_; }

  // 5. The normal end of the run, in the order above. An upload the last run kept
  // that this run did not meet is an ERROR line; a lastrun.dat that cannot be
  // written is one too, and the next run goes by the older one. A dry run only
  // reports.
  void Close();
  // 6. The run's last log line: SummaryLine of what it did so far, then "; " and the
  // text of the summary part when one is set and its text is not empty.
  void WriteSummary();
  // The part (none: an empty function) a step of the run adds to the summary line;
  // it is asked for its text whenever the line is written.
  void SetSummaryPart(std::function<std::string()> part) { summary_part_ = std::move(part); }

 private:
  void Preview(bool from_last_run) const;
  // The key of the last run's kept upload that `upload` of `list_path` is: the same,
  // or one kept of the same list under the job's former area; null for none.
  const std::string* KeptKey(const UploadMark& upload, const std::string& list_path) const;
  Standing TakeUp(const UploadMark& upload, const std::string* kept, bool taken_up);
  // Whether the last run's kept upload `key` waits for a job this run could not do.
  bool KeptWaits(const std::string& key) const;
  void Remember(const UploadMark& upload);

  const RunContext& run_;
  Journal journal_;
  LastRun last_;        // what the last run left
  dos::Instant since_;  // uploads modified after it are new
  LastRun next_;        // what this run leaves; next_.Started is this run's start
  std::set<std::string> kept_areas_;
  std::set<std::string> kept_met_;  // of last_.Kept, those this run met in a list
  std::set<std::string> jobs_met_;  // of last_.Jobs, those a job of this run names
  std::set<std::string> listed_;    // UploadKey of every upload met in a list tonight
  std::map<std::string, LastRun::Posted> posted_;  // UploadKey: see AnnouncedSince
  std::set<std::pair<std::string, std::string>> waiting_jobs_;  // (area, list) not done
  std::string job_list_;            // the list of the job going on
  std::set<std::string> left_;      // full paths, upper-cased
  int entered_ = 0;
  int announced_ = 0;
  int kept_ = 0;
  int errors_ = 0;
  std::function<std::string()> summary_part_;
};

// "2026-12-26 00:58:33.123456789 UTC"; never of the moment before all moments.
std::string UtcText(const dos::Instant& instant);

// "Run summary: 3 entered, 2 announced, 1 kept for the next run, 1 error"
std::string SummaryLine(int entered, int announced, int kept, int errors);

}  // namespace zandrel

#endif  // ZANDREL_APP_NIGHT_NIGHT_H_
