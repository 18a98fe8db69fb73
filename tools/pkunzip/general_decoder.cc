// pkunzip-libarchive's reading: every archive libarchive knows, and the PKZIP 1.x
// methods it lacks (shrink, reduce, implode) through Info-ZIP's unzip when that is
// installed. PKUNZIP.EXE hands over to it what its own reading does not take.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "dos/dos.h"
#include "dos/host_program.h"
#include "extractor.h"

namespace zandrel {
namespace {

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

// libarchive may have no text for an error, or one that ends its own line; a reason
// is always one line.
std::string ErrorText(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string line = text != nullptr && *text != '\0' ? text : "no further detail";
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "no further detail" : line;
}

ArchivePtr OpenArchive(const std::string& path, std::string& reason) {
  ArchivePtr a(archive_read_new(), &archive_read_free);
  if (!a) {
    reason = "cannot read archive: out of memory";
    return a;
  }
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 16384) != ARCHIVE_OK) {
    reason = "cannot read archive: " + ErrorText(a.get());
    return ArchivePtr(nullptr, &archive_read_free);
  }
  return a;
}

// The next entry; false at the end (`reason` untouched) or on damage.
bool NextEntry(struct archive* a, struct archive_entry*& entry, std::string& reason) {
  int rc = archive_read_next_header(a, &entry);
  if (rc == ARCHIVE_EOF) return false;
  if (rc < ARCHIVE_WARN) {
    reason = "damaged archive: " + ErrorText(a);
    return false;
  }
  return true;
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
  for (size_t index = 0; NextEntry(a.get(), entry, reason); ++index) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string stored(name);
    if (!MemberNameMatches(stored, member)) continue;
    if (IsAtArchiveRoot(stored)) return Choice{index, stored};
    if (!nested) nested = Choice{index, stored};
  }
  if (!reason.empty()) return std::nullopt;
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
    reason = kTooLargeReason;
    return false;
  }
  if (exit_code != 0) {
    reason = "unzip failed with code " + std::to_string(exit_code);
    return false;
  }
  return true;
}

bool ExtractWithLibarchive(const std::string& archive, const std::string& member,
                           std::string& data, std::string& reason) {
  std::optional<Choice> choice = ChooseEntry(archive, member, reason);
  if (!choice) return false;

  ArchivePtr a = OpenArchive(archive, reason);
  if (!a) return false;
  struct archive_entry* entry = nullptr;
  for (size_t index = 0; index <= choice->index; ++index) {
    if (!NextEntry(a.get(), entry, reason)) {
      if (reason.empty()) reason = "damaged archive: it changed while it was read";
      return false;
    }
  }
  if (archive_entry_size_is_set(entry) &&
      archive_entry_size(entry) > static_cast<la_int64_t>(kMaxMemberSize)) {
    reason = kTooLargeReason;
    return false;
  }
  std::vector<char> buffer(65536);
  for (;;) {
    la_ssize_t got = archive_read_data(a.get(), buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      // Unsupported methods and damage look alike here; Info-ZIP gets a second try
      // at both, and its failure keeps libarchive's word on what went wrong.
      const std::string decode_error = ErrorText(a.get());
      data.clear();
      if (ExtractWithUnzip(archive, choice->stored, data, reason)) return true;
      reason = decode_error + "; " + reason;
      return false;
    }
    // The stored size may lie; the limit holds for what is actually decoded.
    if (data.size() + static_cast<size_t>(got) > kMaxMemberSize) {
      reason = kTooLargeReason;
      data.clear();
      return false;
    }
    data.append(buffer.data(), static_cast<size_t>(got));
  }
}

}  // namespace

ExtractOutcome ExtractMember(const std::string& archive, const std::string& member,
                             std::string& data, std::string& reason) {
  data.clear();
  reason.clear();
  std::string host_archive;
  if (uint16_t code = dos::HostPath(archive, host_archive); code != dos::kOk) {
    reason = "cannot open archive " + archive + " (DOS error " + std::to_string(code) + ")";
    return ExtractOutcome::kRefused;
  }
  return ExtractWithLibarchive(host_archive, member, data, reason) ? ExtractOutcome::kExtracted
                                                                   : ExtractOutcome::kRefused;
}

}  // namespace zandrel
