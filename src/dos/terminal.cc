// Texts of the BBS's files shown on the user's terminal.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dos/dos.h"

namespace zandrel::dos {

namespace {

// iconv_open's answer for a failure; here also: the bytes stay as they are.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// The character set the locale settings name: asked of the locale when it is
// installed, else read from the name itself ("de_DE.UTF-8@euro" gives UTF-8).
std::string LocaleCharset() {
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return charset;
  }
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return "";
  return name.substr(dot + 1, name.find('@', dot) - dot - 1);
}

iconv_t OpenConverter() {
  const std::string charset = LocaleCharset();
  if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII") return kNoConversion;
  return iconv_open((charset + "//TRANSLIT").c_str(), "CP437");
}

}  // namespace

std::string TerminalText(std::string_view cp437) {
  static const iconv_t converter = OpenConverter();
  if (converter == kNoConversion || cp437.empty()) return std::string(cp437);
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char* in = const_cast<char*>(cp437.data());
  size_t in_left = cp437.size();
  char buffer[1024];
  while (in_left > 0) {
    char* next = buffer;
    size_t room = sizeof buffer;
    const size_t done = iconv(converter, &in, &in_left, &next, &room);
    out.append(buffer, static_cast<size_t>(next - buffer));
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      // A character the terminal's set cannot show.
      out += '?';
      ++in;
      --in_left;
    }
  }
  return out;
}

}  // namespace zandrel::dos
