// Texts of the BBS's files made fit for a web page or a feed. The BBS keeps its texts
// in code page 437, the character set of its callers' screens; a page shows them in
// Unicode, and must never take a character of them for markup.
#ifndef ZANDREL_TOOLS_BBSTOOL_WEB_TEXT_H_
#define ZANDREL_TOOLS_BBSTOOL_WEB_TEXT_H_

#include <string>
#include <string_view>

namespace zandrel::bbstool {

// The UTF-8 form of a code page 437 text as a caller's screen shows it: bytes from
// 128 on become their characters (box drawing, shades, accented letters, ...); an
// ANSI colour or cursor sequence (ESC "[" ... final letter) and every other control
// character, DEL among them, are dropped; a tab moves on to the next column of eight.
std::string WebText(std::string_view cp437);

// `text` with & < > " ' written as references, for HTML and XML alike, inside an
// element or a quoted attribute.
std::string Escaped(std::string_view text);

// `text` with every byte other than a letter, a digit, "." or "-" written as `marker`
// and its two hex digits, so that different texts stay different: with "_" a name
// for element ids and URL fragments, with "%" a part of a URL.
std::string Hexed(std::string_view text, char marker);

}  // namespace zandrel::bbstool

#endif  // ZANDREL_TOOLS_BBSTOOL_WEB_TEXT_H_
