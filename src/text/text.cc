/*
 * Keeps bounded lists of text lines and supplies the small date, time and string conversions that
 * go with them. A list has to go through ClearTextList before AddLine or AddTextFileLines, since
 * both write through its pointer, and again after FreeTextList has reset it. Dates are held with a
 * one-byte year: YearByte drops the century and FullYear chooses it again. The string helpers work
 * byte by byte and know only ASCII letters.
 */
#include "text/text.h"

#include <algorithm>

#include "dos/dos.h"

namespace zandrel {

void ClearTextList(TextListVar& list) {
  list = std::make_unique<TextList>();
  // The slots are one block made once per use, so adding lines never reallocates.
  list->Lines.reserve(kTextListCapacity);
}

// A full list drops further lines silently, and a line longer than kMaxLineLength loses its tail.
void AddLine(TextListVar& list, std::string_view text) {
  if (list->Lines.size() >= kTextListCapacity) return;
  list->Lines.emplace_back(text.substr(0, kMaxLineLength));
}

void FreeTextList(TextListVar& list) { list.reset(); }

// Appends to what the list already holds. Once the list is full the file is still read to its end,
// with AddLine dropping the rest.
void AddTextFileLines(TextListVar& list, const std::string& path) {
  dos::TextFile file;
  file.OpenRead(path);
  std::string line;
  while (file.ReadLine(line, kMaxLineLength)) AddLine(list, line);
  file.Close();
}

PackedDate GetPackedDate() {
  const dos::Date today = dos::GetDate();
  return PackedDate{YearByte(today.year), today.month, today.day};
}

int FullYear(uint8_t year_byte) {
  constexpr int kFirstCenturyYearByte = kFirstFullYear % 100;
  return year_byte + (year_byte >= kFirstCenturyYearByte ? 1900 : 2000);
}

uint8_t YearByte(int year) { return static_cast<uint8_t>(year % 100); }

PackedTime GetPackedTime() {
  const dos::Time now = dos::GetTime();
  return PackedTime{now.hour, now.minute};
}

namespace {

// The value right-aligned in a field of two, as the BBS shows date parts. A value
// of three digits takes its full width.
std::string TwoWide(uint8_t value) {
  std::string text = std::to_string(value);
  // The size test also keeps the unsigned 2 - size from wrapping for a value such as 128.
  if (text.size() < 2) text.insert(0, 2 - text.size(), ' ');
  return text;
}

}  // namespace

// The leading part keeps its blank and the others are zero-padded: 7 March with year byte 5 gives
// " 3-07-05" for order 0, else " 7/03/05".
std::string DateText(const PackedDate& date, uint8_t order) {
  std::string month = TwoWide(date.Month);
  std::string day = TwoWide(date.Day);
  std::string year = TwoWide(date.Year);
  ZeroPad(year);
  if (order == 0) {
    ZeroPad(day);
    return month + "-" + day + "-" + year;
  }
  ZeroPad(month);
  return day + "/" + month + "/" + year;
}

std::string UpperCase(std::string_view text) {
  std::string copy(text);
  UpCaseInPlace(copy);
  return copy;
}

void UpCaseInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void Trim(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
}

// Replaces every blank, inner ones too, so "1 2" becomes "102".
void ZeroPad(std::string& text) { std::replace(text.begin(), text.end(), ' ', '0'); }

std::string IntToText(int32_t value) { return std::to_string(value); }

// Keeps the last two digits of a value that must not be negative: 7 gives "07", 123 gives "23".
std::string TwoDigits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

// `month` runs from 1 to 12, as it indexes the table unchecked. Taking every fourth year as a leap
// year matches the calendar from 1901 to 2099.
int DaysOfMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

// Each blank ends a word, so "a  b" gives "a", "" and "b", and an empty line gives one empty word.
// The words are views into the text behind `line`, which must outlive them.
std::vector<std::string_view> SplitAtBlanks(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t from = 0;;) {
    const size_t blank = line.find(' ', from);
    words.push_back(line.substr(from, blank - from));
    if (blank == std::string_view::npos) return words;
    from = blank + 1;
  }
}

// Counts from the first dot: "a.tar.gz" gives "TAR".
std::string FileExtension(std::string_view name) {
  const size_t dot = name.find('.');
  const size_t start = dot == std::string_view::npos ? 0 : dot + 1;
  return UpperCase(name.substr(start, 3));
}

// A dot is refused as well, so "READ.ME" fails as a whole.
bool IsPlainName(std::string_view name, size_t max) {
  // Besides letters and digits, the characters DOS allows in a file name; none of them
  // separates, names a drive or is a wildcard.
  constexpr std::string_view kNameCharacters = "!#$%&'()-@^_`{}~";
  if (name.empty() || name.size() > max) return false;
  for (char c : name) {
    const bool letter_or_digit =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && kNameCharacters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace zandrel
