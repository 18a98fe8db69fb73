#include "msgbase/header_index.h"

#include <gtest/gtest.h>

#include "msgbase/msgbase_test_fixture.h"

namespace zandrel::test {
namespace {

constexpr int32_t kBucket = 904;  // 3976, 5000, 6024 and 7048 all fall here

class HeaderIndexTest : public MessageBaseTest {
 protected:
  void SetUp() override {
    MessageBaseTest::SetUp();
    ASSERT_TRUE(Open());
  }

  static int32_t Allocate() {
    int32_t n = 0;
    AllocateRecord(Base().HeaderFile, n);
    return n;
  }

  static MessageHeader Keyed(int32_t number, int32_t id) {
    MessageHeader h = NewHeader("ALL");
    h.Number = number;
    h.Id = id;
    return h;
  }

  // A header with `number` linked into the NumberTable only; answers its record.
  static int32_t LinkNumber(int32_t number) {
    MessageHeader h = Keyed(number, 0);
    const int32_t n = Allocate();
    EXPECT_TRUE(LinkIntoChain(Base(), h, kNumberTable, n)) << number;
    return n;
  }

  // The numbers along the NumberTable chain of `bucket`, head first.
  static std::vector<int32_t> ChainNumbers(int32_t bucket) {
    std::vector<int32_t> numbers;
    for (int32_t n = ReadBucket(Base(), kNumberTable, bucket); n != 0 && numbers.size() < 20;) {
      const MessageHeader h = StoredHeader(n);
      numbers.push_back(h.Number);
      n = h.NumberLink;
    }
    return numbers;
  }
};

TEST_F(HeaderIndexTest, BucketEntriesAtTheirOffsets) {
  WriteBucket(Base(), kNumberTable, 0, 5);
  WriteBucket(Base(), kNumberTable, 1023, 6);
  WriteBucket(Base(), kIdTable, 0, 7);
  WriteBucket(Base(), kIdTable, 1023, -8);
  const Bytes file = FileBytes(".HDR");
  EXPECT_EQ(DecodeSigned32(&file[140]), 5);
  EXPECT_EQ(DecodeSigned32(&file[140 + 4 * 1023]), 6);
  EXPECT_EQ(DecodeSigned32(&file[4236]), 7);
  EXPECT_EQ(DecodeSigned32(&file[4236 + 4 * 1023]), -8);
  EXPECT_EQ(ReadBucket(Base(), kIdTable, 1023), -8);
  EXPECT_EQ(ReadBucket(Base(), kNumberTable, 1), 0);
}

TEST_F(HeaderIndexTest, EmptyBucketLeavesTheBufferAlone) {
  MessageHeader buffer = Keyed(77, 78);
  buffer.Subject = "untouched";
  EXPECT_EQ(FindHeader(Base(), buffer, kNumberTable, 5000), 0);
  EXPECT_EQ(FindHeader(Base(), buffer, kIdTable, 5000), 0);
  EXPECT_EQ(buffer.Number, 77);
  EXPECT_EQ(buffer.Subject, "untouched");
}

TEST_F(HeaderIndexTest, ChainKeepsKeysDescending) {
  const int32_t r6024 = LinkNumber(6024);
  const int32_t r3976 = LinkNumber(3976);
  EXPECT_EQ(ChainNumbers(kBucket), (std::vector<int32_t>{6024, 3976}));

  // Between the two: 6024 now links to it, and it to 3976.
  const int32_t r5000 = LinkNumber(5000);
  EXPECT_EQ(ChainNumbers(kBucket), (std::vector<int32_t>{6024, 5000, 3976}));
  EXPECT_EQ(ReadBucket(Base(), kNumberTable, kBucket), r6024);
  EXPECT_EQ(StoredHeader(r6024).NumberLink, r5000);
  EXPECT_EQ(StoredHeader(r5000).NumberLink, r3976);
  EXPECT_EQ(StoredHeader(r3976).NumberLink, 0);

  // Larger than the head: the table entry names it, the old head follows it.
  const int32_t r7048 = LinkNumber(7048);
  EXPECT_EQ(ReadBucket(Base(), kNumberTable, kBucket), r7048);
  EXPECT_EQ(StoredHeader(r7048).NumberLink, r6024);
  EXPECT_EQ(ChainNumbers(kBucket), (std::vector<int32_t>{7048, 6024, 5000, 3976}));
  // The other table knows nothing of them.
  EXPECT_EQ(ReadBucket(Base(), kIdTable, 0), 0);
}

TEST_F(HeaderIndexTest, DuplicateKeyWritesNothing) {
  LinkNumber(6024);
  LinkNumber(3976);
  const int32_t n = Allocate();
  const Bytes before = FileBytes(".HDR");
  MessageHeader h = Keyed(3976, 1);
  EXPECT_FALSE(LinkIntoChain(Base(), h, kNumberTable, n));
  EXPECT_EQ(FileBytes(".HDR"), before);
}

TEST_F(HeaderIndexTest, FindStopsAtTheFirstSmallerKey) {
  const int32_t r7048 = LinkNumber(7048);
  LinkNumber(5000);
  const int32_t r3976 = LinkNumber(3976);
  MessageHeader buffer;
  EXPECT_EQ(FindHeader(Base(), buffer, kNumberTable, 7048), r7048);
  EXPECT_EQ(buffer.Number, 7048);
  // Between 7048 and 5000: the walk ends on 5000, not on 3976.
  EXPECT_EQ(FindHeader(Base(), buffer, kNumberTable, 6024), 0);
  EXPECT_EQ(buffer.Number, 5000);
  // Below every key: the whole chain is read.
  EXPECT_EQ(FindHeader(Base(), buffer, kNumberTable, kBucket), 0);
  EXPECT_EQ(buffer.Number, 3976);
  EXPECT_EQ(FindHeader(Base(), buffer, kNumberTable, 3976), r3976);
}

TEST_F(HeaderIndexTest, NewHeaderInBothTables) {
  MessageHeader h = Keyed(5000, 297652869);
  const int32_t n = IndexNewHeader(Base(), h);
  EXPECT_EQ(ReadBucket(Base(), kNumberTable, kBucket), n);
  EXPECT_EQ(ReadBucket(Base(), kIdTable, 297652869 % 1024), n);
  MessageHeader found;
  EXPECT_EQ(FindHeader(Base(), found, kIdTable, 297652869), n);
  EXPECT_EQ(found.Number, 5000);
  EXPECT_EQ(found.Subject, h.Subject);
  EXPECT_EQ(HeaderRecordBytes(n)[0], 0);  // in use
}

// Keys below zero (a number wrapped past 2^31, an Id another writer gave) fall in
// the bucket of their low 10 bits, in both tables, and are found there.
TEST_F(HeaderIndexTest, KeysBelowZeroLandInTheBucketOfTheirLowBits) {
  struct Case {
    int32_t number, id;
    int32_t number_bucket, id_bucket;
  } cases[] = {
      {-5, -1, 1019, 1023},
      {-1023, -2047, 1, 1},
      {INT32_MIN + 7, -1024, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    MessageHeader h = Keyed(c.number, c.id);
    const int32_t n = IndexNewHeader(Base(), h);
    ASSERT_EQ(h.Number, c.number);
    ASSERT_EQ(h.Id, c.id);
    EXPECT_EQ(ReadBucket(Base(), kNumberTable, c.number_bucket), n);
    EXPECT_EQ(ReadBucket(Base(), kIdTable, c.id_bucket), n);
    MessageHeader found;
    EXPECT_EQ(FindHeader(Base(), found, kNumberTable, c.number), n);
    EXPECT_EQ(FindHeader(Base(), found, kIdTable, c.id), n);
  }
}

// A number that exists already moves up until free, an Id down until free; the
// record on disk and the caller's header agree on the outcome.
struct CollisionCase {
  const char* name;
  std::vector<std::pair<int32_t, int32_t>> existing;  // number, Id
  int32_t number, id;
  int32_t stored_number, stored_id;
};

TEST_F(HeaderIndexTest, KeysMadeUnique) {
  const CollisionCase cases[] = {
      {"free", {{100, 5000}}, 101, 6000, 101, 6000},
      {"number taken", {{101, 5000}}, 101, 6000, 102, 6000},
      {"numbers taken", {{101, 5000}, {102, 5001}, {1126, 5002}}, 101, 6000, 103, 6000},
      {"id taken", {{1, 6000}}, 2, 6000, 2, 5999},
      {"ids taken", {{1, 6000}, {2, 5999}, {3, 4975}}, 4, 6000, 4, 5998},
      {"both taken", {{7, 6000}}, 7, 6000, 8, 5999},
  };
  for (const CollisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    CreateBase();
    ASSERT_TRUE(Open());
    for (const auto& [number, id] : c.existing) {
      MessageHeader e = Keyed(number, id);
      IndexNewHeader(Base(), e);
      ASSERT_EQ(e.Number, number);
      ASSERT_EQ(e.Id, id);
    }
    // Settling alone finds the same keys and writes nothing.
    MessageHeader settled = Keyed(c.number, c.id);
    const Bytes before = FileBytes(".HDR");
    SettleKeys(Base(), settled);
    EXPECT_EQ(settled.Number, c.stored_number);
    EXPECT_EQ(settled.Id, c.stored_id);
    EXPECT_EQ(FileBytes(".HDR"), before);
    MessageHeader h = Keyed(c.number, c.id);
    const int32_t n = IndexNewHeader(Base(), h);
    EXPECT_EQ(h.Number, c.stored_number);
    EXPECT_EQ(h.Id, c.stored_id);
    HeaderBytes expected{};
    EncodeMessageHeader(h, expected.data());
    EXPECT_EQ(HeaderRecordBytes(n), expected);
    MessageHeader found;
    EXPECT_EQ(FindHeader(Base(), found, kNumberTable, c.stored_number), n);
    EXPECT_EQ(FindHeader(Base(), found, kIdTable, c.stored_id), n);
  }
}

// A burst of headers that all draw one MessageId gets the ids the walk down the
// index gives, one below the other, although each later search starts below the
// ids it knows; an id another node took meanwhile, unseen by the run, is still
// passed over.
TEST_F(HeaderIndexTest, BurstGetsTheIdsOfTheWalkDown) {
  constexpr int32_t kDrawn = 6000;
  MessageHeader existing = Keyed(1, kDrawn - 2);  // there before the run
  IndexNewHeader(Base(), existing);
  Base().TakenIds.Forget();
  std::vector<int32_t> ids;
  for (int32_t number = 2; number <= 6; ++number) {
    if (number == 5) {
      // Another node posts at the id the run would try next.
      MessageHeader other = Keyed(100, kDrawn - 5);
      const int32_t r = Allocate();
      ASSERT_TRUE(LinkIntoChain(Base(), other, kIdTable, r));
    }
    MessageHeader h = Keyed(number, kDrawn);
    const int32_t n = IndexNewHeader(Base(), h);
    MessageHeader found;
    EXPECT_EQ(FindHeader(Base(), found, kIdTable, h.Id), n);
    ids.push_back(h.Id);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{kDrawn, kDrawn - 1, kDrawn - 3, kDrawn - 4, kDrawn - 6}));
}

// A damaged chain ends the run as the engine ends it, before anything is written.
TEST_F(HeaderIndexTest, CycleInChainIsDamage) {
  // 2049 -> 1025 -> 2049 -> ... in bucket 1.
  const int32_t a = Allocate();
  const int32_t b = Allocate();
  MessageHeader ha = Keyed(2049, 0);
  ha.NumberLink = b;
  WriteHeaderRecord(Base(), a, ha);
  MessageHeader hb = Keyed(1025, 0);
  hb.NumberLink = a;
  WriteHeaderRecord(Base(), b, hb);
  WriteBucket(Base(), kNumberTable, 1, a);
  const int32_t n = Allocate();
  const Bytes before = FileBytes(".HDR");

  MessageHeader buffer;
  ExpectDamagedIndex([&] { FindHeader(Base(), buffer, kNumberTable, 1); }, DosPath(".HDR"));
  MessageHeader h = Keyed(1, 1);
  ExpectDamagedIndex([&] { LinkIntoChain(Base(), h, kNumberTable, n); }, DosPath(".HDR"));
  EXPECT_EQ(FileBytes(".HDR"), before);
}

TEST_F(HeaderIndexTest, LinkPastTheEndIsDamage) {
  WriteBucket(Base(), kIdTable, 3, 999);
  MessageHeader buffer;
  ExpectDamagedIndex([&] { FindHeader(Base(), buffer, kIdTable, 3); }, DosPath(".HDR"));
  // The Id's chain is walked before the header is allocated or put in NumberTable.
  const Bytes before = FileBytes(".HDR");
  MessageHeader h = Keyed(1, 1027);
  ExpectDamagedIndex([&] { IndexNewHeader(Base(), h); }, DosPath(".HDR"));
  EXPECT_EQ(FileBytes(".HDR"), before);
  WriteBucket(Base(), kIdTable, 3, -1);
  ExpectDamagedIndex([&] { FindHeader(Base(), buffer, kIdTable, 3); }, DosPath(".HDR"));
}

}  // namespace
}  // namespace zandrel::test
