// PKUNZIP.EXE's own reading of the common ZIP archive: the central directory, and
// members stored or deflated, decoded with zlib. It reads only what it needs (the
// archive's tail, and the member's data when that lies elsewhere), so the usual
// small upload costs one read. Whatever it does not handle itself (other methods,
// encryption, ZIP64, a self-extractor's prefix, an archive without a readable
// central directory, data that fails to decode) it hands over to the companion,
// which then has the last word.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "extractor.h"
#include "util/coding.h"

namespace zandrel {
namespace {

// The end of central directory record.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEndDisk = 4;
constexpr size_t kEndDirectoryDisk = 6;
constexpr size_t kEndEntriesHere = 8;
constexpr size_t kEndEntries = 10;
constexpr size_t kEndDirectorySize = 12;
constexpr size_t kEndDirectoryOffset = 16;
constexpr size_t kEndCommentLength = 20;
constexpr size_t kMaxCommentLength = 0xFFFF;

// A central directory header.
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kCentralSize = 46;
constexpr size_t kCentralMadeBy = 4;
constexpr size_t kCentralFlags = 8;
constexpr size_t kCentralMethod = 10;
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralCompressedSize = 20;
constexpr size_t kCentralSize32 = 24;
constexpr size_t kCentralNameLength = 28;
constexpr size_t kCentralExtraLength = 30;
constexpr size_t kCentralCommentLength = 32;
constexpr size_t kCentralDisk = 34;
constexpr size_t kCentralExternalAttributes = 38;
constexpr size_t kCentralLocalOffset = 42;

// A local file header.
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kLocalNameLength = 26;
constexpr size_t kLocalExtraLength = 28;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
// Counts and sizes at their maximum mean the real value sits in a ZIP64 record.
constexpr uint16_t kZip64Count = 0xFFFF;
constexpr uint32_t kZip64Value = 0xFFFFFFFF;

// The host systems of "version made by" whose attributes say a member's type.
constexpr uint8_t kSystemDos = 0;
constexpr uint8_t kSystemUnix = 3;
constexpr uint8_t kDosDirectoryBit = 0x10;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixDirectory = 0040000;

// The tail read first holds the end record with the longest comment it may have;
// the central directory and the member of a small archive come with it.
constexpr size_t kTailSize = kEndSize + kMaxCommentLength;
// A central directory larger than this is left to the companion rather than
// held in memory.
constexpr uint32_t kMaxDirectorySize = 16u << 20;
constexpr uint32_t kChunkSize = 65536;

struct Member {
  std::string stored;  // the path as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  uint32_t local_offset = 0;
};

// The bytes of the archive read so far: one stretch starting at `start`.
struct Window {
  int64_t start = 0;
  std::vector<uint8_t> bytes;

  bool Holds(int64_t offset, uint64_t length) const {
    return offset >= start && static_cast<uint64_t>(offset - start) + length <= bytes.size();
  }
  const uint8_t* At(int64_t offset) const { return bytes.data() + (offset - start); }
};

// Reads [offset, offset + length) of the archive into `window` unless it holds it.
bool Load(const dos::File& f, int64_t offset, uint32_t length, Window& window) {
  if (window.Holds(offset, length)) return true;
  window.start = offset;
  window.bytes.resize(length);
  return length == 0 || dos::ReadAt(f, window.bytes.data(), offset, length) == dos::kOk;
}

// Decides a member's type the way libarchive does, so both programs skip
// the same folders, links and devices.
bool IsRegularFile(const uint8_t* header, const std::string& stored) {
  const uint8_t system = header[kCentralMadeBy + 1];
  const uint32_t attributes = DecodeFixed32(header + kCentralExternalAttributes);
  uint32_t type = 0;
  if (system == kSystemUnix) {
    type = (attributes >> 16) & kUnixTypeMask;
  } else if (system == kSystemDos) {
    type = (attributes & kDosDirectoryBit) ? kUnixDirectory : kUnixRegular;
  }
  if (type == kUnixDirectory || stored.ends_with('/')) return false;
  return type == 0 || type == kUnixRegular;
}

// The end record's position: the last signature whose comment ends the file.
std::optional<int64_t> FindEnd(const Window& tail, int64_t file_size) {
  if (tail.bytes.size() < kEndSize) return std::nullopt;
  for (size_t pos = tail.bytes.size() - kEndSize + 1; pos-- > 0;) {
    const uint8_t* p = tail.bytes.data() + pos;
    if (DecodeFixed32(p) != kEndSignature) continue;
    const int64_t at = tail.start + static_cast<int64_t>(pos);
    if (at + static_cast<int64_t>(kEndSize + DecodeFixed16(p + kEndCommentLength)) == file_size) {
      return at;
    }
  }
  return std::nullopt;
}

// Walks the central directory for the member to take. kHandOver when the directory
// is anything but plain and whole.
ExtractOutcome ChooseMember(const dos::File& f, int64_t file_size, Window& window,
                            const std::string& name, Member& chosen, std::string& reason) {
  const std::optional<int64_t> end = FindEnd(window, file_size);
  if (!end) return ExtractOutcome::kHandOver;
  const uint8_t* e = window.At(*end);
  const uint16_t entries = DecodeFixed16(e + kEndEntries);
  const uint32_t directory_size = DecodeFixed32(e + kEndDirectorySize);
  const uint32_t directory_offset = DecodeFixed32(e + kEndDirectoryOffset);
  if (DecodeFixed16(e + kEndDisk) != 0 || DecodeFixed16(e + kEndDirectoryDisk) != 0 ||
      DecodeFixed16(e + kEndEntriesHere) != entries || entries == kZip64Count ||
      directory_offset == kZip64Value || directory_size > kMaxDirectorySize ||
      static_cast<int64_t>(directory_offset) + directory_size != *end) {
    return ExtractOutcome::kHandOver;
  }
  if (!Load(f, directory_offset, directory_size, window)) return ExtractOutcome::kHandOver;

  std::optional<Member> root, nested;
  int64_t pos = directory_offset;
  for (uint16_t i = 0; i < entries; ++i) {
    if (!window.Holds(pos, kCentralSize)) return ExtractOutcome::kHandOver;
    const uint8_t* h = window.At(pos);
    const size_t name_length = DecodeFixed16(h + kCentralNameLength);
    const size_t record = kCentralSize + name_length + DecodeFixed16(h + kCentralExtraLength) +
                          DecodeFixed16(h + kCentralCommentLength);
    if (DecodeFixed32(h) != kCentralSignature || !window.Holds(pos, record)) {
      return ExtractOutcome::kHandOver;
    }
    Member m;
    m.stored.assign(reinterpret_cast<const char*>(h + kCentralSize), name_length);
    m.flags = DecodeFixed16(h + kCentralFlags);
    m.method = DecodeFixed16(h + kCentralMethod);
    m.crc = DecodeFixed32(h + kCentralCrc);
    m.compressed_size = DecodeFixed32(h + kCentralCompressedSize);
    m.size = DecodeFixed32(h + kCentralSize32);
    m.local_offset = DecodeFixed32(h + kCentralLocalOffset);
    if (m.compressed_size == kZip64Value || m.size == kZip64Value ||
        m.local_offset == kZip64Value || DecodeFixed16(h + kCentralDisk) != 0 ||
        m.local_offset >= directory_offset) {
      return ExtractOutcome::kHandOver;
    }
    if (IsRegularFile(h, m.stored) && MemberNameMatches(m.stored, name)) {
      std::optional<Member>& slot = IsAtArchiveRoot(m.stored) ? root : nested;
      if (!slot || m.local_offset < slot->local_offset) slot = std::move(m);
    }
    pos += static_cast<int64_t>(record);
  }
  if (pos != *end) return ExtractOutcome::kHandOver;
  if (!root && !nested) {
    reason = name + " not found in archive";
    return ExtractOutcome::kNotFound;
  }
  chosen = root ? *root : *nested;
  return ExtractOutcome::kExtracted;
}

// Inflates (or copies) the member's data, read in chunks, into `data`.
ExtractOutcome Decode(const dos::File& f, const Member& m, int64_t data_start, Window& window,
                      std::string& data, std::string& reason) {
  z_stream z{};
  if (m.method == kMethodDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    return ExtractOutcome::kHandOver;
  }
  ExtractOutcome outcome = ExtractOutcome::kHandOver;
  uint8_t out[kChunkSize];
  bool ended = false;
  for (uint32_t done = 0; done < m.compressed_size && !ended;) {
    const uint32_t length = std::min(kChunkSize, m.compressed_size - done);
    if (!Load(f, data_start + done, length, window)) break;
    const uint8_t* in = window.At(data_start + done);
    done += length;
    if (m.method == kMethodStored) {
      data.append(reinterpret_cast<const char*>(in), length);
      continue;
    }
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = length;
    int rc;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      rc = inflate(&z, Z_NO_FLUSH);
      data.append(reinterpret_cast<const char*>(out), sizeof out - z.avail_out);
    } while (rc == Z_OK && z.avail_out == 0 && data.size() <= kMaxMemberSize);
    ended = rc == Z_STREAM_END;
    // Z_BUF_ERROR here only asks for the next chunk.
    if ((rc != Z_OK && rc != Z_BUF_ERROR && !ended) || data.size() > kMaxMemberSize) break;
  }
  if (m.method == kMethodDeflated) inflateEnd(&z);

  if (data.size() > kMaxMemberSize) {
    reason = kTooLargeReason;
    outcome = ExtractOutcome::kRefused;
  } else if ((m.method == kMethodStored || ended) &&
             crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                   static_cast<uInt>(data.size())) == m.crc) {
    outcome = ExtractOutcome::kExtracted;
  }
  if (outcome != ExtractOutcome::kExtracted) data.clear();
  return outcome;
}

}  // namespace

ExtractOutcome ReadZipMember(const std::string& archive, const std::string& member,
                             std::string& data, std::string& reason) {
  data.clear();
  dos::File f;
  f.path = archive;
  if (uint16_t code = dos::OpenFile(f, dos::kOpenRead); code != dos::kOk) {
    reason = "cannot open archive " + archive + " " + dos::ErrorNumber(code);
    return ExtractOutcome::kRefused;
  }
  ExtractOutcome outcome = ExtractOutcome::kHandOver;
  int64_t file_size = 0;
  Window window;
  if (dos::FileSize(f, file_size) == dos::kOk) {
    const int64_t tail = std::min<int64_t>(file_size, kTailSize);
    Member m;
    if (Load(f, file_size - tail, static_cast<uint32_t>(tail), window)) {
      outcome = ChooseMember(f, file_size, window, member, m, reason);
    }
    if (outcome == ExtractOutcome::kExtracted) {
      outcome = ExtractOutcome::kHandOver;
      if (m.size > kMaxMemberSize) {
        reason = kTooLargeReason;
        outcome = ExtractOutcome::kRefused;
      } else if ((m.flags & kFlagEncrypted) == 0 &&
                 (m.method == kMethodDeflated ||
                  (m.method == kMethodStored && m.compressed_size == m.size)) &&
                 Load(f, m.local_offset, kLocalSize, window) &&
                 DecodeFixed32(window.At(m.local_offset)) == kLocalSignature) {
        const uint8_t* local = window.At(m.local_offset);
        const int64_t data_start = static_cast<int64_t>(m.local_offset) + kLocalSize +
                                   DecodeFixed16(local + kLocalNameLength) +
                                   DecodeFixed16(local + kLocalExtraLength);
        if (data_start + m.compressed_size <= file_size) {
          outcome = Decode(f, m, data_start, window, data, reason);
        }
      }
    }
  }
  dos::CloseFile(f);
  return outcome;
}

}  // namespace zandrel
