#include "app/night/last_run.h"

#include <algorithm>
#include <vector>

#include "text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool ParseCount(std::string_view text, int64_t& value) {
  return ParseDecimal<int64_t>(text, 0, INT64_MAX, value);
}

}  // namespace

std::string UploadKey(std::string_view area, std::string_view name) {
  return std::string(area) + " " + UpperCase(name);
}

std::string JobKey(std::string_view area, std::string_view list_path) {
  return std::string(area) + " " + std::string(list_path);
}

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
      sound = w.size() == 3 && read.Kept.insert(UploadKey(w[1], w[2])).second;
    } else if (word == "JOB") {
      dos::Instant since;
      sound = w.size() == 4 && ParseInstant(w[3], since) &&
              read.Jobs.emplace(JobKey(w[1], w[2]), since).second;
    } else if (word == "ENTERED") {
      LastRun::Entered upload;
      sound = w.size() == 5 && ParseInstant(w[3], upload.Modified) && ParseCount(w[4], upload.Size) &&
              read.EnteredSince.emplace(UploadKey(w[1], w[2]), upload).second;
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

}  // namespace zandrel
