#include "app/night/night.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/activity_log.h"
#include "app/dry_run.h"
#include "text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kTimedateName = "timedate.dat";

// The list path of a JobKey "AREA LISTPATH" (area names hold no blank), and the name
// of an UploadKey.
std::string_view AfterArea(std::string_view key) { return key.substr(key.find(' ') + 1); }

}  // namespace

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

namespace {

// The moment timedate.dat was last made, or before all moments without it.
dos::Instant TimedateInstant(const RunContext& run) {
  dos::File f;
  f.path = run.InHomeDir(kTimedateName);
  dos::Instant modified = kBeforeAll;
  if (!FileExists(f.path) || dos::OpenFile(f, dos::kOpenRead) != dos::kOk) return modified;
  if (dos::GetFileInstant(f, modified) != dos::kOk) modified = kBeforeAll;
  dos::CloseFile(f);
  return modified;
}

// timedate.dat, created empty: its modification time marks the end of this run.
void StampThisRun(const RunContext& run) {
  dos::File stamp;
  stamp.path = run.InHomeDir(kTimedateName);
  CheckDos(dos::CreateFile(stamp), "can't create " + dos::DescribePath(stamp.path));
  // On disk, time and name, before the journal goes.
  CheckDos(dos::CommitFile(stamp), "can't commit " + dos::DescribePath(stamp.path));
  CheckDos(dos::CloseFile(stamp), "can't close " + dos::DescribePath(stamp.path));
  CheckDos(dos::CommitDirectoryOf(stamp.path), "can't commit " + dos::DescribePath(stamp.path));
}

}  // namespace

UploadOutcome UploadOutcome::Kept(const std::string& listed, std::string_view reason) {
  return KeptWith(listed + " kept for the next run: " + std::string(reason) + "!");
}

UploadOutcome UploadOutcome::KeptWith(std::string error) {
  UploadOutcome outcome;
  outcome.fate = Fate::kKept;
  outcome.error = std::move(error);
  return outcome;
}

UploadOutcome UploadOutcome::Skipped(std::string error) {
  UploadOutcome outcome;
  outcome.fate = Fate::kSkipped;
  outcome.error = std::move(error);
  return outcome;
}

Night::Night(const RunContext& run)
    : run_(run), journal_([this](const std::string& text) { Error(text); }) {}

void Night::Open() {
  const dos::Instant now = dos::Now();
  next_.Started = now;
  const std::string path = run_.InHomeDir(kLastRunName);
  const dos::Instant timedate = TimedateInstant(run_);
  since_ = timedate;
  last_.Started = timedate;
  bool from_last_run = false;
  if (FileExists(path)) {
    std::string text;
    std::vector<Unread> unread;
    const uint16_t code = ReadWholeFile(path, kLastRunMostRead, text);
    if (code != dos::kOk) {
      last_ = LastRun{};
      last_.Started = kBeforeAll;
      Error("Can't read " + path + ": " + std::string(dos::ErrorText(code)) +
            "; uploads modified after timedate.dat count as new!");
    } else if (!ParseLastRun(text, last_, &unread)) {
      // What its sound lines say still counts: a kept upload is still taken up, an
      // entered one not entered again.
      Error("Can't read " + path +
            " whole: damaged; its sound lines count, and uploads modified after timedate.dat count as new!");
      for (const Unread& line : unread) {
        Error("Line " + std::to_string(line.Line) + " of " + path + " does not read back (" + line.Names +
              "): that upload may be taken up again, or not at all!");
      }
    } else {
      from_last_run = last_.Started <= timedate;
    }
    if (last_.Started == kBeforeAll) last_.Started = timedate;
    // timedate.dat set back by hand (to have uploads taken up again) moves the moment
    // back with it; left as runs make it, it is later than the start and changes nothing.
    since_ = std::min(since_, last_.Started);
  }
  // A clock set back (or one that ran ahead last night): the moment is no guide, and
  // what the area already holds tells what is in (Standing::kUnsure).
  if (last_.Started > now && last_.Started != timedate) {
    Error("The last run started " + UtcText(last_.Started) + ", after now (" + UtcText(now) +
          "): a clock is wrong; a listed upload the area holds no entry of counts as new!");
  } else if (timedate > now) {
    Error("timedate.dat was made " + UtcText(timedate) + ", after now (" + UtcText(now) +
          "): a clock is wrong; a listed upload the area holds no entry of counts as new!");
  }
  Preview(from_last_run);
  journal_.Open(run_, next_.Started, last_.Started);
}

void Night::Preview(bool from_last_run) const {
  if (!run_.DryRun) return;
  if (since_ == kBeforeAll) {
    ShowPreview(run_, "no timedate.dat: every listed upload that exists is new");
  } else {
    ShowPreview(run_, std::string(from_last_run ? "last run started " : "last run ended ") +
                          UtcText(since_) + (from_last_run ? " (lastrun.dat)" : " (timedate.dat)") +
                          ": uploads modified since are new");
  }
  for (const std::string& kept : last_.Kept) ShowPreview(run_, "kept from an earlier run: " + kept);
  for (const auto& [job, since] : last_.Jobs) {
    ShowPreview(run_, "kept from an earlier run: the uploads of " + job +
                          (since == kBeforeAll ? ", whatever their time" : " modified since " + UtcText(since)));
  }
}

dos::Instant Night::NewSinceFor(const std::string& area, const std::string& list_path) const {
  // A job the last run kept counts from its own moment, also when the sysop has since
  // corrected the job's area: the list is the same.
  dos::Instant since = since_;
  for (const auto& [job, moment] : last_.Jobs) {
    if (job == JobKey(area, list_path) || AfterArea(job) == list_path) since = std::min(since, moment);
  }
  return since;
}

void Night::StartJob(const std::string& area, const std::string& list_path) {
  job_list_ = list_path;
  for (const auto& [job, moment] : last_.Jobs) {
    if (job == JobKey(area, list_path) || AfterArea(job) == list_path) jobs_met_.insert(job);
  }
}

void Night::KeepJob(const std::string& area, const std::string& list_path, std::string_view reason) {
  Error("Uploads of " + list_path + " kept for the next run: " + std::string(reason) + "!");
  next_.Jobs[JobKey(area, list_path)] = NewSinceFor(area, list_path);
  // What the last run kept of the job is still to be done, unless another job meets
  // it tonight: Close decides.
  waiting_jobs_.emplace(area, list_path);
  kept_areas_.insert(area);
}

void Night::WaitForList(const std::string& area, const std::string& list_path) {
  const dos::Instant since = NewSinceFor(area, list_path);
  if (since < since_) next_.Jobs[JobKey(area, list_path)] = since;
  waiting_jobs_.emplace(area, list_path);
}

bool Night::KeptWaits(const std::string& key) const {
  const auto from = last_.KeptFrom.find(key);
  for (const auto& [area, list] : waiting_jobs_) {
    // Kept before lists were named: by its area.
    if (from != last_.KeptFrom.end() ? from->second == list : key.starts_with(area + " ")) return true;
  }
  return false;
}

bool Night::ListedAgain(const UploadMark& upload) {
  return !listed_.insert(UploadKey(upload.Area, upload.Listed)).second;
}

void Night::NoteKept(const std::string& listed, std::string_view reason) {
  Error(listed + " kept for the next run: " + std::string(reason) + "!");
  ++kept_;
}

const std::string* Night::KeptKey(const UploadMark& upload, const std::string& list_path) const {
  const std::string key = UploadKey(upload.Area, upload.Listed);
  if (const auto it = last_.Kept.find(key); it != last_.Kept.end()) return &*it;
  if (list_path.empty()) return nullptr;
  const std::string_view name = AfterArea(key);
  for (const auto& [kept, list] : last_.KeptFrom) {
    if (list == list_path && AfterArea(kept) == name) return &kept;
  }
  return nullptr;
}

Standing Night::Stand(const UploadMark& upload, const std::string& list_path, bool taken_up) {
  const std::string* kept = KeptKey(upload, list_path);
  if (kept == nullptr) {
    const auto entered = last_.EnteredSince.find(UploadKey(upload.Area, upload.Listed));
    const bool entered_last_run = entered != last_.EnteredSince.end() &&
                                  entered->second == LastRun::Entered{upload.Modified, upload.Size};
    const dos::Instant since = NewSinceFor(upload.Area, list_path);
    if (upload.Modified <= since) {
      if (since <= next_.Started) return Standing::kNotNew;
      if (entered_last_run) return Standing::kEnteredLastRun;
      // The moment lies after now (a clock set back): only the area can tell.
      const Standing standing = TakeUp(upload, nullptr, taken_up);
      return standing == Standing::kNew ? Standing::kUnsure : standing;
    }
    if (entered_last_run) return Standing::kEnteredLastRun;
  }
  return TakeUp(upload, kept, taken_up);
}

Standing Night::StandArrived(const UploadMark& upload) {
  return TakeUp(upload, KeptKey(upload, std::string()), true);
}

Standing Night::TakeUp(const UploadMark& upload, const std::string* kept, bool taken_up) {
  if (kept != nullptr && taken_up) kept_met_.insert(*kept);
  const std::string key = UploadKey(upload.Area, upload.Listed);
  const LastRun::Entered as_now{upload.Modified, upload.Size};
  if (kept != nullptr) {
    const auto posted = last_.PostedSince.find(*kept);
    if (posted != last_.PostedSince.end() && posted->second.Upload == as_now) posted_[key] = posted->second;
  }
  switch (journal_.InterruptedProgress(upload)) {
    case UploadProgress::kDone:
      return Standing::kDoneBefore;
    case UploadProgress::kStarted:
      posted_.try_emplace(key, LastRun::Posted{journal_.InterruptedStart(), as_now});
      return Standing::kStartedBefore;
    case UploadProgress::kNotStarted:
      break;
  }
  return kept != nullptr ? Standing::kKept : Standing::kNew;
}

bool Night::KeptBefore(const UploadMark& upload, const std::string& list_path) const {
  return KeptKey(upload, list_path) != nullptr;
}

bool Night::Owed(const std::string& area, const std::string& name) const {
  const std::string key = UploadKey(area, name);
  return next_.Kept.contains(key) || (last_.Kept.contains(key) && !kept_met_.contains(key));
}

bool Night::SettledBefore(const std::string& area, const std::string& entry_name,
                          const dos::Instant& modified) const {
  if (last_.Kept.contains(UploadKey(area, entry_name))) return false;
  dos::Instant since = since_;
  const std::string prefix = area + " ";
  for (const auto& [job, moment] : last_.Jobs) {
    if (job.starts_with(prefix)) since = std::min(since, moment);
  }
  return modified <= since;
}

void Night::Starting(const UploadMark& upload) { journal_.Started(upload); }

const RunStamp* Night::AnnouncedSince(const UploadMark& upload) const {
  const auto posted = posted_.find(UploadKey(upload.Area, upload.Listed));
  return posted != posted_.end() ? &posted->second.Since : nullptr;
}

void Night::Remember(const UploadMark& upload) {
  next_.Kept.insert(UploadKey(upload.Area, upload.Listed));
  if (const auto posted = posted_.find(UploadKey(upload.Area, upload.Listed)); posted != posted_.end()) {
    next_.PostedSince[posted->first] = posted->second;
  }
  if (!job_list_.empty()) next_.KeptFrom[UploadKey(upload.Area, upload.Listed)] = job_list_;
  kept_areas_.insert(upload.Area);
  ++kept_;
}

void Night::Record(const UploadMark& upload, const UploadOutcome& outcome) {
  RecordPending(upload, outcome);
  if (outcome.fate == UploadOutcome::Fate::kDone && outcome.entered) Finished(upload);
}

void Night::RecordPending(const UploadMark& upload, const UploadOutcome& outcome) {
  if (!outcome.error.empty()) Error(outcome.error);
  if (outcome.entered) {
    ++entered_;
    // Modified after this run started: the next run would take it for new.
    if (upload.Modified > next_.Started) {
      next_.EnteredSince[UploadKey(upload.Area, upload.Listed)] =
          LastRun::Entered{upload.Modified, upload.Size};
    }
  }
  // One the interrupted run posted is no announcement of this run.
  if (outcome.announced && !outcome.posted_before) ++announced_;
  if (outcome.fate == UploadOutcome::Fate::kKept) Remember(upload);
}

void Night::Finished(const UploadMark& upload) { journal_.Done(upload); }

void Night::CommitArea() { journal_.Commit(); }

void Night::LeaveForSysop(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) left_.insert(UpperCase(dos::FullPath(path)));
}

bool Night::LeftForSysop(const std::string& path) const {
  return left_.contains(UpperCase(dos::FullPath(path)));
}

void Night::Error(std::string_view text) {
  ++errors_;
  WriteLog(run_, true, "ERROR: " + std::string(text));
}

void Night::Close() {
  // What the night did is on disk before the stamp says it ended, and the stamp and
  // lastrun.dat are before the journal goes: a run killed between them leaves a
  // journal the next run takes up, or one that lastrun.dat shows ended.
  if (!run_.DryRun) {
    journal_.Commit();
    StampThisRun(run_);
  }
  for (const std::string& key : last_.Kept) {
    // Met tonight, it is done or kept again.
    if (kept_met_.contains(key) || next_.Kept.contains(key)) continue;
    if (KeptWaits(key)) {
      next_.Kept.insert(key);
      if (const auto from = last_.KeptFrom.find(key); from != last_.KeptFrom.end()) {
        next_.KeptFrom[key] = from->second;
      }
      if (const auto posted = last_.PostedSince.find(key); posted != last_.PostedSince.end()) {
        next_.PostedSince[key] = posted->second;
      }
      continue;
    }
    Error("Upload " + key + ", kept by the last run, was not found in its list or area!");
  }
  for (const auto& [job, moment] : last_.Jobs) {
    if (jobs_met_.contains(job) || next_.Jobs.contains(job)) continue;
    Error("Uploads of " + std::string(AfterArea(job)) + ", kept by the last run for " +
          job.substr(0, job.find(' ')) + ", are named by no job any more!");
  }
  // An upload entered although modified after a run's start stays remembered as long
  // as a later run would take it for new: its time lies after this run's start, or
  // after the moment of a job of its area this run keeps.
  for (const auto& [key, upload] : last_.EnteredSince) {
    dos::Instant since = next_.Started;
    const std::string area = key.substr(0, key.find(' ') + 1);
    for (const auto& [job, moment] : next_.Jobs) {
      if (job.starts_with(area)) since = std::min(since, moment);
    }
    if (upload.Modified > since) next_.EnteredSince.try_emplace(key, upload);
  }
  if (run_.DryRun) return;
  const std::string path = run_.InHomeDir(kLastRunName);
  if (const uint16_t code =
          dos::ReplaceFile(path, run_.InHomeDir(kLastRunScratchName), EncodeLastRun(next_))) {
    Error("Can't write " + path + ": " + dos::ErrorWithNumber(code) + "!");
  }
  journal_.Delete();
}

void Night::WriteSummary() {
  std::string line = SummaryLine(entered_, announced_, kept_, errors_);
  if (summary_part_) {
    if (const std::string part = summary_part_(); !part.empty()) line += "; " + part;
  }
  WriteLog(run_, true, line);
}

std::string SummaryLine(int entered, int announced, int kept, int errors) {
  return "Run summary: " + std::to_string(entered) + " entered, " + std::to_string(announced) +
         " announced, " + std::to_string(kept) + " kept for the next run, " +
         std::to_string(errors) + (errors == 1 ? " error" : " errors");
}

}  // namespace zandrel
