/*
 * Checks packed file times, the DOS version, the movable date and the timer ticks, against fixed
 * values or against each other. The hooks and the date offset belong to the whole process, so a
 * test that changes one puts it back at its end. The tick test runs on the host's clock and
 * therefore allows a small distance instead of asking for equality.
 */
#include <gtest/gtest.h>

#include "dos/dos.h"

namespace zandrel::dos {
namespace {

TEST(ClockTest, FileTimesPackFieldByField) {
  uint16_t date = 0;
  uint16_t time = 0;
  PackFileTime(FileTime{1996, 5, 7, 14, 5, 22}, date, time);
  EXPECT_EQ(date, (16 << 9) | (5 << 5) | 7);
  EXPECT_EQ(time, (14 << 11) | (5 << 5) | 11);
  EXPECT_EQ(UnpackFileTime(date, time), (FileTime{1996, 5, 7, 14, 5, 22}));
  // With all bits set, unpacking only splits the fields and checks no range: 1980 + 127 gives
  // 2107, and month 15 passes.
  EXPECT_EQ(UnpackFileTime(0xFFFF, 0xFFFF), (FileTime{2107, 15, 31, 31, 63, 62}));
}

TEST(ClockTest, VersionIsSevenTenUnlessForced) {
  Version v = DosVersion();
  EXPECT_EQ(v.major, 7);
  EXPECT_EQ(v.minor, 10);
  Hooks().version = Version{3, 20};
  v = DosVersion();
  EXPECT_EQ(v.major, 3);
  EXPECT_EQ(v.minor, 20);
  Hooks() = TestHooks();
  EXPECT_TRUE((Version{3, 20} < Version{3, 30}));
  EXPECT_TRUE((Version{3, 30} < Version{4, 0}));
  EXPECT_FALSE((Version{7, 10} < Version{3, 30}));
  EXPECT_FALSE((Version{3, 30} < Version{3, 30}));
}

TEST(ClockTest, SetDateMovesOnlyTheDosDate) {
  const Date today = GetDate();
  SetDate(Date{2000, 2, 29});
  Date moved = GetDate();
  EXPECT_EQ(moved.year, 2000);
  EXPECT_EQ(moved.month, 2);
  EXPECT_EQ(moved.day, 29);
  SetDate(Date{2001, 2, 29});  // no such day: ignored
  SetDate(Date{1979, 12, 31});
  moved = GetDate();
  EXPECT_EQ(moved.year, 2000);
  EXPECT_EQ(moved.day, 29);
  SetDate(today);
  Date back = GetDate();
  EXPECT_EQ(back.year, today.year);
  EXPECT_EQ(back.month, today.month);
  EXPECT_EQ(back.day, today.day);
}

TEST(ClockTest, TicksFollowTheTimeOfDay) {
  Time t = GetTime();
  // Read after the time, so that the ticks run ahead of it; a lag of one tick would wrap to nearly
  // a whole day below.
  uint32_t ticks = BiosTicks();
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  EXPECT_LT(t.second, 60);
  EXPECT_LT(t.hundredths, 100);
  ASSERT_LT(ticks, kTicksPerDay);
  uint32_t seconds = t.hour * 3600u + t.minute * 60u + t.second;
  uint32_t expected = static_cast<uint32_t>(uint64_t{seconds} * kTicksPerDay / 86400);
  // A reading across midnight may wrap.
  uint32_t apart = (ticks + kTicksPerDay - expected) % kTicksPerDay;
  // 40 ticks are about 2.2 seconds: room for the dropped hundredths and the gap between the two
  // readings.
  EXPECT_LE(apart, 40u);
  EXPECT_FALSE(ClockMidnightFlag());
  EXPECT_EQ(DetectHostMultitasker(), 0);
}

}  // namespace
}  // namespace zandrel::dos
