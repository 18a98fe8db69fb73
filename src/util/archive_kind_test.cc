/*
 * Checks archive recognition on real files and on headers built in memory. The builders produce
 * the smallest headers the sniffer accepts, with correct checksums, and the tests then damage, cut
 * or move them to show which condition refuses them. Sizes are chosen to fall on the edges of the
 * 64 KiB window, so a change to a builder's layout shifts the numbers the cases rely on. Kinds are
 * compared by name, which makes a failure readable.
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

// Reads at most kSniffSize bytes. A shorter file sets the stream's fail state, but gcount still
// tells how many bytes arrived, and the string is cut to that.
std::string Head(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes(kSniffSize, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Real archives of every kind, self-extractors among them, and the text files beside
// them, which are none.
TEST(ArchiveKindTest, RealFilesAreToldByTheirBytes) {
  const fs::path data = fs::path(ZANDREL_TESTDATA_DIR) / "archives";
  // Without the shared data the test is skipped rather than failed; the tests on built headers
  // need no files.
  if (!fs::exists(data)) GTEST_SKIP() << "no shared test data";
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
  // Thirty bytes is the least size the ARJ test accepts.
  const std::string header(30, '\x02');
  Crc32 crc;
  crc.Update(header.data(), header.size());
  // The explicit length 4 keeps the NUL that is the high byte of the size: 0x1e, 0 reads as 30.
  std::string h = std::string("\x60\xea\x1e\0", 4) + header;
  // The CRC goes in low byte first, the order DecodeFixed32 reads.
  for (int i = 0; i < 4; ++i) h += static_cast<char>(crc.Value() >> (8 * i));
  return h + std::string(64, '\0');
}

// An LHA header of level 0 or 1 for the member FILE_ID.DIZ, its checksum right.
std::string LhaHeader(char level) {
  const std::string name = "FILE_ID.DIZ";
  // The body starts at header offset 2, so the method id is at its beginning and the level, after
  // 5 + 12 + 1 bytes, lands at offset 20. With the name of 11 characters and two more bytes the
  // body is 33 bytes long.
  std::string body = "-lh5-" + std::string(12, '\x01') + std::string(1, '\x20') +
                     std::string(1, level) + static_cast<char>(name.size()) + name + "\x12\x34";
  // Level 1 has three more bytes, which makes the body 36 long. They are added before the sum is
  // taken, since byte 0 counts them too.
  if (level == 1) body += std::string("M\0\0", 3);
  uint8_t sum = 0;
  for (char c : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  // Byte 0 is the body's size without these first two bytes, byte 1 its sum modulo 256.
  return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum) + body +
         std::string(16, '\0');
}

// The zeros end the name and fill its 13-byte field, so only the method decides whether the header
// is accepted.
std::string ArcHeader(char method) {
  return std::string("\x1a") + method + "GAME.EXE" + std::string(40, '\0');
}

// Near misses: what looks like an archive for a byte or two is none.
TEST(ArchiveKindTest, NearMissesAreNone) {
  std::string lha0_bad = LhaHeader(0), lha1_bad = LhaHeader(1);
  // Byte 1 is the checksum; raising it by one leaves the rest of the header right.
  ++lha0_bad[1];
  ++lha1_bad[1];
  // The CRC after the header lies past the bytes looked at.
  const std::string arj_cut = ArjHeader().substr(0, 4 + 30 + 2);
  std::string bad_crc = ArjHeader();
  // Offset 10 lies within the 30 header bytes, which start at 4, so the stored CRC no longer fits
  // them.
  bad_crc[10] = 1;
  std::string arc_end = "\x1a";
  // The zero after the marker is method 0, the end of an ARC archive.
  arc_end += std::string(40, '\0');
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
      {"ARJ header whose CRC lies past the end", arj_cut, ArchiveKind::kNone},
      {"ARJ behind a program, its CRC past the first 64 KiB",
       "MZ" + std::string(kSniffSize - 2 - 36, '\x90') + ArjHeader(), ArchiveKind::kNone},
      {"LHA level 0 header", LhaHeader(0), ArchiveKind::kLha},
      {"LHA level 0 header with a wrong checksum", lha0_bad, ArchiveKind::kNone},
      {"LHA level 1 header", LhaHeader(1), ArchiveKind::kLha},
      {"LHA level 1 header with a wrong checksum", lha1_bad, ArchiveKind::kNone},
      {"ARC/PAK method 11, PAK's highest", ArcHeader(11), ArchiveKind::kArc},
      {"ARC/PAK method 12", ArcHeader(12), ArchiveKind::kNone},
      {"text", "FILE_ID.DIZ A game\r\n", ArchiveKind::kNone},
      {"empty", "", ArchiveKind::kNone},
  };
  // For the case with the CRC past the window, the program takes 65536 - 36 = 65500 bytes, so the
  // header begins inside the window with 36 bytes of it left.
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveKindName(SniffArchive(c.head)), ArchiveKindName(c.kind)) << c.name;
  }
}

// Where the archive behind a self-extractor's program begins, for its headers' reading.
TEST(ArchiveKindTest, StartOfTheArchiveBehindAProgram) {
  size_t start = 99;
  EXPECT_EQ(SniffArchive("MZ" + std::string(100, '\x90') + ArjHeader(), &start), ArchiveKind::kArj);
  // Two bytes of "MZ" and 100 of filler put the header at 102.
  EXPECT_EQ(start, 102u);
  // `start` still holds 102 here, so the 0 expected next shows that the call resets it for a file
  // that is itself an archive.
  EXPECT_EQ(SniffArchive(LhaHeader(0), &start), ArchiveKind::kLha);
  EXPECT_EQ(start, 0u);
}

}  // namespace
}  // namespace zandrel
