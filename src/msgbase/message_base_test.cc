/*
 * Checks three byte layouts (base info, message header, member record), the packing of MessageIds,
 * and how a message base opens, closes and refreshes its subboard's node. The coding tests encode
 * over a patterned Raw, look at the bytes by literal offset, then decode them again, so a moved
 * field or a lost byte shows. The OpenTest cases run on scratch files the fixture makes anew for
 * each test, and share the one TheMessageBase, which has to be closed before its files are made
 * again. The RefreshTest cases have no fixture: they fill the global AreaList by hand and free it
 * themselves.
 */
#include "msgbase/message_base.h"

#include <gtest/gtest.h>

#include <set>

#include "msgbase/msgbase_test_fixture.h"

namespace zandrel::test {
namespace {

namespace bi = base_info;
namespace mh = message_header;
namespace mr = member_record;

// Fills a record so that neighbouring bytes differ: 11, 48, 85 and so on, modulo 256. As 37 is
// odd, no value repeats within 256 bytes, so carried bytes that were shifted or zeroed do not pass
// for the originals.
template <size_t N>
std::array<uint8_t, N> Patterned() {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

// Answers whether `bytes` equals `raw` outside the byte ranges [from, to).
template <size_t N>
::testing::AssertionResult SameOutside(const std::array<uint8_t, N>& bytes,
                                       const std::array<uint8_t, N>& raw,
                                       std::initializer_list<std::pair<int, int>> fields) {
  // Stops at the first changed byte that no range covers. Bytes inside the ranges are not compared
  // at all, so the callers check those through the decoders.
  for (size_t i = 0; i < N; ++i) {
    bool named = false;
    for (const auto& [from, to] : fields) named = named || (int(i) >= from && int(i) < to);
    if (!named && bytes[i] != raw[i]) {
      return ::testing::AssertionFailure() << "byte " << i << " changed";
    }
  }
  return ::testing::AssertionSuccess();
}

// 70000 and 70001 do not fit in 16 bits and -4 needs its sign, so a counter coded too narrow or as
// unsigned would come back different.
TEST(BaseInfoCodingTest, CountersOverCarriedBytes) {
  BaseInfo b;
  b.Raw = Patterned<bi::kSize>();
  b.Compressed = 1;
  b.MessageCount = 70000;
  b.HighNumber = 70001;
  b.HeadNumber = 3;
  b.TailNumber = -4;
  std::array<uint8_t, bi::kSize> block{};
  EncodeBaseInfo(b, block.data());
  EXPECT_EQ(block[82], 1);
  EXPECT_EQ(DecodeSigned32(&block[83]), 70000);
  EXPECT_EQ(DecodeSigned32(&block[87]), 70001);
  EXPECT_EQ(DecodeSigned32(&block[91]), 3);
  EXPECT_EQ(DecodeSigned32(&block[95]), -4);
  // The flag at 82 and four 4-byte counters from 83 on end at byte 98, hence the exclusive end 99.
  // The rest has to come from b.Raw, so the encoder must lay the fields over the carried bytes and
  // not the other way round.
  EXPECT_TRUE(SameOutside(block, b.Raw, {{82, 99}}));

  BaseInfo d;
  DecodeBaseInfo(block.data(), d);
  EXPECT_EQ(d.Compressed, 1);
  EXPECT_EQ(d.MessageCount, 70000);
  EXPECT_EQ(d.HighNumber, 70001);
  EXPECT_EQ(d.HeadNumber, 3);
  EXPECT_EQ(d.TailNumber, -4);
  // Raw takes the whole block as read, the counters' bytes included, not just the bytes without a
  // field of their own.
  EXPECT_EQ(d.Raw, block);
}

TEST(MessageHeaderCodingTest, FieldsAtTheirOffsetsOverCarriedBytes) {
  MessageHeader h;
  h.Raw = Patterned<mh::kSize>();
  int32_t value = 1000;
  // Each field gets its own value, 1000 to 1016, so two swapped fields cannot pass. The order here
  // must match the offsets array below: the first entry, Number, is looked for at offset 1, and
  // the last, AddrNextRecord, at 240.
  for (int32_t* field :
       {&h.Number, &h.Id, &h.NumberLink, &h.IdLink, &h.FirstBlock, &h.ReplyCount,
        &h.PrevNumber, &h.NextNumber, &h.ThreadPrev, &h.ThreadNext, &h.ThreadRoot,
        &h.LastReply, &h.ParentId, &h.AddrPrev, &h.AddrNext, &h.NextRecord,
        &h.AddrNextRecord}) {
    *field = value++;
  }
  h.From = "Zandrel v1.7a";
  h.To = "A name longer than twenty-five characters";
  h.Subject = "File Announcement";
  h.Time = PackedTime{14, 37};
  h.Date = PackedDate{25, 3, 15};
  HeaderBytes r{};
  EncodeMessageHeader(h, r.data());

  const int offsets[] = {1,   5,   9,   13,  17,  131, 198, 202, 206,
                         210, 214, 218, 222, 226, 230, 236, 240};
  for (size_t i = 0; i < std::size(offsets); ++i) {
    EXPECT_EQ(DecodeSigned32(&r[offsets[i]]), 1000 + int32_t(i)) << "offset " << offsets[i];
  }
  EXPECT_EQ(DecodeShortString(&r[21], 25), "Zandrel v1.7a");
  // The text is cut at the field's 25 characters, which end just before "-five".
  EXPECT_EQ(DecodeShortString(&r[51], 25), "A name longer than twenty");
  EXPECT_EQ(DecodeShortString(&r[81], 40), "File Announcement");
  EXPECT_EQ(r[122], 14);
  EXPECT_EQ(r[123], 37);
  EXPECT_EQ(r[124], 25);
  EXPECT_EQ(r[125], 3);
  EXPECT_EQ(r[126], 15);
  // Not interpreted: the status byte, the gaps, the string bytes after the text.
  EXPECT_TRUE(SameOutside(r, h.Raw,
                          {{1, 21}, {21, 22 + 13}, {51, 77}, {81, 82 + 17}, {122, 127},
                           {131, 135}, {198, 234}, {236, 244}}));

  // The decoded To is the cut name, not the one first assigned, since only 25 characters were
  // stored.
  MessageHeader d;
  DecodeMessageHeader(r.data(), d);
  EXPECT_EQ(d.Number, 1000);
  EXPECT_EQ(d.AddrNextRecord, 1016);
  EXPECT_EQ(d.To, "A name longer than twenty");
  EXPECT_EQ(d.Subject, "File Announcement");
  EXPECT_EQ(d.Time.Minute, 37);
  EXPECT_EQ(d.Date.Day, 15);
  EXPECT_EQ(d.Raw, r);
  // Encoding what was decoded must give the same record byte for byte. This holds because Raw also
  // brings back the string bytes past each text's length, which the decoded strings do not
  // contain.
  HeaderBytes again{};
  EncodeMessageHeader(d, again.data());
  EXPECT_EQ(again, r);
}

TEST(MemberRecordCodingTest, NameAndAddressedOverCarriedBytes) {
  MemberRecord m;
  m.Raw = Patterned<mr::kSize>();
  m.Name = "SYSOP";
  m.FirstAddressed = 12;
  m.LastAddressed = 345;
  MemberBytes r{};
  EncodeMemberRecord(m, r.data());
  EXPECT_EQ(DecodeShortString(&r[17], 25), "SYSOP");
  EXPECT_EQ(DecodeSigned32(&r[53]), 12);
  EXPECT_EQ(DecodeSigned32(&r[57]), 345);
  // The name takes its length byte and five characters, 17 to 22; the two numbers take 53 to 60.
  // The rest of the name field keeps its old bytes and is not cleared.
  EXPECT_TRUE(SameOutside(r, m.Raw, {{17, 23}, {53, 61}}));

  MemberRecord d;
  DecodeMemberRecord(r.data(), d);
  EXPECT_EQ(d.Name, "SYSOP");
  EXPECT_EQ(d.FirstAddressed, 12);
  EXPECT_EQ(d.LastAddressed, 345);
  EXPECT_EQ(d.Raw, r);
}

// ---------------------------------------------------------------------------
// MessageIds.

MessageHeader Dated(int year, int month, int day, int hour, int minute) {
  // The year is kept as two digits, so 2003 becomes 3 and 1987 becomes 87. Values are narrowed to
  // a byte but not checked, which lets the tests pass a month of 16 or a minute of 64.
  MessageHeader h;
  h.Date = PackedDate{uint8_t(year % 100), uint8_t(month), uint8_t(day)};
  h.Time = PackedTime{uint8_t(hour), uint8_t(minute)};
  return h;
}

TEST(MessageIdTest, KnownValues) {
  // Year (25 - 87) & 31 = 2 goes to bit 27, month 3 to bit 23, day 15 to bit 18, hour 14 to bit
  // 13, minute 37 to bit 7, and the low seven bits hold the 5.
  EXPECT_EQ(PackMessageIdWith(Dated(2025, 3, 15, 14, 37), 5), 297652869);
  EXPECT_EQ(PackMessageIdWith(Dated(2025, 3, 15, 14, 37), 5), 0x11BDD285);
  // Here the year field is (15 - 87) & 31 = 24, which sets bit 31. The packed value 3271892992 is
  // therefore negated modulo 2^32, giving 1023074304.
  EXPECT_EQ(PackMessageIdWith(Dated(2015, 6, 1, 9, 0), 0), 1023074304);
  EXPECT_EQ(PackMessageIdWith(Dated(1987, 1, 1, 0, 0), 0), 1 << 23 | 1 << 18);
  EXPECT_EQ(PackMessageIdWith(Dated(2025, 3, 15, 14, 37), 127), 297652869 - 5 + 127);
}

// The year field is 5 bits from 1987: 2003..2018 land in its upper half and are
// negated; the negation keeps every Id of 2007..2022 non-negative.
TEST(MessageIdTest, NegatedWhenBit31IsSet) {
  // With two-digit years the field is 16 for 2007, as (7 - 87) & 31, and rises to 31 for 2022, so
  // bit 31 is set for each year of this loop.
  for (int year = 2007; year <= 2022; ++year) {
    const MessageHeader h = Dated(year, 12, 31, 23, 59);
    const uint32_t packed = (uint32_t((year % 100) - 87) & 31) << 27 | 12u << 23 | 31u << 18 |
                            23u << 13 | 59u << 7 | 100u;
    // The negation is done in unsigned arithmetic, where it wraps instead of overflowing. The
    // month and day bits keep the packed value above 0x80000000, so the result always fits a
    // non-negative int32_t.
    const uint32_t expected = packed & 0x80000000u ? 0u - packed : packed;
    EXPECT_EQ(PackMessageIdWith(h, 100), int32_t(expected)) << year;
    EXPECT_GE(PackMessageIdWith(h, 100), 0) << year;
  }
  // A year field of 2 leaves bit 31 clear, so the packed value is taken as it is.
  const uint32_t packed_2025 = 2u << 27 | 12u << 23 | 31u << 18 | 23u << 13 | 59u << 7 | 100u;
  EXPECT_EQ(PackMessageIdWith(Dated(2025, 12, 31, 23, 59), 100), int32_t(packed_2025));
}

TEST(MessageIdTest, FieldsOutOfRangeStayInTheirBits) {
  // Month 16 has no bits within its four, so it counts as 0. Unmasked, it would reach bit 27 and
  // turn the year field from 2 into 3.
  EXPECT_EQ(PackMessageIdWith(Dated(2025, 16, 0, 0, 0), 0), 2 << 27);
  // Minute 64 likewise becomes 0 in its six bits, so the expected Id lacks the 37 << 7; unmasked,
  // it would change the hour.
  EXPECT_EQ(PackMessageIdWith(Dated(2025, 3, 15, 14, 64), 0), 297652869 - 5 - (37 << 7));
}

TEST(MessageIdTest, RandomPartCoversItsRange) {
  const MessageHeader h = Dated(2025, 3, 15, 14, 37);
  // Subtracting the Id made with 0 leaves just the random part. This needs a date whose Id is not
  // negated, as 2025 is; otherwise the difference would run downwards.
  const int32_t base = PackMessageIdWith(h, 0);
  std::set<int32_t> seen;
  for (int i = 0; i < 4000; ++i) {
    const int32_t r = PackMessageId(h) - base;
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 127);
    seen.insert(r);
  }
  // With 4000 even draws over 128 values, the chance of missing one is far below one in a billion,
  // so the test does not fail by luck.
  EXPECT_EQ(seen.size(), 128u);
}

// ---------------------------------------------------------------------------
// Opening and closing.

using OpenTest = MessageBaseTest;

TEST_F(OpenTest, OpensAllThreeFiles) {
  ASSERT_TRUE(Open());
  EXPECT_TRUE(Base().HeaderFile.Open);
  EXPECT_TRUE(Base().TextFile.Open);
  EXPECT_TRUE(Base().MemberFile.Open);
  EXPECT_EQ(Base().HeaderFile.File.path, DosPath(".HDR"));
  EXPECT_EQ(Base().TextFile.File.path, DosPath(".MSG"));
  EXPECT_EQ(Base().MemberFile.File.path, DosPath(".MBR"));
  EXPECT_EQ(Base().HeaderFile.DataOffset, 8332);
  CloseMessageBase(Base());
  EXPECT_FALSE(Base().HeaderFile.Open);
  EXPECT_FALSE(Base().TextFile.Open);
  EXPECT_FALSE(Base().MemberFile.Open);
  CloseMessageBase(Base());  // harmless twice
}

struct MissingCase {
  const char* missing;
  bool header_open, text_open;
};

// The files are opened in the order header, text, member, and the open stops at the first that is
// missing. Those opened before it stay open, so a caller must close the base even after a failed
// open.
TEST_F(OpenTest, MissingFileStopsTheOpen) {
  const MissingCase cases[] = {
      {".MBR", true, true},
      {".MSG", true, false},
      {".HDR", false, false},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.missing);
    // Brings back the file the previous pass removed, so that just one is missing each time.
    CreateBase();
    std::filesystem::remove(HostPath(c.missing));
    EXPECT_FALSE(Open());
    EXPECT_EQ(Base().HeaderFile.Open, c.header_open);
    EXPECT_EQ(Base().TextFile.Open, c.text_open);
    EXPECT_FALSE(Base().MemberFile.Open);
    CloseMessageBase(Base());
    EXPECT_FALSE(Base().HeaderFile.Open);
    EXPECT_FALSE(Base().TextFile.Open);
    // Nothing is created.
    EXPECT_FALSE(std::filesystem::exists(HostPath(c.missing)));
  }
}

TEST_F(OpenTest, UnknownSubboardOpensNothing) {
  EXPECT_FALSE(OpenMessageBase("NOSUCH", Base(), kHeaderFile | kTextFile | kMemberFile));
  EXPECT_FALSE(Base().HeaderFile.Open);
  EXPECT_FALSE(Base().TextFile.Open);
  EXPECT_FALSE(Base().MemberFile.Open);
}

TEST_F(OpenTest, OnlyTheFilesAskedFor) {
  ASSERT_TRUE(Open(kHeaderFile));
  EXPECT_TRUE(Base().HeaderFile.Open);
  EXPECT_FALSE(Base().TextFile.Open);
  EXPECT_FALSE(Base().MemberFile.Open);
  // Without the header bit the open header file is left as it is.
  ASSERT_TRUE(Open(kMemberFile));
  // Still open from the first call, not opened by this one.
  EXPECT_TRUE(Base().HeaderFile.Open);
  EXPECT_FALSE(Base().TextFile.Open);
  EXPECT_TRUE(Base().MemberFile.Open);
  // The header bit closes everything first.
  ASSERT_TRUE(Open(kHeaderFile | kTextFile));
  EXPECT_TRUE(Base().TextFile.Open);
  EXPECT_FALSE(Base().MemberFile.Open);
}

// Files whose records do not fit the record buffers, or whose headers would lie
// over the hash tables, are refused rather than read past or written over.
struct ShapeCase {
  const char* ext;
  uint16_t record_size;
  int32_t reserved;
  bool opens;
  bool member_file_open;
};

TEST_F(OpenTest, FileShapes) {
  const ShapeCase cases[] = {
      {".HDR", 128, header_file::kReservedSize, false, false},
      {".HDR", 512, header_file::kReservedSize, false, false},
      {".HDR", 256, 128, false, false},
      {".HDR", 256, header_file::kReservedSize + 256, true, true},
      // Member records are the first 128 bytes of records of any size from 128 on;
      // shorter ones leave the member file closed, and the base serves without it.
      {".MBR", 256, kMemberReserved, true, true},
      {".MBR", 128, kMemberReserved, true, true},
      {".MBR", 127, kMemberReserved, true, false},
      {".MBR", 42, kMemberReserved, true, false},
      {".MSG", 512, kTextReserved, true, true},
      {".MSG", 128, kTextReserved, false, false},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.record_size) + " " +
                 std::to_string(c.reserved));
    // Restores the usual shape of all three files before one is replaced, so a row is not affected
    // by the one before it.
    CreateBase();
    CreateBaseFile(c.ext, c.record_size, c.reserved);
    EXPECT_EQ(Open(), c.opens);
    EXPECT_EQ(Base().MemberFile.Open, c.member_file_open);
    CloseMessageBase(Base());
  }
}

TEST_F(OpenTest, BaseInfoRefreshesTheSubboardNode) {
  std::array<uint8_t, bi::kSize> block{};
  // 513 is 0x0201; with its bytes swapped it would read as 258.
  EncodeSigned16(&block[bi::kValue], 513);
  EncodeFixed32(&block[bi::kFlags], 0xA1B2C3D4);
  EncodeShortString(&block[bi::kText40], 40, "The base's own title");
  EncodeShortString(&block[bi::kText25], 25, "Short");
  block[bi::kSecondSetting] = 7;
  EncodeFixed32(&block[bi::kSecondFlags], 0x01020304);
  block[bi::kSetting] = 9;
  WriteBaseInfoBytes(block);
  // Before the open the node still has the title from SUBBOARD.SL2, so the new title below can
  // only come from the header file.
  ASSERT_EQ(FindArea(kSubboard)->Text40, "General discussion");

  ASSERT_TRUE(Open());
  const AreaNode* node = FindArea(kSubboard);
  EXPECT_EQ(node->Text40, "The base's own title");
  EXPECT_EQ(node->Value, 513);
  EXPECT_EQ(node->Flags, 0xA1B2C3D4u);
  EXPECT_EQ(node->Text25, "Short");
  EXPECT_EQ(node->SecondSetting, 7);
  EXPECT_EQ(node->SecondFlags, 0x01020304u);
  EXPECT_EQ(node->Setting, 9);
  // The data path is not part of the block and must survive the refresh.
  EXPECT_EQ(node->DataPath, data_dir_);
  EXPECT_EQ(Base().Info.Raw, block);
}

TEST_F(OpenTest, BaseInfoTravelsWhole) {
  const auto block = Patterned<bi::kSize>();
  WriteBaseInfoBytes(block);
  ASSERT_TRUE(Open());
  EXPECT_EQ(Base().Info.Raw, block);
  // Just one counter is changed, so after the write the file must differ from the pattern in those
  // four bytes alone.
  Base().Info.HighNumber = 41;
  WriteBaseInfo(Base());
  auto expected = block;
  EncodeSigned32(&expected[bi::kHighNumber], 41);
  EXPECT_EQ(BaseInfoBytes(), expected);
  const Bytes file = FileBytes(".HDR");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + bi::kFileOffset));
  // The tables around it are untouched.
  EXPECT_TRUE(std::all_of(file.begin() + header_file::kNumberTable, file.end(),
                          [](uint8_t b) { return b == 0; }));
}

// At the end of the run the exit handler closes the base, and with it gives up a
// region lock other nodes would wait for.
TEST_F(OpenTest, ExitHandlerClosesTheBaseAndReleasesItsLock) {
  // Makes the locks real for other handles; TearDown sets it back.
  Multinode = true;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(LockRecordFile(Base().HeaderFile));
  // Locks nest, as they do when PostMessage calls SaveMessage. The second one makes sure that
  // closing gives up the region whatever the depth, not just one level.
  ASSERT_TRUE(LockRecordFile(Base().HeaderFile));
  dos::File other{dos::kNoHandle, DosPath(".HDR")};
  ASSERT_EQ(dos::OpenFile(other, dos::kOpenReadWriteDenyNone), dos::kOk);
  // The second handle stands for another node: it may open the file, but is refused the region
  // while the base holds it.
  EXPECT_EQ(dos::LockBytes(other.handle, dos::kLock, 0, 12), dos::kLockViolation);

  dos::RunExitHandlers();
  EXPECT_FALSE(Base().HeaderFile.Open);
  EXPECT_FALSE(Base().TextFile.Open);
  EXPECT_FALSE(Base().MemberFile.Open);
  // The same call now succeeds, which shows that the region was given up and not merely that the
  // Open flag was cleared.
  EXPECT_EQ(dos::LockBytes(other.handle, dos::kLock, 0, 12), dos::kOk);
  dos::CloseFile(other);
}

TEST(RefreshTest, SubboardNodeTakesTheBaseInfo) {
  FreeAreaList();
  AreaList.push_back(LoadedAreaNode("GENERAL"));
  std::array<uint8_t, bi::kSize> block{};
  // 0xBEEF is above 32767, so the check below fails if Value is taken as a signed number.
  EncodeFixed16(&block[bi::kValue], 0xBEEF);
  EncodeFixed32(&block[bi::kFlags], 0x11223344);
  EncodeShortString(&block[bi::kText40], area_record::kText40Max, "Base text");
  EncodeShortString(&block[bi::kText25], area_record::kText25Max, "Moderator");
  block[bi::kSecondSetting] = 5;
  EncodeFixed32(&block[bi::kSecondFlags], 0x55667788);
  block[bi::kSetting] = 6;

  RefreshSubboardNode("GENERAL", block.data());
  const AreaNode& node = *AreaList[0];
  EXPECT_EQ(node.Value, 0xBEEF);
  EXPECT_EQ(node.Flags, 0x11223344u);
  EXPECT_EQ(node.Text40, "Base text");
  EXPECT_EQ(node.Text25, "Moderator");
  EXPECT_EQ(node.SecondSetting, 5);
  EXPECT_EQ(node.SecondFlags, 0x55667788u);
  EXPECT_EQ(node.Setting, 6);
  // Name, DataPath and RecordNumber have no place in the block and keep what the node was loaded
  // with.
  EXPECT_EQ(node.Name, "GENERAL");
  EXPECT_EQ(node.DataPath, "C:\\SL\\GENERAL\\");
  EXPECT_EQ(node.RecordNumber, 7);
  FreeAreaList();
}

TEST(RefreshTest, UnknownSubboardChangesNothing) {
  FreeAreaList();
  AreaList.push_back(LoadedAreaNode("GENERAL"));
  // A copy, not a reference, so that it keeps the old state to compare with.
  const AreaNode before = *AreaList[0];
  std::array<uint8_t, bi::kSize> block;
  block.fill(0x41);
  RefreshSubboardNode("MISSING", block.data());
  EXPECT_EQ(*AreaList[0], before);
  FreeAreaList();
}

}  // namespace
}  // namespace zandrel::test
