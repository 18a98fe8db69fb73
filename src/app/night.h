// The night's bookkeeping: which listed uploads count as new, which uploads a run
// could not finish and keeps for the next one, what it entered and announced, and the
// summary line that ends its log.
//
// HomeDir\lastrun.dat carries it from one run to the next: a text file of CR LF lines,
//
//   STARTED 1766710713.123456789     when the last run that reached its end started
//   KEPT FILES GAME.ZIP              an upload of area FILES that run could not finish
//   JOB FILES C:\UP\LIST.TXT 1766600000.000000000
//                                    a job whose uploads it could not look at: those
//                                    modified after that moment still count as new
//   ENTERED FILES NEW.ZIP 1766710720.500000000 150000
//                                    entered by it although modified after it started
//   END 4                            how many lines came before
//
// Moments are host instants: seconds since 1970-01-01 00:00 UTC and nanoseconds, so
// they compare as real moments at the host's full resolution, never as local clock
// times. A listed upload is new when it was modified after STARTED (or after its
// JOB's moment when that is earlier), unless ENTERED names it with the same time and
// size; a KEPT upload is taken up whatever its time. Without lastrun.dat the moment
// is timedate.dat's modification time (which marks the end of a run), without that
// too every upload is new.
//
// The file stays small: it names what the last run kept and what was uploaded while
// it ran, nothing older. It is written whole as lastrun.tmp and renamed over
// lastrun.dat at the normal end of a run, before timedate.dat is re-created and the
// journal deleted: a killed run leaves the last one as it was, and the journal
// finishes what the killed run started. Against a power cut its bytes are committed
// before the rename, and HomeDir after it, before the journal goes.
#ifndef ZANDREL_APP_NIGHT_H_
#define ZANDREL_APP_NIGHT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_context.h"
#include "dos/dos.h"

namespace zandrel {

inline constexpr std::string_view kLastRunName = "lastrun.dat";

// What lastrun.dat says.
struct LastRun {
  struct Entered {
    dos::Instant Modified;
    int64_t Size = 0;
    auto operator<=>(const Entered&) const = default;
  };
  dos::Instant Started;
  std::set<std::string> Kept;                   // "AREA NAME"
  std::map<std::string, std::string> KeptFrom;  // "AREA NAME" -> the list it was kept of
  std::map<std::string, dos::Instant> Jobs;     // "AREA LISTPATH" -> new since
  std::map<std::string, Entered> EnteredSince;  // "AREA NAME"
  bool operator==(const LastRun&) const = default;
};

// A line of lastrun.dat that does not read: its number, and what it names
// ("ENTERED FILES GAME.ZIP").
struct Unread {
  int64_t Line = 0;
  std::string Names;
};

// The file's bytes, and back. Parse answers false for anything but a whole file as
// EncodeLastRun writes it; `last` then holds what its sound lines say (Started before
// all moments when the first line is not sound), and `unread` the lines about an
// upload or a job that do not read.
std::string EncodeLastRun(const LastRun& last);
bool ParseLastRun(std::string_view text, LastRun& last, std::vector<Unread>* unread = nullptr);

// "1766710713.123456789", and back (seconds of 1 to 18 digits, at most those of
// 9999-12-31 23:59:59 UTC, or the smallest value for "before all moments"; exactly 9
// digits after the dot).
std::string InstantText(const dos::Instant& instant);
bool ParseInstant(std::string_view text, dos::Instant& instant);
// "2026-12-26 00:58:33.123456789 UTC"; never of the moment before all moments.
std::string UtcText(const dos::Instant& instant);

// Start-up, after the configuration is open: takes this run's start from the host
// clock and reads lastrun.dat (an unreadable or damaged one is an ERROR line, and
// timedate.dat's time stands in). A dry run shows from when on uploads are new and
// what is kept.
void OpenNight(const RunContext& run);
// True when lastrun.dat says that a run started at `start` or later reached its end.
bool RunEndedSince(const dos::Instant& start);
// This run's start.
const dos::Instant& NightStarted();
// The moment after which a listed upload counts as new (kept uploads and jobs aside).
const dos::Instant& NewSince();

// Whether an area's file modified at `modified` is what its entry was made for, as
// far as the last run knows: not an upload it kept, and not modified after the moment
// from which any of the area's jobs counts uploads as new.
bool SettledBefore(const std::string& area, const std::string& file_name,
                   const dos::Instant& modified);

// How a listed upload stands. kUnsure: the moment uploads count from lies after now
// (a clock set back), so only the area can tell whether the upload is in already.
enum class Newness { kNotNew, kNew, kKept, kEnteredLastRun, kUnsure };

// A job begins: its kept uploads, and what the last run kept of its list, are found by
// the list's path, also under a corrected area.
void StartJob(const std::string& area, const std::string& list_path);
// The moment after which the uploads of the job (area, list path) count as new.
dos::Instant NewSinceFor(const std::string& area, const std::string& list_path);
// True when the upload `file_name` (any case) of the area was met in a list before
// tonight: one upload is taken up once a night.
bool ListedAgain(const std::string& area, const std::string& file_name);
// The upload `file_name` (any case) of the job (area, list path), modified at
// `modified` and `size` bytes long. `taken_up`: this run takes the upload up now (a
// kept one is then done with or kept again); false for a job that only looks.
Newness UploadNewness(const std::string& area, const std::string& list_path,
                      const std::string& file_name, const dos::Instant& modified, int64_t size,
                      bool taken_up = true);

// The one way to keep a listed upload for the next run: logs "ERROR: " + the name +
// " kept for the next run: " + reason + "!" and has the next run take it up, whatever
// its time. The job's list then stays in place.
void KeepForNextRun(const RunContext& run, const std::string& area, const std::string& file_name,
                    std::string_view reason);
// The same without the ERROR line, for a caller that has logged its own reason.
void RememberKept(const std::string& area, const std::string& file_name);
// The ERROR line alone, for an upload that a kept job (below) takes up anyway.
void NoteKept(const RunContext& run, const std::string& file_name, std::string_view reason);
// The same for a whole job whose uploads could not be looked at (area not opened,
// list not readable): the next run counts every upload of the list modified after
// the moment this run went by as new.
void KeepJobForNextRun(const RunContext& run, const std::string& area,
                       const std::string& list_path, std::string_view reason);
// A job whose list is not there tonight: what the last run kept of it, the moment of
// its uploads and its kept uploads, waits for the list's return.
void WaitForList(const std::string& area, const std::string& list_path);
// Whether this run kept anything of the area's job, so that its list must stay.
bool KeptOfArea(const std::string& area);

// An upload entered (modified at `modified`, `size` bytes) and one announced.
void CountEntered(const std::string& area, const std::string& file_name,
                  const dos::Instant& modified, int64_t size);
void CountAnnounced();

// The normal end of the run: writes lastrun.dat (not in a dry run). A lastrun.dat
// that cannot be written is an ERROR line, and the next run goes by the older one.
// An upload the last run kept that this run did not meet is an ERROR line too.
void CloseNight(const RunContext& run);
// The run's last log line, SummaryLine of what it did so far, then "; " and the text
// of the summary part when one is set and its text is not empty.
void WriteNightSummary(const RunContext& run);
// Sets the part (none: an empty function) a step of the run adds to the summary line;
// it is asked for its text whenever the line is written.
void SetSummaryPart(std::function<std::string()> part);
// "Run summary: 3 entered, 2 announced, 1 kept for the next run, 1 error"
std::string SummaryLine(int entered, int announced, int kept, int errors);

}  // namespace zandrel

#endif  // ZANDREL_APP_NIGHT_H_
