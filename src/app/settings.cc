/*
 * Turns the settings text into a map of values, one line at a time, and gathers the lines it can't
 * take as numbered problems. SectionName brings each heading to one spelling, which then prefixes
 * the map keys of the values under it, so a lookup must ask in that spelling. The kKnown table
 * decides which sections and keys are taken. ReadSettings loads the file, has it parsed, then
 * checks the area headings against the BBS's file areas.
 */
#include "app/settings.h"

#include <algorithm>

#include "app/activity_log.h"
#include "app/run_context.h"
#include "bbs/area_list.h"
#include "dos/dos.h"
#include "text/text.h"
#include "text/tic_file.h"

namespace zandrel {
namespace {

// The trailing blank belongs to the prefix, so "[areas]" doesn't match; KindOf cuts it off again.
constexpr std::string_view kAreaPrefix = "area ";
constexpr std::string_view kEchoPrefix = "echo ";
constexpr std::string_view kUplinkPrefix = "uplink ";
constexpr std::string_view kScreeningSection = "screening";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Lines longer than this are refused rather than cut, so a cut never changes a value.
constexpr size_t kLongestLine = 2048;
// A settings file is a page or two; one larger is no settings file.
constexpr int64_t kLargestFile = 1 << 20;

struct KnownSection {
  std::string_view name;
  // In lower case, because Parse lowers a key before comparing it.
  std::vector<std::string_view> keys;
};
// Every key the program reads, by section; "area" stands for every [area NAME].
const KnownSection kKnown[] = {
    {"screening",
     {"duplicates", "scanner", "clamd", "scanner-timeout", "infected-exit-code", "quarantine",
      "scanner-failure"}},
    {"descriptions", {"other-archives", "files-bbs", "descript-ion"}},
    {"area", {"duplicates", "other-archives", "files-bbs", "descript-ion"}},
    {"tic", {"inbound", "refused", "wait-hours"}},
    {"uplink", {"password"}},
    {"echo", {"area", "subboard", "replaces"}},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  // Taken as unsigned char because std::tolower is undefined for the negative values a plain char
  // may hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Parse splits the text at newlines, so neither part it stores can hold one and different pairs
// can't collide. "area FILES" and "duplicates" give "area FILES\nduplicates".
std::string Key(std::string_view section, std::string_view key) {
  return std::string(section) + "\n" + std::string(key);
}

// The section heading's name as kept: lower case, "area " + the upper-cased area.
// Empty when the heading names no section.
std::string SectionName(std::string_view heading) {
  std::string name(heading);
  Trim(name);
  std::string lower = Lower(name);
  if (lower.starts_with(kAreaPrefix)) {
    // Lowering keeps the length, so the prefix's size fits `name` too: " AREA  Games " becomes
    // "Games" here and "area GAMES" on return.
    std::string area = name.substr(kAreaPrefix.size());
    Trim(area);
    if (area.empty() || area.find(' ') != std::string::npos) return "";
    return std::string(kAreaPrefix) + UpperCase(area);
  }
  if (lower.starts_with(kEchoPrefix)) {
    std::string tag = name.substr(kEchoPrefix.size());
    Trim(tag);
    if (tag.empty() || tag.find(' ') != std::string::npos) return "";
    return std::string(kEchoPrefix) + UpperCase(tag);
  }
  if (lower.starts_with(kUplinkPrefix)) {
    // Kept in the one spelling a TIC's From is compared in.
    std::string text = lower.substr(kUplinkPrefix.size());
    Trim(text);
    FtnAddress address;
    if (!ParseFtnAddress(text, address)) return "";
    return std::string(kUplinkPrefix) + FtnAddressText(address);
  }
  // "[area]" alone names no area, "[echo]" no echo, "[uplink]" no uplink.
  return lower.find(' ') == std::string::npos && lower != "area" && lower != "echo" &&
                 lower != "uplink"
             ? lower
             : "";
}

// "area", "echo" or "uplink" for a section of one of them, else the section itself.
std::string_view KindOf(std::string_view section) {
  for (const std::string_view prefix : {kAreaPrefix, kEchoPrefix, kUplinkPrefix}) {
    // "area FILES" gives "area", a view of the constant; any other result is a view of the
    // caller's own text.
    if (section.starts_with(prefix)) return prefix.substr(0, prefix.size() - 1);
  }
  return section;
}

const KnownSection* KnownFor(std::string_view section) {
  const std::string_view kind = KindOf(section);
  for (const KnownSection& known : kKnown) {
    if (known.name == kind) return &known;
  }
  return nullptr;
}

}  // namespace

Settings Settings::Parse(std::string_view text, std::vector<Problem>& problems) {
  Settings settings;
  std::string section;
  bool heading_seen = false;
  int number = 0;
  // Left in place, the mark would hide the "[" of a heading on the first line.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(from, end - from));
    from = end + 1;
    // Counted before blank lines and comments are skipped, so problems carry the file's own line
    // numbers.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Measured without the CR but before trimming: 2048 characters pass with either line end, and
    // surrounding blanks count.
    const size_t length = line.size();
    Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    auto problem = [&](std::string why) {
      problems.push_back({number, std::move(why)});
      // Only a line of a section known to hold no screening setting leaves it sure.
      if (section.empty() || section == kScreeningSection || KnownFor(section) == nullptr) {
        settings.screening_in_doubt_ = true;
      }
    };
    if (length > kLongestLine) {
      problem("longer than " + std::to_string(kLongestLine) + " characters");
      continue;
    }
    if (line.front() == '[') {
      heading_seen = true;
      // A broken heading empties `section`, so the lines below it don't fall to the section
      // before. A lone "[" fails the "]" test, which keeps size() - 2 from wrapping.
      section = line.back() == ']' ? SectionName(std::string_view(line).substr(1, line.size() - 2))
                                   : "";
      if (section.empty()) problem("not a section heading: " + line);
      else if (KnownFor(section) == nullptr) problem("unknown section [" + section + "]");
      else {
        settings.sections_.insert(section);
        if (section.starts_with(kAreaPrefix)) {
          // One entry for each heading, repeats included, so ReadSettings can report every line
          // that names an unknown area.
          settings.area_headings_.emplace_back(section.substr(kAreaPrefix.size()), number);
        }
      }
      continue;
    }
    // Only the first "=" splits: "scanner = a=b" sets "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      problem("no \"=\" in: " + line);
      continue;
    }
    std::string key = Lower(std::string_view(line).substr(0, equals));
    Trim(key);
    std::string value = line.substr(equals + 1);
    Trim(value);
    const KnownSection* known = KnownFor(section);
    if (section.empty() || known == nullptr) {
      // The heading was reported already; a key before any heading has none.
      if (!heading_seen) problem("\"" + key + "\" is under no section heading");
      continue;
    }
    if (std::find(known->keys.begin(), known->keys.end(), key) == known->keys.end()) {
      problem("unknown key \"" + key + "\" in [" + section + "]");
      continue;
    }
    // An empty value is stored as well, so Find tells "set to nothing" from "not set". A section
    // headed twice shares its keys, and a repeat there is reported too.
    auto [it, added] = settings.values_.insert_or_assign(Key(section, key), value);
    if (!added) problem("\"" + key + "\" set again in [" + section + "]; the last value holds");
  }
  return settings;
}

// The section must come as SectionName spells it, such as "area FILES". The pointer leads into
// values_ and lasts only while that entry does.
const std::string* Settings::Find(std::string_view section, std::string_view key) const {
  const auto it = values_.find(Key(section, key));
  return it == values_.end() ? nullptr : &it->second;
}

const std::string* Settings::ForArea(std::string_view area, std::string_view section,
                                     std::string_view key) const {
  // An empty value set for the area still wins: "duplicates=" under "[area GAMES]" hides the one
  // in [screening].
  if (const std::string* value = Find(std::string(kAreaPrefix) + UpperCase(area), key)) {
    return value;
  }
  return Find(section, key);
}

std::vector<std::pair<std::string, std::string>> Settings::AreaValues(std::string_view key) const {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& [name, value] : values_) {
    const size_t end = name.find('\n');
    if (name.starts_with(kAreaPrefix) && std::string_view(name).substr(end + 1) == key) {
      // The name keeps its prefix, "area FILES", unlike those from SectionsOf.
      found.emplace_back(name.substr(0, end), value);
    }
  }
  return found;
}

// `kind` comes without the blank, as "echo". Names follow the set's sorted order, not the file's.
std::vector<std::string> Settings::SectionsOf(std::string_view kind) const {
  std::vector<std::string> names;
  const std::string prefix = std::string(kind) + " ";
  for (const std::string& section : sections_) {
    if (section.starts_with(prefix)) names.push_back(section.substr(prefix.size()));
  }
  return names;
}

Settings ReadSettings(const RunContext& run, std::vector<Settings::Problem>& problems) {
  const std::string path = run.InHomeDir(kSettingsName);
  if (!IsFile(path)) return Settings();
  std::string text;
  const uint16_t code = ReadWholeFile(path, kLargestFile, text);
  if (code == dos::kInvalidFormat) {
    Settings settings;
    problems.push_back({0, "larger than " + std::to_string(kLargestFile) + " bytes: not read"});
    settings.DoubtScreening();
    return settings;
  }
  CheckDos(code, "can't read " + dos::DescribePath(path));
  Settings settings = Settings::Parse(text, problems);
  // An area section that names no area holds settings the sysop meant for one.
  LoadAreaList(kFileDirectories);
  for (const auto& [area, line] : settings.AreaHeadings()) {
    const AreaNode* node = FindArea(area);
    if (node == nullptr || node->Name != area) {
      problems.push_back({line, "[area " + area + "]: the BBS has no file area " + area});
    }
  }
  // The area problems were added after Parse's own; sorting puts them in file order, and stability
  // keeps the order within a line.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Settings::Problem& a, const Settings::Problem& b) { return a.line < b.line; });
  return settings;
}

}  // namespace zandrel
