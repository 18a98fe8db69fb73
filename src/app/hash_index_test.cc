/*
 * Tests the index in memory, without touching a disk: lookups by name and by digest as entries are
 * replaced and removed, the round trip through Encode and Decode with damaged and shortened input,
 * and the dropping of unmarked entries. HashOf makes the hashes the tests store, and Names turns
 * lookup results into sorted lists that can be compared.
 */
#include "app/hash_index.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace zandrel {
namespace {

// The digest depends on first_byte alone, so hashes made with the same byte count as the same
// content whatever their size. EnteredSha256 differs from Sha256, so a mix-up of the two in a
// record would show.
FileHash HashOf(uint8_t first_byte, int64_t size) {
  FileHash hash;
  hash.Size = size;
  hash.Date = 0x5A21;
  hash.Time = 0x7C00;
  hash.Sha256[0] = first_byte;
  hash.Sha256[31] = 7;
  hash.Crc32 = 0xCBF43926;
  hash.EnteredSha256[5] = first_byte;
  return hash;
}

// Sorted because WithDigest promises no order.
std::vector<std::string> Names(const std::vector<EntryName>& entries) {
  std::vector<std::string> names;
  for (const EntryName& e : entries) names.push_back(e.Text());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HashIndexTest, EntriesByNameAndByDigestThroughReplaceAndRemove) {
  HashIndex index;
  index.Put({"FILES", "A.ZIP"}, HashOf(1, 10));
  index.Put({"GAMES", "B.ZIP"}, HashOf(1, 10));
  index.Put({"FILES", "C.ZIP"}, HashOf(2, 20));
  EXPECT_EQ(Names(index.WithDigest(HashOf(1, 10).Sha256)),
            (std::vector<std::string>{"FILES\\A.ZIP", "GAMES\\B.ZIP"}));
  // A new hash for an entry moves it to its new digest.
  index.Put({"FILES", "A.ZIP"}, HashOf(2, 20));
  EXPECT_EQ(Names(index.WithDigest(HashOf(1, 10).Sha256)), (std::vector<std::string>{"GAMES\\B.ZIP"}));
  EXPECT_EQ(Names(index.WithDigest(HashOf(2, 20).Sha256)),
            (std::vector<std::string>{"FILES\\A.ZIP", "FILES\\C.ZIP"}));
  index.Remove({"FILES", "C.ZIP"});
  // A.ZIP shares its digest with the removed C.ZIP, so this fails if a removal takes every link
  // under the digest.
  EXPECT_EQ(Names(index.WithDigest(HashOf(2, 20).Sha256)), (std::vector<std::string>{"FILES\\A.ZIP"}));
  EXPECT_EQ(index.Find({"FILES", "C.ZIP"}), nullptr);
  EXPECT_EQ(index.Size(), 2u);
}

// A replaced hash leaves no link under its old digest, which would outlive the entry.
TEST(HashIndexTest, AnEntryReplacedThenRemovedLeavesNothingUnderEitherDigest) {
  HashIndex index;
  index.Put({"FILES", "A.ZIP"}, HashOf(1, 10));
  index.Put({"FILES", "A.ZIP"}, HashOf(2, 20));
  index.Remove({"FILES", "A.ZIP"});
  EXPECT_TRUE(index.WithDigest(HashOf(1, 10).Sha256).empty());
  EXPECT_TRUE(index.WithDigest(HashOf(2, 20).Sha256).empty());
  EXPECT_EQ(index.Size(), 0u);
}

TEST(HashIndexTest, EncodedIndexDecodesToTheSameAndAnyFlippedByteIsRefused) {
  HashIndex index;
  index.Put({"FILES", "A.ZIP"}, HashOf(1, 10));
  // The size needs more than 32 bits and has a low half of zero, so losing the upper half would
  // read back as 0. The name fills all 12 characters of its field.
  index.Put({"GAMES", "LONGNAME.TXT"}, HashOf(2, int64_t{5} << 33));
  const std::string bytes = index.Encode();
  ASSERT_EQ(bytes.size(), 16u + 2 * 102u);

  HashIndex read;
  ASSERT_TRUE(read.Decode(bytes));
  // Decode fills the index through Put, which sets the flag, and has to clear it afterwards.
  EXPECT_FALSE(read.Changed());
  for (const EntryName& e : {EntryName{"FILES", "A.ZIP"}, EntryName{"GAMES", "LONGNAME.TXT"}}) {
    const FileHash* a = index.Find(e);
    const FileHash* b = read.Find(e);
    ASSERT_NE(b, nullptr) << e.Text();
    EXPECT_EQ(b->Size, a->Size);
    EXPECT_EQ(b->Date, a->Date);
    EXPECT_EQ(b->Time, a->Time);
    EXPECT_EQ(b->Sha256, a->Sha256);
    EXPECT_EQ(b->Crc32, a->Crc32);
    EXPECT_EQ(b->EnteredSha256, a->EnteredSha256);
  }
  // The header's reserved bytes are the only ones nobody reads.
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (at == 6 || at == 7) continue;
    std::string damaged = bytes;
    // One flipped bit must be enough. In the records the CRC catches it; in the header it spoils
    // the magic, the version, the stored CRC or the count, where 2 becomes 3 and asks for 322
    // bytes instead of 220.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    HashIndex refused;
    EXPECT_FALSE(refused.Decode(damaged)) << "byte " << at;
    EXPECT_EQ(refused.Size(), 0u) << "byte " << at;
  }
  // The first two lengths fall short of the 16-byte header; the last has a whole header, but its
  // count no longer fits the size.
  for (size_t size : {size_t{0}, size_t{15}, bytes.size() - 1}) {
    HashIndex refused;
    EXPECT_FALSE(refused.Decode(std::string_view(bytes).substr(0, size))) << size;
  }
}

TEST(HashIndexTest, UnmarkedEntriesGoButThoseOfAnAreaNotRead) {
  HashIndex index;
  for (const char* area : {"FILES", "GAMES", "GONE"}) {
    index.Put({area, "KEPT.ZIP"}, HashOf(1, 1));
    index.Put({area, "LOST.ZIP"}, HashOf(2, 2));
    index.Mark({area, "KEPT.ZIP"});
  }
  // Only GAMES is named as not read, so its unmarked LOST.ZIP stays while those of FILES and GONE
  // go, which leaves four entries.
  index.DropUnmarked({"GAMES"});
  EXPECT_NE(index.Find({"FILES", "KEPT.ZIP"}), nullptr);
  EXPECT_EQ(index.Find({"FILES", "LOST.ZIP"}), nullptr);
  EXPECT_NE(index.Find({"GAMES", "LOST.ZIP"}), nullptr);
  EXPECT_EQ(index.Find({"GONE", "LOST.ZIP"}), nullptr);
  EXPECT_EQ(Names(index.WithDigest(HashOf(2, 2).Sha256)), (std::vector<std::string>{"GAMES\\LOST.ZIP"}));
  // Marks last one night only.
  index.DropUnmarked({});
  // The first call cleared the marks of the four entries it kept, and now no area is excepted, so
  // all of them go.
  EXPECT_EQ(index.Size(), 0u);
}

}  // namespace
}  // namespace zandrel
