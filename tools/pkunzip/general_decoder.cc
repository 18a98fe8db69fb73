#include "general_decoder.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <vector>

#include "dos/host_library.h"
#include "dos/host_program.h"
#include "extractor.h"

namespace zandrel {
namespace {

// The part of libarchive we use, bound when the library is first needed.
struct Libarchive {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_format_zip) support_format_zip;
  decltype(&archive_read_open_filename) open_filename;
  decltype(&archive_read_next_header) next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_error_string) error_string;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_size_is_set) entry_size_is_set;
  decltype(&archive_entry_size) entry_size;

  // libarchive may have no text for an error; a reason is always a line.
  std::string Error(struct archive* a) const {
    const char* text = error_string(a);
    return text != nullptr && *text != '\0' ? text : "no further detail";
  }
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dos::HostLibrarySymbol(library, name));
  return function != nullptr;
}

// Null when the host has no usable libarchive.
const Libarchive* LoadLibarchive() {
  static const std::optional<Libarchive> loaded = []() -> std::optional<Libarchive> {
    void* library = dos::LoadHostLibrary("libarchive.so.13");
    if (library == nullptr) return std::nullopt;
    Libarchive l;
    if (!Bind(library, "archive_read_new", l.read_new) ||
        !Bind(library, "archive_read_free", l.read_free) ||
        !Bind(library, "archive_read_support_format_zip", l.support_format_zip) ||
        !Bind(library, "archive_read_open_filename", l.open_filename) ||
        !Bind(library, "archive_read_next_header", l.next_header) ||
        !Bind(library, "archive_read_data", l.read_data) ||
        !Bind(library, "archive_error_string", l.error_string) ||
        !Bind(library, "archive_entry_pathname", l.entry_pathname) ||
        !Bind(library, "archive_entry_filetype", l.entry_filetype) ||
        !Bind(library, "archive_entry_size_is_set", l.entry_size_is_set) ||
        !Bind(library, "archive_entry_size", l.entry_size)) {
      return std::nullopt;
    }
    return l;
  }();
  return loaded ? &*loaded : nullptr;
}

class Reader {
 public:
  explicit Reader(const Libarchive& l) : l_(l), a_(l.read_new()) {}
  ~Reader() {
    if (a_ != nullptr) l_.read_free(a_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool Open(const std::string& path, std::string& reason) {
    if (a_ == nullptr) {
      reason = "cannot read archive: out of memory";
      return false;
    }
    l_.support_format_zip(a_);
    if (l_.open_filename(a_, path.c_str(), 16384) != ARCHIVE_OK) {
      reason = "cannot read archive: " + l_.Error(a_);
      return false;
    }
    return true;
  }
  // The next entry; false at the end (`reason` empty) or on damage.
  bool Next(struct archive_entry*& entry, std::string& reason) {
    int rc = l_.next_header(a_, &entry);
    if (rc == ARCHIVE_EOF) return false;
    if (rc < ARCHIVE_WARN) {
      reason = "damaged archive: " + l_.Error(a_);
      return false;
    }
    return true;
  }
  struct archive* get() const { return a_; }

 private:
  const Libarchive& l_;
  struct archive* a_;
};

struct Choice {
  size_t index;        // position of the entry in the archive
  std::string stored;  // the path as stored, for the fallback extractor
};

// The entry to extract: the first root-level match, else the first match in a folder.
std::optional<Choice> ChooseEntry(const Libarchive& l, const std::string& archive,
                                  const std::string& member, std::string& reason) {
  Reader r(l);
  if (!r.Open(archive, reason)) return std::nullopt;
  std::optional<Choice> nested;
  struct archive_entry* entry;
  for (size_t index = 0; r.Next(entry, reason); ++index) {
    const char* name = l.entry_pathname(entry);
    if (name == nullptr || l.entry_filetype(entry) != AE_IFREG) continue;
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

bool ExtractWithLibarchive(const Libarchive& l, const std::string& archive,
                           const std::string& member, std::string& data, std::string& reason) {
  std::optional<Choice> choice = ChooseEntry(l, archive, member, reason);
  if (!choice) return false;

  Reader r(l);
  if (!r.Open(archive, reason)) return false;
  struct archive_entry* entry = nullptr;
  for (size_t index = 0; index <= choice->index; ++index) {
    if (!r.Next(entry, reason)) {
      if (reason.empty()) reason = "damaged archive: it changed while it was read";
      return false;
    }
  }
  if (l.entry_size_is_set(entry) &&
      l.entry_size(entry) > static_cast<la_int64_t>(kMaxMemberSize)) {
    reason = kTooLargeReason;
    return false;
  }
  std::vector<char> buffer(65536);
  for (;;) {
    la_ssize_t got = l.read_data(r.get(), buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      // Unsupported methods and damage look alike here; Info-ZIP gets a second try
      // at both, and its failure keeps libarchive's word on what went wrong.
      const std::string decode_error = l.Error(r.get());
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

bool ExtractWithGeneralDecoder(const std::string& archive, const std::string& member,
                               std::string& data, std::string& reason) {
  data.clear();
  reason.clear();
  if (const Libarchive* l = LoadLibarchive()) {
    return ExtractWithLibarchive(*l, archive, member, data, reason);
  }
  // Without libarchive, Info-ZIP is asked for the member at the root.
  if (ExtractWithUnzip(archive, member, data, reason)) return true;
  reason = "libarchive is not installed; " + reason;
  return false;
}

}  // namespace zandrel
