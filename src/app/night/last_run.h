// HomeDir\lastrun.dat, which carries the night from one run to the next: a text file
// of CR LF lines,
//
//   STARTED 1766710713.123456789     when the last run that reached its end started
//   KEPT FILES GAME.ZIP C:\UP\LIST.TXT
//                                    an upload of area FILES that run could not finish,
//                                    and the list it was kept of (none: an older run's)
//   JOB FILES C:\UP\LIST.TXT 1766600000.000000000
//                                    a job whose uploads it could not look at: those
//                                    modified after that moment still count as new
//   ENTERED FILES NEW.ZIP 1766710720.500000000 150000
//                                    entered by it although modified after it started
//   END 4                            how many lines came before
//
// Moments are host instants: seconds since 1970-01-01 00:00 UTC and nanoseconds, so
// they compare as real moments at the host's full resolution, never as local clock
// times. The file stays small: it names what the last run kept and what was uploaded
// while it ran, nothing older. Night (night.h) decides what it means and when it is
// written; here are its lines.
#ifndef ZANDREL_APP_NIGHT_LAST_RUN_H_
#define ZANDREL_APP_NIGHT_LAST_RUN_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace zandrel {

inline constexpr std::string_view kLastRunName = "lastrun.dat";
inline constexpr std::string_view kLastRunScratchName = "lastrun.tmp";
// Far more than a night of a hundred thousand uploads writes; a longer file is
// taken as damaged.
inline constexpr int64_t kLastRunMostRead = 16 << 20;
// The moment before all moments: a night without timedate.dat counts every upload new.
inline constexpr dos::Instant kBeforeAll{INT64_MIN, 0};

// What lastrun.dat says.
struct LastRun {
  struct Entered {
    dos::Instant Modified;
    int64_t Size = 0;
    auto operator<=>(const Entered&) const = default;
  };
  dos::Instant Started;
  std::set<std::string> Kept;                   // UploadKey
  std::map<std::string, std::string> KeptFrom;  // UploadKey -> the list it was kept of
  std::map<std::string, dos::Instant> Jobs;     // JobKey -> new since
  std::map<std::string, Entered> EnteredSince;  // UploadKey
  // A kept upload of this time and size whose announcement an interrupted run may
  // have posted since `Since`: a run that takes it up posts none if the subboard has it.
  struct Posted {
    dos::FileTime Since;
    Entered Upload;
    auto operator<=>(const Posted&) const = default;
  };
  std::map<std::string, Posted> PostedSince;  // UploadKey
  bool operator==(const LastRun&) const = default;
};

// "AREA NAME" with the name upper-cased (DOS names have no case), and "AREA LISTPATH".
std::string UploadKey(std::string_view area, std::string_view name);
std::string JobKey(std::string_view area, std::string_view list_path);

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
// 9999-12-31 23:59:59 UTC, the last second a file time is shown for, or the smallest
// value for "before all moments"; exactly 9 digits after the dot).
std::string InstantText(const dos::Instant& instant);
bool ParseInstant(std::string_view text, dos::Instant& instant);

}  // namespace zandrel

#endif  // ZANDREL_APP_NIGHT_LAST_RUN_H_
