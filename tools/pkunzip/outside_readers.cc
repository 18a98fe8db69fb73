#include "outside_readers.h"

#include <cstdlib>
#include <optional>

#include "dos/host_program.h"
#include "extractor.h"

namespace zandrel {
namespace {

// A listing longer than this is not read to its end: no DOS-era upload holds so many
// members, and the member asked for is taken from the top level in any case.
constexpr size_t kMaxListing = 4 << 20;

// The lines of `text`, without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

int64_t Number(std::string_view text) {
  int64_t value = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return -1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (int64_t{1} << 50)) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

struct Reader {
  const char* program;    // lists, and tests when `check` is set
  const char* extractor;  // writes the member to its standard output
  const char* package;    // the Debian package that brings them
  std::vector<std::string> (*list)(const std::string& archive);
  bool (*parse)(std::string_view listing, std::vector<ListedMember>& members);
  std::vector<std::string> (*extract)(const std::string& archive, size_t index,
                                      const std::string& name);
  // For an extractor whose exit code does not tell damage: a test of the one member
  // that must exit 0 and, when `passed` is set, end with that line.
  std::vector<std::string> (*check)(const std::string& archive, size_t index,
                                    const std::string& name);
  const char* passed;
  // The extractor takes the name as a pattern, which could select other members.
  bool patterns;
};

// 7z takes "--" as the end of its switches; -spd takes the name as written, not as
// a pattern; a password is given so that an encrypted member fails, never asks.
const Reader kSevenZip = {
    "7z", "7z", "p7zip-full",
    [](const std::string& a) { return std::vector<std::string>{"l", "-slt", "-pnone", "--", a}; },
    ParseSevenZipListing,
    [](const std::string& a, size_t, const std::string& name) {
      return std::vector<std::string>{"e", "-so", "-spd", "-bd", "-y", "-pnone", "--", a, name};
    },
    nullptr, nullptr, false};

// lhasa prints a member that fails its CRC and exits 0; its test exits 1.
const Reader kLhasa = {
    "lhasa", "lhasa", "lhasa",
    [](const std::string& a) { return std::vector<std::string>{"lq", a}; },
    ParseLhasaListing,
    [](const std::string& a, size_t, const std::string& name) {
      return std::vector<std::string>{"pq", a, name};
    },
    [](const std::string& a, size_t, const std::string& name) {
      return std::vector<std::string>{"tq", a, name};
    },
    nullptr, true};

const Reader kNomarch = {
    "nomarch", "nomarch", "nomarch",
    [](const std::string& a) { return std::vector<std::string>{"-lU", a}; },
    ParseNomarchListing,
    [](const std::string& a, size_t, const std::string& name) {
      return std::vector<std::string>{"-pU", a, name};
    },
    nullptr, nullptr, true};

// unar exits 0 when a member fails to decode; lsar's test of that one member says.
const Reader kUnar = {
    "lsar", "unar", "unar",
    [](const std::string& a) { return std::vector<std::string>{"-nr", a}; },
    ParseUnarListing,
    [](const std::string& a, size_t index, const std::string&) {
      return std::vector<std::string>{"-o", "-", "-q", "-nr", "-i", a, std::to_string(index)};
    },
    [](const std::string& a, size_t index, const std::string&) {
      return std::vector<std::string>{"-t", "-nr", "-i", a, std::to_string(index)};
    },
    "1 passed, 0 failed.", false};

// The readers of one kind, in the order they are tried.
std::vector<const Reader*> ReadersOf(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kArj:
      return {&kSevenZip};
    case ArchiveKind::kLha:
      return {&kLhasa};
    case ArchiveKind::kArc:
      return {&kNomarch, &kUnar};
    case ArchiveKind::kZoo:
    case ArchiveKind::kRar:
      return {&kUnar};
    default:
      return {};
  }
}

enum class Outcome { kExtracted, kNotFound, kFailed };

Outcome ExtractWith(const Reader& reader, const std::string& archive, const std::string& member,
                    std::string& data, std::string& reason) {
  const char* extractor = reader.extractor;
  if (!dos::HostProgramExists(reader.program) || !dos::HostProgramExists(extractor)) {
    reason = std::string(extractor) + " (Debian package " + reader.package + ") is not installed";
    return Outcome::kFailed;
  }
  std::string listing;
  bool truncated = false;
  int exit_code = -1;
  std::vector<ListedMember> members;
  if (!dos::RunHostProgram(reader.program, reader.list(archive), kMaxListing, listing, truncated,
                           exit_code)) {
    reason = std::string("cannot start ") + reader.program;
    return Outcome::kFailed;
  }
  if (truncated) {
    reason = "the archive's listing is longer than 4 MiB";
    return Outcome::kFailed;
  }
  if (exit_code != 0 || !reader.parse(listing, members)) {
    reason = std::string("damaged archive: ") + reader.program + " cannot list it";
    return Outcome::kFailed;
  }
  std::optional<size_t> chosen;
  for (size_t i = 0; i < members.size() && !chosen; ++i) {
    if (members[i].regular && IsAtArchiveRoot(members[i].name) &&
        MemberNameMatches(members[i].name, member)) {
      chosen = i;
    }
  }
  if (!chosen) {
    reason = member + " not found in archive";
    return Outcome::kNotFound;
  }
  const ListedMember& m = members[*chosen];
  if (reader.patterns && HasWildcard(m.name)) {
    reason = std::string("a member name with wildcards is not handed to ") + extractor;
    return Outcome::kFailed;
  }
  if (m.size > static_cast<int64_t>(kMaxMemberSize)) {
    reason = kTooLargeReason;
    return Outcome::kFailed;
  }
  if (!dos::RunHostProgram(extractor, reader.extract(archive, *chosen, m.name), kMaxMemberSize + 1,
                           data, truncated, exit_code)) {
    reason = std::string("cannot start ") + extractor;
    return Outcome::kFailed;
  }
  if (truncated || data.size() > kMaxMemberSize) {
    reason = kTooLargeReason;
    data.clear();
    return Outcome::kFailed;
  }
  bool whole = exit_code == 0 && (m.size < 0 || static_cast<size_t>(m.size) == data.size());
  if (whole && reader.check != nullptr) {
    std::string report;
    whole = dos::RunHostProgram(reader.program, reader.check(archive, *chosen, m.name),
                                kMaxListing, report, truncated, exit_code) &&
            exit_code == 0 && !truncated &&
            (reader.passed == nullptr ||
             (!Lines(report).empty() && Lines(report).back() == reader.passed));
  }
  if (!whole) {
    reason = std::string("damaged archive: ") + extractor + " cannot decode " + m.name;
    data.clear();
    return Outcome::kFailed;
  }
  return Outcome::kExtracted;
}

}  // namespace

bool ParseSevenZipListing(std::string_view listing, std::vector<ListedMember>& members) {
  members.clear();
  bool in_members = false;
  for (std::string_view line : Lines(listing)) {
    if (!in_members) {
      in_members = line == "----------";
      continue;
    }
    if (line.starts_with("Path = ")) {
      members.push_back({std::string(line.substr(7)), true, -1});
    } else if (members.empty()) {
      continue;
    } else if (line == "Folder = +") {
      members.back().regular = false;
    } else if (line.starts_with("Size = ")) {
      members.back().size = Number(line.substr(7));
    } else if (line.starts_with("Symbolic Link = ") && line.size() > 16) {
      members.back().regular = false;
    }
  }
  return in_members;
}

bool ParseLhasaListing(std::string_view listing, std::vector<ListedMember>& members) {
  // Fixed columns: permissions, owner, size, ratio and time, then the name at 51.
  constexpr size_t kNameColumn = 51;
  members.clear();
  for (std::string_view line : Lines(listing)) {
    if (line.empty()) continue;
    if (line.size() <= kNameColumn || line[kNameColumn - 1] != ' ') return false;
    std::string_view name = line.substr(kNameColumn);
    members.push_back({std::string(name), line[0] != 'd' && !name.ends_with('/'), -1});
  }
  return true;
}

bool ParseNomarchListing(std::string_view listing, std::vector<ListedMember>& members) {
  members.clear();
  for (std::string_view line : Lines(listing)) {
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    std::string_view name = line.substr(0, tab);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) return false;
    members.push_back({std::string(name), true, Number(line.substr(tab + 1))});
  }
  return true;
}

bool ParseUnarListing(std::string_view listing, std::vector<ListedMember>& members) {
  members.clear();
  std::vector<std::string_view> lines = Lines(listing);
  // The first line names the archive and its format.
  if (lines.empty() || lines[0].find(": ") == std::string_view::npos) return false;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty() && i + 1 == lines.size()) break;
    members.push_back({std::string(lines[i]), !lines[i].ends_with('/'), -1});
  }
  return true;
}

bool ExtractWithOutsideReader(ArchiveKind kind, const std::string& archive,
                              const std::string& member, std::string& data, std::string& reason) {
  const std::vector<const Reader*> readers = ReadersOf(kind);
  if (readers.empty()) {
    reason = "no reader for " + std::string(ArchiveKindName(kind)) + " archives";
    return false;
  }
  std::string reasons;
  for (const Reader* reader : readers) {
    data.clear();
    std::string why;
    const Outcome outcome = ExtractWith(*reader, archive, member, data, why);
    if (outcome == Outcome::kExtracted) return true;
    reasons += (reasons.empty() ? "" : "; ") + why;
    // A member the first reader does not list, the next does not find either.
    if (outcome == Outcome::kNotFound) break;
  }
  reason = reasons;
  return false;
}

}  // namespace zandrel
