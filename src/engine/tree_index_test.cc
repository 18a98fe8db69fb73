#include "engine/tree_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "util/coding.h"

namespace zandrel {
namespace {

using dos::FaultPoint;
using test::CallCounter;
using test::RunCapturing;
namespace rl = record_links;

constexpr uint16_t kRecordSize = 32;
constexpr int kKey = rl::kOwnerData;    // one key byte
constexpr int kNote = kKey + 1;         // owner data the engine must carry through

using Record = std::vector<uint8_t>;

Record KeyRecord(uint8_t key, uint8_t note = 0) {
  Record r(kRecordSize, 0);
  r[kKey] = key;
  r[kNote] = note;
  return r;
}

uint8_t ThreeWay(int key, int stored, uint8_t after) {
  if (key == stored) return 1;
  return key < stored ? 0 : after;
}
uint8_t ByKey(const uint8_t* key, const uint8_t* stored) {
  return ThreeWay(key[kKey], stored[kKey], 2);
}
// Answers 7 where the contract says 2: counted as "after".
uint8_t ByKeyOutOfContract(const uint8_t* key, const uint8_t* stored) {
  return ThreeWay(key[kKey], stored[kKey], 7);
}
// Ascending chain order: walk on (0) past every smaller or equal key.
uint8_t AscendingChain(const uint8_t* key, const uint8_t* stored) {
  return key[kKey] > stored[kKey] ? 0 : 2;
}
// Descending, newest first among equals: rising keys go in at the head, as new
// entries do in a file directory's date chain.
uint8_t DescendingChain(const uint8_t* key, const uint8_t* stored) {
  return key[kKey] < stored[kKey] ? 0 : 2;
}

// The operations, for tables of cases that run each of them.
enum Operation { kSearch, kInsert, kDelete, kChainInsert, kChainRemove, kInsertPlace, kFind };

// What a search answers.
struct Searched {
  int32_t found = 0, parent = 0;
  uint8_t result = 9;
};

struct Links {
  uint8_t key;
  int32_t left, right, previous, next;
};

class TreeIndexTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Create(file_, "TREE.SL2", kRecordSize, index_header::kSize, 0);
  }
  void TearDown() override {
    CloseRecordFile(file_);
    EngineTest::TearDown();
  }

  std::string Bytes() const { return HostBytes("TREE.SL2"); }
  std::string Path() const { return DosPath("TREE.SL2"); }

  IndexHeader Index() {
    IndexHeader h;
    ReadIndexHeader(file_, h);
    return h;
  }
  Links At(int32_t n) {
    Record r(kRecordSize);
    ReadRecord(file_, n, r.data());
    return Links{r[kKey], DecodeSigned32(&r[rl::kLeft]), DecodeSigned32(&r[rl::kRight]),
                 DecodeSigned32(&r[rl::kPrevious]), DecodeSigned32(&r[rl::kNext])};
  }
  uint8_t KeyOf(int32_t n) { return n == 0 ? 0 : At(n).key; }

  int32_t Insert(uint8_t key, KeyCompare compare = ByKey) {
    Record r = KeyRecord(key, key ^ 0xFF);
    int32_t m = -1;
    TreeInsert(file_, r.data(), compare, 0, m);
    return m;
  }
  std::map<uint8_t, int32_t> InsertAll(const std::vector<uint8_t>& keys) {
    std::map<uint8_t, int32_t> numbers;
    for (uint8_t k : keys) numbers[k] = Insert(k);
    return numbers;
  }
  void InOrder(int32_t n, std::vector<uint8_t>& keys, int depth = 0) {
    ASSERT_LT(depth, 300);  // deeper only through a cycle
    if (n == 0) return;
    Links l = At(n);
    InOrder(l.left, keys, depth + 1);
    keys.push_back(l.key);
    InOrder(l.right, keys, depth + 1);
  }
  std::vector<uint8_t> TreeKeys() {
    std::vector<uint8_t> keys;
    InOrder(Index().Root, keys);
    return keys;
  }
  // The chain forward from its head, with every previous link checked against it.
  std::vector<uint8_t> ChainKeys() {
    std::vector<uint8_t> keys;
    int32_t prev = 0;
    for (int32_t n = Index().ChainHead; n != 0 && keys.size() < 300; n = At(n).next) {
      EXPECT_EQ(At(n).previous, prev) << "record " << n;
      keys.push_back(At(n).key);
      prev = n;
    }
    return keys;
  }

  // Runs one operation with `key` (the chain in ascending order); a search's answer
  // lands in `searched`.
  void Apply(Operation operation, Record& key, Searched& searched) {
    int32_t m = 0;
    switch (operation) {
      case kSearch:
        TreeSearch(file_, key.data(), ByKey, searched.found, searched.parent, searched.result);
        break;
      case kInsert:
        TreeInsert(file_, key.data(), ByKey, 0, m);
        break;
      case kDelete:
        TreeDelete(file_, key.data(), ByKey);
        break;
      case kChainInsert:
        ChainInsert(file_, key.data(), AscendingChain, 0, m);
        break;
      case kChainRemove:
        ChainRemove(file_, key.data(), ByKey);
        break;
      case kInsertPlace:
        ChainInsertPlace(file_, key.data(), AscendingChain);
        break;
      case kFind:
        ChainFind(file_, key.data(), ByKey);
        break;
    }
  }

  // Raw records for damaged files: links as given, nothing checked.
  void Put(int32_t n, uint8_t key, int32_t left, int32_t right, int32_t previous = 0,
           int32_t next = 0) {
    Record r = KeyRecord(key);
    EncodeSigned32(&r[rl::kLeft], left);
    EncodeSigned32(&r[rl::kRight], right);
    EncodeSigned32(&r[rl::kPrevious], previous);
    EncodeSigned32(&r[rl::kNext], next);
    WriteRecord(file_, n, r.data());
  }

  RecordFile file_;
};

TEST_F(TreeIndexTest, EmptyTree) {
  Record key = KeyRecord(5);
  int32_t found = -1, parent = -1;
  uint8_t result = 9;
  TreeSearch(file_, key.data(), ByKey, found, parent, result);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(parent, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(TreeRoot(file_), 0);
  int32_t m = Insert(5);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(Index().Root, 1);
  EXPECT_EQ(Index().Count, 1);
  EXPECT_EQ(At(1).left, 0);
  EXPECT_EQ(At(1).right, 0);
}

// 50 (30 (20 (10) -) (40 (35 (33) -) (45))) (70 (60 - (65 (63) -)) (80))
const std::vector<uint8_t> kTreeKeys = {50, 30, 70, 20, 40, 60, 80, 35, 45, 33, 10, 65, 63};

TEST_F(TreeIndexTest, InsertBuildsTheSearchTree) {
  std::map<uint8_t, int32_t> n = InsertAll(kTreeKeys);
  EXPECT_EQ(TreeKeys(), (std::vector<uint8_t>{10, 20, 30, 33, 35, 40, 45, 50, 60, 63, 65, 70, 80}));
  EXPECT_EQ(Index().Count, 13);
  EXPECT_EQ(Index().Root, n[50]);
  EXPECT_EQ(KeyOf(At(n[40]).left), 35);
  EXPECT_EQ(KeyOf(At(n[65]).left), 63);
  Record stored(kRecordSize);
  ReadRecord(file_, n[63], stored.data());
  EXPECT_EQ(stored[kNote], 63 ^ 0xFF);
}

TEST_F(TreeIndexTest, Search) {
  std::map<uint8_t, int32_t> n = InsertAll(kTreeKeys);
  struct Case {
    uint8_t key;
    uint8_t found, parent;  // keys of the records
    uint8_t result;
  } cases[] = {
      {50, 50, 0, 1},   // the root: no parent
      {33, 33, 35, 1},  // deep match
      {65, 65, 60, 1},
      {34, 33, 33, 2},  // misses: both name the record it would hang under
      {5, 10, 10, 0},
      {90, 80, 80, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    Record key = KeyRecord(c.key, 0);
    int32_t found = -1, parent = -1;
    uint8_t result = 9;
    TreeSearch(file_, key.data(), ByKey, found, parent, result);
    EXPECT_EQ(found, n[c.found]);
    EXPECT_EQ(parent, c.parent == 0 ? 0 : n[c.parent]);
    EXPECT_EQ(result, c.result);
    // A match hands back the stored record, a miss leaves the key alone.
    EXPECT_EQ(key[kNote], c.result == 1 ? c.key ^ 0xFF : 0);
  }
}

TEST_F(TreeIndexTest, DuplicateInsertChangesNothing) {
  InsertAll({50, 30, 70});
  const std::string before = Bytes();
  Record r = KeyRecord(30, 0x11);
  int32_t m = -1;
  TreeInsert(file_, r.data(), ByKey, 0, m);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(Bytes(), before);  // nothing allocated, nothing written
  EXPECT_EQ(r[kNote], 30 ^ 0xFF);
}

TEST_F(TreeIndexTest, InsertIntoAGivenRecord) {
  int32_t given = 0;
  AllocateRecord(file_, given);
  AllocateRecord(file_, given);
  Insert(50);
  Record r = KeyRecord(20);
  int32_t m = -1;
  TreeInsert(file_, r.data(), ByKey, given, m);
  EXPECT_EQ(m, given);
  EXPECT_EQ(At(Index().Root).left, given);
  EXPECT_EQ(At(given).key, 20);
}

TEST_F(TreeIndexTest, AnswerOutsideTheContractCountsAsAfter) {
  EXPECT_EQ(Insert(50, ByKeyOutOfContract), 1);
  EXPECT_EQ(Insert(70, ByKeyOutOfContract), 2);
  EXPECT_EQ(At(1).right, 2);
  EXPECT_EQ(At(1).left, 0);
}

TEST_F(TreeIndexTest, Delete) {
  struct Expect {
    uint8_t key, left, right;  // keys, 0 = no link
  };
  struct Case {
    const char* label;
    uint8_t key;
    uint8_t root;
    std::vector<Expect> links;
  } cases[] = {
      {"leaf", 10, 50, {{20, 0, 0}}},
      {"only a left child", 20, 50, {{30, 10, 40}}},
      {"only a right child", 60, 50, {{70, 65, 80}}},
      // 35 is 40's predecessor and its left child: it keeps its own left subtree.
      {"predecessor is the left child", 40, 50, {{30, 20, 35}, {35, 33, 45}}},
      // 65 lies deeper: its left subtree (63) goes to its old parent 60.
      {"predecessor deeper", 70, 50, {{50, 30, 65}, {65, 60, 80}, {60, 0, 63}}},
      {"the root", 50, 45, {{45, 30, 70}, {40, 35, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AssignRecordFile(file_, Path());
    file_.RecordSize = kRecordSize;
    file_.DataOffset = index_header::kSize;
    ASSERT_TRUE(CreateRecordFile(file_, 0));
    std::map<uint8_t, int32_t> n = InsertAll(kTreeKeys);
    Record deleted_before(kRecordSize);
    ReadRecord(file_, n[c.key], deleted_before.data());

    Record key = KeyRecord(c.key);
    TreeDelete(file_, key.data(), ByKey);

    EXPECT_EQ(key[kNote], c.key ^ 0xFF);  // the key buffer got the deleted record
    std::vector<uint8_t> expected;
    for (uint8_t k : kTreeKeys) {
      if (k != c.key) expected.push_back(k);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TreeKeys(), expected);
    EXPECT_EQ(Index().Count, 12);
    EXPECT_EQ(Index().Root, n[c.root]);
    for (const Expect& e : c.links) {
      SCOPED_TRACE(static_cast<int>(e.key));
      EXPECT_EQ(KeyOf(At(n[e.key]).left), e.left);
      EXPECT_EQ(KeyOf(At(n[e.key]).right), e.right);
    }
    // The deleted record itself is the owner's to free.
    Record deleted_after(kRecordSize);
    ReadRecord(file_, n[c.key], deleted_after.data());
    EXPECT_EQ(deleted_after, deleted_before);
    CloseRecordFile(file_);
  }
}

// A deletion stopped after the predecessor (the left child) took the right subtree and
// before it took the deleted record's place leaves the right subtree linked twice; the
// deletion of the same key that a rerun makes finishes it.
TEST_F(TreeIndexTest, DeleteCutShortIsFinishedByTheNext) {
  std::map<uint8_t, int32_t> n = InsertAll(kTreeKeys);
  {
    CallCounter calls([](FaultPoint point, int call) -> uint16_t {
      return point == FaultPoint::kWrite && call == 2 ? dos::kShortWrite : 0;
    });
    Record key = KeyRecord(40);
    EXPECT_NE(RunCapturing([&] { TreeDelete(file_, key.data(), ByKey); }).code, -1);
  }
  ASSERT_EQ(KeyOf(At(n[35]).right), 45);  // linked from 40 and from 35
  Record key = KeyRecord(40);
  TreeDelete(file_, key.data(), ByKey);
  std::vector<uint8_t> expected = kTreeKeys;
  std::erase(expected, 40);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(TreeKeys(), expected);
  EXPECT_EQ(Index().Count, 12);
  EXPECT_EQ(KeyOf(At(n[30]).right), 35);
  EXPECT_EQ(KeyOf(At(n[35]).left), 33);
}

TEST_F(TreeIndexTest, DeleteTheOnlyRecord) {
  Insert(5);
  Record key = KeyRecord(5);
  TreeDelete(file_, key.data(), ByKey);
  EXPECT_EQ(Index().Root, 0);
  EXPECT_EQ(Index().Count, 0);
}

TEST_F(TreeIndexTest, DeleteOfAMissingKeyWritesNothing) {
  InsertAll(kTreeKeys);
  const std::string before = Bytes();
  CallCounter calls;
  Record key = KeyRecord(34);
  TreeDelete(file_, key.data(), ByKey);
  EXPECT_EQ(calls[FaultPoint::kWrite], 0);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(TreeIndexTest, ChainInsertKeepsTheOrder) {
  struct Step {
    uint8_t key;
    std::vector<uint8_t> chain;
  } steps[] = {
      {20, {20}},              // empty chain: the head, both links 0
      {10, {10, 20}},          // stops at the head: the new head
      {30, {10, 20, 30}},      // walks off the end: appended
      {15, {10, 15, 20, 30}},  // in the middle
      {20, {10, 15, 20, 20, 30}},
  };
  std::map<uint8_t, int32_t> numbers;
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.key));
    Record r = KeyRecord(s.key);
    int32_t m = -1;
    ChainInsert(file_, r.data(), AscendingChain, 0, m);
    EXPECT_GT(m, 0);
    EXPECT_EQ(ChainKeys(), s.chain);
    EXPECT_EQ(Index().Count, 0);  // the tree's count is not the chain's
    numbers[s.key] = m;
  }
  EXPECT_EQ(At(numbers[10]).previous, 0);
  EXPECT_EQ(At(numbers[30]).next, 0);
  // Among equal keys the newest comes first: the second 20 (its number kept last)
  // follows 15.
  EXPECT_EQ(At(numbers[15]).next, numbers[20]);
}

TEST_F(TreeIndexTest, ChainInsertAnswerOutsideTheContractStops) {
  for (uint8_t k : {20, 10}) {
    Record r = KeyRecord(k);
    int32_t m = -1;
    ChainInsert(file_, r.data(), [](const uint8_t*, const uint8_t*) -> uint8_t { return 9; }, 0,
                m);
  }
  EXPECT_EQ(ChainKeys(), (std::vector<uint8_t>{10, 20}));
}

TEST_F(TreeIndexTest, ChainRemove) {
  struct Case {
    uint8_t key;
    std::vector<uint8_t> chain;
  } cases[] = {
      {10, {20, 30, 40}},  // the head: its successor is the head, previous 0
      {30, {20, 40}},
      {40, {20}},
      {99, {20}},  // no match: unchanged
      {20, {}},
      {20, {}},  // empty chain
  };
  for (uint8_t k : {40, 30, 20, 10}) {
    Record r = KeyRecord(k);
    int32_t m = 0;
    ChainInsert(file_, r.data(), AscendingChain, 0, m);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    const std::string before = Bytes();
    Record key = KeyRecord(c.key);
    ChainRemove(file_, key.data(), ByKey);
    EXPECT_EQ(ChainKeys(), c.chain);
    if (c.key == 99) {
      EXPECT_EQ(Bytes(), before);
    }
  }
}

// The walks of ChainInsert and ChainRemove on their own stop where those would,
// writing nothing.
TEST_F(TreeIndexTest, ChainWalksAlone) {
  std::map<uint8_t, int32_t> numbers;
  for (uint8_t k : {40, 30, 20}) {
    Record r = KeyRecord(k);
    ChainInsert(file_, r.data(), AscendingChain, 0, numbers[k]);
  }
  const std::string before = Bytes();
  const struct {
    uint8_t key;
    int32_t insert_place, found;
  } cases[] = {
      {10, numbers[20], 0},
      {30, numbers[30], numbers[30]},
      {40, numbers[40], numbers[40]},
      {50, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    const Record key = KeyRecord(c.key);
    EXPECT_EQ(ChainInsertPlace(file_, key.data(), AscendingChain), c.insert_place);
    EXPECT_EQ(ChainFind(file_, key.data(), ByKey), c.found);
  }
  EXPECT_EQ(Bytes(), before);
}

TEST_F(TreeIndexTest, RefusedLockChangesNothing) {
  InsertAll({50, 30});
  Record chained = KeyRecord(5);
  int32_t m = 0;
  ChainInsert(file_, chained.data(), AscendingChain, 0, m);
  const std::string before = Bytes();
  Multinode = true;
  CallCounter calls([](FaultPoint point, int) {
    return point == FaultPoint::kLock ? uint16_t{dos::kLockViolation} : uint16_t{0};
  });
  test::Outcome out = RunCapturing([&] {
    Record r = KeyRecord(70);
    int32_t tree_m = -5;
    TreeInsert(file_, r.data(), ByKey, 0, tree_m);
    EXPECT_EQ(tree_m, -5);
    int32_t chain_m = -5;
    ChainInsert(file_, r.data(), AscendingChain, 3, chain_m);
    EXPECT_EQ(chain_m, 3);
    Record key = KeyRecord(30);
    TreeDelete(file_, key.data(), ByKey);
    Record chain_key = KeyRecord(5);
    ChainRemove(file_, chain_key.data(), ByKey);
  });
  EXPECT_EQ(out.code, -1);
  const std::string line = "LOCK Error 33 on file " + Path() + "\n";
  EXPECT_EQ(out.output, line + line + line + line);
  EXPECT_EQ(calls[FaultPoint::kWrite], 0);
  EXPECT_EQ(Bytes(), before);
}

// Keys in sorted order make the tree a list along neighbouring records. Under the
// file's lock a walk along it reads its records in batches, and ends as a walk that
// reads one record at a time does.
TEST_F(TreeIndexTest, WalksAlongNeighboursReadInBatchesUnderTheLock) {
  std::vector<uint8_t> ascending, descending;
  for (int k = 1; k <= 200; ++k) {
    ascending.push_back(static_cast<uint8_t>(k));
    descending.push_back(static_cast<uint8_t>(201 - k));
  }
  // 250 above a long left subtree whose rightmost record lies 100 records on.
  std::vector<uint8_t> long_predecessor = {250, 251};
  for (int k = 1; k <= 100; ++k) long_predecessor.push_back(static_cast<uint8_t>(k));
  struct Case {
    const char* label;
    std::vector<uint8_t> keys;
    KeyCompare chain;  // when set, the keys go into the chain in its order, not the tree
    Operation operation;
    uint8_t key;
    uint8_t found;  // kSearch: the key of the record the miss hangs under
  } cases[] = {
      {"search past an ascending list", ascending, nullptr, kSearch, 220, 200},
      {"search below a descending list", descending, nullptr, kSearch, 0, 1},
      {"insert at the end of a list", ascending, nullptr, kInsert, 220, 0},
      {"delete with a long predecessor walk", long_predecessor, nullptr, kDelete, 250, 0},
      {"chain remove at the far end", ascending, AscendingChain, kChainRemove, 200, 0},
      // Newest first: the walk runs down the record numbers.
      {"chain remove at the far end, newest first", ascending, DescendingChain, kChainRemove, 1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AssignRecordFile(file_, Path());
    file_.RecordSize = kRecordSize;
    file_.DataOffset = index_header::kSize;
    ASSERT_TRUE(CreateRecordFile(file_, 0));
    for (uint8_t k : c.keys) {
      Record r = KeyRecord(k, k ^ 0xFF);
      int32_t m = 0;
      if (c.chain != nullptr) {
        ChainInsert(file_, r.data(), c.chain, 0, m);
      } else {
        TreeInsert(file_, r.data(), ByKey, 0, m);
      }
    }
    std::vector<uint8_t> expected = c.keys;
    if (c.operation == kInsert) expected.push_back(c.key);
    if (c.operation == kDelete || c.operation == kChainRemove) {
      expected.erase(std::find(expected.begin(), expected.end(), c.key));
    }
    if (c.chain == nullptr) std::sort(expected.begin(), expected.end());
    if (c.chain == DescendingChain) std::reverse(expected.begin(), expected.end());

    Record key = KeyRecord(c.key);
    Searched unbatched;
    if (c.operation == kSearch) {
      // Without the lock: one read per record.
      CallCounter calls;
      Apply(kSearch, key, unbatched);
      EXPECT_GE(calls[FaultPoint::kRead], 200);
      EXPECT_EQ(KeyOf(unbatched.found), c.found);
    }
    ASSERT_TRUE(LockRecordFile(file_));
    {
      CallCounter calls;
      Searched batched;
      Apply(c.operation, key, batched);
      EXPECT_LE(calls[FaultPoint::kRead], 16);
      if (c.operation == kSearch) {
        EXPECT_EQ(batched.found, unbatched.found);
        EXPECT_EQ(batched.parent, unbatched.parent);
        EXPECT_EQ(batched.result, unbatched.result);
      }
      if (c.operation == kDelete) {
        EXPECT_EQ(KeyOf(Index().Root), 100);  // the predecessor took the deleted one's place
      }
    }
    UnlockRecordFile(file_);
    EXPECT_EQ(c.chain != nullptr ? ChainKeys() : TreeKeys(), expected);
    CloseRecordFile(file_);
  }
}

// A batch never reaches past the file's last record, even when the walk ends there.
TEST_F(TreeIndexTest, BatchStopsAtTheLastRecord) {
  constexpr int32_t kRecords = 70;
  AssignRecordFile(file_, Path());
  file_.RecordSize = kRecordSize;
  file_.DataOffset = index_header::kSize;
  ASSERT_TRUE(CreateRecordFile(file_, kRecords));
  for (int32_t n = 1; n <= kRecords; ++n) {
    Put(n, static_cast<uint8_t>(n), 0, n < kRecords ? n + 1 : 0);
  }
  WriteIndexHeader(file_, IndexHeader{1, 0, kRecords});
  ASSERT_TRUE(LockRecordFile(file_));
  test::Outcome out = RunCapturing([&] {
    Record key = KeyRecord(kRecords + 1);
    int32_t found = 0, parent = 0;
    uint8_t result = 0;
    TreeSearch(file_, key.data(), ByKey, found, parent, result);
    EXPECT_EQ(found, kRecords);
    EXPECT_EQ(result, 2);
  });
  UnlockRecordFile(file_);
  EXPECT_EQ(out.code, -1) << out.output;
}

// Damaged links end the run with one line naming the file, before anything is written
// and without walking for ever.
TEST_F(TreeIndexTest, DamagedIndexEndsTheRun) {
  struct Raw {
    uint8_t key;
    int32_t left = 0, right = 0, previous = 0, next = 0;
  };
  struct Case {
    const char* label;
    std::vector<Raw> records;  // records 1, 2, ...
    int32_t root, head;
    Operation operation;
    uint8_t key;
    int32_t count = 1;
  } cases[] = {
      {"tree cycle, search", {{50, 2, 0}, {30, 1, 0}}, 1, 0, kSearch, 10},
      {"tree cycle, insert", {{50, 2, 0}, {30, 1, 0}}, 1, 0, kInsert, 10},
      {"tree cycle, delete", {{50, 2, 0}, {30, 1, 0}}, 1, 0, kDelete, 10},
      {"link past the end", {{50, 0, 9}}, 1, 0, kInsert, 60},
      {"negative link", {{50, -3, 0}}, 1, 0, kSearch, 40},
      {"root past the end", {{50, 0, 0}}, 5, 0, kInsert, 40},
      {"deleted record's child past the end", {{50, 0, 12}}, 1, 0, kDelete, 50},
      {"predecessor walk cycle", {{50, 2, 3}, {30, 0, 2}, {70, 0, 0}}, 1, 0, kDelete, 50},
      {"predecessor's left past the end", {{50, 2, 3}, {30, 40, 0}, {70, 0, 0}}, 1, 0, kDelete,
       50},
      // Only a left child that is the predecessor is given the right subtree in place.
      {"deeper predecessor holding the right subtree", {{50, 2, 3}, {30, 0, 4}, {70, 0, 0},
       {40, 0, 3}}, 1, 0, kDelete, 50},
      {"chain cycle, insert", {{10, 0, 0, 0, 2}, {20, 0, 0, 1, 1}}, 0, 1, kChainInsert, 90},
      {"chain cycle, remove", {{10, 0, 0, 0, 2}, {20, 0, 0, 1, 1}}, 0, 1, kChainRemove, 90},
      {"chain head past the end", {{10, 0, 0, 0, 0}}, 0, 8, kChainInsert, 5},
      {"removed record's next past the end", {{10, 0, 0, 0, 9}}, 0, 1, kChainRemove, 10},
      {"chain cycle, insert place", {{10, 0, 0, 0, 2}, {20, 0, 0, 1, 1}}, 0, 1, kInsertPlace, 90},
      {"chain cycle, find", {{10, 0, 0, 0, 2}, {20, 0, 0, 1, 1}}, 0, 1, kFind, 90},
      {"found record's next past the end", {{10, 0, 0, 0, 9}}, 0, 1, kFind, 10},
      // Counts that would overflow.
      {"count that cannot grow", {{50, 0, 0}}, 1, 0, kInsert, 60, INT32_MAX},
      {"count that cannot shrink", {{50, 0, 0}}, 1, 0, kDelete, 50, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AssignRecordFile(file_, Path());
    file_.RecordSize = kRecordSize;
    file_.DataOffset = index_header::kSize;
    ASSERT_TRUE(CreateRecordFile(file_, static_cast<int32_t>(c.records.size())));
    for (size_t i = 0; i < c.records.size(); ++i) {
      const Raw& r = c.records[i];
      Put(static_cast<int32_t>(i + 1), r.key, r.left, r.right, r.previous, r.next);
    }
    WriteIndexHeader(file_, IndexHeader{c.root, c.head, c.count});
    const std::string before = Bytes();
    test::Outcome out = RunCapturing([&] {
      Record key = KeyRecord(c.key);
      Searched searched;
      Apply(c.operation, key, searched);
    });
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.output, "Damaged index on file " + Path() + "\n");
    EXPECT_EQ(Bytes(), before);
    dos::RunExitHandlers();
    CloseRecordFile(file_);
  }
}

}  // namespace
}  // namespace zandrel
