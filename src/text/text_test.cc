/*
 * Checks the shared text helpers against fixed expectations: filling and freeing a list of lines,
 * dates and times, and the string operations. Where there are many inputs they stand in a table,
 * and a loop prints the failing input. Operations that change their argument go through
 * ExpectInPlace, which works on a copy and shares the StringCase rows with the functions that
 * return a new string. The packed date is tested by setting the DOS date and putting it back; the
 * time is only read, between two readings of the DOS clock.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace zandrel {
namespace {

TEST(TextListTest, NewListIsEmptyAndFreeingClearsTheVariable) {
  TextListVar list;
  ClearTextList(list);
  // Fatal, unlike the EXPECT checks, because the next line dereferences the list.
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->Lines.empty());
  FreeTextList(list);
  EXPECT_EQ(list, nullptr);
}

TEST(TextListTest, LinesKeepTheirOrderEmptyOnesIncluded) {
  TextListVar list;
  ClearTextList(list);
  AddLine(list, "first");
  AddLine(list, "");
  AddLine(list, "third");
  EXPECT_EQ(list->Lines, (std::vector<std::string>{"first", "", "third"}));
}

// The second line is 257 characters long, so exactly the final "yz" must go.
TEST(TextListTest, LinesAreCutTo255Characters) {
  TextListVar list;
  ClearTextList(list);
  const std::string full(255, 'x');
  AddLine(list, full);
  AddLine(list, full + "yz");
  EXPECT_EQ(list->Lines[0], full);
  EXPECT_EQ(list->Lines[1], full);
}

TEST(TextListTest, FullListKeepsItsFirst400Lines) {
  TextListVar list;
  ClearTextList(list);
  // Each line's text is its own position, so the last text shows which end was dropped: "400"
  // means that 401 to 450 were refused, "450" would mean that the oldest lines gave way.
  for (int i = 1; i <= 450; ++i) AddLine(list, std::to_string(i));
  ASSERT_EQ(list->Lines.size(), kTextListCapacity);
  EXPECT_EQ(list->Lines.front(), "1");
  EXPECT_EQ(list->Lines.back(), "400");
}

// The date is filled in the field order Year, Month, Day, so {96, 7, 5} is 5 July 1996.
struct DateCase {
  PackedDate date;
  uint8_t order;
  const char* text;
};

// With {0, 10, 9} and order 2 the day comes first and keeps its blank, " 9", then the month "10"
// and the year byte 0 as "00". Orders 2 and 255 stand for the nonzero values other than 1.
TEST(DateTextTest, FirstFieldKeepsItsBlankOthersAreZeroPadded) {
  const DateCase cases[] = {
      {{96, 7, 5}, 0, " 7-05-96"},   {{96, 7, 5}, 1, " 5/07/96"},
      {{96, 12, 25}, 0, "12-25-96"}, {{96, 12, 25}, 1, "25/12/96"},
      {{5, 1, 1}, 0, " 1-01-05"},    {{5, 1, 1}, 255, " 1/01/05"},
      {{0, 10, 9}, 0, "10-09-00"},   {{0, 10, 9}, 2, " 9/10/00"},
      {{99, 9, 30}, 0, " 9-30-99"},  {{99, 9, 30}, 1, "30/09/99"},
  };
  for (const DateCase& c : cases) {
    // The message casts to int because a uint8_t would be streamed as a character, not as a
    // number.
    EXPECT_EQ(DateText(c.date, c.order), c.text)
        << int(c.date.Month) << "/" << int(c.date.Day) << " order " << int(c.order);
  }
}

TEST(DateTest, PackedDateKeepsTheYearModulo100) {
  // The current date is kept so that it can be set again once both packed dates are read; the
  // checks then work on copies and no longer depend on the clock.
  const dos::Date today = dos::GetDate();
  dos::SetDate({2005, 7, 5});
  const PackedDate date = GetPackedDate();
  dos::SetDate({1996, 12, 25});
  const PackedDate earlier = GetPackedDate();
  dos::SetDate(today);
  EXPECT_EQ(date.Year, 5);
  EXPECT_EQ(date.Month, 7);
  EXPECT_EQ(date.Day, 5);
  EXPECT_EQ(DateText(date, 0), " 7-05-05");
  EXPECT_EQ(earlier.Year, 96);
  EXPECT_EQ(DateText(earlier, 1), "25/12/96");
}

// Year bytes from 87 are the 1900s, the ones below the 2000s.
TEST(DateTest, FullYearAndYearByteMeetAt1987And2086) {
  // The span 1987 to 2086 is exactly 100 years, so a byte from 0 to 99 has one year and the
  // conversion can be checked both ways: 86 gives 2086, and 2086 mod 100 is 86 again.
  for (const auto& [byte, year] : std::vector<std::pair<uint8_t, int>>{
           {87, 1987}, {99, 1999}, {0, 2000}, {86, 2086}}) {
    EXPECT_EQ(FullYear(byte), year) << int(byte);
    EXPECT_EQ(YearByte(year), byte) << year;
  }
}

TEST(DateTest, PackedTimeIsTheClocksHourAndMinute) {
  const dos::Time before = dos::GetTime();
  const PackedTime now = GetPackedTime();
  const dos::Time after = dos::GetTime();
  // The clock may pass a minute between the readings.
  const bool matches_before = now.Hour == before.hour && now.Minute == before.minute;
  // Hour and minute must match the same reading. With 10:59 before and 11:00 after, either of
  // these passes, but a mixed 10:00 does not.
  const bool matches_after = now.Hour == after.hour && now.Minute == after.minute;
  EXPECT_TRUE(matches_before || matches_after);
  EXPECT_LT(now.Hour, 24);
  EXPECT_LT(now.Minute, 60);
}

struct StringCase {
  std::string input;
  std::string expected;
};

// The operation is a std::function, so a plain function such as Trim can be passed by name.
void ExpectInPlace(const std::function<void(std::string&)>& operation,
                   const std::vector<StringCase>& cases) {
  for (const StringCase& c : cases) {
    // A copy is changed, which leaves the input intact for the failure message.
    std::string text = c.input;
    operation(text);
    EXPECT_EQ(text, c.expected) << "input \"" << c.input << "\"";
  }
}

// The characters ` and { are the neighbours of a and z in ASCII, so a range that is one too wide
// would show here. Bytes from 128 up, letters in some code pages, must stay as they are.
TEST(StringTest, UpperCaseChangesOnlyAsciiLetters) {
  const std::vector<StringCase> cases = {
      {"pkunzip.exe", "PKUNZIP.EXE"},
      {"Caf\xe9 \x84rger", "CAF\xe9 \x84RGER"},
      {"a-z A-Z 0-9 [`{@]", "A-Z A-Z 0-9 [`{@]"},
      {"tab\there", "TAB\tHERE"},
      {"", ""},
  };
  for (const StringCase& c : cases) EXPECT_EQ(UpperCase(c.input), c.expected);
  ExpectInPlace(UpCaseInPlace, cases);
}

// A tab ends the trimming like any other character: " \t x \t " loses one blank at each end and
// keeps the blanks inside its tabs.
TEST(StringTest, TrimRemovesOuterBlanksOnly) {
  ExpectInPlace(Trim, {
                          {"  a  b  ", "a  b"},
                          {"     ", ""},
                          {"", ""},
                          {"x", "x"},
                          {" x", "x"},
                          {"x ", "x"},
                          {"\tx\t", "\tx\t"},
                          {" \t x \t ", "\t x \t"},
                      });
}

// Inner and trailing blanks are replaced too, not just leading ones: "1 2 " becomes "1020".
TEST(StringTest, ZeroPadTurnsEveryBlankIntoZero) {
  ExpectInPlace(ZeroPad, {
                             {" 5", "05"},
                             {"12", "12"},
                             {"1 2 ", "1020"},
                             {"  ", "00"},
                             {"\t", "\t"},
                             {"", ""},
                         });
}

TEST(StringTest, IntToTextHasNoPadding) {
  // The lowest int32_t is written as -2147483647 - 1 because 2147483648 does not fit an int.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"},         {-12, "-12"},           {32767, "32767"},     {-32768, "-32768"},
      {65536, "65536"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(IntToText(value), text);
}

// A whole word of digits in range, or nothing: the value a failed parse leaves is
// the one it had, which a setting's default relies on.
TEST(StringTest, ParseDecimalTakesAWholeWordInRange) {
  struct Case {
    const char* text;
    bool parsed;
    int64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"100", true, 100},            // the top of the range
      {"-5", true, -5},              // the bottom
      {"999999999999999999", false, 7},  // 18 digits, out of range
      {"101", false, 7},
      {"-6", false, 7},
      {"", false, 7},
      {"+5", false, 7},
      {"5 ", false, 7},
      {" 5", false, 7},
      {"5x", false, 7},
      {"0000000000000000005", false, 7},  // 19 characters
  };
  for (const Case& c : cases) {
    // No row that parses yields 7, so a 7 after the call proves that the variable was not written.
    int64_t value = 7;
    // Rows fail at different points: "5x" leaves a character unread, "-6" is read but lies below
    // -5, and the 19 characters ending in 5 are refused for their length although the number is in
    // range.
    EXPECT_EQ(ParseDecimal<int64_t>(c.text, -5, 100, value), c.parsed) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The same 18 digits that the table refuses for their range are accepted once the range allows
  // them, so 18 is a permitted length.
  int64_t big = 0;
  EXPECT_TRUE(ParseDecimal<int64_t>("999999999999999999", 0, INT64_MAX, big));
  EXPECT_EQ(big, 999999999999999999);
}

TEST(DateTest, TwoDigitsAndTheDaysOfAMonth) {
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(59), "59");
  EXPECT_EQ(TwoDigits(2026), "26");
  struct Case {
    int year, month, days;
  };
  // 2100 is divisible by 4 and so gets 29 days here, where the Gregorian calendar has 28; 1997 is
  // not and gets 28.
  for (const Case& c : {Case{1996, 1, 31}, Case{1996, 2, 29}, Case{1997, 2, 28}, Case{2000, 2, 29},
                        Case{2100, 2, 29}, Case{2026, 4, 30}, Case{2026, 12, 31}}) {
    EXPECT_EQ(DaysOfMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

// Without a dot the name itself supplies the characters, "README" giving "REA", while a dot with
// nothing after it gives an empty result. Later dots count as ordinary characters, so "A.B.C"
// gives "B.C". The result is in upper case.
TEST(StringTest, FileExtensionTakesUpToThreeCharactersAfterTheFirstDot) {
  const std::vector<StringCase> cases = {
      {"UPLOAD.ZIP", "ZIP"}, {"upload.zip", "ZIP"}, {"ZIPFILE", "ZIP"},
      {"FILE.ZI", "ZI"},     {"README", "REA"},     {"ab", "AB"},
      {"NAME.", ""},         {"A.B.C", "B.C"},      {".profile", "PRO"},
      {"archive.tar.gz", "TAR"}, {"", ""},
  };
  for (const StringCase& c : cases) EXPECT_EQ(FileExtension(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace zandrel
