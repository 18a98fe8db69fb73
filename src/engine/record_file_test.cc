#include "engine/record_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "util/coding.h"

namespace zandrel {
namespace {

using dos::FaultPoint;
using test::CallCounter;
using test::RunCapturing;

constexpr uint16_t kRecordSize = 40;
constexpr int32_t kReserved = 20;
constexpr int32_t kDataOffset = kReserved + 12;

class RecordFileTest : public test::EngineTest {
 protected:
  void TearDown() override {
    CloseRecordFile(file_);
    EngineTest::TearDown();
  }

  void Create(int32_t count) {
    EngineTest::Create(file_, "DATA.SL2", kRecordSize, kReserved, count);
  }

  std::string Bytes() const { return HostBytes("DATA.SL2"); }
  const uint8_t* At(const std::string& bytes, int64_t offset) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
  }
  RecordFileHeader StoredHeader() const { return DecodeRecordFileHeader(At(Bytes(), 0)); }

  struct Slot {
    uint8_t marker, spare;
    int32_t next;
  };
  Slot StoredSlot(int32_t n) const {
    const std::string bytes = Bytes();
    const uint8_t* p = At(bytes, kDataOffset + (n - 1) * kRecordSize);
    return Slot{p[0], p[1], DecodeSigned32(p + 2)};
  }

  // The free chain from the stored header: every record on it must be free, and the
  // walk must end within the file's records.
  std::vector<int32_t> FreeChain() const {
    std::vector<int32_t> chain;
    const int64_t records = (static_cast<int64_t>(Bytes().size()) - kDataOffset) / kRecordSize;
    for (int32_t n = StoredHeader().FirstFree; n != 0; n = StoredSlot(n).next) {
      EXPECT_GE(n, 1);
      EXPECT_LE(n, records);
      EXPECT_EQ(StoredSlot(n).marker, 255) << n;
      chain.push_back(n);
      if (n < 1 || n > records || static_cast<int64_t>(chain.size()) > records) break;
    }
    return chain;
  }

  void PutFirstFree(int32_t n) {
    file_.HeaderCopy = StoredHeader();
    file_.HeaderCopy.FirstFree = n;
    WriteHeader(file_);
  }

  RecordFile file_;
};

TEST_F(RecordFileTest, CreateWithSixteen) {
  Create(16);
  const std::string bytes = Bytes();
  EXPECT_EQ(bytes.size(), size_t{12 + kReserved + 16 * kRecordSize});
  RecordFileHeader h = StoredHeader();
  EXPECT_EQ(h.Tag, 10);
  EXPECT_EQ(h.RecordSize, kRecordSize);
  EXPECT_EQ(h.DataOffset, kDataOffset);
  EXPECT_EQ(h.FirstFree, 1);
  EXPECT_EQ(file_.DataOffset, kDataOffset);
  EXPECT_EQ(bytes.substr(12, kReserved), std::string(kReserved, '\0'));
  for (int32_t n = 1; n <= 16; ++n) {
    SCOPED_TRACE(n);
    Slot s = StoredSlot(n);
    EXPECT_EQ(s.marker, 255);
    EXPECT_EQ(s.spare, 0);
    EXPECT_EQ(s.next, n < 16 ? n + 1 : 0);
    const std::string rest = bytes.substr(kDataOffset + (n - 1) * kRecordSize + 6, kRecordSize - 6);
    EXPECT_EQ(rest, std::string(kRecordSize - 6, '\0'));
  }
  EXPECT_EQ(RecordCount(file_), 16);
  EXPECT_EQ(RecordOffset(file_, 3), kDataOffset + 2 * kRecordSize);
}

TEST_F(RecordFileTest, CreateWithNoneOrNegative) {
  Create(0);
  EXPECT_EQ(Bytes().size(), size_t{12 + kReserved});
  EXPECT_EQ(StoredHeader().FirstFree, 0);
  EXPECT_EQ(RecordCount(file_), 0);
  int32_t n = 0;
  AllocateRecord(file_, n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(StoredHeader().FirstFree, 2);
  EXPECT_EQ(RecordCount(file_), 16);
  CloseRecordFile(file_);

  Create(-1);
  EXPECT_EQ(RecordCount(file_), 16);
  EXPECT_EQ(FreeChain().size(), 16u);
}

TEST_F(RecordFileTest, TakingTheLastFreeRecordGrowsAtOnce) {
  Create(16);
  int32_t n = 0;
  for (int32_t i = 1; i <= 15; ++i) {
    AllocateRecord(file_, n);
    EXPECT_EQ(n, i);
  }
  EXPECT_EQ(RecordCount(file_), 16);
  AllocateRecord(file_, n);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(RecordCount(file_), 32);
  EXPECT_EQ(StoredHeader().FirstFree, 17);
  EXPECT_EQ(StoredSlot(16).marker, 0);
  EXPECT_EQ(FreeChain().size(), 16u);
}

TEST_F(RecordFileTest, LastFreedIsFirstReused) {
  Create(16);
  int32_t n = 0;
  for (int i = 0; i < 8; ++i) AllocateRecord(file_, n);
  // The record's own bytes after the slot survive both steps.
  std::vector<uint8_t> record(kRecordSize, 0x5A);
  record[0] = 0;
  WriteRecord(file_, 7, record.data());
  FreeRecord(file_, 7);
  EXPECT_EQ(StoredSlot(7).marker, 255);
  EXPECT_EQ(StoredSlot(7).spare, 0x5A);
  EXPECT_EQ(StoredSlot(7).next, 9);
  EXPECT_EQ(StoredHeader().FirstFree, 7);
  AllocateRecord(file_, n);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(StoredSlot(7).marker, 0);
  EXPECT_EQ(StoredHeader().FirstFree, 9);
  std::vector<uint8_t> read(kRecordSize);
  ReadRecord(file_, 7, read.data());
  EXPECT_EQ(std::vector<uint8_t>(read.begin() + 6, read.end()),
            std::vector<uint8_t>(record.begin() + 6, record.end()));
}

TEST_F(RecordFileTest, NextFreeRecordTakesNothing) {
  Create(0);
  const std::string before = Bytes();
  int32_t n = 0;
  NextFreeRecord(file_, n);
  EXPECT_EQ(n, 1);  // empty chain: the record after the last
  EXPECT_EQ(Bytes(), before);
  GrowFile(file_, 3);
  for (int i = 0; i < 2; ++i) AllocateRecord(file_, n);
  const std::string grown = Bytes();
  NextFreeRecord(file_, n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Bytes(), grown);
  AllocateRecord(file_, n);
  EXPECT_EQ(n, 3);
}

TEST_F(RecordFileTest, GrowPutsTheBatchBeforeTheOldChain) {
  Create(2);
  GrowFile(file_, 0);
  EXPECT_EQ(RecordCount(file_), 2);
  EXPECT_EQ(StoredHeader().FirstFree, 1);
  GrowFile(file_, 3);
  EXPECT_EQ(FreeChain(), (std::vector<int32_t>{3, 4, 5, 1, 2}));
}

// What links into a file is written only once what it links to is on disk: a made
// file with its name before anything may point into it, a grown batch before the
// header's first free points at it.
TEST_F(RecordFileTest, CommitsComeBeforeWhatReliesOnThem) {
  std::vector<std::string> events;
  dos::Hooks().record = [&](const dos::FileEvent& e) {
    static const char* const kNames[] = {"write",  "size",   "create",           "delete",
                                         "rename", "mkdir", "commit", "commit directory"};
    std::string event = kNames[static_cast<int>(e.kind)];
    if (e.kind == dos::FileEventKind::kWrite) event += " " + std::to_string(e.position);
    events.push_back(event);
  };
  Create(0);
  GrowFile(file_, 2);
  dos::Hooks().record = nullptr;
  EXPECT_EQ(events, (std::vector<std::string>{"create", "write 0", "write 12", "commit",
                                              "commit directory", "write 32", "commit",
                                              "write 0"}));
}

// A batch far beyond 16 bits of bytes goes out in one write.
TEST_F(RecordFileTest, LargeBatchIsOneWrite) {
  AssignRecordFile(file_, DosPath("BIG.SL2"));
  file_.RecordSize = 1000;
  file_.DataOffset = 0;
  ASSERT_TRUE(CreateRecordFile(file_, 0));
  CallCounter calls;
  GrowFile(file_, 100);
  EXPECT_EQ(calls[FaultPoint::kWrite], 2);  // the batch and the header
  EXPECT_EQ(RecordCount(file_), 100);
  EXPECT_EQ(HostBytes("BIG.SL2").size(), size_t{12 + 100 * 1000});
}

TEST_F(RecordFileTest, OpenLoadsTheStoredLayout) {
  Create(4);
  CloseRecordFile(file_);
  CloseRecordFile(file_);  // twice is harmless
  RecordFile f;
  AssignRecordFile(f, DosPath("data.sl2"));
  ASSERT_TRUE(OpenRecordFile(f));
  EXPECT_TRUE(f.Open);
  EXPECT_EQ(f.RecordSize, kRecordSize);
  EXPECT_EQ(f.DataOffset, kDataOffset);
  EXPECT_EQ(f.HeaderCopy.FirstFree, 1);
  EXPECT_EQ(RecordCount(f), 4);
  CloseRecordFile(f);
}

TEST_F(RecordFileTest, OpenRefusesMissingFilesAndUnusableHeaders) {
  RecordFile f;
  AssignRecordFile(f, DosPath("MISSING.SL2"));
  EXPECT_FALSE(OpenRecordFile(f));
  EXPECT_FALSE(f.Open);

  struct Case {
    const char* label;
    uint16_t record_size;
    int32_t data_offset;
  } cases[] = {
      {"record size 0", 0, 12},
      {"record smaller than a free slot", 5, 12},
      {"data offset inside the header", 40, 11},
      {"negative data offset", 40, -100},
      // The next growth would write its records there, making a file of 2 GiB.
      {"data offset past the end", 40, 213},
      {"data offset far past the end", 40, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    uint8_t header[12];
    EncodeRecordFileHeader(RecordFileHeader{10, c.record_size, c.data_offset, 0}, header);
    drive_.Write("BAD.SL2", std::string(reinterpret_cast<char*>(header), 12) + std::string(200, 1));
    AssignRecordFile(f, DosPath("BAD.SL2"));
    EXPECT_FALSE(OpenRecordFile(f));
    EXPECT_FALSE(f.Open);
    EXPECT_EQ(f.File.handle, dos::kNoHandle);
  }
}

TEST_F(RecordFileTest, OpenTakesADataOffsetAtTheEnd) {
  // What a create with no records makes: the data offset is the file's size.
  Create(0);
  CloseRecordFile(file_);
  ASSERT_EQ(Bytes().size(), static_cast<size_t>(kDataOffset));
  ASSERT_TRUE(OpenRecordFile(file_));
  EXPECT_EQ(RecordCount(file_), 0);
}

TEST_F(RecordFileTest, CreateRefusesUnusableLayouts) {
  RecordFile f;
  AssignRecordFile(f, DosPath("NEW.SL2"));
  f.RecordSize = 0;
  EXPECT_FALSE(CreateRecordFile(f, 16));
  f.RecordSize = 40;
  f.DataOffset = -1;
  EXPECT_FALSE(CreateRecordFile(f, 16));
  EXPECT_FALSE(f.Open);
  EXPECT_EQ(HostBytes("NEW.SL2"), "");  // nothing was made
}

TEST_F(RecordFileTest, CloseReleasesANestedLock) {
  Multinode = true;
  Create(1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(LockRecordFile(file_));
  EXPECT_EQ(test::LockCodeFromOtherProcess(DosPath("DATA.SL2")), dos::kLockViolation);
  CloseRecordFile(file_);
  EXPECT_EQ(file_.LockDepth, 0);
  EXPECT_FALSE(file_.Open);
  EXPECT_EQ(test::LockCodeFromOtherProcess(DosPath("DATA.SL2")), dos::kOk);
}

// A refused lock leaves the header copy as it was and writes no header.
TEST_F(RecordFileTest, RefusedLockSkipsTheHeaderAccess) {
  Create(2);
  Multinode = true;
  CallCounter calls([](FaultPoint point, int) {
    return point == FaultPoint::kLock ? uint16_t{dos::kLockViolation} : uint16_t{0};
  });
  file_.HeaderCopy.FirstFree = 77;
  test::Outcome out = RunCapturing([&] {
    ReadHeader(file_);
    WriteHeader(file_);
  });
  EXPECT_EQ(file_.HeaderCopy.FirstFree, 77);
  EXPECT_EQ(calls[FaultPoint::kRead], 0);
  EXPECT_EQ(calls[FaultPoint::kWrite], 0);
  const std::string line = "LOCK Error 33 on file " + DosPath("DATA.SL2") + "\n";
  EXPECT_EQ(out.output, line + line);
}

// A run stopped between the two writes of taking or giving back a record (here by a
// failing second write) leaves the free chain sound: at worst a record marked free
// that the chain no longer reaches, which repair gives back.
TEST_F(RecordFileTest, StoppedBetweenItsTwoWritesTheFreeChainStaysSound) {
  struct Case {
    const char* label;
    bool allocate;
    std::vector<int32_t> chain;
  } cases[] = {{"taking record 2", true, {3, 4}}, {"giving back record 1", false, {2, 3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Create(4);
    int32_t n = 0;
    AllocateRecord(file_, n);  // record 1 is in use
    {
      CallCounter calls([](FaultPoint point, int call) -> uint16_t {
        return point == FaultPoint::kWrite && call == 2 ? dos::kShortWrite : 0;
      });
      EXPECT_NE(RunCapturing([&] { c.allocate ? AllocateRecord(file_, n) : FreeRecord(file_, 1); })
                    .code,
                -1);
    }
    EXPECT_EQ(FreeChain(), c.chain);
    EXPECT_EQ(StoredSlot(c.allocate ? 2 : 1).marker, 255);
    CloseRecordFile(file_);
  }
}

TEST_F(RecordFileTest, DamagedFreeChainEndsTheRunBeforeAnyWrite) {
  struct Case {
    const char* label;
    int32_t first_free;
    uint8_t marker_of_first;  // written into the first free record's slot
    int32_t next_of_first;
  } cases[] = {
      {"first free past the end", 5, 255, 0},
      {"negative first free", -2, 255, 0},
      {"next free past the end", 1, 255, 99},
      {"negative next free", 1, 255, -1},
      // A record in use would be handed out again and overwritten by its new owner.
      {"first free in use", 1, 0, 2},
      {"first free linked to itself", 1, 255, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Create(4);
    if (c.first_free == 1) {
      uint8_t slot[6] = {c.marker_of_first, 0};
      EncodeSigned32(slot + 2, c.next_of_first);
      WriteFreeSlot(file_, 1, slot);
    }
    PutFirstFree(c.first_free);
    const std::string before = Bytes();
    int32_t n = 0;
    test::Outcome out = RunCapturing([&] { AllocateRecord(file_, n); });
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.output, "Damaged index on file " + DosPath("DATA.SL2") + "\n");
    EXPECT_EQ(Bytes(), before);
    CloseRecordFile(file_);
  }
}

// The records an operation will take are checked, as far as it will take them, with
// nothing written: damage beyond them, or a chain that ends first, is no concern.
TEST_F(RecordFileTest, CheckFreeRecordsLooksAsFarAsTheAllocations) {
  struct Case {
    const char* label;
    int32_t count;
    int32_t changed;  // record whose slot is changed
    uint8_t marker;
    int32_t next;
    bool damaged;
  } cases[] = {
      {"sound chain", 4, 0, 0, 0, false},
      {"chain shorter than the count", 9, 0, 0, 0, false},
      {"third record in use", 3, 3, 0, 4, true},
      {"third record in use, two taken", 2, 3, 0, 4, false},
      {"loop back to the first", 3, 2, 255, 1, true},
      {"loop beyond the count", 2, 3, 255, 1, false},
      {"link out of the file", 2, 2, 255, 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Create(4);
    if (c.changed != 0) {
      uint8_t slot[6] = {c.marker, 0};
      EncodeSigned32(slot + 2, c.next);
      WriteFreeSlot(file_, c.changed, slot);
    }
    const std::string before = Bytes();
    test::Outcome out = RunCapturing([&] { CheckFreeRecords(file_, c.count); });
    EXPECT_EQ(out.code, c.damaged ? 2 : -1);
    EXPECT_EQ(out.output, c.damaged ? "Damaged index on file " + DosPath("DATA.SL2") + "\n" : "");
    EXPECT_EQ(Bytes(), before);
    CloseRecordFile(file_);
  }
}

TEST_F(RecordFileTest, FreeingARecordOutsideTheFileIsDamage) {
  Create(4);
  const std::string before = Bytes();
  for (int32_t n : {0, -1, 5}) {
    SCOPED_TRACE(n);
    test::Outcome out = RunCapturing([&] { FreeRecord(file_, n); });
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.output, "Damaged index on file " + DosPath("DATA.SL2") + "\n");
    EXPECT_EQ(Bytes(), before);
  }
}

TEST_F(RecordFileTest, WalkGuardEndsCyclesAndBadLinks) {
  Create(3);
  const std::string line = "Damaged index on file " + DosPath("DATA.SL2") + "\n";
  test::Outcome out = RunCapturing([&] {
    WalkGuard guard(file_);
    for (int32_t link : {1, 2, 3}) guard.Step(link);
  });
  EXPECT_EQ(out.code, -1);
  out = RunCapturing([&] {
    WalkGuard guard(file_);
    for (int32_t link : {1, 2, 3, 1}) guard.Step(link);  // a fourth step among 3 records
  });
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.output, line);
  for (int32_t link : {0, 4, -7}) {
    out = RunCapturing([&] { WalkGuard(file_).Step(link); });
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.output, line);
  }
}

// Two processes allocate and free records of one file at the same time, each under
// the file's lock. Every process marks the records it holds with its own id and its
// record number and checks them before it lets them go: a record handed out twice
// would be overwritten by the other.
TEST_F(RecordFileTest, TwoProcessesNeverShareARecord) {
  Create(0);
  CloseRecordFile(file_);
  Multinode = true;
  const std::string path = DosPath("DATA.SL2");
  auto worker = [&](uint8_t id) {
    return [&, id]() -> int {
      freopen("/dev/null", "w", stdout);
      // Waits return at once here, so a lock may be refused while the other holds
      // it (an open reads the header under the lock): both are simply tried again.
      RecordFile f;
      AssignRecordFile(f, path);
      for (int tries = 0; !OpenRecordFile(f); ++tries) {
        if (tries == 1000) return 1;
        dos::GiveTimeSlice();
      }
      auto locked = [&] {
        while (!LockRecordFile(f)) dos::GiveTimeSlice();
      };
      std::vector<int32_t> held;
      std::vector<uint8_t> record(kRecordSize);
      auto holds_its_mark = [&](int32_t n) {
        ReadRecord(f, n, record.data());
        return record[0] == 0 && record[6] == id && DecodeSigned32(&record[7]) == n;
      };
      unsigned seed = id;
      for (int step = 0; step < 400; ++step) {
        seed = seed * 1103515245 + 12345;
        if (held.size() < 12 && (held.size() < 3 || (seed >> 16) % 3 != 0)) {
          locked();
          int32_t n = 0;
          AllocateRecord(f, n);
          UnlockRecordFile(f);
          std::fill(record.begin(), record.end(), 0);
          record[6] = id;
          EncodeSigned32(&record[7], n);
          WriteRecord(f, n, record.data());
          held.push_back(n);
        } else {
          const size_t pick = (seed >> 8) % held.size();
          const int32_t n = held[pick];
          if (!holds_its_mark(n)) return 2;
          held.erase(held.begin() + static_cast<long>(pick));
          locked();
          FreeRecord(f, n);
          UnlockRecordFile(f);
        }
      }
      for (int32_t n : held) {
        if (!holds_its_mark(n)) return 2;
        locked();
        FreeRecord(f, n);
        UnlockRecordFile(f);
      }
      CloseRecordFile(f);
      return 0;
    };
  };
  fflush(stdout);
  std::vector<pid_t> children;
  for (uint8_t id : {1, 2}) {
    pid_t pid = fork();
    if (pid == 0) {
      int code = 99;
      try {
        code = worker(id)();
      } catch (const dos::ProgramExit& exit) {
        code = 100 + exit.code;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Everything was given back: the chain holds every record once.
  const std::vector<int32_t> chain = FreeChain();
  const int64_t records = (static_cast<int64_t>(Bytes().size()) - kDataOffset) / kRecordSize;
  EXPECT_EQ(static_cast<int64_t>(chain.size()), records);
  EXPECT_EQ(std::set<int32_t>(chain.begin(), chain.end()).size(), chain.size());
}

}  // namespace
}  // namespace zandrel
