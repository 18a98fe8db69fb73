/*
 * Exercises storing, releasing and searching message text kept as chains of fixed-size records,
 * against a file in a scratch directory. The fixture recreates that file with 16 free records, so
 * the tests can predict which record numbers a store takes. A typical test builds a line list,
 * hands it to StoreMessageText and reads the raw blocks back to check owner counts, text and
 * links. Sharing and damage are staged by rewriting single fields of stored records, lock failures
 * through a global fault hook.
 */
#include "textstore/text_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/scratch_dir_testing.h"
#include "engine/engine_test_support.h"
#include "engine/idle.h"
#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "textstore/compress.h"
#include "util/coding.h"

namespace zandrel {
namespace {

// One text record decoded: its owner count, up to 250 characters, and the number of the block
// after it, where 0 ends the chain. In a released block the owner count reads as the free marker,
// which is how the tests see that it was freed.
struct Block {
  uint8_t owners = 0;
  std::string text;
  int32_t next = 0;
};

TextListVar MakeList(const std::vector<std::string>& lines) {
  TextListVar list;
  // With no lines the list comes back cleared; EmptyListStoresNothing tests that apart from a
  // TextListVar on which nothing was called.
  ClearTextList(list);
  for (const std::string& line : lines) AddLine(list, line);
  return list;
}

std::string StoredText(const std::vector<std::string>& lines) {
  std::string text;
  // The last line and empty lines get their carriage return too, so a line of n characters takes n
  // + 1 in the blocks: 249 characters fill one block of 250.
  for (const std::string& line : lines) text += line + "\r";
  return text;
}

// A fresh .MSG-style text file: 256-byte records after a 128-byte reserved area,
// 16 free records to start with.
class TextStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    WaitMethod = 3;
    path_ = scratch_.Dos() + "TEXT.MSG";
    Recreate();
  }
  void TearDown() override {
    CloseRecordFile(file_);
    // The hooks and Multinode are globals that outlive the fixture; left set, they would change
    // how the next test locks its file.
    dos::Hooks() = dos::TestHooks{};
    Multinode = false;
  }

  void Recreate() {
    // The file may still be open from the previous row of a table test, so it is closed first.
    // Record size and data offset must be set before the create, which is told of them only
    // through file_. Afterwards a store begins at record 1 again. A failed assertion here leaves
    // this helper, not the test that called it.
    CloseRecordFile(file_);
    AssignRecordFile(file_, path_);
    file_.RecordSize = text_block::kSize;
    file_.DataOffset = 128;
    ASSERT_TRUE(CreateRecordFile(file_, 16));
  }

  Block ReadBlock(int32_t n) {
    std::vector<uint8_t> record(text_block::kSize);
    ReadRecord(file_, n, record.data());
    return {record[text_block::kRefCount],
            DecodeShortString(&record[text_block::kText], text_block::kTextMax),
            DecodeSigned32(&record[text_block::kNextBlock])};
  }

  void SetOwners(int32_t n, uint8_t owners) {
    std::vector<uint8_t> record(text_block::kSize);
    // The whole record is read and written back, so the block's text and link stay as they were
    // and only the count differs.
    ReadRecord(file_, n, record.data());
    record[text_block::kRefCount] = owners;
    WriteRecord(file_, n, record.data());
  }

  void SetNext(int32_t n, int32_t next) {
    std::vector<uint8_t> record(text_block::kSize);
    ReadRecord(file_, n, record.data());
    // The link is not checked, which lets tests plant cycles, negative numbers and numbers past
    // the end of the file.
    EncodeSigned32(&record[text_block::kNextBlock], next);
    WriteRecord(file_, n, record.data());
  }

  // The record numbers of the chain from `first`, stopping after `limit` blocks.
  std::vector<int32_t> Chain(int32_t first, size_t limit = 100) {
    std::vector<int32_t> chain;
    // The limit turns a cyclic chain into a list of `limit` entries instead of an endless loop. A
    // `first` of 0 gives an empty chain.
    for (int32_t n = first; n != 0 && chain.size() < limit; n = ReadBlock(n).next) {
      chain.push_back(n);
    }
    return chain;
  }

  // The chain's text; every block is owned once, holds 250 characters but the
  // last, which holds 1 to 250.
  std::string ChainText(int32_t first) {
    // Mismatches are recorded without stopping, so the text of the whole chain still comes back
    // for comparison. Blocks with two owners or a free marker fail the owner check, so call this
    // for unshared chains only.
    const std::vector<int32_t> chain = Chain(first);
    std::string text;
    for (size_t i = 0; i < chain.size(); ++i) {
      const Block block = ReadBlock(chain[i]);
      EXPECT_EQ(block.owners, 1) << "block " << chain[i];
      if (i + 1 < chain.size()) {
        EXPECT_EQ(block.text.size(), 250u) << "block " << chain[i];
      } else {
        EXPECT_GE(block.text.size(), 1u);
      }
      text += block.text;
    }
    return text;
  }

  // The free chain from the header; every record on it marked free, none twice.
  std::vector<int32_t> FreeChain() {
    ReadHeader(file_);
    std::vector<int32_t> chain;
    std::vector<uint8_t> slot(free_slot::kSize);
    // The size bound ends the walk on a cyclic free chain; the repeated record numbers have been
    // reported as failures by then.
    for (int32_t n = file_.HeaderCopy.FirstFree; n != 0 && chain.size() <= 1000;) {
      EXPECT_EQ(std::count(chain.begin(), chain.end(), n), 0) << n;
      chain.push_back(n);
      ReadFreeSlot(file_, n, slot.data());
      EXPECT_EQ(slot[free_slot::kMarker], free_slot::kFreeMarker) << n;
      n = DecodeSigned32(&slot[free_slot::kNextFree]);
    }
    return chain;
  }

  int32_t NextFree() {
    // Starting from 0, which ends chains and so names no record, keeps a call that sets nothing
    // from matching any number the tests expect.
    int32_t n = 0;
    NextFreeRecord(file_, n);
    return n;
  }

  int32_t Store(const std::vector<std::string>& lines, bool compress = false) {
    // The list is a local copy of the lines because a compressing store changes the list it is
    // given.
    TextListVar list = MakeList(lines);
    return StoreMessageText(file_, list, compress, false);
  }

  test::ScratchDir scratch_;
  std::string path_;
  RecordFile file_;
};

TEST_F(TextStoreTest, BlockLayouts) {
  // The rows sit around the block limit. A line of 249 characters and its carriage return fill one
  // block exactly; one more character leaves the carriage return alone in a second block. Two
  // lines of 3 and 245 characters also reach 250, since each brings its own carriage return: 3 + 1
  // + 245 + 1.
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> blocks;
  } cases[] = {
      {"one empty line", {""}, {"\r"}},
      {"249 characters", {std::string(248, 'a')}, {std::string(248, 'a') + "\r"}},
      {"250 characters", {std::string(249, 'a')}, {std::string(249, 'a') + "\r"}},
      {"250 characters in two lines",
       {"abc", std::string(245, 'b')},
       {"abc\r" + std::string(245, 'b') + "\r"}},
      {"251 characters", {std::string(250, 'a')}, {std::string(250, 'a'), "\r"}},
      {"a 255-character line", {std::string(255, 'c')}, {std::string(250, 'c'), "ccccc\r"}},
      {"a line runs on into the next block",
       {std::string(200, 'x'), std::string(100, 'y')},
       {std::string(200, 'x') + "\r" + std::string(49, 'y'), std::string(51, 'y') + "\r"}},
      {"empty lines between",
       {"", "a", ""},
       {"\ra\r\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recreate();
    const int32_t first = Store(c.lines);
    ASSERT_EQ(first, 1);
    ASSERT_EQ(Chain(first).size(), c.blocks.size());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      // A fresh file hands out its records in ascending order, so block i of the chain is record
      // first + i. This holds only because each row recreates the file.
      const Block block = ReadBlock(first + static_cast<int32_t>(i));
      EXPECT_EQ(block.owners, 1);
      EXPECT_EQ(block.text, c.blocks[i]) << "block " << i + 1;
      const int32_t next = i + 1 < c.blocks.size() ? first + static_cast<int32_t>(i) + 1 : 0;
      EXPECT_EQ(block.next, next) << "block " << i + 1;
    }
    // No record was taken beyond the chain: the look-ahead of a last full block
    // is unlinked, not allocated.
    EXPECT_EQ(NextFree(), first + static_cast<int32_t>(c.blocks.size()));
  }
}

TEST_F(TextStoreTest, ChainFollowsFileGrowthAndTheFreeChain) {
  // 20 blocks: the file grows by a batch while the chain is written.
  const std::vector<std::string> lines(20, std::string(249, 'g'));
  // A fresh file has 16 free records, so the last four blocks depend on that growth.
  const int32_t long_chain = Store(lines);
  EXPECT_EQ(Chain(long_chain).size(), 20u);
  EXPECT_EQ(ChainText(long_chain), StoredText(lines));

  // Released records are handed out again last freed first, against file order.
  ASSERT_EQ(ReleaseTextChain(file_, long_chain), ChainRelease::kAllFreed);
  const std::vector<std::string> reused = {std::string(255, 'r'), std::string(255, 's'), "end"};
  const int32_t first = Store(reused);
  // The three lines take 256 + 256 + 4 = 516 characters, so the blocks hold 250, 250 and 16. The
  // release went from the chain's start to its end and freed record 20 last, which makes it the
  // first to be reused.
  EXPECT_EQ(Chain(first), (std::vector<int32_t>{20, 19, 18}));
  EXPECT_EQ(ChainText(first), StoredText(reused));
}

TEST_F(TextStoreTest, ProgressDotsForEveryThirdFullBlockAndTheLast) {
  // The expected counts equal the full blocks divided by three, rounded up, plus one for a partial
  // block. Four full blocks give 2 dots, seven give 3, and seven with a partial one give 4.
  const struct {
    const char* what;
    size_t full_blocks;
    size_t partial;  // characters in the last block, 0 for none
    const char* dots;
  } cases[] = {
      {"one partial block", 0, 10, "."},
      {"one full block", 1, 0, "."},
      {"three full blocks", 3, 0, "."},
      {"four full blocks", 4, 0, ".."},
      {"seven full blocks", 7, 0, "..."},
      {"seven full blocks and a partial one", 7, 10, "...."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lines of 249 characters fill one block each with their carriage return.
    std::vector<std::string> lines(c.full_blocks, std::string(249, 'd'));
    // The carriage return counts towards the partial block, so the line itself is one character
    // shorter: a partial of 10 comes from 9 letters.
    if (c.partial > 0) lines.push_back(std::string(c.partial - 1, 'p'));
    TextListVar list = MakeList(lines);
    testing::internal::CaptureStdout();
    const int32_t first = StoreMessageText(file_, list, false, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.dots);
    EXPECT_EQ(ChainText(first), StoredText(lines));
  }

  // Seven full blocks would print three dots with progress asked for, so silence here can only
  // come from the last argument.
  TextListVar quiet = MakeList(std::vector<std::string>(7, std::string(249, 'q')));
  testing::internal::CaptureStdout();
  StoreMessageText(file_, quiet, false, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TextStoreTest, CompressLeavesTheCompressedLinesInTheList) {
  const std::vector<std::string> lines = {"the end", "Hello world", "", std::string(20, '-')};
  std::vector<std::string> compressed = lines;
  // The expected lines come from CompressLine itself. The test thus pins that a store compresses
  // line by line and writes the result, not how a line is packed.
  for (std::string& line : compressed) CompressLine(line);

  TextListVar list = MakeList(lines);
  const int32_t first = StoreMessageText(file_, list, true, false);
  EXPECT_EQ(list->Lines, compressed);
  EXPECT_EQ(ChainText(first), StoredText(compressed));

  TextListVar plain = MakeList(lines);
  const int32_t second = StoreMessageText(file_, plain, false, false);
  EXPECT_EQ(plain->Lines, lines);
  EXPECT_EQ(ChainText(second), StoredText(lines));
}

TEST_F(TextStoreTest, EmptyListStoresNothing) {
  // A cleared list and one never set up must both return 0, which names no block. Record 1 still
  // being next in line shows that neither call took a record.
  TextListVar list = MakeList({});
  EXPECT_EQ(StoreMessageText(file_, list, true, true), 0);
  TextListVar none;
  EXPECT_EQ(StoreMessageText(file_, none, false, false), 0);
  EXPECT_EQ(NextFree(), 1);
}

TEST_F(TextStoreTest, EmptyListIsStoredUnderTheLockToo) {
  Multinode = true;
  int locks = 0;
  // The hook counts lock attempts and returns 0, meaning no error, so the file calls carry on as
  // usual. A nonzero result would be taken as a DOS error code.
  dos::Hooks().fault = [&locks](dos::FaultPoint point, dos::Handle) -> uint16_t {
    locks += point == dos::FaultPoint::kLock;
    return 0;
  };
  TextListVar list = MakeList({});
  EXPECT_EQ(StoreMessageText(file_, list, false, false), 0);
  // The lock is taken once although there is no block to write, and a depth of 0 afterwards shows
  // that it was given back.
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(file_.LockDepth, 0);
  EXPECT_EQ(NextFree(), 1);
}

TEST_F(TextStoreTest, RefusedLockStoresAndReleasesNothing) {
  const int32_t first = Store({std::string(300, 'k')});
  ASSERT_EQ(Chain(first).size(), 2u);
  const std::vector<uint8_t> before = test::ReadHostFile(scratch_.Host("TEXT.MSG"));

  Multinode = true;
  // Only locking fails here; every other call that passes the hook goes through, so an unchanged
  // file must be due to the refused lock.
  dos::Hooks().fault = [](dos::FaultPoint point, dos::Handle) -> uint16_t {
    return point == dos::FaultPoint::kLock ? dos::kLockViolation : 0;
  };
  TextListVar list = MakeList({"refused"});
  testing::internal::CaptureStdout();
  EXPECT_EQ(StoreMessageText(file_, list, false, false), 0);
  // A release that gets no lock reports the same result as one that leaves shared blocks behind,
  // not damage.
  EXPECT_EQ(ReleaseTextChain(file_, first), ChainRelease::kNotAllFreed);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("LOCK Error 33 on file " + path_), std::string::npos) << console;
  EXPECT_EQ(file_.LockDepth, 0);

  dos::Hooks() = dos::TestHooks{};
  // Comparing the whole file covers its header and free chain as well as the text blocks.
  EXPECT_EQ(test::ReadHostFile(scratch_.Host("TEXT.MSG")), before);
}

TEST_F(TextStoreTest, SharedBlocksLoseOneOwnerPerRelease) {
  // Two lines of 255 characters with their carriage returns make 512, stored as 250 + 250 + 12 in
  // three blocks.
  const int32_t first = Store({std::string(255, 'z'), std::string(255, 'w')});
  const std::vector<int32_t> chain = Chain(first);
  ASSERT_EQ(chain.size(), 3u);
  for (const int32_t n : chain) SetOwners(n, 2);

  // Each block changes under one lock of the file of its own.
  Multinode = true;
  int locks = 0;
  dos::Hooks().fault = [&locks](dos::FaultPoint point, dos::Handle) -> uint16_t {
    locks += point == dos::FaultPoint::kLock;
    return 0;
  };
  EXPECT_EQ(ReleaseTextChain(file_, first), ChainRelease::kNotAllFreed);
  EXPECT_EQ(locks, 3);
  for (const int32_t n : chain) EXPECT_EQ(ReadBlock(n).owners, 1) << "block " << n;
  // While an owner remains the links must survive, or that owner could no longer read the text to
  // its end.
  EXPECT_EQ(Chain(first), chain);

  // Counting starts over so that the second release is measured by itself: it removes the last
  // owners and again needs one lock for each block.
  locks = 0;
  EXPECT_EQ(ReleaseTextChain(file_, first), ChainRelease::kAllFreed);
  EXPECT_EQ(locks, 3);
  for (const int32_t n : chain) EXPECT_EQ(ReadBlock(n).owners, free_slot::kFreeMarker);
  // Freed last block first: the chain's records are handed out again.
  EXPECT_EQ(NextFree(), chain.back());
  EXPECT_EQ(file_.LockDepth, 0);
}

TEST_F(TextStoreTest, PartlySharedChainFreesItsOwnBlocks) {
  const int32_t first = Store({std::string(255, 'a'), std::string(255, 'b')});
  const std::vector<int32_t> chain = Chain(first);
  ASSERT_EQ(chain.size(), 3u);
  // Only the middle block is shared. The walk has to go on past it: the blocks on both sides are
  // freed while this one drops from 3 owners to 2.
  SetOwners(chain[1], 3);
  EXPECT_EQ(ReleaseTextChain(file_, first), ChainRelease::kNotAllFreed);
  EXPECT_EQ(ReadBlock(chain[0]).owners, free_slot::kFreeMarker);
  EXPECT_EQ(ReadBlock(chain[1]).owners, 2);
  EXPECT_EQ(ReadBlock(chain[2]).owners, free_slot::kFreeMarker);
}

// A chain being released is thrown away: its walk stops at the damage, leaves the
// damaged rest alone and says so, and the file's free chain stays sound.
TEST_F(TextStoreTest, DamagedChainStopsTheRelease) {
  constexpr int32_t kFreeRecord = 16;  // on the free chain, never part of the text
  // With one owner per block, each block is freed before the walk meets the bad link. With 200
  // owners nothing is freed, and the count of 199 shows that the cycle was noticed before any
  // block lost a second owner.
  const struct {
    const char* what;
    uint8_t owners;  // of every block
    int32_t last_next;  // 0: a link back to the chain's first block
    uint8_t owners_after;  // of every block of the chain
  } cases[] = {
      {"cycle through blocks freed on the way", 1, 0, free_slot::kFreeMarker},
      {"cycle through shared blocks", 200, 0, 199},
      {"link into the free chain", 1, kFreeRecord, free_slot::kFreeMarker},
      {"link past the end", 1, 9999, free_slot::kFreeMarker},
      {"negative link", 1, -4, free_slot::kFreeMarker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recreate();
    const int32_t first = Store({std::string(255, 'c'), std::string(255, 'd')});
    const std::vector<int32_t> chain = Chain(first);
    ASSERT_EQ(chain.size(), 3u);
    for (const int32_t n : chain) SetOwners(n, c.owners);
    // A stored link of 0 would end the chain properly, so the table uses 0 to ask for a link back
    // to the start.
    SetNext(chain.back(), c.last_next != 0 ? c.last_next : first);
    // Counted after the damage is planted and before the release, so the later difference is what
    // the release itself freed: three records or none.
    const int32_t free_before = static_cast<int32_t>(FreeChain().size());

    testing::internal::CaptureStdout();
    EXPECT_EQ(ReleaseTextChain(file_, first), ChainRelease::kDamaged);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const int32_t n : chain) EXPECT_EQ(ReadBlock(n).owners, c.owners_after) << n;
    EXPECT_EQ(ReadBlock(kFreeRecord).owners, free_slot::kFreeMarker);
    const int32_t freed = c.owners_after == free_slot::kFreeMarker ? 3 : 0;
    EXPECT_EQ(static_cast<int32_t>(FreeChain().size()), free_before + freed);
    EXPECT_EQ(file_.LockDepth, 0);
  }
}

TEST_F(TextStoreTest, ReleaseOfAFreeBlockIsDamage) {
  const int32_t first = Store({"short"});
  ASSERT_EQ(ReleaseTextChain(file_, first), ChainRelease::kAllFreed);
  const std::vector<uint8_t> before = test::ReadHostFile(scratch_.Host("TEXT.MSG"));
  // The block already carries the free marker, so the release must refuse it without writing
  // anything.
  EXPECT_EQ(ReleaseTextChain(file_, first), ChainRelease::kDamaged);
  EXPECT_EQ(test::ReadHostFile(scratch_.Host("TEXT.MSG")), before);
  // Freed once only: the free chain does not hold the record twice.
  int32_t a = 0, b = 0;
  // Had the second release linked the record in again, both allocations would return the same
  // number.
  AllocateRecord(file_, a);
  AllocateRecord(file_, b);
  EXPECT_EQ(a, first);
  EXPECT_NE(b, first);
}

TEST_F(TextStoreTest, FindsAWholeLineAlsoAcrossBlocks) {
  // 245 characters, so that the second line runs on from the first block to the next.
  const std::string across = "across " + std::string(20, 'x');
  // The first line takes 246 characters with its carriage return, which leaves room for just
  // "acro" in the first block; the rest of the second line opens the next one.
  const int32_t first = Store({std::string(245, 'a'), across, "", "last"});
  ASSERT_NE(ReadBlock(first).next, 0);
  struct Case {
    std::string line;
    bool held;
  };
  // Only a whole line counts as held. "across" and "las" are mere beginnings of stored lines, and
  // one row is a stored line with a character too many.
  for (const Case& c : {Case{across, true}, Case{"last", true}, Case{"", true},
                        Case{std::string(245, 'a'), true}, Case{"across", false},
                        Case{across + "x", false}, Case{"las", false}, Case{"nothing", false}}) {
    EXPECT_EQ(TextChainHoldsLine(file_, first, c.line), c.held) << c.line;
  }
}

TEST_F(TextStoreTest, AFreeBlockEndsTheTextLookedThrough) {
  const int32_t first = Store({std::string(300, 'a'), "after"});
  const int32_t second = ReadBlock(first).next;
  ASSERT_NE(second, 0);
  ASSERT_TRUE(TextChainHoldsLine(file_, first, "after"));
  // The record keeps its text and link and only its owner byte changes, so the marker alone has to
  // stop the search. The line "after" lies in this second block, behind the last 50 letters of the
  // first line.
  SetOwners(second, 255);
  EXPECT_FALSE(TextChainHoldsLine(file_, first, "after"));
}

// A damaged chain is only looked at as far as it goes: the look never ends the run.
TEST_F(TextStoreTest, ADamagedChainEndsTheTextLookedThrough) {
  for (const int32_t link : {999, -1, 0}) {
    SCOPED_TRACE(link);
    Recreate();
    const int32_t first = Store({std::string(300, 'a'), "after"});
    // 999 leaves the file; -1 as well; 0 stands for the block linking back to itself.
    SetNext(first, link == 0 ? first : link);
    EXPECT_FALSE(TextChainHoldsLine(file_, first, "after"));
  }
}

// The records a store will take are checked before its first block is written.
TEST_F(TextStoreTest, DamagedFreeChainStoresNothing) {
  const struct {
    const char* what;
    int32_t record;  // whose free slot is changed
    uint8_t marker;
    int32_t next;
  } cases[] = {
      {"third record to take is in use", 3, 0, 4},
      {"chain loops back within the blocks needed", 2, free_slot::kFreeMarker, 1},
      {"chain leaves the file", 2, free_slot::kFreeMarker, 999},
  };
  // On a fresh file the free chain runs 1, 2, 3 and on, so a three-block store would take exactly
  // those. The damage therefore sits at record 2 or 3, behind a sound first record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recreate();
    uint8_t slot[free_slot::kSize] = {c.marker, 0};
    EncodeSigned32(slot + free_slot::kNextFree, c.next);
    WriteFreeSlot(file_, c.record, slot);
    const std::vector<uint8_t> before = test::ReadHostFile(scratch_.Host("TEXT.MSG"));
    // Three blocks: 250 + 250 + 12 characters with their carriage returns.
    TextListVar list = MakeList({std::string(255, 'q'), std::string(255, 'r')});
    // This damage ends the run with exit code 2 and a message, so the store is called inside
    // RunCapturing to let the test continue.
    test::Outcome out = test::RunCapturing([&] { StoreMessageText(file_, list, false, false); });
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.output, "Damaged index on file " + path_ + "\n");
    EXPECT_EQ(test::ReadHostFile(scratch_.Host("TEXT.MSG")), before);
  }
}

}  // namespace
}  // namespace zandrel
