// The member headers of the DOS-era archives that outside programs decode (ARJ,
// LHA, ARC and PAK, ZOO, RAR up to version 4), read by the extractor itself: so the member to ask for is
// chosen from the names, types and sizes as stored, before any outside program
// sees the archive, and what that program writes is checked against the stored
// size and checksum, whatever its exit code says.
#ifndef ZANDREL_TOOLS_PKUNZIP_ARCHIVE_HEADERS_H_
#define ZANDREL_TOOLS_PKUNZIP_ARCHIVE_HEADERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/archive_kind.h"

namespace zandrel {

enum class MemberCheck { kNone, kCrc16, kCrc32 };

// One member as its header describes it.
struct ListedMember {
  std::string name;        // the stored path, "/" between folders
  bool regular = true;     // a file: no folder, link, label or device
  bool encrypted = false;
  int64_t size = -1;       // its size once decoded; -1 when not stored
  MemberCheck check = MemberCheck::kNone;
  uint32_t crc = 0;        // of the decoded bytes, as `check` says
  uint8_t method = 0;      // the kind's own number of its compression
  // Where its data lies in the archive and how many bytes (-1: not known), and how
  // it is coded when that is a coding the extractor decodes itself: stored, the
  // LHA/ARJ coding with this many distance codes (0: not it), or an ARC coding.
  int64_t data_offset = -1;
  int64_t packed_size = -1;
  bool stored = false;
  int lzh_distance_codes = 0;
  bool arc_coding = false;  // an ARC coding of arc_decoder.h, by `method`
};

// Reads `length` bytes at `offset` of an archive; false past its end or on failure.
class ArchiveBytes {
 public:
  virtual ~ArchiveBytes() = default;
  virtual int64_t Size() const = 0;
  virtual bool Read(int64_t offset, size_t length, std::string& out) = 0;
};

// The bytes of an archive held in memory, for tests and the fuzz harness.
class ArchiveBytesInMemory : public ArchiveBytes {
 public:
  explicit ArchiveBytesInMemory(std::string_view bytes) : bytes_(bytes) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  bool Read(int64_t offset, size_t length, std::string& out) override;

 private:
  std::string_view bytes_;
};

// The members of the archive of `kind` (ARJ, LHA, ARC, ZOO or RAR 1.5 to 4) whose first header
// starts at `start` (behind a self-extractor's program). False with a one-line
// `reason` when its headers are damaged: a header past the end, a broken checksum
// of a header, a ZOO directory entry that does not lie past the one before it.
bool ListArchiveHeaders(ArchiveKind kind, ArchiveBytes& bytes, int64_t start,
                        std::vector<ListedMember>& members, std::string& reason);

// The reason ListArchiveHeaders gives a RAR archive of another version.
constexpr char kNoRar4Reason[] = "damaged archive: no RAR 1.5 to 4 archive";

// The CRC-16 the DOS archivers store (polynomial A001h reflected, start 0).
uint16_t Crc16(std::string_view bytes);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_ARCHIVE_HEADERS_H_
