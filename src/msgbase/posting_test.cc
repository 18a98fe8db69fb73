#include "msgbase/posting.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "msgbase/msgbase_test_fixture.h"

namespace zandrel::test {
namespace {

namespace bi = base_info;
namespace mh = message_header;
namespace mr = member_record;

MemberBytes MemberNamed(const std::string& name) {
  MemberBytes r{};
  EncodeShortString(r.data() + mr::kName, mr::kNameMax, name);
  return r;
}

TEST(CompareMemberNamesTest, ByteOrder) {
  struct Case {
    const char* key;
    const char* stored;
    uint8_t answer;
  };
  const Case cases[] = {
      {"ALICE", "BOB", 0}, {"BOB", "ALICE", 2},  {"SYSOP", "SYSOP", 1}, {"SYS", "SYSOP", 0},
      {"SYSOP", "SYS", 2}, {"", "A", 0},         {"", "", 1},           {"ZZZ", "\xC4", 0},
      {"a", "B", 2},       {"JOHN DOE", "JOHN", 2},
  };
  for (const Case& c : cases) {
    const MemberBytes key = MemberNamed(c.key);
    const MemberBytes stored = MemberNamed(c.stored);
    EXPECT_EQ(CompareMemberNames(key.data(), stored.data()), c.answer)
        << c.key << " / " << c.stored;
  }
}

class PostingTest : public MessageBaseTest {
 protected:
  void SetUp() override {
    MessageBaseTest::SetUp();
    ASSERT_TRUE(Open());
  }
};

TEST_F(PostingTest, FindMemberUpperCasesAndCuts) {
  AddMembers({"ABCDEFGHIJKLMNOPQRSTUVWXY"});
  MemberRecord m;
  const int32_t sysop = FindMember(Base(), "SYSOP", m);
  EXPECT_NE(sysop, 0);
  EXPECT_EQ(m.Name, "SYSOP");
  m = MemberRecord{};
  EXPECT_EQ(FindMember(Base(), "SySop", m), sysop);
  EXPECT_EQ(m.Name, "SYSOP");
  EXPECT_NE(FindMember(Base(), "abcdefghijklmnopqrstuvwxyz and more", m), 0);
  EXPECT_EQ(m.Name, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  m.Name = "unchanged";
  EXPECT_EQ(FindMember(Base(), "ALL", m), 0);
  EXPECT_EQ(FindMember(Base(), "SYSOPS", m), 0);
  EXPECT_EQ(m.Name, "unchanged");
  CloseRecordFile(Base().MemberFile);
  EXPECT_EQ(FindMember(Base(), "SYSOP", m), 0);
}

TEST_F(PostingTest, MemberRecordsReadAndWrittenWhole) {
  MemberRecord m;
  const int32_t n = FindMember(Base(), "JOHN DOE", m);
  ASSERT_NE(n, 0);
  m.LastAddressed = 9;
  WriteMember(Base(), n, m);
  MemberRecord again;
  ReadMember(Base(), n, again);
  EXPECT_EQ(again.LastAddressed, 9);
  EXPECT_EQ(again.Name, "JOHN DOE");
  // Record 0 is no record: nothing is read or written.
  again.Name = "kept";
  ReadMember(Base(), 0, again);
  EXPECT_EQ(again.Name, "kept");
  const Bytes before = FileBytes(".MBR");
  WriteMember(Base(), 0, m);
  EXPECT_EQ(FileBytes(".MBR"), before);
}

// ---------------------------------------------------------------------------
// What a post leaves in the base, scenario by scenario. Every scenario starts from a
// fresh base with the members SYSOP and JOHN DOE and posts its steps in order.

struct Step {
  std::string to = "ALL";
  int reply_post = -1;     // an earlier step replied to, by index
  bool by_number = false;  // ... named by its number (reply to < 0) rather than its Id
  int32_t reply_to = 0;    // the reply to value when no earlier step is named
};

struct Outcome {
  std::vector<int32_t> records;  // header record number of each step
  std::vector<MessageHeader> h;  // each step's header as the file holds it at the end
  BaseInfo info;
  MemberRecord sysop, john;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::function<void(const Outcome&)> check;
  int32_t stale_high = -1;  // HighNumber written back just before the last step
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

void ExpectNoAddresseeLinks(const MessageHeader& h) {
  EXPECT_EQ(h.AddrPrev, 0);
  EXPECT_EQ(h.AddrNext, 0);
  EXPECT_EQ(h.AddrNextRecord, 0);
}

void ExpectOwnThread(const MessageHeader& h) {
  EXPECT_EQ(h.ThreadRoot, h.Id);
  EXPECT_EQ(h.LastReply, h.Id);
  EXPECT_EQ(h.ParentId, 0);
  EXPECT_EQ(h.ThreadPrev, 0);
  EXPECT_EQ(h.ThreadNext, 0);
  EXPECT_EQ(h.ReplyCount, 0);
}

const Step kNew{};
Step Reply(int post) { return Step{"ALL", post, false, 0}; }
Step ReplyTo(int32_t value) { return Step{"ALL", -1, false, value}; }
Step To(const std::string& name) { return Step{name, -1, false, 0}; }

const Scenario kScenarios[] = {
    {"FreshBase",
     {kNew},
     [](const Outcome& o) {
       EXPECT_EQ(o.records[0], 1);
       EXPECT_EQ(o.h[0].Number, 1);
       EXPECT_EQ(o.h[0].PrevNumber, 0);
       EXPECT_EQ(o.h[0].NextNumber, 0);
       EXPECT_EQ(o.h[0].NextRecord, 0);
       EXPECT_NE(o.h[0].FirstBlock, 0);
       EXPECT_NE(o.h[0].Id, 0);
       ExpectOwnThread(o.h[0]);
       EXPECT_EQ(o.info.HeadNumber, 1);
       EXPECT_EQ(o.info.TailNumber, 1);
       EXPECT_EQ(o.info.HighNumber, 1);
       EXPECT_EQ(o.info.MessageCount, 1);
     }},
    {"SecondMessage",
     {kNew, kNew},
     [](const Outcome& o) {
       EXPECT_EQ(o.h[1].Number, 2);
       EXPECT_EQ(o.h[1].PrevNumber, 1);
       EXPECT_EQ(o.h[1].NextNumber, 0);
       EXPECT_EQ(o.h[0].NextNumber, 2);
       EXPECT_EQ(o.h[0].NextRecord, o.records[1]);
       EXPECT_EQ(o.h[0].PrevNumber, 0);
       ExpectOwnThread(o.h[1]);
       EXPECT_EQ(o.info.HeadNumber, 1);
       EXPECT_EQ(o.info.TailNumber, 2);
       EXPECT_EQ(o.info.HighNumber, 2);
       EXPECT_EQ(o.info.MessageCount, 2);
     }},
    {"AllWithoutMemberAll",
     {To("ALL"), To("ALL")},
     [](const Outcome& o) {
       ExpectNoAddresseeLinks(o.h[0]);
       ExpectNoAddresseeLinks(o.h[1]);
       EXPECT_EQ(o.sysop.FirstAddressed, 0);
       EXPECT_EQ(o.sysop.LastAddressed, 0);
       EXPECT_EQ(o.john.FirstAddressed, 0);
       EXPECT_EQ(o.john.LastAddressed, 0);
     }},
    {"FirstMessageToMember",
     {kNew, To("sysop")},
     [](const Outcome& o) {
       EXPECT_EQ(o.sysop.FirstAddressed, 2);
       EXPECT_EQ(o.sysop.LastAddressed, 2);
       ExpectNoAddresseeLinks(o.h[1]);
       EXPECT_EQ(o.john.LastAddressed, 0);
     }},
    {"SecondMessageToMember",
     {To("SYSOP"), To("JOHN DOE"), To("Sysop")},
     [](const Outcome& o) {
       EXPECT_EQ(o.h[2].AddrPrev, 1);
       EXPECT_EQ(o.h[2].AddrNext, 0);
       EXPECT_EQ(o.h[2].AddrNextRecord, 0);
       EXPECT_EQ(o.h[0].AddrNext, 3);
       EXPECT_EQ(o.h[0].AddrNextRecord, o.records[2]);
       EXPECT_EQ(o.h[0].AddrPrev, 0);
       ExpectNoAddresseeLinks(o.h[1]);
       EXPECT_EQ(o.sysop.FirstAddressed, 1);
       EXPECT_EQ(o.sysop.LastAddressed, 3);
       EXPECT_EQ(o.john.FirstAddressed, 2);
       EXPECT_EQ(o.john.LastAddressed, 2);
     }},
    {"ReplyWithoutReplies",
     {kNew, Reply(0)},
     [](const Outcome& o) {
       const MessageHeader &p = o.h[0], &r = o.h[1];
       EXPECT_EQ(r.ThreadRoot, p.ThreadRoot);
       EXPECT_EQ(r.ParentId, p.Id);
       EXPECT_EQ(r.ThreadPrev, p.Id);
       EXPECT_EQ(r.ThreadNext, 0);
       EXPECT_EQ(r.LastReply, r.Id);
       EXPECT_EQ(p.LastReply, r.Id);
       EXPECT_EQ(p.ReplyCount, 1);
       EXPECT_EQ(p.ThreadNext, r.Id);
       EXPECT_EQ(p.ThreadPrev, 0);
       // Threading leaves the base-wide chain as it is.
       EXPECT_EQ(r.PrevNumber, 1);
       EXPECT_EQ(p.NextNumber, 2);
     }},
    {"ReplyAfterLatestReply",
     {kNew, Reply(0), Reply(0)},
     [](const Outcome& o) {
       const MessageHeader &p = o.h[0], &first = o.h[1], &second = o.h[2];
       EXPECT_EQ(second.ParentId, p.Id);
       EXPECT_EQ(second.ThreadRoot, p.Id);
       EXPECT_EQ(second.ThreadPrev, first.Id);
       EXPECT_EQ(second.ThreadNext, 0);
       EXPECT_EQ(first.ThreadNext, second.Id);
       EXPECT_EQ(first.ReplyCount, 0);
       EXPECT_EQ(p.ThreadNext, first.Id);
       EXPECT_EQ(p.LastReply, second.Id);
       EXPECT_EQ(p.ReplyCount, 2);
     }},
    // A reply to the first reply, whose old successor in thread order is the second
    // reply: it goes between them, and the second reply points back to it.
    {"ReplyBeforeLaterThreadMessages",
     {kNew, Reply(0), Reply(0), Reply(1)},
     [](const Outcome& o) {
       const MessageHeader &root = o.h[0], &b = o.h[1], &c = o.h[2], &d = o.h[3];
       EXPECT_EQ(d.ThreadRoot, root.Id);
       EXPECT_EQ(d.ParentId, b.Id);
       EXPECT_EQ(d.ThreadPrev, b.Id);
       EXPECT_EQ(d.ThreadNext, c.Id);
       EXPECT_EQ(b.ThreadNext, d.Id);
       EXPECT_EQ(b.LastReply, d.Id);
       EXPECT_EQ(b.ReplyCount, 1);
       EXPECT_EQ(c.ThreadPrev, d.Id);
       EXPECT_EQ(root.ReplyCount, 2);
       EXPECT_EQ(root.LastReply, c.Id);
     }},
    {"ReplyByNumber",
     {kNew, kNew, Step{"ALL", 0, true, 0}},
     [](const Outcome& o) {
       EXPECT_EQ(o.h[2].ParentId, o.h[0].Id);
       EXPECT_EQ(o.h[2].ThreadPrev, o.h[0].Id);
       EXPECT_EQ(o.h[0].ReplyCount, 1);
       EXPECT_EQ(o.h[1].ReplyCount, 0);
     }},
    {"ReplyToMissingId",
     {kNew, ReplyTo(12345)},
     [](const Outcome& o) {
       ExpectOwnThread(o.h[1]);
       ExpectOwnThread(o.h[0]);
       EXPECT_EQ(o.info.MessageCount, 2);
     }},
    {"ReplyToMissingNumber",
     {kNew, ReplyTo(-99)},
     [](const Outcome& o) {
       ExpectOwnThread(o.h[1]);
       ExpectOwnThread(o.h[0]);
     }},
    // HighNumber says 0 while 1 and 2 exist: the new message takes 3.
    {"StaleHighNumber",
     {kNew, kNew, kNew},
     [](const Outcome& o) {
       EXPECT_EQ(o.h[2].Number, 3);
       EXPECT_EQ(o.h[2].PrevNumber, 2);
       EXPECT_EQ(o.h[1].NextNumber, 3);
       EXPECT_EQ(o.h[0].Number, 1);
       EXPECT_EQ(o.info.HighNumber, 3);
       EXPECT_EQ(o.info.TailNumber, 3);
       EXPECT_EQ(o.info.MessageCount, 3);
     },
     0},
};

class PostingScenarioTest : public PostingTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PostingScenarioTest, Outcome) {
  const Scenario& s = GetParam();
  Outcome o;
  for (size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    if (i + 1 == s.steps.size() && s.stale_high >= 0) {
      ReadBaseInfo(Base());
      Base().Info.HighNumber = s.stale_high;
      WriteBaseInfo(Base());
    }
    int32_t reply_to = step.reply_to;
    if (step.reply_post >= 0) {
      const MessageHeader parent = StoredHeader(o.records[step.reply_post]);
      reply_to = step.by_number ? -parent.Number : parent.Id;
    }
    MessageHeader h = NewHeader(step.to, "Message " + std::to_string(i));
    const int32_t n = Post(h, reply_to);
    ASSERT_NE(n, 0) << "step " << i;
    // The caller's header holds everything posting set.
    HeaderBytes expected{};
    EncodeMessageHeader(h, expected.data());
    EXPECT_EQ(HeaderRecordBytes(n), expected) << "step " << i;
    o.records.push_back(n);
  }
  for (int32_t n : o.records) o.h.push_back(StoredHeader(n));
  o.info = Info();
  o.sysop = Member("SYSOP");
  o.john = Member("JOHN DOE");
  s.check(o);
}

INSTANTIATE_TEST_SUITE_P(Posting, PostingScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bytes nobody interprets: a post that changes BaseInfo, an older header and a
// member record carries every other byte of them through, and stores the new
// header's own carried bytes as the caller gave them.

using Ranges = std::vector<std::pair<int, int>>;  // [from, to) byte ranges

// The gaps of a MessageHeader, and the bytes after the texts of the test's From
// (13 characters), To and Subject (5 each).
const Ranges kHeaderCarried = {{47, 51},   {77, 81},   {127, 131}, {135, 198},
                               {234, 236}, {244, 256}, {35, 47},   {57, 77},
                               {87, 122}};
// The gaps of a MemberRecord and the bytes after the name SYSOP.
const Ranges kMemberCarried = {{9, 17}, {43, 53}, {61, 128}, {23, 43}};

uint8_t Pattern(int i) { return static_cast<uint8_t>(i * 37 + 11); }

template <size_t N>
void FillCarried(std::array<uint8_t, N>& bytes, const Ranges& ranges) {
  for (const auto& [from, to] : ranges) {
    for (int i = from; i < to; ++i) bytes[i] = Pattern(i);
  }
}

// Only the 4-byte fields at `changed` may differ between the two.
template <size_t N>
void ExpectChangedOnly(const std::array<uint8_t, N>& before, const std::array<uint8_t, N>& after,
                       std::initializer_list<int> changed) {
  for (size_t i = 0; i < N; ++i) {
    bool may_change = false;
    for (int offset : changed) may_change = may_change || (int(i) >= offset && int(i) < offset + 4);
    if (!may_change) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

TEST_F(PostingTest, UninterpretedBytesSurviveAPost) {
  MessageHeader first = NewHeader("SYSOP", "First");
  const int32_t p = Post(first);
  ASSERT_NE(p, 0);

  // BaseInfo: every byte but Compressed and the counters.
  std::array<uint8_t, bi::kSize> info = BaseInfoBytes();
  FillCarried(info, {{0, bi::kCompressed}, {bi::kTailNumber + 4, bi::kSize}});
  WriteBytes(Base().HeaderFile.File, info.data(), bi::kFileOffset, bi::kSize);
  HeaderBytes old_header = HeaderRecordBytes(p);
  FillCarried(old_header, kHeaderCarried);
  WriteRecord(Base().HeaderFile, p, old_header.data());
  MemberRecord sysop;
  const int32_t m = FindMember(Base(), "SYSOP", sysop);
  MemberBytes member{};
  ReadRecord(Base().MemberFile, m, member.data());
  FillCarried(member, kMemberCarried);
  WriteRecord(Base().MemberFile, m, member.data());

  // The reply makes the first message parent, thread predecessor, tail and the
  // member's latest message all at once.
  MessageHeader reply = NewHeader("SYSOP", "Reply");
  FillCarried(reply.Raw, kHeaderCarried);
  const int32_t r = Post(reply, first.Id);
  ASSERT_NE(r, 0);

  ExpectChangedOnly(info, BaseInfoBytes(),
                    {bi::kMessageCount, bi::kHighNumber, bi::kHeadNumber, bi::kTailNumber});
  EXPECT_EQ(Info().MessageCount, 2);
  ExpectChangedOnly(old_header, HeaderRecordBytes(p),
                    {mh::kReplyCount, mh::kNextNumber, mh::kThreadNext, mh::kLastReply,
                     mh::kAddrNext, mh::kNextRecord, mh::kAddrNextRecord});
  EXPECT_EQ(StoredHeader(p).AddrNextRecord, r);
  EXPECT_EQ(StoredHeader(p).ReplyCount, 1);
  MemberBytes member_after{};
  ReadRecord(Base().MemberFile, m, member_after.data());
  ExpectChangedOnly(member, member_after, {mr::kLastAddressed});
  EXPECT_EQ(Member("SYSOP").LastAddressed, 2);
  const HeaderBytes stored_reply = HeaderRecordBytes(r);
  for (const auto& [from, to] : kHeaderCarried) {
    for (int i = from; i < to; ++i) EXPECT_EQ(stored_reply[i], Pattern(i)) << "byte " << i;
  }
}

// Two messages of one minute that draw the same r would share a MessageId: the
// later ones step down until the Id is free.
TEST_F(PostingTest, SameIdInOneMinuteStepsDown) {
  const int32_t id = PackMessageIdWith(NewHeader("ALL"), 5);
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) {
    MessageHeader h = NewHeader("ALL");
    h.Id = id;
    ASSERT_NE(Post(h, 0, false), 0);
    ids.push_back(h.Id);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{id, id - 1, id - 2}));
  MessageHeader found;
  EXPECT_NE(FindHeader(Base(), found, kIdTable, id - 2), 0);
  EXPECT_EQ(found.Number, 3);
  EXPECT_EQ(found.ThreadRoot, id - 2);
}

// A refused lock on the header or text file posts nothing and writes nothing; a
// refused member file lock posts without addressee links.
struct RefusedLockCase {
  const char* ext;
  RecordFile MessageBase::*file;
  bool posted;
};

TEST_F(PostingTest, RefusedLocks) {
  Multinode = true;
  const RefusedLockCase cases[] = {
      {".HDR", &MessageBase::HeaderFile, false},
      {".MSG", &MessageBase::TextFile, false},
      {".MBR", &MessageBase::MemberFile, true},
  };
  for (const RefusedLockCase& c : cases) {
    SCOPED_TRACE(c.ext);
    const dos::Handle refused = (Base().*c.file).File.handle;
    dos::Hooks().fault = [refused](dos::FaultPoint point, dos::Handle h) -> uint16_t {
      return point == dos::FaultPoint::kLock && h == refused ? dos::kLockViolation : 0;
    };
    const Bytes hdr = FileBytes(".HDR"), msg = FileBytes(".MSG"), mbr = FileBytes(".MBR");
    MessageHeader h = NewHeader("SYSOP");
    testing::internal::CaptureStdout();
    const int32_t n = Post(h);
    const std::string out = testing::internal::GetCapturedStdout();
    dos::Hooks() = dos::TestHooks{};
    EXPECT_NE(out.find("LOCK Error 33 on file " + DosPath(c.ext)), std::string::npos) << out;
    EXPECT_EQ(FileBytes(".MBR"), mbr);
    EXPECT_EQ(Base().HeaderFile.LockDepth, 0);
    EXPECT_EQ(Base().TextFile.LockDepth, 0);
    EXPECT_EQ(Base().MemberFile.LockDepth, 0);
    if (c.posted) {
      EXPECT_NE(n, 0);
      ExpectNoAddresseeLinks(StoredHeader(n));
      EXPECT_EQ(Member("SYSOP").LastAddressed, 0);
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(FileBytes(".HDR"), hdr);
      EXPECT_EQ(FileBytes(".MSG"), msg);
    }
  }
}

// Without stored text no header record is taken and nothing is counted.
TEST_F(PostingTest, NoTextNoHeader) {
  const Bytes hdr = FileBytes(".HDR");
  MessageHeader h = NewHeader("SYSOP");
  TextListVar empty = Text({});
  EXPECT_EQ(PostMessage(Base(), empty, h), 0);
  EXPECT_EQ(FileBytes(".HDR"), hdr);
  TextListVar none;
  EXPECT_EQ(PostMessage(Base(), none, h), 0);
  EXPECT_EQ(FileBytes(".HDR"), hdr);

  // The text file's lock refused inside SaveMessage: FirstBlock 0, no record taken.
  Multinode = true;
  const dos::Handle text_handle = Base().TextFile.File.handle;
  dos::Hooks().fault = [text_handle](dos::FaultPoint point, dos::Handle handle) -> uint16_t {
    return point == dos::FaultPoint::kLock && handle == text_handle ? dos::kLockViolation : 0;
  };
  TextListVar text = Text({"a line"});
  testing::internal::CaptureStdout();
  EXPECT_EQ(SaveMessage(Base(), h, text, false, false), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.FirstBlock, 0);
  EXPECT_EQ(FileBytes(".HDR"), hdr);
  EXPECT_EQ(Base().HeaderFile.LockDepth, 0);
}

TEST_F(PostingTest, NothingPostedToAClosedBase) {
  CloseMessageBase(Base());
  MessageHeader h = NewHeader("ALL");
  EXPECT_EQ(Post(h), 0);
}

// The body is on disk before the header that links it is written: a cut between the
// two never leaves a header that links to text not there.
TEST_F(PostingTest, TheTextIsCommittedBeforeItsHeader) {
  std::vector<dos::FileEvent> events;
  dos::Hooks().record = [&](const dos::FileEvent& e) { events.push_back(e); };
  MessageHeader h = NewHeader("ALL");
  ASSERT_NE(Post(h), 0);
  dos::Hooks() = dos::TestHooks{};
  bool text_written = false;
  bool text_committed = false;
  for (const dos::FileEvent& e : events) {
    const bool text = e.path.ends_with(".MSG");
    if (e.kind == dos::FileEventKind::kWrite && text) {
      text_written = true;
      text_committed = false;
    } else if (e.kind == dos::FileEventKind::kCommitFile && text) {
      text_committed = true;
    } else if (e.kind == dos::FileEventKind::kWrite && e.path.ends_with(".HDR")) {
      EXPECT_TRUE(text_written && text_committed);
      break;
    }
  }
  EXPECT_TRUE(text_written);
}

TEST_F(PostingTest, ProgressOnOneLine) {
  MessageHeader h = NewHeader("ALL");
  TextListVar text = Text({"one", "two"});
  testing::internal::CaptureStdout();
  ASSERT_NE(PostMessage(Base(), text, h, {.Progress = true}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving.");
  testing::internal::CaptureStdout();
  ASSERT_NE(Post(h), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The base's Compressed byte decides how the text is stored.
TEST_F(PostingTest, CompressedBaseStoresCompressedText) {
  const std::string line(20, 'A');
  std::string first_block[2];
  for (uint8_t compressed : {0, 1}) {
    ReadBaseInfo(Base());
    Base().Info.Compressed = compressed;
    WriteBaseInfo(Base());
    MessageHeader h = NewHeader("ALL");
    TextListVar text = Text({line});
    ASSERT_NE(PostMessage(Base(), text, h), 0);
    std::array<uint8_t, text_block::kSize> block{};
    ReadRecord(Base().TextFile, h.FirstBlock, block.data());
    first_block[compressed] = DecodeShortString(&block[text_block::kText], text_block::kTextMax);
  }
  EXPECT_EQ(first_block[0], line + "\r");
  EXPECT_NE(first_block[1], first_block[0]);
  EXPECT_LT(first_block[1].size(), first_block[0].size());
}

// A cycle in the chain a post must walk ends the run, never hangs it.
TEST_F(PostingTest, DamagedChainEndsThePost) {
  MessageHeader a = NewHeader("ALL");
  const int32_t ra = Post(a);
  MessageHeader b = NewHeader("ALL");
  const int32_t rb = Post(b);
  // Number 1 and number 2 sit in buckets 1 and 2; bend 2's bucket into a loop
  // through two headers whose numbers are larger than the next one, 3.
  MessageHeader ha = StoredHeader(ra), hb = StoredHeader(rb);
  ha.Number = 2050;
  ha.NumberLink = rb;
  hb.Number = 1026;
  hb.NumberLink = ra;
  WriteHeaderRecord(Base(), ra, ha);
  WriteHeaderRecord(Base(), rb, hb);
  WriteBucket(Base(), kNumberTable, 3, ra);
  MessageHeader c = NewHeader("ALL");
  ExpectDamagedIndex([&] { Post(c); }, DosPath(".HDR"));
  EXPECT_EQ(Info().MessageCount, 2);
}

// Damage in anything a post walks ends the run before the post writes anything: the
// walks are made first. Each case posts to SYSOP after two messages, the first to
// SYSOP, and damages one thing only that walk meets.
TEST_F(PostingTest, DamageStopsThePostBeforeItsFirstWrite) {
  constexpr int32_t kOutside = 99;  // a record number past the end of the .HDR
  struct Case {
    const char* what;
    std::function<void(int32_t first, const MessageHeader& a)> damage;
    bool reply = false;  // the post replies to the first message
    int32_t id = 0;      // the post's own MessageId, 0 = a fresh one
    const char* to = "SYSOP";
    const char* damaged = ".HDR";  // the file the damage report names
  };
  const Case cases[] = {
      {"member tree link outside the file",
       [&](int32_t, const MessageHeader&) {
         MemberRecord sysop;
         const int32_t m = FindMember(Base(), "SYSOP", sysop);
         std::vector<uint8_t> r(kMemberRecordSize);
         ReadRecord(Base().MemberFile, m, r.data());
         EncodeSigned32(&r[1], kOutside);  // left, where JOHN DOE hangs
         WriteRecord(Base().MemberFile, m, r.data());
       },
       false, 0, "JOHN DOE", ".MBR"},
      {"free header record in use",
       [&](int32_t first, const MessageHeader&) {
         ReadHeader(Base().HeaderFile);
         Base().HeaderFile.HeaderCopy.FirstFree = first;
         WriteHeader(Base().HeaderFile);
       }},
      {"the base-wide tail's bucket",
       [&](int32_t, const MessageHeader&) { WriteBucket(Base(), kNumberTable, 2, kOutside); }},
      {"the addressee's latest message's bucket",
       [&](int32_t, const MessageHeader&) {
         MemberRecord sysop;
         const int32_t m = FindMember(Base(), "SYSOP", sysop);
         sysop.LastAddressed = 1029;
         WriteMember(Base(), m, sysop);
         WriteBucket(Base(), kNumberTable, 1029 % 1024, kOutside);
       }},
      {"the thread's next message's bucket",
       [&](int32_t first, const MessageHeader& a) {
         MessageHeader parent = a;
         parent.ThreadNext = 5;
         WriteHeaderRecord(Base(), first, parent);
         WriteBucket(Base(), kIdTable, 5, kOutside);
       },
       true},
      {"the new Id's bucket",
       [&](int32_t, const MessageHeader&) { WriteBucket(Base(), kIdTable, 7, kOutside); }, false,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseMessageBase(Base());
    CreateBase();
    ASSERT_TRUE(Open());
    MessageHeader a = NewHeader("SYSOP");
    const int32_t first = Post(a);
    MessageHeader b = NewHeader("ALL");
    Post(b);
    c.damage(first, a);
    const Bytes hdr = FileBytes(".HDR"), msg = FileBytes(".MSG"), mbr = FileBytes(".MBR");
    MessageHeader h = NewHeader(c.to);
    if (c.id != 0) h.Id = c.id;
    ExpectDamagedIndex([&] { Post(h, c.reply ? a.Id : 0, c.id == 0); }, DosPath(c.damaged));
    EXPECT_EQ(FileBytes(".HDR"), hdr);
    EXPECT_EQ(FileBytes(".MSG"), msg);
    EXPECT_EQ(FileBytes(".MBR"), mbr);
    dos::RunExitHandlers();
  }
}

// Member files keep MemberRecords in the first 128 bytes of records of any larger
// size; the rest of each record is the BBS's and stays as it is.
TEST_F(PostingTest, LargerMemberRecordsKeepTheirOtherBytes) {
  CloseMessageBase(Base());
  CreateBaseFile(".MBR", 256, kMemberReserved);
  AddMembers({"SYSOP", "JOHN DOE"}, 0xA5);
  ASSERT_TRUE(Open());
  MessageHeader h = NewHeader("john doe");
  ASSERT_NE(Post(h), 0);
  const MemberRecord john = Member("JOHN DOE");
  EXPECT_EQ(john.FirstAddressed, h.Number);
  EXPECT_EQ(john.LastAddressed, h.Number);
  const Bytes mbr = FileBytes(".MBR");
  const size_t data_offset = 12 + kMemberReserved;
  for (size_t record = 0; record < 2; ++record) {
    const size_t start = data_offset + record * 256;
    for (size_t i = start + member_record::kSize; i < start + 256; ++i) {
      ASSERT_EQ(mbr[i], 0xA5) << "record " << record + 1 << " byte " << i - start;
    }
  }
}

// A member file whose records cannot hold a MemberRecord is not used: the message
// is posted without addressee links, and the file is left as it is.
TEST_F(PostingTest, ShortMemberRecordsPostWithoutTheAddresseeStep) {
  for (const uint16_t size : {42, 127}) {
    SCOPED_TRACE(size);
    CloseMessageBase(Base());
    CreateBase();
    CreateBaseFile(".MBR", size, kMemberReserved);
    AddMembers({"SYSOP", "JOHN DOE"});
    const Bytes mbr = FileBytes(".MBR");
    ASSERT_TRUE(Open());
    EXPECT_FALSE(Base().MemberFile.Open);
    MessageHeader h = NewHeader("SYSOP");
    EXPECT_NE(Post(h), 0);
    EXPECT_EQ(h.AddrPrev, 0);
    EXPECT_EQ(Info().MessageCount, 1);
    EXPECT_EQ(FileBytes(".MBR"), mbr);
  }
}

// ---------------------------------------------------------------------------
// Two nodes posting to one subboard at the same time, through real region locks
// and real waits.

constexpr int kPostsEach = 200;
constexpr auto kPause = std::chrono::milliseconds(5);

// Posts kPostsEach messages through a base of its own (its own handles, so its
// locks are its own); answers 0 when every post went in.
int PostMany(const std::string& poster) {
  MessageBase mine;
  mine.HeaderFile = mine.TextFile = mine.MemberFile = ClosedRecordFile;
  int result = 0;
  try {
    if (!OpenMessageBase(kSubboard, mine, kHeaderFile | kTextFile | kMemberFile)) result = 10;
    for (int i = 0; i < kPostsEach && result == 0; ++i) {
      MessageHeader h = NewHeader("SYSOP", poster + " " + std::to_string(i));
      TextListVar text = Text({h.Subject});
      if (PostMessage(mine, text, h) == 0) result = 11;
      // A pause between posts, as a node has, lets the other one in. It is not
      // tied to the timer ticks the lock waits end on, so the two rarely collide.
      std::this_thread::sleep_for(kPause);
    }
  } catch (const dos::ProgramExit& e) {
    result = e.code;
  }
  CloseMessageBase(mine);
  return result;
}

TEST_F(PostingTest, TwoProcessesPostAtOnce) {
  CloseMessageBase(Base());
  Multinode = true;
  WaitMethod = 2;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(start[1]);
    char go = 0;
    const bool started = read(start[0], &go, 1) == 1;
    _exit(started ? PostMany("child") : 12);
  }
  close(start[0]);
  ASSERT_EQ(write(start[1], "g", 1), 1);
  close(start[1]);
  const int parent_result = PostMany("parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(parent_result, 0);

  Multinode = false;
  ASSERT_TRUE(Open());
  constexpr int kTotal = 2 * kPostsEach;
  const BaseInfo info = Info();
  EXPECT_EQ(info.MessageCount, kTotal);
  EXPECT_EQ(info.HighNumber, kTotal);
  EXPECT_EQ(info.HeadNumber, 1);
  EXPECT_EQ(info.TailNumber, kTotal);

  // The base-wide chain from its head: every message once, numbers rising.
  std::map<std::string, int> subjects;
  std::set<int32_t> ids;
  int32_t previous = 0;
  int count = 0;
  MessageHeader h;
  for (int32_t number = info.HeadNumber; number != 0 && count <= kTotal; number = h.NextNumber) {
    const int32_t n = FindHeader(Base(), h, kNumberTable, number);
    ASSERT_NE(n, 0) << number;
    EXPECT_GT(h.Number, previous);
    EXPECT_EQ(h.PrevNumber, previous);
    if (h.NextNumber != 0) {
      MessageHeader next;
      EXPECT_EQ(FindHeader(Base(), next, kNumberTable, h.NextNumber), h.NextRecord);
    }
    MessageHeader by_id;
    EXPECT_EQ(FindHeader(Base(), by_id, kIdTable, h.Id), n);
    ++subjects[h.Subject];
    ids.insert(h.Id);
    previous = h.Number;
    ++count;
  }
  EXPECT_EQ(count, kTotal);
  EXPECT_EQ(previous, kTotal);
  EXPECT_EQ(ids.size(), size_t(kTotal));
  EXPECT_EQ(subjects.size(), size_t(kTotal));
  for (const char* poster : {"child", "parent"}) {
    for (int i = 0; i < kPostsEach; ++i) {
      EXPECT_EQ(subjects[std::string(poster) + " " + std::to_string(i)], 1) << poster << i;
    }
  }

  // The addressee chain holds them all as well.
  const MemberRecord sysop = Member("SYSOP");
  EXPECT_EQ(sysop.FirstAddressed, 1);
  EXPECT_EQ(sysop.LastAddressed, kTotal);
  count = 0;
  previous = 0;
  for (int32_t number = sysop.FirstAddressed; number != 0 && count <= kTotal;
       number = h.AddrNext) {
    ASSERT_NE(FindHeader(Base(), h, kNumberTable, number), 0);
    EXPECT_EQ(h.AddrPrev, previous);
    previous = h.Number;
    ++count;
  }
  EXPECT_EQ(count, kTotal);
}

}  // namespace
}  // namespace zandrel::test
