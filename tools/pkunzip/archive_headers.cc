/*
 * Lists the members of ARJ, LHA, ARC, ZOO and RAR 4 archives from their headers alone, without
 * decoding any data. ListArchiveHeaders picks the reader for the kind; each reader walks from
 * header to header by the sizes or places stored there, and fills one ListedMember per member with
 * its name, sizes, checksum, place of the data and kind of coding. Every read goes through
 * ArchiveBytes, whose Read refuses a range outside the archive, and the fields are then taken from
 * the buffer just read. A broken structure ends the walk with false and a reason.
 */
#include "archive_headers.h"

#include "arc_decoder.h"
#include "util/coding.h"
#include "util/hash.h"

namespace zandrel {
namespace {

// No DOS-era upload holds so many members; a longer chain is taken as damage.
constexpr size_t kMaxMembers = 65536;

// There is no bounds check here: the caller must have read enough bytes into `s` first. The
// pointer is good only until the next Read into that string.
const uint8_t* U(const std::string& s, size_t at) {
  return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

// The bytes up to the first NUL.
std::string UpToNul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

// Answers false so that a reader can set the reason and leave in one return statement.
bool Damaged(std::string& reason, const std::string& what) {
  reason = "damaged archive: " + what;
  return false;
}

// ARJ: a header is 60h EAh, its basic header's size, the basic header, its CRC-32,
// then extended headers (size, bytes, CRC-32) up to one of size 0.
constexpr size_t kArjIdSize = 4;
constexpr uint16_t kArjMaxBasic = 2600;
// These places count from the start of the basic header, since ListArj reads it again without the
// four bytes of id and size.
constexpr size_t kArjFirstSize = 0;
constexpr size_t kArjFlags = 4;
constexpr size_t kArjMethod = 5;
constexpr size_t kArjFileType = 6;
constexpr size_t kArjCompressed = 12;
constexpr size_t kArjOriginal = 16;
constexpr size_t kArjCrc = 20;
constexpr size_t kArjMinBasic = 30;
constexpr uint8_t kArjGarbled = 0x01;
constexpr uint8_t kArjBinary = 0, kArjText = 1;
// Methods 1 to 3 share one coding as far as the listing goes, with 17 distance codes; others are
// listed without it.
constexpr uint8_t kArjStored = 0, kArjFirstLzh = 1, kArjLastLzh = 3;

// The archive's own header has the same form as a member's, so the first pass checks it in full
// but adds no member. A header at 0 with a basic size of 46 ends at 4 + 46 + 4 = 54; if the word
// there is 0, the data begins at 56.
bool ListArj(ArchiveBytes& bytes, int64_t pos, std::vector<ListedMember>& members,
             std::string& reason) {
  std::string b;
  for (bool main_header = true;; main_header = false) {
    if (!bytes.Read(pos, kArjIdSize, b) || b[0] != '\x60' || b[1] != '\xea') {
      return Damaged(reason, "an ARJ header is missing");
    }
    const uint16_t size = DecodeFixed16(U(b, 2));
    // Size 0 ends the archive, which is good only after the main header; on the first pass the
    // right side sets the reason and gives false.
    if (size == 0) return !main_header || Damaged(reason, "the ARJ archive has no header");
    // The four bytes more are the CRC-32 behind the basic header.
    if (size < kArjMinBasic || size > kArjMaxBasic || !bytes.Read(pos + kArjIdSize, size + 4u, b)) {
      return Damaged(reason, "an ARJ header runs past the end");
    }
    Crc32 crc;
    crc.Update(b.data(), size);
    if (crc.Value() != DecodeFixed32(U(b, size))) {
      return Damaged(reason, "an ARJ header fails its checksum");
    }
    const uint8_t first = *U(b, kArjFirstSize);
    // The first byte tells where the name starts. It must lie past the fixed fields and inside the
    // header, or the substr below would take in something else.
    if (first < kArjMinBasic || first >= size) return Damaged(reason, "an ARJ header is cut short");
    ListedMember m;
    m.name = UpToNul(std::string_view(b).substr(first, size - first));
    const uint8_t type = *U(b, kArjFileType);
    m.regular = type == kArjBinary || type == kArjText;
    m.encrypted = (*U(b, kArjFlags) & kArjGarbled) != 0;
    m.method = *U(b, kArjMethod);
    m.size = DecodeFixed32(U(b, kArjOriginal));
    m.check = MemberCheck::kCrc32;
    m.crc = DecodeFixed32(U(b, kArjCrc));
    const int64_t compressed = DecodeFixed32(U(b, kArjCompressed));
    pos += kArjIdSize + size + 4;
    for (;;) {
      if (!bytes.Read(pos, 2, b)) return Damaged(reason, "an ARJ header runs past the end");
      const uint16_t extended = DecodeFixed16(U(b, 0));
      pos += 2;
      if (extended == 0) break;
      // Skips an extended header's bytes and its CRC-32; their contents are neither used nor
      // checked.
      pos += extended + 4;
    }
    if (main_header) continue;
    m.data_offset = pos;
    m.packed_size = compressed;
    m.stored = m.method == kArjStored;
    if (m.method >= kArjFirstLzh && m.method <= kArjLastLzh) m.lzh_distance_codes = 17;
    // The next header follows the packed data directly.
    pos += compressed;
    // Checked before the member is added, so exactly kMaxMembers are accepted and one more is
    // damage.
    if (members.size() == kMaxMembers) return Damaged(reason, "too many ARJ headers");
    members.push_back(std::move(m));
  }
}

// LHA: levels 0 and 1 begin with the header's size and the sum of its bytes, level 2
// with its whole size, level 3 with 4; all have the method at 2, the sizes at 7 and
// 11 and the level at 20. Extended headers: a type, bytes, the next one's size.
constexpr size_t kLhaMethod = 2;
constexpr size_t kLhaCompressed = 7;
constexpr size_t kLhaOriginal = 11;
constexpr size_t kLhaLevel = 20;
constexpr size_t kLhaNameLength = 21;  // levels 0 and 1
constexpr size_t kLhaCrc2 = 21;        // levels 2 and 3
constexpr size_t kLhaFirstExtended2 = 24;
constexpr size_t kLhaHeaderSize3 = 24;
constexpr size_t kLhaFirstExtended3 = 28;
constexpr size_t kLhaMinHeader = 22;
constexpr uint8_t kLhaExtFileName = 0x01;
constexpr uint8_t kLhaExtDirectory = 0x02;
constexpr uint8_t kLhaExtUnixMode = 0x50;
constexpr uint16_t kUnixTypeMask = 0170000, kUnixRegular = 0100000;

// The base header differs by level, but each branch leaves the same things for the rest: where the
// header ends, where the extended headers begin, and the size of the first one. The list ends well
// at a zero byte or at the end of the bytes.
bool ListLha(ArchiveBytes& bytes, int64_t pos, std::vector<ListedMember>& members,
             std::string& reason) {
  std::string b;
  while (pos < bytes.Size()) {
    if (!bytes.Read(pos, 1, b) || b[0] == '\0') return true;  // the end
    if (!bytes.Read(pos, kLhaMinHeader, b)) return Damaged(reason, "an LHA header is cut short");
    const uint8_t level = *U(b, kLhaLevel);
    ListedMember m;
    const std::string method = b.substr(kLhaMethod, 5);
    // The header's level is kept as the method, as LHA names its codings by five characters; these
    // are turned into `stored` and the number of distance codes further down.
    m.method = level;
    m.size = DecodeFixed32(U(b, kLhaOriginal));
    int64_t data = DecodeFixed32(U(b, kLhaCompressed));
    m.check = MemberCheck::kCrc16;
    std::string name, directory;
    uint16_t mode = 0;
    int64_t header_end = 0, extended_at = 0;
    // `next` is the size of the coming extended header, 0 for none, and `width` is how many bytes
    // such a size takes.
    size_t next = 0, width = 2;
    if (level <= 1) {
      const size_t size = *U(b, 0);
      // The size leaves out the first two bytes, the size and the sum themselves, hence the 2
      // added here and the sum that starts at byte 2.
      if (size < kLhaMinHeader || !bytes.Read(pos, size + 2, b)) {
        return Damaged(reason, "an LHA header is cut short");
      }
      uint8_t sum = 0;
      for (size_t i = 2; i < size + 2; ++i) sum = static_cast<uint8_t>(sum + *U(b, i));
      if (sum != *U(b, 1)) return Damaged(reason, "an LHA header fails its checksum");
      const size_t length = *U(b, kLhaNameLength);
      // The CRC-16 follows the name, so its two bytes must fit inside the header as well.
      if (kLhaMinHeader + length + 2 > size + 2) return Damaged(reason, "an LHA name runs past its header");
      name = b.substr(kLhaMinHeader, length);
      m.crc = DecodeFixed16(U(b, kLhaMinHeader + length));
      header_end = pos + static_cast<int64_t>(size) + 2;
      if (level == 1) {
        // The last two bytes of a level 1 header give the first extended header's size.
        next = DecodeFixed16(U(b, size));
        extended_at = header_end;
      }
    } else if (level <= 3) {
      if (level == 2) {
        if (!bytes.Read(pos, kLhaFirstExtended2 + 2, b)) return Damaged(reason, "an LHA header is cut short");
        // Levels 2 and 3 give the size of the whole header, extended headers included, so the end
        // is known before these are read.
        header_end = pos + DecodeFixed16(U(b, 0));
        next = DecodeFixed16(U(b, kLhaFirstExtended2));
        extended_at = pos + kLhaFirstExtended2 + 2;
      } else {
        if (!bytes.Read(pos, kLhaFirstExtended3 + 4, b)) return Damaged(reason, "an LHA header is cut short");
        header_end = pos + DecodeFixed32(U(b, kLhaHeaderSize3));
        next = DecodeFixed32(U(b, kLhaFirstExtended3));
        extended_at = pos + kLhaFirstExtended3 + 4;
        width = 4;
      }
      m.crc = DecodeFixed16(U(b, kLhaCrc2));
    } else {
      return Damaged(reason, "an LHA header of an unknown level");
    }
    // The extended headers; on level 1 the data's size counts them.
    int64_t at = extended_at;
    while (next != 0) {
      // A size counts the type byte, the body and the next size. With a width of 2, a size of 11
      // means a body of 8 bytes at 1 to 8 and the next size at 9. Anything below 1 + width would
      // make the length of the body wrap around.
      if (next < 1 + width || !bytes.Read(at, next, b)) return Damaged(reason, "an LHA header runs past the end");
      const std::string body = b.substr(1, next - 1 - width);
      if (b[0] == kLhaExtFileName) name = body;
      if (b[0] == kLhaExtDirectory) directory = body;
      if (b[0] == kLhaExtUnixMode && body.size() >= 2) mode = DecodeFixed16(U(body, 0));
      at += static_cast<int64_t>(next);
      if (level == 1) data -= static_cast<int64_t>(next);
      next = width == 2 ? DecodeFixed16(U(b, next - 2)) : DecodeFixed32(U(b, next - 4));
    }
    // Level 1 learns the header's end only from the walk through its extended headers.
    if (level == 1) header_end = at;
    // The header must end past its start, or the loop would read the same place again. The data's
    // size falls below 0 when level 1's extended headers are larger than the size that counts
    // them.
    if (header_end <= pos || data < 0) return Damaged(reason, "an LHA header is cut short");
    for (char& c : directory) {
      // LHA separates the parts of a path with the byte FFh.
      if (c == '\xff') c = '/';
    }
    if (!directory.empty() && !directory.ends_with('/')) directory += '/';
    for (char& c : name) {
      if (c == '\xff') c = '/';
    }
    m.name = directory + name;
    // Mode 0 means that no Unix mode was given. Otherwise the type bits decide: 0100644 is a
    // regular file, while 0120777, a symbolic link, is not.
    m.regular = method != "-lhd-" && (mode == 0 || (mode & kUnixTypeMask) == kUnixRegular);
    m.data_offset = header_end;
    m.packed_size = data;
    m.stored = method == "-lh0-" || method == "-lz4-";
    if (method == "-lh4-" || method == "-lh5-") m.lzh_distance_codes = 14;
    if (method == "-lh6-") m.lzh_distance_codes = 16;
    if (method == "-lh7-") m.lzh_distance_codes = 17;
    if (members.size() == kMaxMembers) return Damaged(reason, "too many LHA headers");
    members.push_back(std::move(m));
    pos = header_end + data;
  }
  return true;
}

// ARC and PAK: 1Ah, the method (0 ends the archive), a name in 13 bytes, the
// compressed size, date, time, CRC-16 and, but for method 1, the original size.
constexpr size_t kArcHeader = 29;
constexpr size_t kArcOldHeader = 25;
constexpr size_t kArcName = 2;
constexpr size_t kArcCompressed = 15;
constexpr size_t kArcCrc = 23;
constexpr size_t kArcOriginal = 25;
constexpr uint8_t kArcHighestMethod = 11;
constexpr uint8_t kArcLastStored = 2;

// The walk ends at the first bytes that don't look like a header, and that is no error: data
// without a single header gives true and an empty list.
bool ListArc(ArchiveBytes& bytes, int64_t pos, std::vector<ListedMember>& members,
             std::string& reason) {
  std::string b;
  // Whatever follows the last header (PAK's comments among it) is no member.
  while (bytes.Read(pos, 2, b) && b[0] == '\x1a' && b[1] != '\0' &&
         static_cast<uint8_t>(b[1]) <= kArcHighestMethod) {
    const uint8_t method = static_cast<uint8_t>(b[1]);
    const size_t header = method == 1 ? kArcOldHeader : kArcHeader;
    if (!bytes.Read(pos, header, b)) return Damaged(reason, "an ARC header is cut short");
    ListedMember m;
    m.name = UpToNul(std::string_view(b).substr(kArcName, 13));
    m.method = method;
    const int64_t compressed = DecodeFixed32(U(b, kArcCompressed));
    // The old header has no field for the original size; its data is stored, so both sizes are the
    // same.
    m.size = method == 1 ? compressed : DecodeFixed32(U(b, kArcOriginal));
    m.check = MemberCheck::kCrc16;
    m.crc = DecodeFixed16(U(b, kArcCrc));
    m.data_offset = pos + static_cast<int64_t>(header);
    m.packed_size = compressed;
    m.stored = method <= kArcLastStored;
    m.arc_coding = ArcMethodDecodedHere(method);
    if (members.size() == kMaxMembers) return Damaged(reason, "too many ARC headers");
    members.push_back(std::move(m));
    // The header alone moves the place on by 25 bytes or more, so a member without data can't stop
    // the walk.
    pos += static_cast<int64_t>(header) + compressed;
  }
  return true;
}

// ZOO: the archive's header gives the first directory entry; each entry gives the
// next one's place, and one whose next is 0 ends the chain.
constexpr size_t kZooFirstEntry = 24;
constexpr uint32_t kZooTag = 0xFDC4A7DC;
constexpr size_t kZooEntry = 51;      // an entry of type 1
constexpr size_t kZooEntryLong = 56;  // of type 2, up to its variable part
constexpr size_t kZooType = 4;
constexpr size_t kZooMethod = 5;
constexpr size_t kZooNext = 6;
constexpr size_t kZooData = 10;
constexpr size_t kZooCrc = 18;
constexpr size_t kZooOriginal = 20;
constexpr size_t kZooPacked = 24;
constexpr size_t kZooDeleted = 30;
constexpr size_t kZooShortName = 38;
constexpr size_t kZooVariableLength = 51;
constexpr size_t kZooVariable = 56;
constexpr uint32_t kZooUnixModeValid = 0x400000;
constexpr uint8_t kZooStored = 0, kZooLzh = 2;

// Takes no start, because the places a ZOO archive stores are used as offsets into `bytes` as they
// are.
bool ListZoo(ArchiveBytes& bytes, std::vector<ListedMember>& members, std::string& reason) {
  std::string b;
  if (!bytes.Read(kZooFirstEntry, 4, b)) return Damaged(reason, "the ZOO header is cut short");
  int64_t pos = DecodeFixed32(U(b, 0));
  for (;;) {
    if (!bytes.Read(pos, kZooEntry, b) || DecodeFixed32(U(b, 0)) != kZooTag) {
      return Damaged(reason, "a ZOO directory entry is missing");
    }
    const int64_t next = DecodeFixed32(U(b, kZooNext));
    // The entry that ends the chain is not a member itself, so it is left before anything is taken
    // from it.
    if (next == 0) return true;
    // Each entry lies past the one before it: a chain that turns back never ends.
    if (next < pos + static_cast<int64_t>(kZooEntry) || next + static_cast<int64_t>(kZooEntry) > bytes.Size()) {
      return Damaged(reason, "a ZOO directory entry points outside the archive's rest");
    }
    ListedMember m;
    m.name = UpToNul(std::string_view(b).substr(kZooShortName, 13));
    m.method = *U(b, kZooMethod);
    m.size = DecodeFixed32(U(b, kZooOriginal));
    m.check = MemberCheck::kCrc16;
    m.crc = DecodeFixed16(U(b, kZooCrc));
    // An entry marked as deleted stays in the list but doesn't count as a regular file.
    m.regular = *U(b, kZooDeleted) == 0;
    m.data_offset = DecodeFixed32(U(b, kZooData));
    m.packed_size = DecodeFixed32(U(b, kZooPacked));
    m.stored = m.method == kZooStored;
    // ZOO's newer coding is LHA's -lh5-.
    if (m.method == kZooLzh) m.lzh_distance_codes = 14;
    // The longer read replaces the buffer, so the type is looked at first, and the fixed fields
    // were copied above.
    const bool long_entry = *U(b, kZooType) == 2 && bytes.Read(pos, kZooEntryLong, b);
    const size_t variable = long_entry ? DecodeFixed16(U(b, kZooVariableLength)) : 0;
    if (variable >= 2 && bytes.Read(pos + kZooVariable, variable, b)) {
      // The variable part is two lengths, the long name, the folder, two bytes that are skipped,
      // and three bytes of attributes. With both lengths 0 the attributes are at 4 and end at 7,
      // so a part of 7 bytes just holds them.
      const size_t name_length = *U(b, 0), directory_length = *U(b, 1);
      if (2 + name_length + directory_length <= variable) {
        // The long name replaces the short one only when there is one.
        if (name_length > 0) m.name = UpToNul(std::string_view(b).substr(2, name_length));
        const std::string directory =
            UpToNul(std::string_view(b).substr(2 + name_length, directory_length));
        if (!directory.empty()) m.name = directory + "/" + m.name;
        const size_t attributes = 2 + name_length + directory_length + 2;
        if (attributes + 3 <= variable) {
          const uint32_t fattr = *U(b, attributes) | (*U(b, attributes + 1) << 8) |
                                 (*U(b, attributes + 2) << 16);
          // The mode counts only if its flag is set and its type bits aren't all 0; a type other
          // than a regular file, such as a link, then makes the member not regular.
          if ((fattr & kZooUnixModeValid) != 0 && (fattr & kUnixTypeMask) != 0 &&
              (fattr & kUnixTypeMask) != kUnixRegular) {
            m.regular = false;
          }
        }
      }
    }
    if (members.size() == kMaxMembers) return Damaged(reason, "too many ZOO directory entries");
    members.push_back(std::move(m));
    pos = next;
  }
}

// RAR 1.5 to 4: blocks of a CRC (2), type (1), flags (2) and size (2), then with flag
// 8000h the size of the data behind the block (4). A file's block gives the packed
// and unpacked sizes, the host system, the CRC-32, the name's length, attributes
// and, with flag 100h, the high halves of the sizes, then the name.
constexpr size_t kRarMarker = 7;
constexpr size_t kRarBlock = 7;
constexpr size_t kRarType = 2;
constexpr size_t kRarFlags = 3;
constexpr size_t kRarSize = 5;
constexpr size_t kRarAddSize = 7;
constexpr uint8_t kRarFileBlock = 0x74;
constexpr uint8_t kRarEndBlock = 0x7B;
constexpr uint16_t kRarHasData = 0x8000;
constexpr uint16_t kRarEncrypted = 0x0004;
constexpr uint16_t kRarDirectoryMask = 0x00E0;
constexpr uint16_t kRarLargeSizes = 0x0100;
constexpr size_t kRarUnpacked = 11;
constexpr size_t kRarHost = 15;
constexpr size_t kRarCrc = 16;
constexpr size_t kRarMethod = 25;
constexpr size_t kRarNameSize = 26;
constexpr size_t kRarAttributes = 28;
constexpr size_t kRarName = 32;
constexpr size_t kRarLargeName = 40;
constexpr uint8_t kRarHostUnix = 3;
constexpr uint8_t kRarStored = 0x30;
constexpr uint16_t kRarSplit = 0x0003;

// Blocks of other types are passed over by their size and the size of their data; only file blocks
// become members.
bool ListRar(ArchiveBytes& bytes, int64_t pos, std::vector<ListedMember>& members,
             std::string& reason) {
  std::string b;
  // The length is given because the marker ends in a NUL. RAR 5 has another seventh byte and so
  // gets the reason for a wrong format, not for damage.
  if (!bytes.Read(pos, kRarMarker, b) || b != std::string_view("Rar!\x1a\x07\x00", 7)) {
    reason = kNoRar4Reason;
    return false;
  }
  pos += kRarMarker;
  while (pos < bytes.Size()) {
    if (!bytes.Read(pos, kRarBlock, b)) return Damaged(reason, "a RAR block is cut short");
    const uint8_t type = *U(b, kRarType);
    const uint16_t flags = DecodeFixed16(U(b, kRarFlags));
    const uint16_t size = DecodeFixed16(U(b, kRarSize));
    if (type == kRarEndBlock) return true;
    // The least size of 7 also keeps the walk moving forward.
    if (size < kRarBlock || !bytes.Read(pos, size, b)) return Damaged(reason, "a RAR block is cut short");
    int64_t data = 0;
    if ((flags & kRarHasData) != 0) {
      if (size < kRarAddSize + 4) return Damaged(reason, "a RAR block is cut short");
      data = DecodeFixed32(U(b, kRarAddSize));
    }
    if (type == kRarFileBlock) {
      const bool large = (flags & kRarLargeSizes) != 0;
      // The high halves of the two sizes take eight bytes, which moves the name from 32 to 40.
      const size_t name_at = large ? kRarLargeName : kRarName;
      // Once the block reaches the name's place, all the fixed fields read below lie inside it.
      if (size < name_at) return Damaged(reason, "a RAR file block is cut short");
      const size_t name_size = DecodeFixed16(U(b, kRarNameSize));
      if (name_at + name_size > size) return Damaged(reason, "a RAR name runs past its block");
      ListedMember m;
      // A name with a Unicode form keeps it behind a NUL.
      m.name = UpToNul(std::string_view(b).substr(name_at, name_size));
      for (char& c : m.name) {
        if (c == '\\') c = '/';
      }
      const uint32_t attributes = DecodeFixed32(U(b, kRarAttributes));
      // A directory has all three bits of the mask set. The attributes are read as a mode only for
      // a Unix host, since the type bits mean nothing for another one.
      m.regular = (flags & kRarDirectoryMask) != kRarDirectoryMask &&
                  (*U(b, kRarHost) != kRarHostUnix || (attributes & kUnixTypeMask) == 0 ||
                   (attributes & kUnixTypeMask) == kUnixRegular);
      m.encrypted = (flags & kRarEncrypted) != 0;
      m.method = *U(b, kRarMethod);
      // The high halves are not read, so both sizes of a large member are given as -1, for
      // unknown. A `data` of -1 also ends the list below, as the next block can't be found without
      // it.
      m.size = large ? -1 : DecodeFixed32(U(b, kRarUnpacked));
      m.check = MemberCheck::kCrc32;
      m.crc = DecodeFixed32(U(b, kRarCrc));
      if (large) data = -1;
      m.data_offset = pos + size;
      m.packed_size = data;
      // A stored member split over volumes is not whole here.
      m.stored = m.method == kRarStored && (flags & kRarSplit) == 0;
      if (members.size() == kMaxMembers) return Damaged(reason, "too many RAR file blocks");
      members.push_back(std::move(m));
      // A member past 4 GiB: the rest is not listed.
      if (data < 0) return true;
    }
    // The size covers the block's header, and the data lies behind it.
    pos += size + data;
  }
  return true;
}

}  // namespace

// The length is compared with what is left after the offset, so the sum of the two can't overflow.
// In 10 bytes, offset 8 allows a length of 2 but not 3. On false `out` is untouched.
bool ArchiveBytesInMemory::Read(int64_t offset, size_t length, std::string& out) {
  if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size() ||
      bytes_.size() - static_cast<size_t>(offset) < length) {
    return false;
  }
  out.assign(bytes_.substr(static_cast<size_t>(offset), length));
  return true;
}

// `members` is emptied first, but after a failure it may hold the entries listed before the
// damage, so the result must be checked before the list is used.
bool ListArchiveHeaders(ArchiveKind kind, ArchiveBytes& bytes, int64_t start,
                        std::vector<ListedMember>& members, std::string& reason) {
  members.clear();
  switch (kind) {
    case ArchiveKind::kArj:
      return ListArj(bytes, start, members, reason);
    case ArchiveKind::kLha:
      return ListLha(bytes, start, members, reason);
    case ArchiveKind::kArc:
      return ListArc(bytes, start, members, reason);
    case ArchiveKind::kZoo:
      return ListZoo(bytes, members, reason);
    case ArchiveKind::kRar:
      return ListRar(bytes, start, members, reason);
    default:
      reason = "no header reading for " + std::string(ArchiveKindName(kind)) + " archives";
      return false;
  }
}

// CRC-16 with the reflected polynomial A001h and a start value of 0, one bit at a time from the
// lowest. The single byte 01h gives C0C1h, and empty input gives 0.
uint16_t Crc16(std::string_view bytes) {
  uint16_t crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

}  // namespace zandrel
