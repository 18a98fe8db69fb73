// Archives of the DOS-era kinds built byte by byte, for tests that need a header
// no archiver writes: a ZOO directory that loops, a RAR link, an LHA member "..".
#ifndef ZANDREL_TOOLS_PKUNZIP_ARCHIVE_BUILDERS_TESTING_H_
#define ZANDREL_TOOLS_PKUNZIP_ARCHIVE_BUILDERS_TESTING_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive_headers.h"
#include "util/hash.h"

namespace zandrel::testing {

inline void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v);
  Put16(s, at + 2, v >> 16);
}

// A ZOO archive whose directory entries (of type 2) lie at `entries`, each with the
// next place given; the last entry given ends the chain. `fattr` is each member's
// attributes (bit 22: a Unix mode in the low 16 bits).
inline std::string Zoo(const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t fattr = 0) {
  std::string zoo = "ZOO 2.10 Archive.\x1a";
  zoo.resize(entries.empty() ? 34 : entries.back().first + 80, '\0');
  Put32(zoo, 20, 0xFDC4A7DC);
  Put32(zoo, 24, entries.empty() ? 34 : entries.front().first);
  for (const auto& [at, next] : entries) {
    Put32(zoo, at, 0xFDC4A7DC);
    zoo[at + 4] = 2;
    Put32(zoo, at + 6, next);
    const std::string name = "FILE_ID.DIZ";
    zoo.replace(at + 38, name.size(), name);
    Put16(zoo, at + 51, 2 + 2 + 3);  // the variable part: no long name or folder
    zoo[at + 56 + 4] = static_cast<char>(fattr);
    zoo[at + 56 + 5] = static_cast<char>(fattr >> 8);
    zoo[at + 56 + 6] = static_cast<char>(fattr >> 16);
  }
  return zoo;
}

// A RAR 4 archive of one member, stored by a Unix host with the attributes given.
inline std::string Rar(const std::string& name, uint32_t attributes) {
  std::string rar("Rar!\x1a\x07\x00", 7);
  rar += std::string("\0\0\x73\0\0\x0d\0", 7) + std::string(6, '\0');  // the main header
  std::string file(32 + name.size(), '\0');
  file[2] = 0x74;
  Put16(file, 3, 0x8000);
  Put16(file, 5, static_cast<uint32_t>(file.size()));
  Put32(file, 7, 4);   // packed
  Put32(file, 11, 4);  // unpacked
  file[15] = 3;        // Unix
  Crc32 crc;
  crc.Update("data", 4);
  Put32(file, 16, crc.Value());
  file[25] = 0x30;
  Put16(file, 26, static_cast<uint32_t>(name.size()));
  Put32(file, 28, attributes);
  file.replace(32, name.size(), name);
  return rar + file + "data" + std::string("\0\0\x7b\0\0\x07\0", 7);
}

// An LHA archive (level 0 headers) of stored members.
inline std::string Lha(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string lha;
  for (const auto& [name, data] : members) {
    std::string body = "-lh0-" + std::string(8, '\0') + std::string(4, '\0') + "\x20" +
                       std::string(1, '\0') + static_cast<char>(name.size()) + name;
    Put32(body, 5, static_cast<uint32_t>(data.size()));
    Put32(body, 9, static_cast<uint32_t>(data.size()));
    body += std::string(2, '\0');
    Put16(body, body.size() - 2, Crc16(data));
    uint8_t sum = 0;
    for (char c : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    lha += std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum) + body + data;
  }
  return lha + std::string(1, '\0');
}

}  // namespace zandrel::testing

#endif  // ZANDREL_TOOLS_PKUNZIP_ARCHIVE_BUILDERS_TESTING_H_
