// pkunzip-libarchive's reading. PKUNZIP.EXE hands over to it what its own reading
// does not take; the archive's first bytes say which kind it is. ZIP goes to
// libarchive, with the PKZIP 1.x methods it lacks (shrink, reduce, implode) through
// Info-ZIP's unzip when that is installed; 7-Zip, CAB and tar streams to libarchive;
// RAR to libarchive, and to unar (outside_readers.cc) when libarchive cannot read it.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "dos/dos.h"
#include "dos/host_program.h"
#include "extractor.h"
#include "outside_readers.h"
#include "util/archive_kind.h"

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

// The formats libarchive is asked to read for each kind it takes.
void SupportFormats(struct archive* a, ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kSevenZip:
      archive_read_support_format_7zip(a);
      break;
    case ArchiveKind::kCab:
      archive_read_support_format_cab(a);
      break;
    case ArchiveKind::kTar:
      archive_read_support_filter_gzip(a);
      archive_read_support_filter_bzip2(a);
      archive_read_support_filter_xz(a);
      archive_read_support_format_tar(a);
      archive_read_support_format_gnutar(a);
      break;
    default:
      archive_read_support_format_zip(a);
      break;
  }
}

ArchivePtr OpenArchive(const std::string& path, ArchiveKind kind, std::string& reason) {
  ArchivePtr a(archive_read_new(), &archive_read_free);
  if (!a) {
    reason = "cannot read archive: out of memory";
    return a;
  }
  SupportFormats(a.get(), kind);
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

// For each of `names`, the entry to extract: the first root-level match, else, in a
// ZIP, the first match in a folder; all in one pass over the archive. Empty with
// `reason` set when the archive cannot be read to its end.
std::vector<std::optional<Choice>> ChooseEntries(const std::string& archive, ArchiveKind kind,
                                                 const std::vector<std::string>& names,
                                                 std::string& reason) {
  std::vector<std::optional<Choice>> root(names.size()), nested(names.size());
  ArchivePtr a = OpenArchive(archive, kind, reason);
  if (!a) return {};
  struct archive_entry* entry;
  for (size_t index = 0; NextEntry(a.get(), entry, reason); ++index) {
    const char* name = archive_entry_pathname(entry);
    // 7-Zip and CAB members made on DOS may carry no type; they are files.
    const auto type = archive_entry_filetype(entry);
    if (name == nullptr || (type != AE_IFREG && (type != 0 || kind == ArchiveKind::kZip))) {
      continue;
    }
    std::string stored(name);
    for (size_t n = 0; n < names.size(); ++n) {
      if (!MemberNameMatches(stored, names[n])) continue;
      if (IsAtArchiveRoot(stored)) {
        if (!root[n]) root[n] = Choice{index, stored};
      } else if (!nested[n] && kind == ArchiveKind::kZip) {
        nested[n] = Choice{index, stored};
      }
    }
  }
  if (!reason.empty()) return {};
  for (size_t n = 0; n < names.size(); ++n) {
    if (!root[n]) root[n] = std::move(nested[n]);
  }
  return root;
}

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

// A tar holds no checksum of its members' data; a gzip stream around it does, at its
// end, which neither the tar reading nor libarchive's gzip filter checks. So the
// gzip members are decoded to their ends once more, and damage anywhere refuses.
// (bzip2 and xz check their blocks as they go.)
bool GzipEndsWhole(const std::string& dos_archive, std::string& data, std::string& reason) {
  dos::File f;
  f.path = dos_archive;
  int64_t size = 0;
  if (dos::OpenFile(f, dos::kOpenRead) != dos::kOk) {
    reason = "cannot open archive " + dos_archive;
    data.clear();
    return false;
  }
  z_stream z{};
  bool whole = dos::FileSize(f, size) == dos::kOk && inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
  std::vector<uint8_t> in(65536), out(65536);
  int rc = Z_OK;
  for (int64_t done = 0; whole && done < size;) {
    const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(in.size(), size - done));
    if (dos::ReadAt(f, in.data(), done, length) != dos::kOk) break;
    done += length;
    z.next_in = in.data();
    z.avail_in = length;
    while (z.avail_in > 0) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      // Each piece of a split archive is a gzip member of its own.
      if (rc == Z_STREAM_END && z.avail_in > 0) rc = inflateReset(&z);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
      if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  whole = whole && rc == Z_STREAM_END;
  inflateEnd(&z);
  dos::CloseFile(f);
  if (!whole) {
    reason = "damaged archive: the gzip stream fails its check";
    data.clear();
  }
  return whole;
}

// Reads the entry `choice` of the archive. `dos_archive` is the DOS path of
// `archive`; `gzip` tells that it is a gzip stream.
bool ReadEntry(const std::string& dos_archive, const std::string& archive, ArchiveKind kind,
               bool gzip, const Choice& choice, std::string& data, std::string& reason) {
  ArchivePtr a = OpenArchive(archive, kind, reason);
  if (!a) return false;
  struct archive_entry* entry = nullptr;
  for (size_t index = 0; index <= choice.index; ++index) {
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
    if (got == 0) {
      return !gzip || GzipEndsWhole(dos_archive, data, reason);
    }
    if (got < 0) {
      // Unsupported methods and damage look alike here; Info-ZIP gets a second try
      // at both, and its failure keeps libarchive's word on what went wrong.
      const std::string decode_error = ErrorText(a.get());
      data.clear();
      if (kind != ArchiveKind::kZip) {
        reason = "damaged archive: " + decode_error;
        return false;
      }
      if (ExtractWithUnzip(archive, choice.stored, data, reason)) return true;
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

// Of `names`, the first member libarchive finds and reads. A member too large leaves
// the next name to be tried.
ExtractOutcome ExtractWithLibarchive(const std::string& dos_archive, const std::string& archive,
                                     ArchiveKind kind, bool gzip,
                                     const std::vector<std::string>& names, size_t& which,
                                     std::string& data, std::string& reason) {
  const std::vector<std::optional<Choice>> choices = ChooseEntries(archive, kind, names, reason);
  if (choices.empty()) return ExtractOutcome::kRefused;
  std::string refusals;
  for (which = 0; which < names.size(); ++which) {
    if (!choices[which]) continue;
    data.clear();
    reason.clear();
    if (ReadEntry(dos_archive, archive, kind, gzip, *choices[which], data, reason)) {
      return ExtractOutcome::kExtracted;
    }
    if (reason != kTooLargeReason) return ExtractOutcome::kRefused;
    refusals += (refusals.empty() ? "" : "; ") + reason;
  }
  reason = refusals.empty() ? names.front() + " not found in archive" : refusals;
  return refusals.empty() ? ExtractOutcome::kNotFound : ExtractOutcome::kRefused;
}

}  // namespace

ExtractOutcome ExtractMember(const std::string& archive, const std::vector<std::string>& names,
                             size_t& which, std::string& data, std::string& reason) {
  data.clear();
  reason.clear();
  std::string host_archive;
  if (uint16_t code = dos::HostPath(archive, host_archive); code != dos::kOk) {
    reason = "cannot open archive " + archive + " " + dos::ErrorNumber(code);
    return ExtractOutcome::kRefused;
  }
  FileArchiveBytes bytes(archive);
  std::string head;
  if (bytes.IsOpen()) {
    bytes.Read(0, static_cast<size_t>(std::min<int64_t>(bytes.Size(), kSniffSize)), head);
  }
  size_t start = 0;
  const ArchiveKind kind = SniffArchive(head, &start);
  const bool gzip = kind == ArchiveKind::kTar && head.starts_with("\x1f\x8b");
  switch (kind) {
    case ArchiveKind::kSevenZip:
    case ArchiveKind::kCab:
    case ArchiveKind::kTar:
      return ExtractWithLibarchive(archive, host_archive, kind, gzip, names, which, data, reason);
    case ArchiveKind::kRar: {
      const ExtractOutcome outcome =
          ExtractWithLibarchive(archive, host_archive, kind, false, names, which, data, reason);
      if (outcome != ExtractOutcome::kRefused || reason.find(kTooLargeReason) != std::string::npos) {
        return outcome;
      }
      // Older RAR versions, solid archives: libarchive's word is not the last.
      const std::string libarchive_reason = reason;
      data.clear();
      const ExtractOutcome unar = ReadWithOutsideReader(
          kind, bytes, static_cast<int64_t>(start), host_archive, names, which, data, reason);
      // A RAR 5 archive, which only libarchive reads here.
      if (unar == ExtractOutcome::kRefused && reason.starts_with(kNoRar4Reason)) {
        reason = libarchive_reason;
      }
      return unar;
    }
    default:
      break;
  }
  // What is no archive of another kind gets libarchive's word as a ZIP.
  return ExtractWithLibarchive(archive, host_archive, ArchiveKind::kZip, false, names, which, data,
                               reason);
}

}  // namespace zandrel
