/*
 * Checks SniffArchive in two ways: against a table of archive files on disk, and against small
 * byte strings built in memory that differ from an archive in one respect. The first test is
 * skipped where the data directory is absent, while the second needs no files. Both compare kinds
 * by name, which is as strict as comparing the kinds because each has a name of its own.
 */
#include "util/archive_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/hash.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;

std::string Head(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The buffer is as large as the part SniffArchive looks at and is then cut to the bytes actually
  // read, so a short file brings no padding. A file that cannot be opened gives an empty string.
  std::string bytes(kSniffSize, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Real archives of every kind, self-extractors among them, and the text files beside
// them, which are none.
TEST(ArchiveKindTest, RealFilesAreToldByTheirBytes) {
  const fs::path data = fs::path(ZANDREL_TESTDATA_DIR) / "archives";
  if (!fs::exists(data)) GTEST_SKIP() << "no shared test data";
  // The extension does not settle the expected kind: .EXE rows expect the archive carried behind
  // the program, .PAK rows expect ARC, and .TGZ rows expect tar on the strength of their gzip
  // signature.
  const struct {
    const char* file;
    ArchiveKind kind;
  } cases[] = {
      {"7ZIP465.7Z", ArchiveKind::kSevenZip}, {"ANSIMATE.ARJ", ArchiveKind::kArj},
      {"ARC601.ARC", ArchiveKind::kArc},      {"ARJ020B.ARJ", ArchiveKind::kArj},
      {"AX25V11.ARJ", ArchiveKind::kArj},     {"BOOT127.EXE", ArchiveKind::kLha},
      {"BOSSLB1.LZH", ArchiveKind::kLha},     {"BSDTAR37.TGZ", ArchiveKind::kTar},
      {"CMENU.EXE", ArchiveKind::kZip},       {"CPM.ARC", ArchiveKind::kArc},
      {"CRUSHED.PAK", ArchiveKind::kArc},     {"CUGL100.BBS", ArchiveKind::kNone},
      {"CUGL349.ARC", ArchiveKind::kArc},     {"CUGLLIST.BBS", ArchiveKind::kNone},
      {"DEFAULT.ZOO", ArchiveKind::kZoo},     {"DET119BE.ARJ", ArchiveKind::kArj},
      {"EXPLZH2.LZH", ArchiveKind::kLha},     {"GCAB16.CAB", ArchiveKind::kCab},
      {"GZIP1.TGZ", ArchiveKind::kTar},       {"HIGHPER.ZOO", ArchiveKind::kZoo},
      {"LANTSDOC.ARJ", ArchiveKind::kArj},    {"LHA213.LZH", ArchiveKind::kLha},
      {"LHA213SX.EXE", ArchiveKind::kLha},    {"LHAOS2H3.LZH", ArchiveKind::kLha},
      {"LHARC113.LZH", ArchiveKind::kLha},    {"LZMA1.7Z", ArchiveKind::kSevenZip},
      {"LZX.CAB", ArchiveKind::kCab},         {"MONSTER.ION", ArchiveKind::kNone},
      {"MSZIP.CAB", ArchiveKind::kCab},       {"PAK100.PAK", ArchiveKind::kArc},
      {"RAR15CMT.RAR", ArchiveKind::kRar},    {"RAR20CMT.RAR", ArchiveKind::kRar},
      {"RAR250.RAR", ArchiveKind::kRar},      {"RAR29SLD.RAR", ArchiveKind::kRar},
      {"SETAMP.ION", ArchiveKind::kNone},     {"SHDOCS.BBS", ArchiveKind::kNone},
      {"SQUASHED.ARC", ArchiveKind::kArc},    {"SQUASHED.PAK", ArchiveKind::kArc},
      {"STORE.ZOO", ArchiveKind::kZoo},       {"ZOO210.ZOO", ArchiveKind::kZoo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveKindName(SniffArchive(Head(data / c.file))), ArchiveKindName(c.kind))
        << c.file;
  }
}

// A main header of 30 bytes, followed by their CRC-32.
std::string ArjHeader() {
  // 30 bytes is the smallest header size the sniffer accepts; it is written below as 0x1E, low
  // byte first.
  const std::string header(30, '\x02');
  Crc32 crc;
  crc.Update(header.data(), header.size());
  // The length of 4 keeps the NUL that is the high byte of the size.
  std::string h = std::string("\x60\xea\x1e\0", 4) + header;
  // The CRC is appended lowest byte first, the order in which DecodeFixed32 reads it.
  for (int i = 0; i < 4; ++i) h += static_cast<char>(crc.Value() >> (8 * i));
  return h + std::string(64, '\0');
}

// Near misses: what looks like an archive for a byte or two is none.
TEST(ArchiveKindTest, NearMissesAreNone) {
  std::string bad_crc = ArjHeader();
  // Offset 10 lies within the 30 header bytes, at offsets 4 to 33, so the stored CRC no longer
  // fits them.
  bad_crc[10] = 1;
  std::string arc_end = "\x1a";
  // The byte after the marker is the method, and 0 there means the end of an archive, not a
  // member.
  arc_end += std::string(40, '\0');
  // Two rows pin the scan's reach. Behind 2 + 100 bytes of program the ARJ header is found; behind
  // 2 + 65536 it starts past the part looked at. The row with text in front shows that only a DOS
  // program is searched beyond its first byte.
  const struct {
    const char* name;
    std::string head;
    ArchiveKind kind;
  } cases[] = {
      {"ARJ header", ArjHeader(), ArchiveKind::kArj},
      {"ARJ header with a wrong CRC", bad_crc, ArchiveKind::kNone},
      {"ARJ behind a DOS program", "MZ" + std::string(100, '\x90') + ArjHeader(),
       ArchiveKind::kArj},
      {"a DOS program alone", "MZ" + std::string(5000, '\x90'), ArchiveKind::kNone},
      {"ARJ past the first 64 KiB of a program",
       "MZ" + std::string(kSniffSize, '\x90') + ArjHeader(), ArchiveKind::kNone},
      {"ARJ behind text", "text " + ArjHeader(), ArchiveKind::kNone},
      {"ARC marker with no member", arc_end, ArchiveKind::kNone},
      {"ARC member", std::string("\x1a\x08GAME.EXE") + std::string(40, '\0'), ArchiveKind::kArc},
      {"ARC marker with a name holding a blank",
       std::string("\x1a\x08GAME EXE") + std::string(40, '\0'), ArchiveKind::kNone},
      {"text", "FILE_ID.DIZ A game\r\n", ArchiveKind::kNone},
      {"empty", "", ArchiveKind::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveKindName(SniffArchive(c.head)), ArchiveKindName(c.kind)) << c.name;
  }
}

}  // namespace
}  // namespace zandrel
