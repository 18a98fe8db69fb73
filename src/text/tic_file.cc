/*
 * Turns the bytes of a TIC into a TicFile, and FidoNet addresses into numbers and back. ParseTic
 * walks the text line by line, splits each into keyword and value, and stores single values
 * through SetOnce, which refuses contradictions. Size and Crc stay text until the last line is
 * read, so repeats are compared as written and converted once. The first error ends the parse with
 * a reason in `problem`. Origin and From are stored as text; reading them as addresses is a
 * separate call to ParseFtnAddress.
 */
#include "text/tic_file.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zandrel {
namespace {

// Tabs separate here as well, unlike the blanks of text.h.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view Stripped(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes from 128 up are where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// A description line as shown and stored: control characters (a tab, an escape
// sequence's ESC) become blanks.
std::string Printable(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // Without the cast, bytes from 128 up could be negative, fall below 0x20 and turn code page
    // letters into blanks.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return line;
}

// Eighteen digits stay below the int64_t limit of about 9.2 * 10^18, so the sum cannot overflow. A
// sign is refused. On failure `value` may hold a partial number ("12k" leaves 12), so callers pass
// a local variable.
bool ParseDecimal(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool ParseHex(std::string_view text, uint32_t& value) {
  // Some tools write the CRC without its leading zeros; some with a "0x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Eight digits fill the 32 bits exactly, so the shifts below lose nothing. A bare "0x" keeps its
  // prefix and fails at the x.
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    const int digit = std::isxdigit(static_cast<unsigned char>(c)) == 0 ? -1
                      : c <= '9'                                        ? c - '0'
                                                                        : (std::tolower(c) - 'a' + 10);
    if (digit < 0) return false;
    // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

// Sets a keyword that holds one value; the same value again is harmless, another is
// a TIC that says two things.
bool SetOnce(std::string& field, bool& seen, std::string_view value, std::string_view keyword,
             std::string& problem) {
  // The comparison is on the exact text, so "1f" and "1F" contradict each other. `seen` is needed
  // besides the field because an empty first value counts as given too.
  if (seen && field != value) {
    problem = std::string(keyword) + " given twice, as \"" + field + "\" and \"" + std::string(value) + "\"";
    return false;
  }
  field = value;
  seen = true;
  return true;
}

// Takes 1 to 5 digits and leaves `value` alone on failure; an empty part fails in ParseDecimal.
bool ParseNumber(std::string_view digits, uint32_t most, uint32_t& value) {
  int64_t number = 0;
  if (digits.size() > 5 || !ParseDecimal(digits, number) || number > most) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

bool ParseTic(std::string_view text, TicFile& tic, std::string& problem) {
  // Starts from an empty result, so a TicFile can be reused without keeping values of the TIC
  // before. After a failure it may be partly filled.
  tic = TicFile();
  if (const size_t eof = text.find('\x1A'); eof != std::string_view::npos) text = text.substr(0, eof);
  // One flag per single-valued keyword tells a missing keyword from one with an empty value.
  bool area = false, origin = false, from = false, pw = false, file = false, long_name = false,
       size = false, crc = false, desc = false;
  std::vector<std::string> more_desc;
  std::string pw_value, size_text, crc_text;
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Stripped(text.substr(at, end - at));
    // CR LF is skipped as one line end; taken as two, it would add an empty line and throw off the
    // line numbers in messages. At the end of the text the comparison sees nothing and `at` steps
    // past the end, which ends the loop.
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    // Counted before empty lines are skipped, so the number matches what an editor shows.
    ++number;
    if (line.empty()) continue;
    size_t gap = 0;
    while (gap < line.size() && !IsSpace(line[gap])) ++gap;
    const std::string keyword = Lower(line.substr(0, gap));
    const std::string_view value = Stripped(line.substr(gap));
    // The line is stripped and not empty, so the keyword has at least one character. An address
    // such as "2:280/464" standing alone is caught here.
    if (keyword.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      problem = "line " + std::to_string(number) + " holds no keyword";
      return false;
    }
    bool ok = true;
    if (keyword == "area") {
      ok = SetOnce(tic.Area, area, value, "Area", problem);
    } else if (keyword == "origin") {
      ok = SetOnce(tic.Origin, origin, value, "Origin", problem);
    } else if (keyword == "from") {
      ok = SetOnce(tic.From, from, value, "From", problem);
    } else if (keyword == "pw") {
      ok = SetOnce(pw_value, pw, value, "Pw", problem);
    } else if (keyword == "file") {
      ok = SetOnce(tic.File, file, value, "File", problem);
    } else if (keyword == "lfile" || keyword == "fullname") {
      // Both keywords share one field and one flag, so they may both appear only with the same
      // value.
      ok = SetOnce(tic.LongName, long_name, value, "Lfile", problem);
    } else if (keyword == "size") {
      ok = SetOnce(size_text, size, value, "Size", problem);
    } else if (keyword == "crc") {
      ok = SetOnce(crc_text, crc, value, "Crc", problem);
    } else if (keyword == "desc") {
      if (desc) {
        more_desc.push_back(Printable(value));
      } else {
        tic.Desc = Printable(value);
        desc = true;
      }
    } else if (keyword == "ldesc") {
      tic.Ldesc.push_back(Printable(value));
    } else if (keyword == "replaces") {
      // A Replaces without a value names no files and adds nothing.
      if (!value.empty()) tic.Replaces.emplace_back(value);
    }
    if (!ok) return false;
  }
  if (pw) tic.Pw = pw_value;
  // A Size line without a value is an error, since the empty text fails to parse; without the
  // line, tic.Size stays unset.
  if (size) {
    int64_t bytes = 0;
    if (!ParseDecimal(size_text, bytes)) {
      problem = "Size \"" + size_text + "\" is no number of bytes";
      return false;
    }
    tic.Size = bytes;
  }
  if (crc) {
    uint32_t value = 0;
    if (!ParseHex(crc_text, value)) {
      problem = "Crc \"" + crc_text + "\" is no CRC-32 in hexadecimal";
      return false;
    }
    tic.Crc = value;
  }
  // Further Desc lines are used only when no Ldesc line came, wherever in the TIC the two kinds
  // stand.
  if (tic.Ldesc.empty()) tic.Ldesc = std::move(more_desc);
  return true;
}

bool ParseFtnAddress(std::string_view text, FtnAddress& address) {
  if (const size_t at = text.find('@'); at != std::string_view::npos) {
    const std::string_view domain = text.substr(at + 1);
    if (domain.empty() || domain.find_first_of(" \t@") != std::string_view::npos) return false;
    text = text.substr(0, at);
  }
  const size_t colon = text.find(':');
  const size_t slash = text.find('/');
  // The order matters for the lengths below: with the slash before the colon, slash - colon - 1
  // would wrap around.
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return false;
  const size_t dot = text.find('.', slash);
  const std::string_view node =
      text.substr(slash + 1, dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1);
  // Parsed into a local, so `address` keeps its old value unless every part is good.
  FtnAddress parsed;
  // Only the zone must not be 0. "2:280/464." fails because a dot demands a number after it.
  if (!ParseNumber(text.substr(0, colon), 65535, parsed.Zone) || parsed.Zone == 0 ||
      !ParseNumber(text.substr(colon + 1, slash - colon - 1), 65535, parsed.Net) ||
      !ParseNumber(node, 65535, parsed.Node) ||
      (dot != std::string_view::npos && !ParseNumber(text.substr(dot + 1), 65535, parsed.Point))) {
    return false;
  }
  address = parsed;
  return true;
}

// A point of 0 is left out, so "2:280/464.0" read and written again becomes "2:280/464".
std::string FtnAddressText(const FtnAddress& address) {
  std::string text = std::to_string(address.Zone) + ":" + std::to_string(address.Net) + "/" +
                     std::to_string(address.Node);
  if (address.Point != 0) text += "." + std::to_string(address.Point);
  return text;
}

}  // namespace zandrel
