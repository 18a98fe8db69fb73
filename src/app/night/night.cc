#include "app/night/night.h"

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

std::string Key(std::string_view area, std::string_view name) {
  return std::string(area) + " " + UpperCase(name);
}

// A whole word of decimal digits.
bool ParseCount(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// "2026-12-26 00:58:33.123456789 UTC"; never of kBeforeAll.
std::string UtcText(const dos::Instant& instant) {
  using namespace std::chrono;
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

struct Night {
  LastRun last;             // what the last run left
  dos::Instant since;       // uploads modified after it are new
  LastRun next;             // what this run leaves; next.Started is this run's start
  std::set<std::string> kept_areas;
  std::set<std::string> kept_met;  // of last.Kept, those this run met in a list
  int entered = 0;
  int announced = 0;
  int kept = 0;
};

Night TheNight;


// The moment timedate.dat was last made, or before all moments without it.
dos::Instant TimedateInstant(const RunContext& run) {
  dos::File f;
  f.path = run.InHomeDir("timedate.dat");
  dos::Instant modified = kBeforeAll;
  if (!FileExists(f.path) || dos::OpenFile(f, dos::kOpenRead) != dos::kOk) return modified;
  if (dos::GetFileInstant(f, modified) != dos::kOk) modified = kBeforeAll;
  dos::CloseFile(f);
  return modified;
}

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
    const uint16_t closed = dos::CloseFile(f);
    if (code == dos::kOk) code = closed;
  }
  if (code == dos::kOk) code = dos::RenameFile(f.path, run.InHomeDir(kLastRunName));
  if (code == dos::kOk) code = dos::CommitDirectoryOf(run.InHomeDir(kLastRunName));
  if (code != dos::kOk) {
    WriteLog(run, true, "ERROR: Can't write " + run.InHomeDir(kLastRunName) + ": " +
                            std::string(dos::ErrorText(code)) + " (DOS error " +
                            std::to_string(code) + ")!");
  }
}

}  // namespace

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
      !ParseCount(text.substr(dot + 1), nanos) || nanos > 999999999) {
    return false;
  }
  instant = dos::Instant{before_all ? kBeforeAll.seconds : seconds, static_cast<uint32_t>(nanos)};
  return true;
}

std::string EncodeLastRun(const LastRun& last) {
  std::vector<std::string> lines;
  lines.push_back("STARTED " + InstantText(last.Started));
  for (const std::string& key : last.Kept) lines.push_back("KEPT " + key);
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

bool ParseLastRun(std::string_view text, LastRun& last) {
  LastRun read;
  int64_t count = 0;
  for (size_t from = 0; from < text.size(); ++count) {
    const size_t end = text.find(kLineEnd, from);
    if (end == std::string_view::npos) return false;
    const std::vector<std::string_view> w = SplitAtBlanks(text.substr(from, end - from));
    from = end + kLineEnd.size();
    const std::string_view word = w[0];
    bool sound = false;
    if (count == 0) {
      sound = word == "STARTED" && w.size() == 2 && ParseInstant(w[1], read.Started);
    } else if (word == "KEPT") {
      sound = w.size() == 3 && read.Kept.insert(Key(w[1], w[2])).second;
    } else if (word == "JOB") {
      dos::Instant since;
      sound = w.size() == 4 && ParseInstant(w[3], since) &&
              read.Jobs.emplace(std::string(w[1]) + " " + std::string(w[2]), since).second;
    } else if (word == "ENTERED") {
      LastRun::Entered upload;
      sound = w.size() == 5 && ParseInstant(w[3], upload.Modified) && ParseCount(w[4], upload.Size) &&
              read.EnteredSince.emplace(Key(w[1], w[2]), upload).second;
    } else if (word == "END") {
      int64_t said = 0;
      // The last line, and it counts the lines before it.
      sound = w.size() == 2 && ParseCount(w[1], said) && said == count && from == text.size();
      if (sound) {
        last = std::move(read);
        return true;
      }
    }
    if (!sound) return false;
  }
  return false;
}

void ShowNightPreview(const RunContext& run, bool from_last_run);

void OpenNight(const RunContext& run) {
  TheNight = Night{};
  TheNight.next.Started = dos::Now();
  const std::string path = run.InHomeDir(kLastRunName);
  TheNight.since = TimedateInstant(run);
  TheNight.last.Started = TheNight.since;
  if (!FileExists(path)) return ShowNightPreview(run, false);
  std::string text;
  uint16_t code = dos::kOk;
  if ((code = ReadWholeFile(path, kMostRead, text)) != dos::kOk ||
      !ParseLastRun(text, TheNight.last)) {
    TheNight.last = LastRun{};
    TheNight.last.Started = TheNight.since;
    WriteLog(run, true, "ERROR: Can't read " + path + ": " +
                            (code != dos::kOk ? std::string(dos::ErrorText(code))
                                              : std::string("damaged")) +
                            "; uploads modified after timedate.dat count as new!");
    return ShowNightPreview(run, false);
  }
  // timedate.dat set back by hand (to have uploads taken up again) moves the moment back
  // with it; left as runs make it, it is later than the start and changes nothing.
  const bool from_last_run = TheNight.last.Started <= TheNight.since;
  TheNight.since = std::min(TheNight.since, TheNight.last.Started);
  ShowNightPreview(run, from_last_run);
}

void ShowNightPreview(const RunContext& run, bool from_last_run) {
  if (!run.DryRun) return;
  if (TheNight.since == kBeforeAll) {
    ShowPreview(run, "no timedate.dat: every listed upload that exists is new");
  } else {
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

bool RunEndedSince(const dos::Instant& start) { return TheNight.last.Started >= start; }

const dos::Instant& NightStarted() { return TheNight.next.Started; }

const dos::Instant& NewSince() { return TheNight.since; }

Newness UploadNewness(const std::string& area, const std::string& list_path,
                      const std::string& file_name, const dos::Instant& modified, int64_t size) {
  const std::string key = Key(area, file_name);
  if (TheNight.last.Kept.contains(key)) {
    TheNight.kept_met.insert(key);
    return Newness::kKept;
  }
  dos::Instant since = TheNight.since;
  if (const auto job = TheNight.last.Jobs.find(area + " " + list_path); job != TheNight.last.Jobs.end()) {
    since = std::min(since, job->second);
  }
  if (modified <= since) return Newness::kNotNew;
  const auto entered = TheNight.last.EnteredSince.find(key);
  if (entered != TheNight.last.EnteredSince.end() &&
      entered->second == LastRun::Entered{modified, size}) {
    return Newness::kEnteredLastRun;
  }
  return Newness::kNew;
}

bool SettledBefore(const std::string& area, const std::string& file_name,
                   const dos::Instant& modified) {
  if (TheNight.last.Kept.contains(Key(area, file_name))) return false;
  dos::Instant since = TheNight.since;
  const std::string prefix = area + " ";
  for (const auto& [job, moment] : TheNight.last.Jobs) {
    if (job.starts_with(prefix)) since = std::min(since, moment);
  }
  return modified <= since;
}

void NoteKept(const RunContext& run, const std::string& file_name, std::string_view reason) {
  WriteLog(run, true, "ERROR: " + file_name + " kept for the next run: " + std::string(reason) + "!");
  ++TheNight.kept;
}

void RememberKept(const std::string& area, const std::string& file_name) {
  TheNight.next.Kept.insert(Key(area, file_name));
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
  const std::string key = area + " " + list_path;
  dos::Instant since = TheNight.since;
  if (const auto job = TheNight.last.Jobs.find(key); job != TheNight.last.Jobs.end()) {
    since = std::min(since, job->second);
  }
  TheNight.next.Jobs[key] = since;
  // What the last run kept of the area is still to be done.
  for (const std::string& kept : TheNight.last.Kept) {
    if (kept.starts_with(area + " ")) TheNight.next.Kept.insert(kept);
  }
  TheNight.kept_areas.insert(area);
}

bool KeptOfArea(const std::string& area) { return TheNight.kept_areas.contains(area); }

void CountEntered(const std::string& area, const std::string& file_name,
                  const dos::Instant& modified, int64_t size) {
  ++TheNight.entered;
  // Modified after this run started: the next run would take it for new.
  if (modified > TheNight.next.Started) {
    TheNight.next.EnteredSince[Key(area, file_name)] = LastRun::Entered{modified, size};
  }
}

void CountAnnounced() { ++TheNight.announced; }

void CloseNight(const RunContext& run) {
  for (const std::string& key : TheNight.last.Kept) {
    if (!TheNight.kept_met.contains(key) && !TheNight.next.Kept.contains(key)) {
      WriteLog(run, true, "ERROR: Upload " + key + ", kept by the last run, was not found in its list or area!");
    }
  }
  if (!run.DryRun) WriteNightFile(run);
}

// Kept apart from TheNight, which every run's start makes anew: the part belongs to
// whoever set it.
std::function<std::string()> SummaryPart;

void WriteNightSummary(const RunContext& run) {
  std::string line = SummaryLine(TheNight.entered, TheNight.announced, TheNight.kept, LoggedErrors());
  if (SummaryPart) {
    if (const std::string part = SummaryPart(); !part.empty()) line += "; " + part;
  }
  WriteLog(run, true, line);
}

void SetSummaryPart(std::function<std::string()> part) { SummaryPart = std::move(part); }

std::string SummaryLine(int entered, int announced, int kept, int errors) {
  return "Run summary: " + std::to_string(entered) + " entered, " + std::to_string(announced) +
         " announced, " + std::to_string(kept) + " kept for the next run, " +
         std::to_string(errors) + (errors == 1 ? " error" : " errors");
}

}  // namespace zandrel
