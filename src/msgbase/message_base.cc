#include "msgbase/message_base.h"

#include <cstring>
#include <random>

#include "bbs/area_list.h"
#include "dos/dos.h"
#include "engine/shared_access.h"
#include "textstore/text_store.h"
#include "util/coding.h"

namespace zandrel {

MessageBase TheMessageBase;

namespace {

namespace bi = base_info;
namespace mh = message_header;
namespace mr = member_record;

// The random low bits r of new MessageIds; seeded from the time of day at start-up.
std::minstd_rand IdGenerator;
constexpr int kIdRandomMax = 127;
// The year byte 87 (1987) packs as 0.
constexpr int kIdFirstYear = 87;

// The signed 32-bit fields of each record, encoded and decoded alike.
template <typename Record>
struct Int32Field {
  int offset;
  int32_t Record::*field;
};

constexpr Int32Field<BaseInfo> kBaseInfoNumbers[] = {
    {bi::kMessageCount, &BaseInfo::MessageCount},
    {bi::kHighNumber, &BaseInfo::HighNumber},
    {bi::kHeadNumber, &BaseInfo::HeadNumber},
    {bi::kTailNumber, &BaseInfo::TailNumber},
};

constexpr Int32Field<MessageHeader> kHeaderNumbers[] = {
    {mh::kNumber, &MessageHeader::Number},
    {mh::kId, &MessageHeader::Id},
    {mh::kNumberLink, &MessageHeader::NumberLink},
    {mh::kIdLink, &MessageHeader::IdLink},
    {mh::kFirstBlock, &MessageHeader::FirstBlock},
    {mh::kReplyCount, &MessageHeader::ReplyCount},
    {mh::kPrevNumber, &MessageHeader::PrevNumber},
    {mh::kNextNumber, &MessageHeader::NextNumber},
    {mh::kThreadPrev, &MessageHeader::ThreadPrev},
    {mh::kThreadNext, &MessageHeader::ThreadNext},
    {mh::kThreadRoot, &MessageHeader::ThreadRoot},
    {mh::kLastReply, &MessageHeader::LastReply},
    {mh::kParentId, &MessageHeader::ParentId},
    {mh::kAddrPrev, &MessageHeader::AddrPrev},
    {mh::kAddrNext, &MessageHeader::AddrNext},
    {mh::kNextRecord, &MessageHeader::NextRecord},
    {mh::kAddrNextRecord, &MessageHeader::AddrNextRecord},
};

constexpr Int32Field<MemberRecord> kMemberNumbers[] = {
    {mr::kFirstAddressed, &MemberRecord::FirstAddressed},
    {mr::kLastAddressed, &MemberRecord::LastAddressed},
};

// Starts the bytes from the record's Raw copy and writes its numbers over them.
template <typename Record, size_t N>
void EncodeRecord(const Record& r, const Int32Field<Record> (&fields)[N], uint8_t* bytes) {
  std::memcpy(bytes, r.Raw.data(), r.Raw.size());
  for (const auto& f : fields) EncodeSigned32(bytes + f.offset, r.*f.field);
}

// Keeps the bytes as the record's Raw copy and reads its numbers from them.
template <typename Record, size_t N>
void DecodeRecord(const uint8_t* bytes, const Int32Field<Record> (&fields)[N], Record& r) {
  std::memcpy(r.Raw.data(), bytes, r.Raw.size());
  for (const auto& f : fields) r.*f.field = DecodeSigned32(bytes + f.offset);
}

// Our record buffers are as large as the layouts: a file of larger records would be
// read past them. A header file whose records start before the end of the hash
// tables would have headers written over the tables.
bool HeaderFileFits(const RecordFile& f) {
  return f.RecordSize == header_file::kRecordSize && f.DataOffset >= header_file::kDataOffset;
}
// Text blocks are 256 bytes; shorter records would cut off each block's link.
bool TextFileFits(const RecordFile& f) { return f.RecordSize >= text_block::kSize; }
// Member records are the first 128 bytes of records of any size from 128 on.
bool MemberFileFits(const RecordFile& f) { return f.RecordSize >= mr::kSize; }

enum class FileOpen : uint8_t { kOpened, kNotOpened, kUnfit };

// Opens one file of the base; one that opens but does not fit is closed again.
FileOpen OpenBaseFile(RecordFile& f, const std::string& path, bool (*fits)(const RecordFile&)) {
  CloseRecordFile(f);
  AssignRecordFile(f, path);
  if (!OpenRecordFile(f)) return FileOpen::kNotOpened;
  if (fits(f)) return FileOpen::kOpened;
  CloseRecordFile(f);
  return FileOpen::kUnfit;
}

}  // namespace

void EncodeBaseInfo(const BaseInfo& b, uint8_t* block) {
  EncodeRecord(b, kBaseInfoNumbers, block);
  block[bi::kCompressed] = b.Compressed;
}

void DecodeBaseInfo(const uint8_t* block, BaseInfo& b) {
  DecodeRecord(block, kBaseInfoNumbers, b);
  b.Compressed = block[bi::kCompressed];
}

void EncodeMessageHeader(const MessageHeader& h, uint8_t* record) {
  EncodeRecord(h, kHeaderNumbers, record);
  EncodeShortString(record + mh::kFrom, mh::kFromMax, h.From);
  EncodeShortString(record + mh::kTo, mh::kToMax, h.To);
  EncodeShortString(record + mh::kSubject, mh::kSubjectMax, h.Subject);
  record[mh::kTime] = h.Time.Hour;
  record[mh::kTime + 1] = h.Time.Minute;
  record[mh::kDate] = h.Date.Year;
  record[mh::kDate + 1] = h.Date.Month;
  record[mh::kDate + 2] = h.Date.Day;
}

void DecodeMessageHeader(const uint8_t* record, MessageHeader& h) {
  DecodeRecord(record, kHeaderNumbers, h);
  h.From = DecodeShortString(record + mh::kFrom, mh::kFromMax);
  h.To = DecodeShortString(record + mh::kTo, mh::kToMax);
  h.Subject = DecodeShortString(record + mh::kSubject, mh::kSubjectMax);
  h.Time = PackedTime{record[mh::kTime], record[mh::kTime + 1]};
  h.Date = PackedDate{record[mh::kDate], record[mh::kDate + 1], record[mh::kDate + 2]};
}

void EncodeMemberRecord(const MemberRecord& m, uint8_t* record) {
  EncodeRecord(m, kMemberNumbers, record);
  EncodeShortString(record + mr::kName, mr::kNameMax, m.Name);
}

void DecodeMemberRecord(const uint8_t* record, MemberRecord& m) {
  DecodeRecord(record, kMemberNumbers, m);
  m.Name = DecodeShortString(record + mr::kName, mr::kNameMax);
}

void MessageBaseStartup() {
  TheMessageBase.HeaderFile = ClosedRecordFile;
  TheMessageBase.TextFile = ClosedRecordFile;
  TheMessageBase.MemberFile = ClosedRecordFile;
  TheMessageBase.TakenIds.Forget();
  const dos::Time now = dos::GetTime();
  IdGenerator.seed(((now.hour * 60u + now.minute) * 60u + now.second) * 100u + now.hundredths);
  // Closing releases the region locks other nodes would otherwise wait on.
  dos::AddExitHandler([] { CloseMessageBase(TheMessageBase); });
}

void RefreshSubboardNode(const std::string& name, const uint8_t* block) {
  AreaNode* node = FindArea(name);
  if (node == nullptr) return;
  namespace bi = base_info;
  node->Value = DecodeFixed16(block + bi::kValue);
  node->Flags = DecodeFixed32(block + bi::kFlags);
  node->Text40 = DecodeShortString(block + bi::kText40, area_record::kText40Max);
  node->Setting = block[bi::kSetting];
  node->SecondFlags = DecodeFixed32(block + bi::kSecondFlags);
  node->Text25 = DecodeShortString(block + bi::kText25, area_record::kText25Max);
  node->SecondSetting = block[bi::kSecondSetting];
}

bool OpenMessageBase(const std::string& subboard, MessageBase& base, uint8_t files) {
  const AreaNode* node = FindArea(subboard);
  if (node == nullptr) return false;
  // The names come from the subboard's own definition, never from the caller.
  const std::string stem = node->DataPath + node->Name;
  bool ok = true;
  if (files & kHeaderFile) {
    CloseMessageBase(base);
    ok = OpenBaseFile(base.HeaderFile, stem + ".HDR", HeaderFileFits) == FileOpen::kOpened;
    if (ok) {
      ReadBaseInfo(base);
      RefreshSubboardNode(subboard, base.Info.Raw.data());
    }
  }
  if ((files & kTextFile) && ok) {
    ok = OpenBaseFile(base.TextFile, stem + ".MSG", TextFileFits) == FileOpen::kOpened;
  }
  if ((files & kMemberFile) && ok) {
    // Short member records would be read past their ends: such a file counts as
    // not open, which posting knows how to do without.
    ok = OpenBaseFile(base.MemberFile, stem + ".MBR", MemberFileFits) != FileOpen::kNotOpened;
  }
  return ok;
}

void CloseMessageBase(MessageBase& base) {
  CloseRecordFile(base.HeaderFile);
  CloseRecordFile(base.TextFile);
  CloseRecordFile(base.MemberFile);
}

void ReadBaseInfo(MessageBase& base) {
  uint8_t block[bi::kSize];
  ReadBytes(base.HeaderFile.File, block, bi::kFileOffset, bi::kSize);
  DecodeBaseInfo(block, base.Info);
}

void WriteBaseInfo(MessageBase& base) {
  uint8_t block[bi::kSize];
  EncodeBaseInfo(base.Info, block);
  WriteBytes(base.HeaderFile.File, block, bi::kFileOffset, bi::kSize);
}

int32_t PackMessageId(const MessageHeader& header) {
  std::uniform_int_distribution<int> r(0, kIdRandomMax);
  return PackMessageIdWith(header, static_cast<uint8_t>(r(IdGenerator)));
}

int32_t PackMessageIdWith(const MessageHeader& header, uint8_t r) {
  // Each field is masked to its width, so a date out of range cannot spill into
  // its neighbours.
  uint32_t id = (static_cast<uint32_t>(header.Date.Year - kIdFirstYear) & 0x1Fu) << 27 |
                (header.Date.Month & 0x0Fu) << 23 | (header.Date.Day & 0x1Fu) << 18 |
                (header.Time.Hour & 0x1Fu) << 13 | (header.Time.Minute & 0x3Fu) << 7 |
                (r & 0x7Fu);
  if (id & 0x80000000u) id = 0u - id;
  return static_cast<int32_t>(id);
}

}  // namespace zandrel
