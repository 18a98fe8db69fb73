#include "msgbase/posting.h"

#include <algorithm>
#include <array>
#include <vector>

#include "dos/dos.h"
#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "msgbase/header_index.h"
#include "textstore/text_store.h"
#include "util/coding.h"

namespace zandrel {

namespace {

namespace mr = member_record;
using MemberBytes = std::array<uint8_t, mr::kSize>;

// The message replied to: by MessageId (reply_to > 0) or by number (reply_to < 0).
int32_t FindParent(MessageBase& base, MessageHeader& parent, int32_t reply_to) {
  if (reply_to > 0) return FindHeader(base, parent, kIdTable, reply_to);
  if (reply_to < 0) {
    const int32_t number = static_cast<int32_t>(0u - static_cast<uint32_t>(reply_to));
    return FindHeader(base, parent, kNumberTable, number);
  }
  return 0;
}

// Places the new message in its thread: below its parent, right after the parent's
// latest direct reply (or the parent itself) in thread order. Without a parent it
// starts a thread of its own.
void LinkReplyThread(MessageBase& base, MessageHeader& header, int32_t reply_to) {
  header.LastReply = header.Id;
  MessageHeader parent;
  const int32_t p = FindParent(base, parent, reply_to);
  if (p == 0) {
    header.ThreadRoot = header.Id;
    header.ParentId = 0;
    header.ThreadPrev = 0;
    header.ThreadNext = 0;
    return;
  }
  header.ThreadRoot = parent.ThreadRoot;
  header.ParentId = parent.Id;
  const int32_t after = parent.LastReply;
  parent.LastReply = header.Id;
  parent.ReplyCount = WrappingAdd(parent.ReplyCount, 1);
  WriteHeaderRecord(base, p, parent);

  // Read after the parent was written: when `after` is the parent's own Id, this is
  // the parent as just changed.
  MessageHeader before;
  const int32_t q = FindHeader(base, before, kIdTable, after);
  if (q == 0) return;
  header.ThreadPrev = after;
  header.ThreadNext = before.ThreadNext;
  before.ThreadNext = header.Id;
  WriteHeaderRecord(base, q, before);
  if (header.ThreadNext == 0) return;
  MessageHeader following;
  const int32_t c = FindHeader(base, following, kIdTable, header.ThreadNext);
  if (c == 0) return;
  following.ThreadPrev = header.Id;
  WriteHeaderRecord(base, c, following);
}

// Appends the new message (record n) to the base-wide chain of all messages.
void LinkBaseChain(MessageBase& base, MessageHeader& header, int32_t n) {
  BaseInfo& info = base.Info;
  header.PrevNumber = info.TailNumber;
  header.NextNumber = 0;
  header.NextRecord = 0;
  if (header.PrevNumber == 0) {
    info.HeadNumber = header.Number;
    info.TailNumber = header.Number;
    WriteBaseInfo(base);
    return;
  }
  MessageHeader tail;
  const int32_t t = FindHeader(base, tail, kNumberTable, header.PrevNumber);
  if (t == 0) return;
  tail.NextNumber = header.Number;
  tail.NextRecord = n;
  WriteHeaderRecord(base, t, tail);
}

// Appends the new message (record n) to its addressee's chain, whose ends the
// member record keeps.
void LinkAddresseeChain(MessageBase& base, MessageHeader& header, int32_t n, int32_t m,
                        MemberRecord& member) {
  if (member.LastAddressed == 0) {
    member.FirstAddressed = header.Number;
    member.LastAddressed = header.Number;
    WriteMember(base, m, member);
    header.AddrPrev = 0;
    header.AddrNext = 0;
    header.AddrNextRecord = 0;
    return;
  }
  MessageHeader latest;
  const int32_t l = FindHeader(base, latest, kNumberTable, member.LastAddressed);
  if (l == 0) return;
  header.AddrPrev = latest.Number;
  header.AddrNext = 0;
  header.AddrNextRecord = 0;
  latest.AddrNext = header.Number;
  latest.AddrNextRecord = n;
  WriteHeaderRecord(base, l, latest);
  member.LastAddressed = header.Number;
  WriteMember(base, m, member);
}

// The walks a post makes, done before its first write so that damage they meet ends
// the run with nothing changed: the header file's free chain; the chains of both
// tables, settling a unique Number and Id as IndexNewHeader would (it then links at
// its first try); the parent and its neighbours in thread order; the base-wide
// chain's tail; the addressee's member record and latest message. The text store
// checks its own free chain before it writes.
void WalkAhead(MessageBase& base, MessageHeader& header, int32_t reply_to) {
  CheckFreeRecords(base.HeaderFile, 1);
  SettleKeys(base, header);
  MessageHeader met;
  MessageHeader parent;
  if (FindParent(base, parent, reply_to) != 0 &&
      FindHeader(base, met, kIdTable, parent.LastReply) != 0 && met.ThreadNext != 0) {
    FindHeader(base, met, kIdTable, met.ThreadNext);
  }
  if (base.Info.TailNumber != 0) FindHeader(base, met, kNumberTable, base.Info.TailNumber);
  MemberRecord member;
  if (!header.To.empty() && FindMember(base, header.To, member) != 0 &&
      member.LastAddressed != 0) {
    FindHeader(base, met, kNumberTable, member.LastAddressed);
  }
}

}  // namespace

int32_t PostMessage(MessageBase& base, TextListVar& text, MessageHeader& header,
                    const PostOptions& options) {
  const int32_t reply_to = options.ReplyTo;
  const bool progress = options.Progress;
  if (!base.HeaderFile.Open || !base.TextFile.Open) return 0;
  if (!LockRecordFile(base.HeaderFile)) return 0;
  if (!LockRecordFile(base.TextFile)) {
    UnlockRecordFile(base.HeaderFile);
    return 0;
  }
  // Under the lock: the counters and chain ends as other nodes left them.
  ReadBaseInfo(base);
  if (progress) dos::ConsoleWrite("Saving");
  header.Number = WrappingAdd(base.Info.HighNumber, 1);
  if (options.NewId) header.Id = PackMessageId(header);
  WalkAhead(base, header, reply_to);
  const int32_t n = SaveMessage(base, header, text, base.Info.Compressed != 0, progress);
  if (n != 0) {
    LinkMessage(base, header, reply_to, n);
    BaseInfo& info = base.Info;
    info.MessageCount = WrappingAdd(info.MessageCount, 1);
    info.HighNumber = header.Number;
    if (info.HeadNumber == 0) info.HeadNumber = header.Number;
    info.TailNumber = header.Number;
    WriteBaseInfo(base);
  }
  UnlockRecordFile(base.TextFile);
  UnlockRecordFile(base.HeaderFile);
  return n;
}

int32_t SaveMessage(MessageBase& base, MessageHeader& header, TextListVar& text, bool compress,
                    bool progress) {
  if (!LockRecordFile(base.HeaderFile)) return 0;
  header.FirstBlock = StoreMessageText(base.TextFile, text, compress, progress);
  // A header without a body is not posted: no record is taken for it. The body is
  // on disk before any header links to it.
  int32_t n = 0;
  if (header.FirstBlock != 0) {
    FlushFile(base.TextFile.File);
    n = IndexNewHeader(base, header);
  }
  UnlockRecordFile(base.HeaderFile);
  return n;
}

void LinkMessage(MessageBase& base, MessageHeader& header, int32_t reply_to, int32_t n) {
  LinkReplyThread(base, header, reply_to);
  LinkBaseChain(base, header, n);
  // A base without a member file, or with its lock refused, posts without
  // addressee links.
  if (!header.To.empty() && base.MemberFile.Open && LockRecordFile(base.MemberFile)) {
    MemberRecord member;
    const int32_t m = FindMember(base, header.To, member);
    if (m != 0) LinkAddresseeChain(base, header, n, m, member);
    UnlockRecordFile(base.MemberFile);
  }
  WriteHeaderRecord(base, n, header);
}

int32_t FindMember(MessageBase& base, const std::string& name, MemberRecord& member) {
  std::string key_name = name.substr(0, mr::kNameMax);
  UpCaseInPlace(key_name);
  if (!base.MemberFile.Open) return 0;
  // A match leaves the whole stored record, of the file's record size, in the key.
  std::vector<uint8_t> key(std::max<size_t>(base.MemberFile.RecordSize, mr::kSize), 0);
  EncodeShortString(key.data() + mr::kName, mr::kNameMax, key_name);
  int32_t found = 0;
  int32_t parent = 0;
  uint8_t result = 0;
  TreeSearch(base.MemberFile, key.data(), CompareMemberNames, found, parent, result);
  if (result != 1) return 0;
  ReadMember(base, found, member);
  return found;
}

void ReadMember(MessageBase& base, int32_t n, MemberRecord& member) {
  if (n <= 0) return;
  MemberBytes record;
  ReadRecordStart(base.MemberFile, n, record.data(), mr::kSize);
  DecodeMemberRecord(record.data(), member);
}

void WriteMember(MessageBase& base, int32_t n, const MemberRecord& member) {
  if (n <= 0) return;
  MemberBytes record;
  EncodeMemberRecord(member, record.data());
  // The bytes of a larger record after the MemberRecord are the BBS's: left alone.
  WriteRecordStart(base.MemberFile, n, record.data(), mr::kSize);
}

uint8_t CompareMemberNames(const uint8_t* key, const uint8_t* stored) {
  const std::string a = DecodeShortString(key + mr::kName, mr::kNameMax);
  const std::string b = DecodeShortString(stored + mr::kName, mr::kNameMax);
  if (a == b) return 1;
  return a < b ? 0 : 2;
}

}  // namespace zandrel
