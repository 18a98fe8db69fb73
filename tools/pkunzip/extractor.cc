#include "extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "dos/host_program.h"

namespace zandrel {
namespace {

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

constexpr char kTooLarge[] = "member larger than 1 MiB refused";

ArchivePtr OpenArchive(const std::string& path, std::string& reason) {
  ArchivePtr a(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 16384) != ARCHIVE_OK) {
    reason = std::string("cannot read archive: ") + archive_error_string(a.get());
    return ArchivePtr(nullptr, &archive_read_free);
  }
  return a;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The last component of a stored path; archives may use either separator.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Choice {
  size_t index;        // position of the entry in the archive
  std::string stored;  // the path as stored, for the fallback extractor
};

// The entry to extract: the first root-level match, else the first match in a folder.
std::optional<Choice> ChooseEntry(const std::string& archive, const std::string& member,
                                  std::string& reason) {
  ArchivePtr a = OpenArchive(archive, reason);
  if (!a) return std::nullopt;
  std::optional<Choice> nested;
  struct archive_entry* entry;
  for (size_t index = 0;; ++index) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      reason = std::string("damaged archive: ") + archive_error_string(a.get());
      return std::nullopt;
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string stored(name);
    if (!SameNameIgnoringCase(BaseName(stored), member)) continue;
    if (BaseName(stored) == stored) return Choice{index, stored};
    if (!nested) nested = Choice{index, stored};
  }
  if (!nested) reason = member + " not found in archive";
  return nested;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?[]") != std::string::npos; }

// Info-ZIP decodes shrink and implode, which libarchive does not.
bool ExtractWithUnzip(const std::string& archive, const std::string& stored, std::string& data,
                      std::string& reason) {
  if (!dos::HostProgramExists("unzip")) {
    reason = "Info-ZIP unzip is not installed";
    return false;
  }
  // unzip reads member names as patterns; a name that holds pattern characters could
  // select other members, so it is not handed over.
  if (HasWildcard(stored)) {
    reason = "a member name with wildcards is not handed to unzip";
    return false;
  }
  bool truncated = false;
  int exit_code = -1;
  if (!dos::RunHostProgram("unzip", {"-p", "-qq", archive, stored}, kMaxMemberSize + 1, data,
                           truncated, exit_code)) {
    reason = "cannot start unzip";
    return false;
  }
  if (truncated || data.size() > kMaxMemberSize) {
    reason = kTooLarge;
    return false;
  }
  if (exit_code != 0) {
    reason = "unzip failed with code " + std::to_string(exit_code);
    return false;
  }
  return true;
}

}  // namespace

bool ExtractMember(const std::string& archive, const std::string& member, std::string& data,
                   std::string& reason) {
  data.clear();
  std::optional<Choice> choice = ChooseEntry(archive, member, reason);
  if (!choice) return false;

  ArchivePtr a = OpenArchive(archive, reason);
  if (!a) return false;
  struct archive_entry* entry = nullptr;
  for (size_t index = 0; index <= choice->index; ++index) {
    if (archive_read_next_header(a.get(), &entry) < ARCHIVE_WARN) {
      reason = std::string("damaged archive: ") + archive_error_string(a.get());
      return false;
    }
  }
  if (archive_entry_size_is_set(entry) &&
      archive_entry_size(entry) > static_cast<la_int64_t>(kMaxMemberSize)) {
    reason = kTooLarge;
    return false;
  }
  std::vector<char> buffer(65536);
  for (;;) {
    la_ssize_t got = archive_read_data(a.get(), buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      // Unsupported methods and damage look alike here; Info-ZIP gets a second try
      // at both, and its failure keeps libarchive's word on what went wrong.
      const std::string decode_error = archive_error_string(a.get());
      data.clear();
      if (ExtractWithUnzip(archive, choice->stored, data, reason)) return true;
      reason = decode_error + "; " + reason;
      return false;
    }
    // The stored size may lie; the limit holds for what is actually decoded.
    if (data.size() + static_cast<size_t>(got) > kMaxMemberSize) {
      reason = kTooLarge;
      data.clear();
      return false;
    }
    data.append(buffer.data(), static_cast<size_t>(got));
  }
}

}  // namespace zandrel
