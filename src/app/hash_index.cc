/*
 * Holds the index as two linked maps: by_entry_ owns the entries under "AREA\NAME", and by_digest_
 * points into it from the first eight bytes of each SHA-256. Put, Remove and DropUnmarked change
 * both maps together through Unlink, so that no pointer is left to an erased entry. Load reads the
 * file and hands its bytes to Decode, which checks them and fills the maps through Put; Save
 * writes out what Encode builds. changed_ tells whether the entries have moved away from what was
 * decoded.
 */
#include "app/hash_index.h"

#include <cstring>

#include "dos/dos.h"
#include "util/coding.h"

namespace zandrel {
namespace {

constexpr std::string_view kMagicBytes = "ZHIX";
// More than the records of a few million entries: a larger file is no index of ours.
constexpr int64_t kLargestIndex = int64_t{1} << 30;

// The low half goes first: a size of 5 << 33 is stored as the halves 0 and 10.
void EncodeFixed64(uint8_t* p, uint64_t v) {
  EncodeFixed32(p, static_cast<uint32_t>(v));
  EncodeFixed32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t DecodeFixed64(const uint8_t* p) {
  // The upper half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return DecodeFixed32(p) | static_cast<uint64_t>(DecodeFixed32(p + 4)) << 32;
}

}  // namespace

std::string HashIndex::Key(const EntryName& entry) { return entry.Area + "\\" + entry.FileName; }

// Different digests can share this key, so whoever looks up by it must still compare the whole
// digest.
uint64_t HashIndex::DigestKey(const Sha256Digest& digest) { return DecodeFixed64(digest.data()); }

std::string HashIndex::Encode() const {
  namespace h = hash_index;
  // The zero fill supplies header bytes 6 and 7, which no step below writes.
  std::string bytes(h::kHeaderSize + by_entry_.size() * h::kRecordSize, '\0');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  std::memcpy(out + h::kMagic, kMagicBytes.data(), kMagicBytes.size());
  EncodeFixed16(out + h::kVersion, h::kCurrentVersion);
  EncodeFixed32(out + h::kCount, static_cast<uint32_t>(by_entry_.size()));
  uint8_t* r = out + h::kHeaderSize;
  for (const auto& [key, held] : by_entry_) {
    const FileHash& hash = held.Hash;
    EncodeShortString(r + h::kArea, h::kAreaMax, held.Entry.Area);
    EncodeShortString(r + h::kFileName, h::kFileNameMax, held.Entry.FileName);
    EncodeFixed64(r + h::kSize, static_cast<uint64_t>(hash.Size));
    EncodeFixed16(r + h::kDate, hash.Date);
    EncodeFixed16(r + h::kTime, hash.Time);
    std::memcpy(r + h::kSha256, hash.Sha256.data(), hash.Sha256.size());
    EncodeFixed32(r + h::kCrc32, hash.Crc32);
    std::memcpy(r + h::kEnteredSha256, hash.EnteredSha256.data(), hash.EnteredSha256.size());
    r += h::kRecordSize;
  }
  // Taken last, over the finished records; the header is not covered and is checked field by field
  // in Decode.
  Crc32 crc;
  crc.Update(out + h::kHeaderSize, bytes.size() - h::kHeaderSize);
  EncodeFixed32(out + h::kRecordsCrc, crc.Value());
  return bytes;
}

bool HashIndex::Decode(std::string_view bytes) {
  namespace h = hash_index;
  *this = HashIndex();
  if (bytes.size() < h::kHeaderSize) return false;
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t count = DecodeFixed32(in + h::kCount);
  // The product is taken in 64 bits so that a huge count cannot wrap round to a matching size. A
  // count of 2 demands exactly 16 + 2 * 102 = 220 bytes, which also bounds the reserve below and
  // ends the record loop exactly at the last byte.
  if (bytes.substr(h::kMagic, kMagicBytes.size()) != kMagicBytes ||
      DecodeFixed16(in + h::kVersion) != h::kCurrentVersion ||
      bytes.size() != h::kHeaderSize + uint64_t{count} * h::kRecordSize) {
    return false;
  }
  Crc32 crc;
  crc.Update(in + h::kHeaderSize, bytes.size() - h::kHeaderSize);
  if (crc.Value() != DecodeFixed32(in + h::kRecordsCrc)) return false;
  by_entry_.reserve(count);
  for (const uint8_t* r = in + h::kHeaderSize; r < in + bytes.size(); r += h::kRecordSize) {
    EntryName entry{DecodeShortString(r + h::kArea, h::kAreaMax),
                    DecodeShortString(r + h::kFileName, h::kFileNameMax)};
    // Earlier records are already in the maps by now, so a refusal here must empty them again.
    if (entry.Area.empty() || entry.FileName.empty()) {
      *this = HashIndex();
      return false;
    }
    FileHash hash;
    hash.Size = static_cast<int64_t>(DecodeFixed64(r + h::kSize));
    hash.Date = DecodeFixed16(r + h::kDate);
    hash.Time = DecodeFixed16(r + h::kTime);
    std::memcpy(hash.Sha256.data(), r + h::kSha256, hash.Sha256.size());
    hash.Crc32 = DecodeFixed32(r + h::kCrc32);
    std::memcpy(hash.EnteredSha256.data(), r + h::kEnteredSha256, hash.EnteredSha256.size());
    Put(entry, hash);
  }
  // Put set the flag for each record, though the maps now hold just what the bytes do.
  changed_ = false;
  return true;
}

HashIndex::Loaded HashIndex::Load(const std::string& path) {
  *this = HashIndex();
  dos::File file;
  file.path = path;
  // A failed open alone does not mean the file is missing: if the directory still lists the name,
  // it is there but unreadable.
  if (dos::OpenFile(file, dos::kOpenRead) != dos::kOk) {
    dos::FindData found;
    return dos::FindFirst(path, dos::kAttrAny, found) == dos::kOk ? Loaded::kDamaged
                                                                  : Loaded::kMissing;
  }
  int64_t size = 0;
  std::string bytes;
  // The limit is checked before memory is taken for the file, and it keeps the size within the 32
  // bits ReadAt is given.
  bool read = dos::FileSize(file, size) == dos::kOk && size <= kLargestIndex;
  if (read) {
    bytes.resize(static_cast<size_t>(size));
    // An empty file skips the read and is then refused by Decode as shorter than a header.
    read = size == 0 || dos::ReadAt(file, bytes.data(), 0, static_cast<uint32_t>(size)) == dos::kOk;
  }
  dos::CloseFile(file);
  if (!read || !Decode(bytes)) {
    changed_ = true;  // what replaces it must be written
    return Loaded::kDamaged;
  }
  return Loaded::kRead;
}

uint16_t HashIndex::Save(const std::string& path, const std::string& scratch) const {
  return dos::ReplaceFile(path, scratch, Encode());
}

// The pointer leads into the index itself: a later Put for the entry changes what it shows, and
// removing the entry or loading anew ends its life.
const FileHash* HashIndex::Find(const EntryName& entry) const {
  const auto it = by_entry_.find(Key(entry));
  return it == by_entry_.end() ? nullptr : &it->second.Hash;
}

void HashIndex::Put(const EntryName& entry, const FileHash& hash) {
  const auto [it, added] = by_entry_.try_emplace(Key(entry), Held{entry, hash});
  if (!added) {
    // The old link must go before the hash is overwritten, because Unlink finds it by the digest
    // still held. The entry's mark survives the replacement; a new entry starts unmarked.
    Unlink(it->second);
    it->second.Hash = hash;
  }
  by_digest_.emplace(DigestKey(hash.Sha256), &it->second);
  changed_ = true;
}

// Compares addresses, since several entries may share a digest and erasing by key would drop the
// links of them all.
void HashIndex::Unlink(const Held& held) {
  auto [from, to] = by_digest_.equal_range(DigestKey(held.Hash.Sha256));
  for (; from != to; ++from) {
    if (from->second == &held) {
      by_digest_.erase(from);
      return;
    }
  }
}

void HashIndex::Remove(const EntryName& entry) {
  const auto it = by_entry_.find(Key(entry));
  if (it == by_entry_.end()) return;
  // Must come before the erase, which destroys the entry that Unlink reads and the link points to.
  Unlink(it->second);
  by_entry_.erase(it);
  changed_ = true;
}

// Answers copies, in no particular order.
std::vector<EntryName> HashIndex::WithDigest(const Sha256Digest& digest) const {
  std::vector<EntryName> found;
  auto [from, to] = by_digest_.equal_range(DigestKey(digest));
  for (; from != to; ++from) {
    if (from->second->Hash.Sha256 == digest) found.push_back(from->second->Entry);
  }
  return found;
}

void HashIndex::Mark(const EntryName& entry) {
  const auto it = by_entry_.find(Key(entry));
  if (it != by_entry_.end()) it->second.Marked = true;
}

void HashIndex::DropUnmarked(const std::unordered_set<std::string>& areas_not_read) {
  for (auto it = by_entry_.begin(); it != by_entry_.end();) {
    Held& held = it->second;
    const bool keep = held.Marked || areas_not_read.contains(held.Entry.Area);
    // Cleared on kept entries too, so that the next call again needs fresh marks.
    held.Marked = false;
    if (keep) {
      ++it;
      continue;
    }
    Unlink(held);
    it = by_entry_.erase(it);
    changed_ = true;
  }
}

}  // namespace zandrel
