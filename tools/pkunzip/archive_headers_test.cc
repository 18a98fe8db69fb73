#include "archive_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_builders_testing.h"

namespace zandrel {
namespace {

using testing::Lha;
using testing::Rar;
using testing::Zoo;

struct Listing {
  bool ok;
  std::vector<ListedMember> members;
  std::string reason;
};
Listing List(ArchiveKind kind, const std::string& bytes) {
  ArchiveBytesInMemory in(bytes);
  Listing l;
  l.ok = ListArchiveHeaders(kind, in, 0, l.members, l.reason);
  return l;
}

// A directory entry that points back at itself, or before itself, or out of the
// file, would make a reader walk the chain for ever: it is damage, found at once.
TEST(ArchiveHeadersTest, ZooDirectoryChainGoesForwardInsideTheFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    bool ok;
  } cases[] = {
      {"two entries, then the end", {{34, 200}, {200, 0}}, true},
      {"an entry pointing at itself", {{34, 34}}, false},
      {"an entry pointing back", {{34, 200}, {200, 34}}, false},
      {"an entry overlapping the next", {{34, 60}, {60, 0}}, false},
      {"an entry pointing past the end", {{34, 100000}}, false},
  };
  for (const Case& c : cases) {
    const Listing l = List(ArchiveKind::kZoo, Zoo(c.entries));
    EXPECT_EQ(l.ok, c.ok) << c.name << ": " << l.reason;
    if (c.ok) {
      ASSERT_EQ(l.members.size(), 1u) << c.name;
      EXPECT_EQ(l.members[0].name, "FILE_ID.DIZ");
    } else {
      EXPECT_EQ(l.reason, "damaged archive: a ZOO directory entry points outside the archive's rest")
          << c.name;
    }
  }
}

// A link stored under the name is no file, in ZOO as in RAR: a reader would give
// the link's target as the member.
TEST(ArchiveHeadersTest, LinksAndFoldersAreNoFiles) {
  constexpr uint32_t kUnixMode = 0x400000;
  struct Case {
    const char* name;
    ArchiveKind kind;
    std::string bytes;
    bool regular;
  } cases[] = {
      {"ZOO file", ArchiveKind::kZoo, Zoo({{34, 200}, {200, 0}}, kUnixMode | 0100644), true},
      {"ZOO file without a mode", ArchiveKind::kZoo, Zoo({{34, 200}, {200, 0}}), true},
      {"ZOO link", ArchiveKind::kZoo, Zoo({{34, 200}, {200, 0}}, kUnixMode | 0120777), false},
      {"ZOO folder", ArchiveKind::kZoo, Zoo({{34, 200}, {200, 0}}, kUnixMode | 0040755), false},
      {"RAR file", ArchiveKind::kRar, Rar("FILE_ID.DIZ", 0100644), true},
      {"RAR link", ArchiveKind::kRar, Rar("FILE_ID.DIZ", 0120777), false},
  };
  for (const Case& c : cases) {
    const Listing l = List(c.kind, c.bytes);
    ASSERT_TRUE(l.ok) << c.name << ": " << l.reason;
    ASSERT_EQ(l.members.size(), 1u) << c.name;
    EXPECT_EQ(l.members[0].name, "FILE_ID.DIZ") << c.name;
    EXPECT_EQ(l.members[0].regular, c.regular) << c.name;
  }
  const Listing rar = List(ArchiveKind::kRar, Rar("FILE_ID.DIZ", 0100644));
  EXPECT_TRUE(rar.members[0].stored);
  EXPECT_EQ(rar.members[0].size, 4);
}

// LHA names are read from the headers as stored, ".." and either separator kept,
// so that a member stored as ../FILE_ID.DIZ is no top-level member.
TEST(ArchiveHeadersTest, LhaNamesAsStored) {
  const Listing l = List(ArchiveKind::kLha, Lha({{"../FILE_ID.DIZ", "up"},
                                                 {"..\\FILE_ID.DIZ", "up too"},
                                                 {"FILE_ID.DIZ", "here"}}));
  ASSERT_TRUE(l.ok) << l.reason;
  ASSERT_EQ(l.members.size(), 3u);
  EXPECT_EQ(l.members[0].name, "../FILE_ID.DIZ");
  EXPECT_EQ(l.members[1].name, "..\\FILE_ID.DIZ");
  EXPECT_EQ(l.members[2].name, "FILE_ID.DIZ");
  EXPECT_EQ(l.members[2].size, 4);
  EXPECT_TRUE(l.members[2].stored);
  std::string bad = Lha({{"FILE_ID.DIZ", "here"}});
  ++bad[1];
  EXPECT_FALSE(List(ArchiveKind::kLha, bad).ok);
}

}  // namespace
}  // namespace zandrel
