#include "app/night.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/activity_log.h"
#include "app/dry_run.h"
#include "text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kTempName = "lastrun.tmp";
// Far more than a night of a hundred thousand uploads writes; a longer file is
// taken as damaged.
constexpr int64_t kMostRead = 16 << 20;
constexpr dos::Instant kBeforeAll{INT64_MIN, 0};
// The last second a file time is shown for (9999-12-31 23:59:59 UTC); a later
// instant in lastrun.dat is damage, not a time.
constexpr int64_t kLatestSeconds = 253402300799;

// The name is upper-cased but the area is not, so "GAMES" with "foo.zip" and with "FOO.ZIP" both
// give "GAMES FOO.ZIP". Sets and maps keyed by it match names in any letter case.
std::string Key(std::string_view area, std::string_view name) {
  return std::string(area) + " " + UpperCase(name);
}

// A whole word of decimal digits.
bool ParseCount(std::string_view text, int64_t& value) {
  // Eighteen digits always fit an int64_t, so no number that passes can overflow. from_chars would
  // accept a minus sign and stop quietly at a stray letter; the tests below refuse "-5" and "12x".
  if (text.empty() || text.size() > 18) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

// "2026-12-26 00:58:33.123456789 UTC"; never of kBeforeAll.
std::string UtcText(const dos::Instant& instant) {
  using namespace std::chrono;
  // Rounding down to whole days splits the moment into a calendar date and a time of day that is
  // never negative.
  const sys_seconds at{seconds{instant.seconds}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld.%09u UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()), instant.nanoseconds);
  return text;
}

namespace {

struct Night {
  LastRun last;             // what the last run left
  dos::Instant since;       // uploads modified after it are new
  LastRun next;             // what this run leaves; next.Started is this run's start
  std::set<std::string> kept_areas;
  std::set<std::string> kept_met;  // of last.Kept, those this run met in a list
  std::set<std::string> jobs_met;  // of last.Jobs, those a job of this run names
  std::set<std::string> listed;    // "AREA NAME" of every upload met in a list tonight
  std::string job_list;            // the list path of the job going on
  std::set<std::pair<std::string, std::string>> waiting_jobs;  // (area, list) not done tonight
  int entered = 0;
  int announced = 0;
  int kept = 0;
};

Night TheNight;


// The moment timedate.dat was last made, or before all moments without it.
dos::Instant TimedateInstant(const RunContext& run) {
  // A missing or unreadable timedate.dat gives kBeforeAll, so doubt makes uploads count as new and
  // does not pass them over.
  dos::File f;
  f.path = run.InHomeDir("timedate.dat");
  dos::Instant modified = kBeforeAll;
  if (!FileExists(f.path) || dos::OpenFile(f, dos::kOpenRead) != dos::kOk) return modified;
  if (dos::GetFileInstant(f, modified) != dos::kOk) modified = kBeforeAll;
  dos::CloseFile(f);
  return modified;
}

// The steps share one `code`: the first failure skips the later steps, except the close, and is
// the one reported.
void WriteNightFile(const RunContext& run) {
  const std::string bytes = EncodeLastRun(TheNight.next);
  dos::File f;
  f.path = run.InHomeDir(kTempName);
  uint16_t code = dos::CreateFile(f);
  if (code == dos::kOk) {
    // One write: a kill leaves lastrun.tmp short, never lastrun.dat. Its bytes are on
    // disk before its name is, and its name before the journal goes (a power cut).
    code = dos::WriteAt(f, bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
    if (code == dos::kOk) code = dos::CommitFile(f);
    // The file is closed even after a failed write, but the close's own code counts only if
    // nothing failed before it.
    const uint16_t closed = dos::CloseFile(f);
    if (code == dos::kOk) code = closed;
  }
  // Reached with a good code only when the temporary file is complete and committed; otherwise the
  // old lastrun.dat stays in place.
  if (code == dos::kOk) code = dos::RenameFile(f.path, run.InHomeDir(kLastRunName));
  if (code == dos::kOk) code = dos::CommitDirectoryOf(run.InHomeDir(kLastRunName));
  if (code != dos::kOk) {
    WriteLog(run, true, "ERROR: Can't write " + run.InHomeDir(kLastRunName) + ": " +
                            std::string(dos::ErrorText(code)) + " (DOS error " +
                            std::to_string(code) + ")!");
  }
}

}  // namespace

// Pads the nanoseconds to nine digits, so {5, 42} becomes "5.000000042"; without the zeros it
// would read as .42 seconds. The min keeps the unsigned subtraction from wrapping if there are
// more than nine digits.
std::string InstantText(const dos::Instant& instant) {
  std::string nanos = std::to_string(instant.nanoseconds);
  return std::to_string(instant.seconds) + "." + std::string(9 - std::min<size_t>(nanos.size(), 9), '0') +
         nanos;
}

bool ParseInstant(std::string_view text, dos::Instant& instant) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot - 1 != 9) return false;
  // Before 1970 only as "before all moments", which a run without timedate.dat goes by.
  const bool before_all = text.substr(0, dot) == std::to_string(kBeforeAll.seconds);
  int64_t seconds = 0;
  int64_t nanos = 0;
  if ((!before_all && !ParseCount(text.substr(0, dot), seconds)) ||
      !ParseCount(text.substr(dot + 1), nanos) || nanos > 999999999 || seconds > kLatestSeconds) {
    return false;
  }
  instant = dos::Instant{before_all ? kBeforeAll.seconds : seconds, static_cast<uint32_t>(nanos)};
  return true;
}

std::string EncodeLastRun(const LastRun& last) {
  std::vector<std::string> lines;
  lines.push_back("STARTED " + InstantText(last.Started));
  for (const std::string& key : last.Kept) {
    const auto from = last.KeptFrom.find(key);
    lines.push_back("KEPT " + key + (from != last.KeptFrom.end() ? " " + from->second : ""));
  }
  for (const auto& [key, since] : last.Jobs) lines.push_back("JOB " + key + " " + InstantText(since));
  for (const auto& [key, upload] : last.EnteredSince) {
    lines.push_back("ENTERED " + key + " " + InstantText(upload.Modified) + " " +
                    std::to_string(upload.Size));
  }
  lines.push_back("END " + std::to_string(lines.size()));
  std::string text;
  for (const std::string& line : lines) text += line + std::string(kLineEnd);
  return text;
}

bool ParseLastRun(std::string_view text, LastRun& last, std::vector<Unread>* unread) {
  last = LastRun{};
  last.Started = kBeforeAll;
  int64_t count = 0;
  bool sound = true;
  bool ended = false;
  for (size_t from = 0; from < text.size(); ++count) {
    size_t end = text.find(kLineEnd, from);
    const bool torn = end == std::string_view::npos;
    if (torn) end = text.size();
    const std::vector<std::string_view> w = SplitAtBlanks(text.substr(from, end - from));
    from = torn ? end : end + kLineEnd.size();
    const std::string_view word = w[0];
    bool line_sound = !torn && !ended;
    if (count == 0) {
      line_sound = line_sound && word == "STARTED" && w.size() == 2 && ParseInstant(w[1], last.Started);
      if (!line_sound) last.Started = kBeforeAll;
    } else if (word == "KEPT") {
      line_sound = line_sound && (w.size() == 3 || w.size() == 4) && !last.Kept.contains(Key(w[1], w[2]));
      if (line_sound) {
        last.Kept.insert(Key(w[1], w[2]));
        if (w.size() == 4) last.KeptFrom[Key(w[1], w[2])] = std::string(w[3]);
      }
    } else if (word == "JOB") {
      dos::Instant since;
      line_sound = line_sound && w.size() == 4 && ParseInstant(w[3], since) &&
                   last.Jobs.emplace(std::string(w[1]) + " " + std::string(w[2]), since).second;
    } else if (word == "ENTERED") {
      LastRun::Entered upload;
      line_sound = line_sound && w.size() == 5 && ParseInstant(w[3], upload.Modified) &&
                   ParseCount(w[4], upload.Size) &&
                   last.EnteredSince.emplace(Key(w[1], w[2]), upload).second;
    } else if (word == "END") {
      int64_t said = 0;
      // The last line, and it counts the lines before it.
      line_sound = line_sound && w.size() == 2 && ParseCount(w[1], said) && said == count &&
                   from == text.size();
      ended = true;
    } else {
      line_sound = false;
    }
    if (line_sound) continue;
    sound = false;
    // What a line that does not read was about, as far as its words say.
    if (unread != nullptr && (word == "KEPT" || word == "JOB" || word == "ENTERED") && w.size() >= 3) {
      unread->push_back(Unread{count + 1, std::string(word) + " " + Key(w[1], w[2])});
    }
  }
  return sound && ended;
}

void ShowNightPreview(const RunContext& run, bool from_last_run);

void OpenNight(const RunContext& run) {
  TheNight = Night{};
  const dos::Instant now = dos::Now();
  TheNight.next.Started = now;
  const std::string path = run.InHomeDir(kLastRunName);
  const dos::Instant timedate = TimedateInstant(run);
  TheNight.since = timedate;
  TheNight.last.Started = timedate;
  bool from_last_run = false;
  if (FileExists(path)) {
    std::string text;
    std::vector<Unread> unread;
    const uint16_t code = ReadWholeFile(path, kMostRead, text);
    if (code != dos::kOk) {
      WriteLog(run, true, "ERROR: Can't read " + path + ": " + std::string(dos::ErrorText(code)) +
                              "; uploads modified after timedate.dat count as new!");
    } else if (!ParseLastRun(text, TheNight.last, &unread)) {
      // What its sound lines say still counts: a kept upload is still taken up, an
      // entered one not entered again.
      WriteLog(run, true, "ERROR: Can't read " + path +
                              " whole: damaged; its sound lines count, and uploads modified after "
                              "timedate.dat count as new!");
      for (const Unread& line : unread) {
        WriteLog(run, true, "ERROR: Line " + std::to_string(line.Line) + " of " + path +
                                " does not read back (" + line.Names +
                                "): that upload may be taken up again, or not at all!");
      }
    } else {
      from_last_run = TheNight.last.Started <= timedate;
    }
    if (code != dos::kOk) TheNight.last = LastRun{};
    if (code != dos::kOk || TheNight.last.Started == kBeforeAll) TheNight.last.Started = timedate;
    // timedate.dat set back by hand (to have uploads taken up again) moves the moment
    // back with it; left as runs make it, it is later than the start and changes nothing.
    TheNight.since = std::min(TheNight.since, TheNight.last.Started);
  }
  // A clock set back (or one that ran ahead last night): the moment is no guide, and
  // what the area already holds tells what is in (UploadNewness).
  if (TheNight.last.Started > now && TheNight.last.Started != timedate) {
    WriteLog(run, true, "ERROR: The last run started " + UtcText(TheNight.last.Started) +
                            ", after now (" + UtcText(now) +
                            "): a clock is wrong; a listed upload the area holds no entry of counts as new!");
  } else if (timedate > now) {
    WriteLog(run, true, "ERROR: timedate.dat was made " + UtcText(timedate) + ", after now (" +
                            UtcText(now) +
                            "): a clock is wrong; a listed upload the area holds no entry of counts as new!");
  }
  ShowNightPreview(run, from_last_run);
}

void ShowNightPreview(const RunContext& run, bool from_last_run) {
  if (!run.DryRun) return;
  if (TheNight.since == kBeforeAll) {
    ShowPreview(run, "no timedate.dat: every listed upload that exists is new");
  } else {
    // `since` is a real moment here, as UtcText requires; kBeforeAll took the branch above.
    ShowPreview(run, std::string(from_last_run ? "last run started " : "last run ended ") +
                         UtcText(TheNight.since) +
                         (from_last_run ? " (lastrun.dat)" : " (timedate.dat)") +
                         ": uploads modified since are new");
  }
  for (const std::string& kept : TheNight.last.Kept) ShowPreview(run, "kept from an earlier run: " + kept);
  for (const auto& [job, since] : TheNight.last.Jobs) {
    ShowPreview(run, "kept from an earlier run: the uploads of " + job +
                         (since == kBeforeAll ? ", whatever their time" : " modified since " + UtcText(since)));
  }
}

// Compares start moments: true when the recorded start is at or after `start`. Without a usable
// lastrun.dat, timedate.dat's moment stands in for it.
bool RunEndedSince(const dos::Instant& start) { return TheNight.last.Started >= start; }

const dos::Instant& NightStarted() { return TheNight.next.Started; }

const dos::Instant& NewSince() { return TheNight.since; }

namespace {

// The list path of a job key "AREA LISTPATH" (area names hold no blank).
std::string_view ListOfJob(std::string_view job) { return job.substr(job.find(' ') + 1); }

// The moment after which the uploads of the job (area, list path) are new. A job the
// last run kept counts from its own moment, also when the sysop has since corrected
// the job's area: the list is the same.
dos::Instant JobSince(const std::string& area, const std::string& list_path) {
  dos::Instant since = TheNight.since;
  for (const auto& [job, moment] : TheNight.last.Jobs) {
    if (job == area + " " + list_path || ListOfJob(job) == list_path) since = std::min(since, moment);
  }
  return since;
}

// The key of the kept upload the job meets in `key`: the same, or one kept of the
// same list under the job's former area.
const std::string* KeptKey(const std::string& key, const std::string& list_path) {
  if (const auto it = TheNight.last.Kept.find(key); it != TheNight.last.Kept.end()) return &*it;
  const std::string_view name = std::string_view(key).substr(key.find(' ') + 1);
  for (const auto& [kept, list] : TheNight.last.KeptFrom) {
    if (list == list_path && std::string_view(kept).substr(kept.find(' ') + 1) == name) return &kept;
  }
  return nullptr;
}

}  // namespace

void StartJob(const std::string& area, const std::string& list_path) {
  TheNight.job_list = list_path;
  for (const auto& [job, moment] : TheNight.last.Jobs) {
    if (job == area + " " + list_path || ListOfJob(job) == list_path) TheNight.jobs_met.insert(job);
  }
}

dos::Instant NewSinceFor(const std::string& area, const std::string& list_path) {
  return JobSince(area, list_path);
}

bool ListedAgain(const std::string& area, const std::string& file_name) {
  return !TheNight.listed.insert(Key(area, file_name)).second;
}

Newness UploadNewness(const std::string& area, const std::string& list_path,
                      const std::string& file_name, const dos::Instant& modified, int64_t size,
                      bool taken_up) {
  const std::string key = Key(area, file_name);
  if (const std::string* kept = KeptKey(key, list_path)) {
    if (taken_up) TheNight.kept_met.insert(*kept);
    return Newness::kKept;
  }
  const auto entered = TheNight.last.EnteredSince.find(key);
  const bool entered_last_run = entered != TheNight.last.EnteredSince.end() &&
                                entered->second == LastRun::Entered{modified, size};
  const dos::Instant since = JobSince(area, list_path);
  if (modified <= since) {
    if (since <= TheNight.next.Started) return Newness::kNotNew;
    // The moment lies after now: only the area can tell.
    return entered_last_run ? Newness::kEnteredLastRun : Newness::kUnsure;
  }
  return entered_last_run ? Newness::kEnteredLastRun : Newness::kNew;
}

// Knows the area but not the list, so it goes by the earliest moment of any kept job of that area;
// an upload one of those jobs might still take up is not called settled.
bool SettledBefore(const std::string& area, const std::string& file_name,
                   const dos::Instant& modified) {
  if (TheNight.last.Kept.contains(Key(area, file_name))) return false;
  dos::Instant since = TheNight.since;
  // The blank ends the area's name, so "GAMES" does not match the jobs of "GAMES2".
  const std::string prefix = area + " ";
  for (const auto& [job, moment] : TheNight.last.Jobs) {
    if (job.starts_with(prefix)) since = std::min(since, moment);
  }
  return modified <= since;
}

namespace {

// What the last run kept of this job's list (or, kept before lists were named, of its
// area) is still to be done, unless another job meets it tonight: CloseNight decides.
void CarryKeptOf(const std::string& area, const std::string& list_path) {
  TheNight.waiting_jobs.emplace(area, list_path);
}

// Whether the kept upload `key` of the last run waits for a job this run could not do.
bool KeptWaits(const std::string& key) {
  const auto from = TheNight.last.KeptFrom.find(key);
  for (const auto& [area, list] : TheNight.waiting_jobs) {
    if (from != TheNight.last.KeptFrom.end() ? from->second == list : key.starts_with(area + " ")) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Logs and counts only. Nothing goes into `next`, so lastrun.dat will not name this upload, unlike
// with RememberKept.
void NoteKept(const RunContext& run, const std::string& file_name, std::string_view reason) {
  WriteLog(run, true, "ERROR: " + file_name + " kept for the next run: " + std::string(reason) + "!");
  ++TheNight.kept;
}

void RememberKept(const std::string& area, const std::string& file_name) {
  TheNight.next.Kept.insert(Key(area, file_name));
  if (!TheNight.job_list.empty()) TheNight.next.KeptFrom[Key(area, file_name)] = TheNight.job_list;
  TheNight.kept_areas.insert(area);
  ++TheNight.kept;
}

void KeepForNextRun(const RunContext& run, const std::string& area, const std::string& file_name,
                    std::string_view reason) {
  WriteLog(run, true, "ERROR: " + file_name + " kept for the next run: " + std::string(reason) + "!");
  RememberKept(area, file_name);
}

void KeepJobForNextRun(const RunContext& run, const std::string& area,
                       const std::string& list_path, std::string_view reason) {
  WriteLog(run, true, "ERROR: Uploads of " + list_path + " kept for the next run: " +
                          std::string(reason) + "!");
  TheNight.next.Jobs[area + " " + list_path] = JobSince(area, list_path);
  CarryKeptOf(area, list_path);
  TheNight.kept_areas.insert(area);
}

void WaitForList(const std::string& area, const std::string& list_path) {
  const dos::Instant since = JobSince(area, list_path);
  if (since < TheNight.since) TheNight.next.Jobs[area + " " + list_path] = since;
  CarryKeptOf(area, list_path);
}

bool KeptOfArea(const std::string& area) { return TheNight.kept_areas.contains(area); }

void CountEntered(const std::string& area, const std::string& file_name,
                  const dos::Instant& modified, int64_t size) {
  ++TheNight.entered;
  // Modified after this run started: the next run would take it for new.
  if (modified > TheNight.next.Started) {
    // With a start at 1000 and an upload modified at 1005, the next run finds 1005 later than its
    // `since`; this entry makes UploadNewness answer kEnteredLastRun instead of kNew.
    TheNight.next.EnteredSince[Key(area, file_name)] = LastRun::Entered{modified, size};
  }
}

void CountAnnounced() { ++TheNight.announced; }

void CloseNight(const RunContext& run) {
  for (const std::string& key : TheNight.last.Kept) {
    // Met tonight, it is done or kept again.
    if (TheNight.kept_met.contains(key) || TheNight.next.Kept.contains(key)) continue;
    if (KeptWaits(key)) {
      TheNight.next.Kept.insert(key);
      const auto from = TheNight.last.KeptFrom.find(key);
      if (from != TheNight.last.KeptFrom.end()) TheNight.next.KeptFrom[key] = from->second;
      continue;
    }
    WriteLog(run, true, "ERROR: Upload " + key + ", kept by the last run, was not found in its list or area!");
  }
  for (const auto& [job, moment] : TheNight.last.Jobs) {
    if (TheNight.jobs_met.contains(job) || TheNight.next.Jobs.contains(job)) continue;
    WriteLog(run, true, "ERROR: Uploads of " + std::string(ListOfJob(job)) + ", kept by the last run for " +
                            job.substr(0, job.find(' ')) + ", are named by no job any more!");
  }
  // An upload entered although modified after a run's start stays remembered as long
  // as a later run would take it for new: its time lies after this run's start, or
  // after the moment of a job of its area this run keeps.
  for (const auto& [key, upload] : TheNight.last.EnteredSince) {
    dos::Instant since = TheNight.next.Started;
    const std::string area = key.substr(0, key.find(' ') + 1);
    for (const auto& [job, moment] : TheNight.next.Jobs) {
      if (job.starts_with(area)) since = std::min(since, moment);
    }
    if (upload.Modified > since) TheNight.next.EnteredSince.try_emplace(key, upload);
  }
  if (!run.DryRun) WriteNightFile(run);
}

// Kept apart from TheNight, which every run's start makes anew: the part belongs to
// whoever set it.
std::function<std::string()> SummaryPart;

void WriteNightSummary(const RunContext& run) {
  // The error count is read at this moment, so errors logged later are not in the line.
  std::string line = SummaryLine(TheNight.entered, TheNight.announced, TheNight.kept, LoggedErrors());
  if (SummaryPart) {
    if (const std::string part = SummaryPart(); !part.empty()) line += "; " + part;
  }
  WriteLog(run, true, line);
}

// Replaces any earlier part; an empty function removes it. It outlives OpenNight, so whatever it
// refers to must last until the final summary.
void SetSummaryPart(std::function<std::string()> part) { SummaryPart = std::move(part); }

std::string SummaryLine(int entered, int announced, int kept, int errors) {
  return "Run summary: " + std::to_string(entered) + " entered, " + std::to_string(announced) +
         " announced, " + std::to_string(kept) + " kept for the next run, " +
         std::to_string(errors) + (errors == 1 ? " error" : " errors");
}

}  // namespace zandrel
