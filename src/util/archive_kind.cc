/*
 * Recognises an archive by its leading bytes, testing signatures, field ranges and, where the
 * format has one, a header checksum; nothing is unpacked. The tests take a position, so the same
 * code serves an archive at the first byte and one behind a DOS program. A program is scanned
 * position by position and the first match gives both the kind and the start. Other files are
 * tried once, with the weak ARC layout last. The tests subtract the position from the size as
 * unsigned numbers, so a position must not exceed the size.
 */
#include "util/archive_kind.h"

#include <cstdint>

#include "util/coding.h"
#include "util/hash.h"

namespace zandrel {
namespace {

// The DOS program header: "MZ" and, behind its code, a self-extractor's archive.
constexpr std::string_view kProgramMagic = "MZ";
// The fixed part of a DOS program header is 28 bytes long, so the scan for an archive starts
// behind it.
constexpr size_t kProgramHeaderSize = 0x1C;

// ZIP: a local file header, or the end record of an empty archive.
constexpr std::string_view kZipLocal = "PK\x03\x04";
constexpr std::string_view kZipEmpty = "PK\x05\x06";
constexpr size_t kZipLocalSize = 30;
constexpr size_t kZipVersionNeeded = 4;
constexpr size_t kZipNameLength = 26;
// The format writes a version as ten times the major number plus the minor, so 63 means 6.3.
constexpr uint8_t kZipHighestVersion = 63;

// ARJ: a header of 0x60 0xEA, its size (16 bits), its bytes, their CRC-32.
constexpr uint8_t kArjFirst = 0x60;
constexpr uint8_t kArjSecond = 0xEA;
constexpr size_t kArjSizeAt = 2;
constexpr size_t kArjHeaderAt = 4;
constexpr uint16_t kArjMaxHeader = 2600;
constexpr uint16_t kArjMinHeader = 30;

// LHA: a method id such as "-lh5-" at offset 2; levels 0 and 1 give the header's
// size in byte 0 and the sum of its bytes in byte 1; byte 20 is the level.
constexpr size_t kLhaMethodAt = 2;
constexpr size_t kLhaMethodSize = 5;
constexpr size_t kLhaLevelAt = 20;
constexpr size_t kLhaMinHeader = 22;
constexpr uint8_t kLhaHighestLevel = 3;

// ARC and PAK: 0x1A, a method (1 to 11; 0 ends the archive), a name of up to 12
// characters ended by NUL in 13 bytes.
constexpr uint8_t kArcMarker = 0x1A;
constexpr uint8_t kArcHighestMethod = 11;
constexpr size_t kArcNameAt = 2;
constexpr size_t kArcNameSize = 13;

// ZOO: a text, then 0xFDC4A7DC at offset 20.
constexpr std::string_view kZooText = "ZOO ";
constexpr size_t kZooTagAt = 20;
constexpr uint32_t kZooTag = 0xFDC4A7DC;

constexpr std::string_view kRarMagic = "Rar!\x1a\x07";
constexpr std::string_view kSevenZipMagic = "7z\xbc\xaf\x27\x1c";
// The length is passed because a view made from the bare literal would end at the first NUL and
// match "MSCF" alone.
constexpr std::string_view kCabMagic = std::string_view("MSCF\0\0\0\0", 8);
constexpr std::string_view kGzipMagic = "\x1f\x8b";
constexpr std::string_view kBzip2Magic = "BZh";
// The literal is in two pieces because the digit 7 would otherwise be read as part of the hex
// escape.
constexpr std::string_view kXzMagic = std::string_view("\xfd" "7zXZ\0", 6);
constexpr std::string_view kTarMagic = "ustar";
constexpr size_t kTarMagicAt = 257;

const uint8_t* Bytes(std::string_view s, size_t at) {
  return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

// The size is compared first because substr throws when `at` lies past the end; at the end itself
// it gives an empty view, which matches no signature.
bool StartsAt(std::string_view head, size_t at, std::string_view magic) {
  return head.size() >= at && head.substr(at).starts_with(magic);
}

bool IsZipAt(std::string_view head, size_t at) {
  if (!StartsAt(head, at, kZipLocal) || head.size() - at < kZipLocalSize) return false;
  // Four signature bytes can turn up by chance inside program code, so the version must be
  // plausible and the member name not empty.
  return *Bytes(head, at + kZipVersionNeeded) <= kZipHighestVersion &&
         DecodeFixed16(Bytes(head, at + kZipNameLength)) > 0;
}

bool IsArjAt(std::string_view head, size_t at) {
  // The size test comes first, so the byte reads after it stay inside the head.
  if (head.size() - at < kArjHeaderAt + 4 || *Bytes(head, at) != kArjFirst ||
      *Bytes(head, at + 1) != kArjSecond) {
    return false;
  }
  const uint16_t size = DecodeFixed16(Bytes(head, at + kArjSizeAt));
  // The header and its CRC must both lie in the head: a size of 30 needs 4 + 30 + 4 = 38 bytes
  // from `at`.
  if (size < kArjMinHeader || size > kArjMaxHeader ||
      head.size() - at < kArjHeaderAt + size + 4) {
    return false;
  }
  Crc32 crc;
  crc.Update(Bytes(head, at + kArjHeaderAt), size);
  return crc.Value() == DecodeFixed32(Bytes(head, at + kArjHeaderAt + size));
}

bool IsLhaAt(std::string_view head, size_t at) {
  if (head.size() - at < kLhaMinHeader) return false;
  const std::string_view method = head.substr(at + kLhaMethodAt, kLhaMethodSize);
  // method[3] is left open, so "-lh0-", "-lh5-" and "-lzs-" all pass.
  if (method[0] != '-' || method[1] != 'l' || (method[2] != 'h' && method[2] != 'z') ||
      method[4] != '-') {
    return false;
  }
  const uint8_t level = *Bytes(head, at + kLhaLevelAt);
  if (level > kLhaHighestLevel) return false;
  // From level 2 on, bytes 0 and 1 hold no size and sum of this form, so the method id and the
  // level decide alone.
  if (level >= 2) return true;
  const size_t size = *Bytes(head, at);
  // The size leaves out the first two bytes. Below 20 it would not reach past the level byte at
  // offset 20 and the one after it.
  if (size < kLhaMinHeader - 2 || head.size() - at < size + 2) return false;
  uint8_t sum = 0;
  // The sum is kept to 8 bits, as the header stores it: 250 + 10 gives 4.
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + *Bytes(head, at + 2 + i));
  return sum == *Bytes(head, at + 1);
}

// One marker byte proves little, so the method range and a well-formed name carry the test.
bool IsArcAt(std::string_view head, size_t at) {
  if (head.size() - at < kArcNameAt + kArcNameSize || *Bytes(head, at) != kArcMarker) return false;
  const uint8_t method = *Bytes(head, at + 1);
  if (method == 0 || method > kArcHighestMethod) return false;
  const std::string_view name = head.substr(at + kArcNameAt, kArcNameSize);
  const size_t end = name.find('\0');
  if (end == 0 || end == std::string_view::npos) return false;
  for (char c : name.substr(0, end)) {
    // The cast keeps name bytes of 128 and up from counting as negative, which would refuse them
    // as control characters.
    if (static_cast<uint8_t>(c) <= ' ' || c == '/' || c == '\\') return false;
  }
  return true;
}

// The kind of an archive that starts at `at`, for the kinds a self-extractor carries.
ArchiveKind EmbeddedAt(std::string_view head, size_t at) {
  if (IsZipAt(head, at)) return ArchiveKind::kZip;
  if (IsLhaAt(head, at)) return ArchiveKind::kLha;
  if (IsArjAt(head, at)) return ArchiveKind::kArj;
  if (StartsAt(head, at, kRarMagic)) return ArchiveKind::kRar;
  if (StartsAt(head, at, kSevenZipMagic)) return ArchiveKind::kSevenZip;
  return ArchiveKind::kNone;
}

}  // namespace

ArchiveKind SniffArchive(std::string_view head, size_t* start) {
  // Cutting the head here makes the answer the same however many more bytes the caller passes.
  if (head.size() > kSniffSize) head = head.substr(0, kSniffSize);
  if (start != nullptr) *start = 0;
  if (head.starts_with(kProgramMagic)) {
    // `at` stays below the size, so the subtractions in the tests cannot wrap.
    for (size_t at = kProgramHeaderSize; at < head.size(); ++at) {
      if (ArchiveKind kind = EmbeddedAt(head, at); kind != ArchiveKind::kNone) {
        if (start != nullptr) *start = at;
        return kind;
      }
    }
    // A program without an archive ends here; the tests below are for files that are not programs.
    return ArchiveKind::kNone;
  }
  if (ArchiveKind kind = EmbeddedAt(head, 0); kind != ArchiveKind::kNone) return kind;
  if (head.starts_with(kZipEmpty)) return ArchiveKind::kZip;
  if (head.starts_with(kCabMagic)) return ArchiveKind::kCab;
  if (head.starts_with(kZooText) && head.size() >= kZooTagAt + 4 &&
      DecodeFixed32(Bytes(head, kZooTagAt)) == kZooTag) {
    return ArchiveKind::kZoo;
  }
  if (head.starts_with(kGzipMagic) || head.starts_with(kBzip2Magic) ||
      head.starts_with(kXzMagic) || StartsAt(head, kTarMagicAt, kTarMagic)) {
    return ArchiveKind::kTar;
  }
  // Tried last, so that every stronger signature has had its chance.
  if (IsArcAt(head, 0)) return ArchiveKind::kArc;
  return ArchiveKind::kNone;
}

std::string_view ArchiveKindName(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kNone:
      return "";
    case ArchiveKind::kZip:
      return "ZIP";
    case ArchiveKind::kArj:
      return "ARJ";
    case ArchiveKind::kLha:
      return "LHA";
    case ArchiveKind::kArc:
      return "ARC";
    case ArchiveKind::kZoo:
      return "ZOO";
    case ArchiveKind::kRar:
      return "RAR";
    case ArchiveKind::kSevenZip:
      return "7-Zip";
    case ArchiveKind::kCab:
      return "CAB";
    case ArchiveKind::kTar:
      return "tar";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a kind left out.
  return "";
}

}  // namespace zandrel
