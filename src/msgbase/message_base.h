// A subboard's message base: the header file (.HDR: BaseInfo, NumberTable, IdTable,
// MessageHeaders), the text file (.MSG) and the member file (.MBR). One program-wide
// instance, open for one subboard at a time.
#ifndef ZANDREL_MSGBASE_MESSAGE_BASE_H_
#define ZANDREL_MSGBASE_MESSAGE_BASE_H_

#include <array>
#include <cstdint>
#include <string>

#include "engine/record_file.h"
#include "msgbase/taken_ids.h"
#include "text/text.h"

namespace zandrel {

// Layout of BaseInfo (header file bytes 12..139; offsets within the block).
namespace base_info {
constexpr int kFileOffset = 12;
constexpr int kValue = 0;          // 16-bit setting
constexpr int kFlags = 2;          // 4 bytes
constexpr int kText40 = 6;         // string[40]
constexpr int kText25 = 47;        // string[25]
constexpr int kSecondSetting = 80;
constexpr int kCompressed = 82;
constexpr int kMessageCount = 83;  // int32
constexpr int kHighNumber = 87;
constexpr int kHeadNumber = 91;
constexpr int kTailNumber = 95;
constexpr int kSecondFlags = 108;  // 4 bytes
constexpr int kSetting = 112;
constexpr int kSize = 128;
}  // namespace base_info

// Layout of the header file: RecordFileHeader, BaseInfo, the two hash tables of
// 1024 signed 32-bit header record numbers each, then the MessageHeader records.
namespace header_file {
constexpr int kNumberTable = 140;
constexpr int kIdTable = 4236;
constexpr int kBuckets = 1024;
constexpr int kReservedSize = 8320;
constexpr int kDataOffset = record_header::kSize + kReservedSize;  // 8332
constexpr int kRecordSize = 256;
}  // namespace header_file

// Layout of a MessageHeader (256 bytes).
namespace message_header {
constexpr int kNumber = 1;
constexpr int kId = 5;
constexpr int kNumberLink = 9;
constexpr int kIdLink = 13;
constexpr int kFirstBlock = 17;
constexpr int kFrom = 21;       // string[25]
constexpr int kFromMax = 25;
constexpr int kTo = 51;         // string[25]
constexpr int kToMax = 25;
constexpr int kSubject = 81;    // string[40]
constexpr int kSubjectMax = 40;
constexpr int kTime = 122;      // hour, minute
constexpr int kDate = 124;      // year mod 100, month, day
constexpr int kReplyCount = 131;
constexpr int kPrevNumber = 198;
constexpr int kNextNumber = 202;
constexpr int kThreadPrev = 206;
constexpr int kThreadNext = 210;
constexpr int kThreadRoot = 214;
constexpr int kLastReply = 218;
constexpr int kParentId = 222;
constexpr int kAddrPrev = 226;
constexpr int kAddrNext = 230;
constexpr int kNextRecord = 236;
constexpr int kAddrNextRecord = 240;
constexpr int kSize = 256;
}  // namespace message_header

// Layout of a MemberRecord: the first 128 bytes of each record of the member file,
// whose records may be larger.
namespace member_record {
constexpr int kName = 17;            // string[25], upper case; tree key
constexpr int kNameMax = 25;
constexpr int kFirstAddressed = 53;
constexpr int kLastAddressed = 57;
constexpr int kSize = 128;
}  // namespace member_record

// In-memory forms: the named fields and the whole record, so that bytes the program
// does not interpret travel with it. Encode copies Raw and writes the named fields
// over it; Decode fills both from the bytes.
struct BaseInfo {
  uint8_t Compressed = 0;
  int32_t MessageCount = 0, HighNumber = 0, HeadNumber = 0, TailNumber = 0;
  std::array<uint8_t, base_info::kSize> Raw{};
};
void EncodeBaseInfo(const BaseInfo& b, uint8_t* block);
void DecodeBaseInfo(const uint8_t* block, BaseInfo& b);

// Copies the settings of a 128-byte BaseInfo into the node FindArea(name) gives;
// Name, DataPath, RecordNumber and Drive stay. No node: nothing changes.
void RefreshSubboardNode(const std::string& name, const uint8_t* base_info);

struct MessageHeader {
  int32_t Number = 0, Id = 0, NumberLink = 0, IdLink = 0, FirstBlock = 0;
  std::string From, To, Subject;
  PackedTime Time;
  PackedDate Date;
  int32_t ReplyCount = 0, PrevNumber = 0, NextNumber = 0, ThreadPrev = 0, ThreadNext = 0,
          ThreadRoot = 0, LastReply = 0, ParentId = 0, AddrPrev = 0, AddrNext = 0,
          NextRecord = 0, AddrNextRecord = 0;
  std::array<uint8_t, message_header::kSize> Raw{};
};
void EncodeMessageHeader(const MessageHeader& h, uint8_t* record);
void DecodeMessageHeader(const uint8_t* record, MessageHeader& h);

struct MemberRecord {
  std::string Name;
  int32_t FirstAddressed = 0, LastAddressed = 0;
  std::array<uint8_t, member_record::kSize> Raw{};
};
void EncodeMemberRecord(const MemberRecord& m, uint8_t* record);
void DecodeMemberRecord(const uint8_t* record, MemberRecord& m);

struct MessageBase {
  RecordFile HeaderFile;
  RecordFile TextFile;
  RecordFile MemberFile;
  BaseInfo Info;
  // Outlives opening and closing: one run posts many messages to the same subboard.
  TakenIdMemory TakenIds;
};

// The program-wide message base.
extern MessageBase TheMessageBase;

enum MessageBaseFiles : uint8_t { kHeaderFile = 1, kTextFile = 2, kMemberFile = 4 };

// Start-up step: the three files of TheMessageBase closed, no MessageIds known, the
// MessageId generator seeded from the time of day, and an exit handler that closes
// TheMessageBase (releasing held region locks).
void MessageBaseStartup();
// Opens the files named by `files` (bits of MessageBaseFiles) of the subboard that
// FindArea gives for `subboard`: its DataPath and name with .HDR, .MSG and .MBR.
// With the header bit, everything open is closed first, and the BaseInfo read at
// open refreshes the subboard's AreaNode. True when every file asked for opened;
// after a failure the later files are not tried and the earlier ones stay open for
// CloseMessageBase. A header file whose records are not 256 bytes or overlap the
// hash tables, or a text file of records under 256 bytes, does not open. A member
// file whose records cannot hold a MemberRecord (under 128 bytes) is left closed,
// and the base counts as open without it: posts then have no addressee links.
bool OpenMessageBase(const std::string& subboard, MessageBase& base, uint8_t files);
// Closes whichever files are open; harmless on a closed base.
void CloseMessageBase(MessageBase& base);
// The 128 BaseInfo bytes at offset 12 of the header file, into or from base.Info.
// No lock of their own: posting holds the header file's lock around them.
void ReadBaseInfo(MessageBase& base);
void WriteBaseInfo(MessageBase& base);
// The MessageId of the header's Date and Time with a fresh r of 0..127.
int32_t PackMessageId(const MessageHeader& header);
// The same with a given r. Bits 31..27 (year byte - 87) & 31, 26..23 month, 22..18
// day, 17..13 hour, 12..7 minute, 6..0 r; a value with bit 31 set is negated, so
// the Id of a real date is never negative.
int32_t PackMessageIdWith(const MessageHeader& header, uint8_t r);

// a + b as the BBS's 32-bit arithmetic gives it: a damaged counter wraps instead
// of overflowing.
inline int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_MESSAGE_BASE_H_
