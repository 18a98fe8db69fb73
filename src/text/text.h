// The small shared pieces everything rests on: the TextList in which message texts
// and extended descriptions are assembled, the packed date and time of the BBS's
// records, and the string operations of the driver and the processors. A blank is
// the character 32 only; tabs are ordinary characters here.
#ifndef ZANDREL_TEXT_TEXT_H_
#define ZANDREL_TEXT_TEXT_H_

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

// At most 400 lines of up to 255 characters each, in the order they were added.
constexpr size_t kTextListCapacity = 400;
constexpr size_t kMaxLineLength = 255;

struct TextList {
  std::vector<std::string> Lines;  // Lines.size() is the count
};
using TextListVar = std::unique_ptr<TextList>;

// Makes a new, empty list in `list`.
void ClearTextList(TextListVar& list);
// Adds a copy of `text` (cut to 255 characters). A full list keeps its first 400
// lines: further lines are dropped.
void AddLine(TextListVar& list, std::string_view text);
// Releases the list; the variable becomes none.
void FreeTextList(TextListVar& list);
// Adds every line of the text file at DOS path `path` (up to 255 characters each) to
// `list`. Failures are fatal run-time errors.
void AddTextFileLines(TextListVar& list, const std::string& path);

struct PackedDate {
  uint8_t Year = 0;   // year mod 100, the year byte
  uint8_t Month = 0;  // 1..12
  uint8_t Day = 0;    // 1..31
};
// The years a year byte stands for, as the BBS reads them: from 87 on the 1900s,
// below 87 the 2000s.
inline constexpr int kFirstFullYear = 1987;
inline constexpr int kLastFullYear = 2086;
int FullYear(uint8_t year_byte);
// The year byte of a full year: the year mod 100.
uint8_t YearByte(int year);
struct PackedTime {
  uint8_t Hour = 0;
  uint8_t Minute = 0;
};

PackedDate GetPackedDate();
PackedTime GetPackedTime();
// 8 characters: " 7-05-96" with order 0, " 5/07/96" with any other order.
std::string DateText(const PackedDate& date, uint8_t order);

std::string UpperCase(std::string_view text);
void UpCaseInPlace(std::string& text);
void Trim(std::string& text);
void ZeroPad(std::string& text);
std::string IntToText(int32_t value);
// "07": the last two decimal digits of a value that is not negative.
std::string TwoDigits(int value);
// The days of `month` (1..12) in `year`, February having 29 in every year divisible
// by 4, as DOS counts them (the Gregorian calendar agrees from 1901 to 2099).
int DaysOfMonth(int year, int month);
std::string FileExtension(std::string_view name);
// The words of `line` between its blanks, each blank a separator of its own: two
// blanks in a row give an empty word, as do a blank at either end.
std::vector<std::string_view> SplitAtBlanks(std::string_view line);
// A DOS name: 1..max letters, digits or !#$%&'()-@^_`{}~, so that a name from the
// command line or a BBS file can never step into another directory.
bool IsPlainName(std::string_view name, size_t max);
// A whole word of at most 18 decimal digits (after a "-" for a signed T) within
// [low, high], into `value`; false, with `value` as it was, for anything else.
template <typename T>
bool ParseDecimal(std::string_view text, T low, T high, T& value) {
  T parsed{};
  if (text.empty() || text.size() > 18) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high) {
    return false;
  }
  value = parsed;
  return true;
}

}  // namespace zandrel

#endif  // ZANDREL_TEXT_TEXT_H_
