// The hash index HomeDir\zandrel.hix: the SHA-256 and CRC-32 of every file entered in
// the BBS's file areas, with the size and modification time the file had when it was
// hashed, so that a hash is trusted only while the file still has both. It is a cache:
// whatever it lacks or holds wrongly is found again from the file areas, so a
// missing or damaged index is built anew, never trusted.
//
// Layout, little-endian, written whole to zandrel.hi$ and renamed over zandrel.hix:
//
//   offset 0   4   "ZHIX"
//          4   2   version, 1
//          6   2   0
//          8   4   record count
//         12   4   CRC-32 of all records
//         16       records of 102 bytes each:
//                  0 area (string[8])   9 file name (string[12])   22 size (8 bytes)
//                  30 DOS date  32 DOS time  34 SHA-256 (32 bytes)  66 CRC-32
//                  70 SHA-256 of the content the entry was made for (32 bytes; all
//                     zero when not known)
//
// Two digests, as they answer two questions: the first, of the file as it is now, is
// what another upload is compared with; the second says whether an upload of the
// entry's own name brings the content the entry was made for once more.
#ifndef ZANDREL_APP_HASH_INDEX_H_
#define ZANDREL_APP_HASH_INDEX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/run_context.h"
#include "util/hash.h"

namespace zandrel {

inline constexpr std::string_view kHashIndexName = "zandrel.hix";
inline constexpr std::string_view kHashIndexScratchName = "zandrel.hi$";

namespace hash_index {
constexpr int kMagic = 0;
constexpr int kVersion = 4;
constexpr int kCount = 8;
constexpr int kRecordsCrc = 12;
constexpr int kHeaderSize = 16;
constexpr uint16_t kCurrentVersion = 1;

constexpr int kArea = 0;  // string[8]
constexpr int kAreaMax = 8;
constexpr int kFileName = 9;  // string[12]
constexpr int kFileNameMax = 12;
constexpr int kSize = 22;  // 64-bit
constexpr int kDate = 30;
constexpr int kTime = 32;
constexpr int kSha256 = 34;
constexpr int kCrc32 = 66;
constexpr int kEnteredSha256 = 70;
constexpr int kRecordSize = 102;
}  // namespace hash_index

// The content of one file and the state of the file when it was hashed.
struct FileHash {
  int64_t Size = 0;
  uint16_t Date = 0;  // DOS packed modification date and time
  uint16_t Time = 0;
  Sha256Digest Sha256{};
  uint32_t Crc32 = 0;
  // The content the entry was made for; all zero when not known (an entry the index
  // first met with its file already changed since the last run).
  Sha256Digest EnteredSha256{};
  bool SameFileState(int64_t size, uint16_t date, uint16_t time) const {
    return Size == size && Date == date && Time == time;
  }
};

// One entry of a file area: its area and file name, upper case.
struct EntryName {
  std::string Area;
  std::string FileName;
  bool operator==(const EntryName&) const = default;
  std::string Text() const { return Area + "\\" + FileName; }  // "FILES\GAME.ZIP"
};

class HashIndex {
 public:
  // What Load found.
  enum class Loaded { kRead, kMissing, kDamaged };
  Loaded Load(const std::string& path);
  // Replaces `path` whole through `scratch` (dos::ReplaceFile): a kill or a power cut
  // at any moment leaves the old index or the new one. Answers the DOS code of the
  // step that failed; the old index then stays.
  uint16_t Save(const std::string& path, const std::string& scratch) const;

  // The file's bytes, and what they hold; Decode is false for anything but a whole,
  // undamaged index of this version, and then puts nothing.
  std::string Encode() const;
  bool Decode(std::string_view bytes);

  const FileHash* Find(const EntryName& entry) const;
  void Put(const EntryName& entry, const FileHash& hash);
  void Remove(const EntryName& entry);
  // Every entry whose content has this digest.
  std::vector<EntryName> WithDigest(const Sha256Digest& digest) const;
  size_t Size() const { return by_entry_.size(); }
  bool Changed() const { return changed_; }

  // Marks: the night's start marks every entry it finds in a file area, then drops
  // the unmarked ones but those of the areas it could not read.
  void Mark(const EntryName& entry);
  void DropUnmarked(const std::unordered_set<std::string>& areas_not_read);

 private:
  struct Held {
    EntryName Entry;
    FileHash Hash;
    bool Marked = false;
  };
  static std::string Key(const EntryName& entry);
  static uint64_t DigestKey(const Sha256Digest& digest);
  void Unlink(const Held& held);
  std::unordered_map<std::string, Held> by_entry_;
  // Elements of an unordered_map stay where they are while it grows.
  std::unordered_multimap<uint64_t, const Held*> by_digest_;
  bool changed_ = false;
};

}  // namespace zandrel

#endif  // ZANDREL_APP_HASH_INDEX_H_
