#include "app/night/journal.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/activity_log.h"
#include "app/night/last_run.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "engine/shared_access.h"
#include "text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRunWord = "RUN";
constexpr std::string_view kStartWord = "START";
constexpr std::string_view kDoneWord = "DONE";
// The uploads whose DONE lines wait for one commit of the files they changed: a
// power cut costs the rerun at most this many uploads to look at again.
constexpr int kDoneGroup = 32;
// More than a run of a hundred thousand uploads writes; what lies beyond is not read.
constexpr int64_t kMostRead = 16 << 20;
// The earliest time a DOS time stamp holds.
constexpr RunStamp kEarliest{1980, 1, 1, 0, 0, 0};

// ---------------------------------------------------------------------------
// Line forms.

// "1996-05-07 14:05:22"
std::string StampText(const RunStamp& s) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", s.year, s.month, s.day, s.hour,
                s.minute, s.second);
  return text;
}

std::string JournalLine(std::string_view word, const UploadMark& u) {
  return std::string(word) + " " + u.Area + " " + u.Listed + " " +
         StampText(dos::UnpackFileTime(u.Date, u.Time)) + " " + std::to_string(u.Size);
}

// "YYYY-MM-DD" and "HH:MM:SS", as StampText writes them.
bool ParseStamp(std::string_view date, std::string_view time, RunStamp& s) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  if (time.size() != 8 || time[2] != ':' || time[5] != ':') return false;
  return ParseDecimal<uint16_t>(date.substr(0, 4), 1980, 2107, s.year) &&
         ParseDecimal<uint16_t>(date.substr(5, 2), 1, 12, s.month) &&
         ParseDecimal<uint16_t>(date.substr(8, 2), 1, 31, s.day) &&
         ParseDecimal<uint16_t>(time.substr(0, 2), 0, 23, s.hour) &&
         ParseDecimal<uint16_t>(time.substr(3, 2), 0, 59, s.minute) &&
         ParseDecimal<uint16_t>(time.substr(6, 2), 0, 59, s.second);
}

RunStamp Now() {
  const dos::Date date = dos::GetDate();
  const dos::Time time = dos::GetTime();
  return RunStamp{date.year, date.month, date.day, time.hour, time.minute, time.second};
}

// "12-23-26 19:50:13" in the configuration's date order.
std::string StartText(const RunStamp& s) {
  char time[24];
  std::snprintf(time, sizeof time, " %02u:%02u:%02u", s.hour, s.minute, s.second);
  PackedDate date{YearByte(s.year), static_cast<uint8_t>(s.month),
                  static_cast<uint8_t>(s.day)};
  std::string text = DateText(date, ConfigDateOrder());
  Trim(text);
  return text + time;
}

}  // namespace

JournalContents JournalContents::Parse(std::string_view text, bool cut_short) {
  JournalContents contents;
  for (size_t from = 0;;) {
    const size_t end = text.find(kLineEnd, from);
    if (end == std::string_view::npos) break;  // nothing more, or a torn last line
    const std::vector<std::string_view> words = SplitAtBlanks(text.substr(from, end - from));
    RunStamp stamp;
    if (from == 0 && (words.size() == 3 || words.size() == 4) && words[0] == kRunWord) {
      dos::Instant instant;
      if (!ParseStamp(words[1], words[2], stamp)) break;
      if (words.size() == 4 && !ParseInstant(words[3], instant)) break;
      contents.has_start_ = true;
      contents.start_ = stamp;
      if (words.size() == 4) contents.start_instant_ = instant;
    } else {
      Seen seen{};
      const bool done = !words.empty() && words[0] == kDoneWord;
      if (words.size() != 6 || (!done && words[0] != kStartWord) || words[1].empty() ||
          words[2].empty() || !ParseStamp(words[3], words[4], stamp) ||
          !ParseDecimal<int64_t>(words[5], 0, INT64_MAX, seen.Size)) {
        break;
      }
      dos::PackFileTime(stamp, seen.Date, seen.Time);
      seen.Done = done;
      contents.uploads_[UploadKey(words[1], words[2])] = seen;
    }
    from = end + kLineEnd.size();
    contents.parsed_size_ = from;
  }
  contents.lines_lost_ =
      cut_short || text.find(kLineEnd, contents.parsed_size_) != std::string_view::npos;
  return contents;
}

UploadProgress JournalContents::ProgressOf(const UploadMark& upload) const {
  const auto it = uploads_.find(UploadKey(upload.Area, upload.Listed));
  const bool same = it != uploads_.end() && it->second.Date == upload.Date &&
                    it->second.Time == upload.Time && it->second.Size == upload.Size;
  if (same && it->second.Done) return UploadProgress::kDone;
  // A START line is not committed before its upload's changes: a power cut may have
  // kept the changes and lost the line. So an upload the journal does not name may
  // have been started too.
  if (same || lines_lost_ || it == uploads_.end()) return UploadProgress::kStarted;
  // Named with another time or size: the file was uploaded again since.
  return UploadProgress::kNotStarted;
}

Journal::~Journal() { Close(); }

void Journal::Close() {
  if (IsOpen()) dos::CloseFile(file_);
}

void Journal::GiveUp(uint16_t code) {
  Close();
  error_("Can't Write Journal " + file_.path + " " + dos::ErrorNumber(code) + "!");
}

void Journal::Append(const std::string& line) {
  if (!IsOpen()) return;
  const std::string bytes = line + std::string(kLineEnd);
  // One write: the line reaches the system whole, before the step it describes.
  if (uint16_t code = dos::WriteAt(file_, bytes.data(), end_, static_cast<uint32_t>(bytes.size()))) {
    GiveUp(code);
    return;
  }
  end_ += static_cast<int64_t>(bytes.size());
}

// Reads the journal (up to kMostRead bytes, `cut_short` when there is more); false
// when it cannot be opened or read.
bool Journal::ReadWhole(std::string& text, bool& cut_short) {
  if (dos::OpenFile(file_, dos::kOpenReadWriteDenyNone) != dos::kOk) return false;
  int64_t size = 0;
  if (dos::FileSize(file_, size) != dos::kOk) return false;
  cut_short = size > kMostRead;
  size = std::min(size, kMostRead);
  text.assign(static_cast<size_t>(size), '\0');
  return size == 0 || dos::ReadAt(file_, text.data(), 0, static_cast<uint32_t>(size)) == dos::kOk;
}

// Goes on behind the first `keep` bytes; with none kept, a RUN line of `start` (and
// `instant`, when known) comes first.
void Journal::ContinueAfter(bool dry_run, size_t keep, const RunStamp& start,
                            const std::optional<dos::Instant>& instant) {
  // A dry run only reads the journal: it keeps no handle to write through.
  if (dry_run) return Close();
  end_ = static_cast<int64_t>(keep);
  if (uint16_t code = dos::SetFileSize(file_, end_)) {
    GiveUp(code);
    return;
  }
  if (keep != 0) return;
  std::string line = std::string(kRunWord) + " " + StampText(start);
  if (instant) line += " " + InstantText(*instant);
  Append(line);
}

void Journal::Open(const RunContext& run, const dos::Instant& started,
                   const dos::Instant& last_ended) {
  file_.path = run.InHomeDir(kJournalName);
  // Without timedate.dat, the interrupted run may have started at any time.
  interrupted_start_ = std::max(run.LastRunStamp, kEarliest);
  const RunStamp now = Now();
  if (!FileExists(file_.path)) {
    if (run.DryRun) return;  // a dry run starts no journal
    if (uint16_t code = dos::CreateFile(file_)) return GiveUp(code);
    ContinueAfter(run.DryRun, 0, now, started);
    // Before the first change to the BBS the journal and its name are on disk: a
    // rerun that found none would take the changes for a night not yet run.
    if (IsOpen()) {
      if (uint16_t code = dos::CommitFile(file_)) return GiveUp(code);
      if (uint16_t code = dos::CommitDirectoryOf(file_.path)) return GiveUp(code);
    }
    return;
  }
  std::string text;
  bool cut_short = false;
  if (!ReadWhole(text, cut_short)) return GiveUp(dos::kAccessDenied);
  JournalContents contents = JournalContents::Parse(text, cut_short);
  // A run that wrote lastrun.dat (or, before there was one, re-created timedate.dat)
  // after it started reached its end; only the journal's deletion was missed.
  const bool ended = contents.StartInstant() ? last_ended >= *contents.StartInstant()
                                             : contents.HasStart() && contents.Start() < run.LastRunStamp;
  if (ended) return ContinueAfter(run.DryRun, 0, now, started);
  taking_up_ = true;
  if (contents.HasStart()) interrupted_start_ = contents.Start();
  ContinueAfter(run.DryRun, contents.ParsedSize(), interrupted_start_);
  WriteLog(run, true, "Interrupted run found: this run finishes the run started " +
                          (contents.HasStart() ? StartText(interrupted_start_)
                                               : std::string("at a time not known")));
  interrupted_ = std::move(contents);
}

UploadProgress Journal::InterruptedProgress(const UploadMark& upload) const {
  if (!taking_up_) return UploadProgress::kNotStarted;
  return interrupted_.ProgressOf(upload);
}

void Journal::Started(const UploadMark& upload) { Append(JournalLine(kStartWord, upload)); }

void Journal::Done(const UploadMark& upload) {
  done_lines_ += JournalLine(kDoneWord, upload) + std::string(kLineEnd);
  if (++done_waiting_ == kDoneGroup) Commit();
}

void Journal::Commit() {
  CommitWrittenFiles();
  if (done_waiting_ == 0) return;
  std::string lines = std::move(done_lines_);
  lines.resize(lines.size() - kLineEnd.size());  // Append ends the last line
  done_lines_.clear();
  done_waiting_ = 0;
  Append(lines);
}

void Journal::Delete() {
  Close();
  if (!FileExists(file_.path)) return;
  if (uint16_t code = dos::DeleteFile(file_.path)) {
    error_("Can't Delete Journal " + file_.path + " " + dos::ErrorNumber(code) + "!");
  }
}

}  // namespace zandrel
