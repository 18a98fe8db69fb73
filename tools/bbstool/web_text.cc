/*
 * Three independent conversions, each a single pass that builds a new string. WebText turns code
 * page 437 bytes into UTF-8 but leaves < and & as they are, so its result still needs Escaped
 * before it goes into markup. Hexed works on the raw bytes and yields plain ASCII as long as the
 * marker is ASCII.
 */
#include "web_text.h"

#include <array>
#include <cstdint>

namespace zandrel::bbstool {

namespace {

// The characters of bytes 128..255 of code page 437.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr char kEscape = 27;
constexpr char kTab = 9;
constexpr char kDelete = 127;
constexpr size_t kTabStop = 8;

// Writes one, two or three bytes by the size of `c`; the table holds no surrogates, so one unit is
// a whole character. Byte C9 maps to 0x2554, which becomes E2 95 94.
void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The end of the ANSI sequence whose "[" is at `open`: past its final byte (64..126),
// or the end of the text when it has none.
size_t EndOfSequence(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 64 && b <= 126) return i + 1;
    // The offending byte is not swallowed: WebText goes on with it as ordinary input.
    if (b < 32 || b > 63) return i;  // not a parameter or intermediate byte: broken off
  }
  return text.size();
}

}  // namespace

std::string WebText(std::string_view cp437) {
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < cp437.size(); ++i) {
    // Unsigned, because a plain char may be negative from 128 on and would miss the table.
    const auto b = static_cast<uint8_t>(cp437[i]);
    if (cp437[i] == kEscape && i + 1 < cp437.size() && cp437[i + 1] == '[') {
      // One less than the end, since the loop's ++i then lands on the first byte after the
      // sequence.
      i = EndOfSequence(cp437, i + 1) - 1;
    } else if (cp437[i] == kTab) {
      // Writes at least one space: from column 1 it adds seven, from column 8 a full eight.
      // `column` counts characters shown, not bytes of `out`, where a box character takes three.
      do {
        out += ' ';
      } while (++column % kTabStop != 0);
    } else if (b >= 128) {
      AppendUtf8(out, kHighHalf[b - 128]);
      ++column;
    } else if (b >= 32 && cp437[i] != kDelete) {
      out += cp437[i];
      ++column;
    }
  }
  return out;
}

// Each input character is looked at once, so the "&" of a reference just written is not escaped
// again; an "&amp;" already in the input becomes "&amp;amp;".
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Texts stay distinct only if `marker` is not itself a kept character: "_" in the input is written
// as "_5F", so it can't be mistaken for a marker.
std::string Hexed(std::string_view text, char marker) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-') {
      out += c;
    } else {
      out += marker;
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace zandrel::bbstool
