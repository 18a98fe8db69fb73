// The control file that travels with every file of a FidoNet file echo, xxNNNNNN.TIC
// (FTS-5006.001, FSC-0087): one keyword a line, a blank, its value; keywords in any
// letter case, lines ending in CR LF, LF or CR, a Ctrl-Z ending the text. What is
// read here:
//
//   Area GAMES                    the echo's tag
//   Origin 2:280/464              where the file was hatched
//   From 2:280/464.1@fidonet      the uplink that sent it, checked with
//   Pw SeCrEt                     its password
//   File GAME.ZIP                 the file beside the TIC
//   Lfile Game for DOS.zip        its long name (Fullname is the same)
//   Size 150016                   its length in bytes, decimal
//   Crc 1A2B3C4D                  its CRC-32, hexadecimal
//   Desc The sequel               the one-line description
//   Ldesc first line              the long description, a line each
//   Replaces GAME*.ZIP            an area's files it takes the place of (DOS wildcards)
//
// Every other keyword (Path, Seenby, To, Date, Magic, Created, Areadesc...) is passed
// over: none of them changes what is entered. The text is the TIC's bytes as they
// are, any code page; control characters in descriptions become blanks.
#ifndef ZANDREL_TEXT_TIC_FILE_H_
#define ZANDREL_TEXT_TIC_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

struct TicFile {
  std::string Area;
  std::string Origin;
  std::string From;
  std::optional<std::string> Pw;  // absent and empty are not the same
  std::string File;
  std::string LongName;  // Lfile or Fullname, empty when neither is given
  std::optional<int64_t> Size;
  std::optional<uint32_t> Crc;
  std::string Desc;                 // the first Desc
  std::vector<std::string> Ldesc;   // Ldesc lines; without any, the further Desc lines
  std::vector<std::string> Replaces;
};

// The TIC of `text`. False, with the reason in `problem`, for a line that holds
// no keyword, a value a keyword cannot have (a Size that is not a number, a Crc of
// no or more than 8 hexadecimal digits) or a keyword of one value given twice with
// two values; missing keywords are the checks' business.
bool ParseTic(std::string_view text, TicFile& tic, std::string& problem);

// A FidoNet address, ZONE:NET/NODE[.POINT][@DOMAIN]; the domain is not kept.
struct FtnAddress {
  uint32_t Zone = 0, Net = 0, Node = 0, Point = 0;
  auto operator<=>(const FtnAddress&) const = default;
};
// False for anything but such an address (numbers of 1 to 5 digits, zone from 1).
bool ParseFtnAddress(std::string_view text, FtnAddress& address);
// "2:280/464", with ".1" for a point.
std::string FtnAddressText(const FtnAddress& address);

}  // namespace zandrel

#endif  // ZANDREL_TEXT_TIC_FILE_H_
