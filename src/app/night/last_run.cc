/*
 * Writes the state one run leaves for the next as counted text lines, and reads it back without
 * giving up at the first bad line. EncodeLastRun puts the start first and the count last;
 * ParseLastRun checks both, so a cut or altered file shows, yet it still stores what each sound
 * line says. Both directions build their map keys with UploadKey and JobKey and their moments with
 * InstantText and ParseInstant, so a change to either format must be made on both sides.
 */
#include "app/night/last_run.h"

#include <algorithm>
#include <vector>

#include "text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// The last second a file time is shown for (9999-12-31 23:59:59 UTC); a later
// instant in lastrun.dat is damage, not a time.
constexpr int64_t kLatestSeconds = 253402300799;

bool ParseCount(std::string_view text, int64_t& value) {
  return ParseDecimal<int64_t>(text, 0, INT64_MAX, value);
}

}  // namespace

// The area keeps its letter case: "FILES" with "game.zip" gives "FILES GAME.ZIP", while area
// "Files" gives another key. Night splits keys at the first blank.
std::string UploadKey(std::string_view area, std::string_view name) {
  return std::string(area) + " " + UpperCase(name);
}

// Unlike UploadKey this folds no case, so two spellings of one path are two jobs.
std::string JobKey(std::string_view area, std::string_view list_path) {
  return std::string(area) + " " + std::string(list_path);
}

std::string InstantText(const dos::Instant& instant) {
  std::string nanos = std::to_string(instant.nanoseconds);
  // Zeros fill the fraction to nine digits: 500 nanoseconds become "000000500". The min keeps the
  // unsigned subtraction from wrapping.
  return std::to_string(instant.seconds) + "." + std::string(9 - std::min<size_t>(nanos.size(), 9), '0') +
         nanos;
}

bool ParseInstant(std::string_view text, dos::Instant& instant) {
  const size_t dot = text.find('.');
  // Nine digits exactly, so that the fraction can be read as plain nanoseconds: "5.5" is refused,
  // not taken for 5 ns.
  if (dot == std::string_view::npos || text.size() - dot - 1 != 9) return false;
  // Before 1970 only as "before all moments", which a run without timedate.dat goes by.
  const bool before_all = text.substr(0, dot) == std::to_string(kBeforeAll.seconds);
  int64_t seconds = 0;
  int64_t nanos = 0;
  // ParseCount's range starts at 0, so the negative seconds of kBeforeAll are matched as text
  // above and skip it. `instant` stays untouched on failure.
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
  for (const auto& [key, posted] : last.PostedSince) {
    uint16_t date = 0;
    uint16_t time = 0;
    dos::PackFileTime(posted.Since, date, time);
    lines.push_back("POSTED " + key + " " + std::to_string(date) + " " + std::to_string(time) + " " +
                    InstantText(posted.Upload.Modified) + " " + std::to_string(posted.Upload.Size));
  }
  for (const auto& [key, since] : last.Jobs) lines.push_back("JOB " + key + " " + InstantText(since));
  for (const auto& [key, upload] : last.EnteredSince) {
    lines.push_back("ENTERED " + key + " " + InstantText(upload.Modified) + " " +
                    std::to_string(upload.Size));
  }
  // The count is taken before END itself is added: STARTED and one KEPT give "END 2".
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
    // A line is sound when it is whole, before END, and reads.
    bool line_sound = !torn && !ended;
    // Whatever its word, the first line is judged as STARTED; a KEPT line there adds nothing to
    // `last`.
    if (count == 0) {
      line_sound = line_sound && word == "STARTED" && w.size() == 2 && ParseInstant(w[1], last.Started);
      if (!line_sound) last.Started = kBeforeAll;
    } else if (word == "KEPT") {
      const std::string key = w.size() >= 3 ? UploadKey(w[1], w[2]) : std::string();
      // A repeated key makes the line unsound and the first one stands, its list included.
      line_sound = line_sound && (w.size() == 3 || w.size() == 4) && last.Kept.insert(key).second;
      if (line_sound && w.size() == 4) last.KeptFrom[key] = std::string(w[3]);
    } else if (word == "POSTED") {
      LastRun::Posted posted;
      int64_t date = 0;
      int64_t time = 0;
      line_sound = line_sound && w.size() == 7 && ParseCount(w[3], date) && date <= UINT16_MAX &&
                   ParseCount(w[4], time) && time <= UINT16_MAX && ParseInstant(w[5], posted.Upload.Modified) &&
                   ParseCount(w[6], posted.Upload.Size);
      if (line_sound) {
        // Both numbers were checked against UINT16_MAX, so the casts lose nothing.
        posted.Since = dos::UnpackFileTime(static_cast<uint16_t>(date), static_cast<uint16_t>(time));
        line_sound = last.PostedSince.emplace(UploadKey(w[1], w[2]), posted).second;
      }
    } else if (word == "JOB") {
      dos::Instant since;
      line_sound = line_sound && w.size() == 4 && ParseInstant(w[3], since) &&
                   last.Jobs.emplace(JobKey(w[1], w[2]), since).second;
    } else if (word == "ENTERED") {
      LastRun::Entered upload;
      line_sound = line_sound && w.size() == 5 && ParseInstant(w[3], upload.Modified) &&
                   ParseCount(w[4], upload.Size) &&
                   last.EnteredSince.emplace(UploadKey(w[1], w[2]), upload).second;
    } else if (word == "END") {
      int64_t said = 0;
      // The last line, and it counts the lines before it.
      line_sound = line_sound && w.size() == 2 && ParseCount(w[1], said) && said == count &&
                   from == text.size();
      // Set even when the count is wrong: any line after an END is unsound.
      ended = true;
    } else {
      line_sound = false;
    }
    if (line_sound) continue;
    sound = false;
    // What a line that does not read was about, as far as its words say.
    if (unread != nullptr && (word == "KEPT" || word == "POSTED" || word == "JOB" || word == "ENTERED") &&
        w.size() >= 3) {
      unread->push_back(Unread{count + 1, std::string(word) + " " + UploadKey(w[1], w[2])});
    }
  }
  // An empty text never reaches END and so answers false, with Started before all moments.
  return sound && ended;
}

}  // namespace zandrel
