#include "app/night/night.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/activity_log.h"
#include "app/dry_run.h"
#include "text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kTimedateName = "timedate.dat";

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
  next_.Started = dos::Now();
  const std::string path = run_.InHomeDir(kLastRunName);
  since_ = TimedateInstant(run_);
  last_.Started = since_;
  bool from_last_run = false;
  if (FileExists(path)) {
    std::string text;
    uint16_t code = dos::kOk;
    if ((code = ReadWholeFile(path, kLastRunMostRead, text)) != dos::kOk || !ParseLastRun(text, last_)) {
      last_ = LastRun{};
      last_.Started = since_;
      Error("Can't read " + path + ": " +
            (code != dos::kOk ? std::string(dos::ErrorText(code)) : std::string("damaged")) +
            "; uploads modified after timedate.dat count as new!");
    } else {
      // timedate.dat set back by hand (to have uploads taken up again) moves the moment
      // back with it; left as runs make it, it is later than the start and changes nothing.
      from_last_run = last_.Started <= since_;
      since_ = std::min(since_, last_.Started);
    }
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

dos::Instant Night::JobSince(const std::string& job) const {
  const auto it = last_.Jobs.find(job);
  return it == last_.Jobs.end() ? since_ : std::min(since_, it->second);
}

void Night::KeepJob(const std::string& area, const std::string& list_path, std::string_view reason) {
  Error("Uploads of " + list_path + " kept for the next run: " + std::string(reason) + "!");
  const std::string job = JobKey(area, list_path);
  next_.Jobs[job] = JobSince(job);
  // What the last run kept of the area is still to be done.
  for (const std::string& kept : last_.Kept) {
    if (kept.starts_with(area + " ")) next_.Kept.insert(kept);
  }
  kept_areas_.insert(area);
}

void Night::NoteKept(const std::string& listed, std::string_view reason) {
  Error(listed + " kept for the next run: " + std::string(reason) + "!");
  ++kept_;
}

Standing Night::Stand(const UploadMark& upload, const std::string& list_path) {
  if (!KeptBefore(upload)) {
    if (upload.Modified <= JobSince(JobKey(upload.Area, list_path))) return Standing::kNotNew;
    const auto entered = last_.EnteredSince.find(UploadKey(upload.Area, upload.Listed));
    if (entered != last_.EnteredSince.end() &&
        entered->second == LastRun::Entered{upload.Modified, upload.Size}) {
      return Standing::kEnteredLastRun;
    }
  }
  return StandArrived(upload);
}

Standing Night::StandArrived(const UploadMark& upload) {
  const bool kept = KeptBefore(upload);
  if (kept) kept_met_.insert(UploadKey(upload.Area, upload.Listed));
  switch (journal_.InterruptedProgress(upload)) {
    case UploadProgress::kDone:
      return Standing::kDoneBefore;
    case UploadProgress::kStarted:
      return Standing::kStartedBefore;
    case UploadProgress::kNotStarted:
      break;
  }
  return kept ? Standing::kKept : Standing::kNew;
}

bool Night::KeptBefore(const UploadMark& upload) const {
  return last_.Kept.contains(UploadKey(upload.Area, upload.Listed));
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

void Night::Remember(const UploadMark& upload) {
  next_.Kept.insert(UploadKey(upload.Area, upload.Listed));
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
  if (outcome.announced) ++announced_;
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
    if (!kept_met_.contains(key) && !next_.Kept.contains(key)) {
      Error("Upload " + key + ", kept by the last run, was not found in its list or area!");
    }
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
