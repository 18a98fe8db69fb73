/*
 * Feeds ids to a TakenIdMemory one at a time and reads the result back two ways: the next free id
 * at or below a start, and the number of runs held. The run count tells joined neighbours from
 * ones kept apart, which the free id alone may not show. Two further tests change the header path
 * and overfill the memory to see what is forgotten.
 */
#include "msgbase/taken_ids.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zandrel::test {
namespace {

constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
constexpr int32_t kHighest = std::numeric_limits<int32_t>::max();

struct FreeCase {
  const char* name;
  // Remembered in this order, so a case can grow a run upwards or downwards or close a gap.
  std::vector<int32_t> taken;
  int32_t from;
  int32_t free;
  size_t runs;
};

TEST(TakenIdMemoryTest, FreeIdBelowTheTakenOnes) {
  // In the wrap case the search starts at kLowest, jumps to kHighest, finds that taken too and
  // ends one below it. Its two runs stay apart, as joining does not cross the wrap.
  const FreeCase cases[] = {
      {"nothing known", {}, 6000, 6000, 0},
      {"taken itself", {6000}, 6000, 5999, 1},
      {"run below it", {5998, 5999, 6000}, 6000, 5997, 1},
      {"run joined from both sides", {6000, 5998, 5999}, 6000, 5997, 1},
      {"gap in the run", {6000, 5999, 5997}, 6000, 5998, 2},
      {"gap filled later", {6000, 5999, 5997, 5998}, 6000, 5996, 1},
      {"run above it only", {6001, 6002}, 6000, 6000, 1},
      {"inside a run", {5990, 5991, 5992, 5993}, 5992, 5989, 1},
      {"remembered twice", {6000, 6000}, 6000, 5999, 1},
      {"lowest id wraps to the highest", {kLowest, kHighest}, kLowest, kHighest - 1, 2},
      {"highest id", {kHighest}, kHighest, kHighest - 1, 1},
  };
  for (const FreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TakenIdMemory memory;
    memory.UseFor("C:\\BBS\\GENERAL.HDR");
    for (int32_t id : c.taken) memory.Remember(id);
    EXPECT_EQ(memory.FreeAtOrBelow(c.from), c.free);
    EXPECT_EQ(memory.Runs(), c.runs);
  }
}

TEST(TakenIdMemoryTest, KnowledgeBelongsToOneHeaderFile) {
  TakenIdMemory memory;
  memory.UseFor("C:\\BBS\\GENERAL.HDR");
  memory.Remember(6000);
  memory.UseFor("C:\\BBS\\GENERAL.HDR");
  EXPECT_EQ(memory.FreeAtOrBelow(6000), 5999);
  memory.UseFor("C:\\BBS\\FILES.HDR");
  EXPECT_EQ(memory.FreeAtOrBelow(6000), 6000);
}

// However many scattered ids a long run sees, the memory keeps a bounded number of
// runs, and the ones near the latest ids stay.
TEST(TakenIdMemoryTest, StaysBoundedKeepingTheLatest) {
  TakenIdMemory memory;
  memory.UseFor("C:\\BBS\\GENERAL.HDR");
  constexpr int32_t kScattered = 3 * TakenIdMemory::kMaxRuns;
  // Ids ten apart never touch, so each makes a run of its own. From the 257th on, the farthest run
  // goes each time, first 0, then 10, which leaves 5120 to 7670.
  for (int32_t i = 0; i < kScattered; ++i) memory.Remember(10 * i);
  EXPECT_EQ(memory.Runs(), TakenIdMemory::kMaxRuns);
  const int32_t latest = 10 * (kScattered - 1);
  EXPECT_EQ(memory.FreeAtOrBelow(latest), latest - 1);
  EXPECT_EQ(memory.FreeAtOrBelow(0), 0);  // the oldest went first
}

}  // namespace
}  // namespace zandrel::test
