/*
 * Checks the idle waits from two sides: the elapsed-time, tick and date arithmetic with fixed
 * numbers, and the waits themselves against the running clock. The tests share the engine's
 * globals, so each one that calls IdleWait sets WaitMethod first and none relies on what another
 * left behind. The date test also changes the DOS date and puts it back.
 */
#include "engine/idle.h"

#include <gtest/gtest.h>

#include "dos/dos.h"

namespace zandrel {
namespace {

TEST(IdleTest, DetectionFindsNoHostAndResetsTheWaitState) {
  // All three start at values detection must replace, so a pass shows that it wrote them.
  MultitaskerKind = 4;
  ReleaseSupported = false;
  WaitMethod = 2;
  DetectMultitasker();
  EXPECT_EQ(MultitaskerKind, 0);
  EXPECT_TRUE(ReleaseSupported);
  EXPECT_EQ(WaitMethod, 0);
}

TEST(IdleTest, ElapsedTimeBetweenReadings) {
  // 65530 to 3 gives 3 + 65536 - 65530 = 9, a small step and so a wrap; 175 to 2 would give 65363,
  // over half the range, so it counts as a restart and answers 2.
  struct Case {
    const char* label;
    uint32_t (*elapsed)(uint32_t, uint32_t);
    uint32_t prev, now, expected;
  } cases[] = {
      {"clock service, forward", ClockServiceElapsed, 100, 109, 9},
      {"clock service, same reading", ClockServiceElapsed, 7, 7, 0},
      {"clock service, 16-bit wrap", ClockServiceElapsed, 65530, 3, 9},
      // 1,573,040 ticks a day leave 176 in the low 16 bits when the count restarts.
      {"clock service, midnight", ClockServiceElapsed, 175, 2, 2},
      {"DOS time, forward", DosTimeElapsed, 10, 15, 5},
      {"DOS time, next second", DosTimeElapsed, 95, 3, 8},
      {"DOS time, 99 to 0", DosTimeElapsed, 99, 0, 1},
      {"BIOS ticks, forward", BiosTicksElapsed, 1000, 1009, 9},
      {"BIOS ticks, midnight", BiosTicksElapsed, dos::kTicksPerDay - 4, 5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.elapsed(c.prev, c.now), c.expected);
  }
}

TEST(IdleTest, TicksInHundredths) {
  // The halves are dropped: 1 tick is 5 + 0, 2 ticks are 10 + 1.
  EXPECT_EQ(TicksToHundredths(9), 49);
  EXPECT_EQ(TicksToHundredths(1), 5);
  EXPECT_EQ(TicksToHundredths(2), 11);
  EXPECT_EQ(TicksToHundredths(0), 0);
}

TEST(IdleTest, DayAfter) {
  struct Case {
    dos::Date date, expected;
  } cases[] = {
      {{1993, 2, 28}, {1993, 3, 1}},   {{1992, 2, 28}, {1992, 2, 29}},
      {{1992, 2, 29}, {1992, 3, 1}},   {{2000, 2, 28}, {2000, 2, 29}},
      {{2100, 2, 28}, {2100, 2, 29}},  // every fourth year, centuries included
      {{1900, 2, 28}, {1900, 2, 29}},  {{1994, 12, 31}, {1995, 1, 1}},
      {{1994, 4, 30}, {1994, 5, 1}},   {{1994, 1, 31}, {1994, 2, 1}},
      {{1994, 6, 15}, {1994, 6, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.date.year) + "-" + std::to_string(c.date.month) + "-" +
                 std::to_string(c.date.day));
    // Each call sets February's length afresh, so a leap year in one case can't affect the next.
    dos::Date next = DayAfter(c.date);
    EXPECT_EQ(next.year, c.expected.year);
    EXPECT_EQ(next.month, c.expected.month);
    EXPECT_EQ(next.day, c.expected.day);
  }
}

TEST(IdleTest, AdvanceDateMovesTheDosDate) {
  // Kept for the restore at the end, which a failed EXPECT still reaches because it doesn't end
  // the test.
  const dos::Date today = dos::GetDate();
  struct Case {
    dos::Date date, expected;
  } cases[] = {
      {{1999, 2, 28}, {1999, 3, 1}},
      {{2000, 2, 28}, {2000, 2, 29}},
      {{1996, 12, 31}, {1997, 1, 1}},
  };
  for (const Case& c : cases) {
    dos::SetDate(c.date);
    AdvanceDate();
    dos::Date now = dos::GetDate();
    EXPECT_EQ(now.year, c.expected.year);
    EXPECT_EQ(now.month, c.expected.month);
    EXPECT_EQ(now.day, c.expected.day);
  }
  dos::SetDate(today);
}

// Each method waits for its clock to move on, also for no ticks at all.
TEST(IdleTest, EveryMethodWaitsForTheNextClockStep) {
  struct Case {
    uint8_t method;
    uint32_t (*read)();
  } cases[] = {
      {0, dos::BiosTicks},
      {1, [] { return uint32_t{dos::GetTime().hundredths}; }},
      {2, dos::BiosTicks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.method));
    WaitMethod = c.method;
    // With nothing left to wait for, the wait still passes the first clock step and makes one more
    // pass.
    for (int16_t ticks : {0, -3}) {
      const uint32_t before = c.read();
      IdleWait(ticks);
      EXPECT_NE(c.read(), before);
    }
  }
}

TEST(IdleTest, TickMethodsWaitTheTicksAsked) {
  for (uint8_t method : {0, 2}) {
    SCOPED_TRACE(static_cast<int>(method));
    WaitMethod = method;
    const uint32_t before = dos::BiosTicks();
    IdleWait(3);
    // Only a lower bound: the wait for the first step comes on top, and the host may give the time
    // slice back late.
    EXPECT_GE(BiosTicksElapsed(before, dos::BiosTicks()), 3u);
  }
}

TEST(IdleTest, OtherMethodsReturnAtOnce) {
  // 3 is the first value past the known methods and 255 the largest the byte holds.
  WaitMethod = 3;
  IdleWait(30000);  // would take half an hour
  WaitMethod = 255;
  IdleWait(30000);
}

}  // namespace
}  // namespace zandrel
