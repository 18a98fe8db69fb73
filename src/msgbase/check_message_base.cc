/*
 * Checks one message base by mapping its headers first and testing the links against those maps.
 * The two hash tables are walked before the other links because they fill the maps by record,
 * number and id, where the base-wide chain, threads and addressees then resolve what they name.
 * Walks leave use bits on the records they pass, which catch a record met twice and, afterwards,
 * one that was missed. Damage goes to the report and checking goes on, unless the header file or
 * its reserved area can't be read.
 */
#include "msgbase/check_message_base.h"

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "engine/check_record_file.h"
#include "msgbase/header_index.h"
#include "msgbase/message_base.h"
#include "msgbase/posting.h"
#include "text/text.h"
#include "textstore/check_text_file.h"
#include "textstore/text_store.h"
#include "util/coding.h"

namespace zandrel {

namespace {

// One bit for each way a header can be reached, so they must stay distinct. kInMemberTree can
// share the first bit because it marks records of a different CheckedFile.
constexpr uint8_t kInNumberTable = CheckedFile::kOwnerUse;
constexpr uint8_t kInIdTable = CheckedFile::kOwnerUse << 1;
constexpr uint8_t kOnBaseChain = CheckedFile::kOwnerUse << 2;
constexpr uint8_t kOnAddresseeChain = CheckedFile::kOwnerUse << 3;
constexpr uint8_t kInMemberTree = CheckedFile::kOwnerUse;

constexpr RecordFileShape kHeaderFileShape = {header_file::kRecordSize, header_file::kRecordSize,
                                              record_header::kSize + header_file::kReservedSize};
constexpr RecordFileShape kTextFileShape = {text_block::kSize, text_block::kSize,
                                            record_header::kSize};
// Member records are the first 128 bytes of records of any size from 128 on.
constexpr RecordFileShape kMemberFileShape = {member_record::kSize, UINT16_MAX,
                                              index_header::kFileOffset + index_header::kSize};

// What sets one hash table apart: the offsets are bytes within a header record, and id also gives
// the table's place in the reserved area.
struct Table {
  uint8_t id;
  const char* name;
  int key_offset;
  int link_offset;
  uint8_t use;
};
constexpr std::array<Table, 2> kTables = {{
    {kNumberTable, "NumberTable", message_header::kNumber, message_header::kNumberLink,
     kInNumberTable},
    {kIdTable, "IdTable", message_header::kId, message_header::kIdLink, kInIdTable},
}};

// What the addressee check needs of a member record, kept so that the chains can be walked after
// the member tree is done.
struct Member {
  int32_t Record;
  std::string Name;
  int32_t FirstAddressed, LastAddressed;
};

// The header file and what its tables reached.
struct Headers {
  explicit Headers(CheckedFile& f) : file(f) {}
  CheckedFile& file;
  BaseInfo info;
  std::map<int32_t, MessageHeader> by_record;  // every header a table reached
  std::map<int32_t, int32_t> by_number;        // Number -> record
  std::map<int32_t, int32_t> by_id;            // Id -> record

  // Null when no table reached a header with this id. The at() can't miss, since a table walk that
  // enters an id also enters its record in by_record.
  const MessageHeader* WithId(int32_t id) const {
    const auto found = by_id.find(id);
    return found == by_id.end() ? nullptr : &by_record.at(found->second);
  }
};

std::string Text(int32_t value) { return std::to_string(value); }

// Walks the buckets of one table. Bucket k may hold only positive keys that leave k when divided
// by kBuckets, highest first: bucket 5 could read 2 * kBuckets + 5, kBuckets + 5, 5.
void CheckTableChains(Headers& h, const Table& table, const uint8_t* buckets) {
  std::map<int32_t, int32_t>& by_key = table.id == kNumberTable ? h.by_number : h.by_id;
  for (int32_t k = 0; k < header_file::kBuckets; ++k) {
    int32_t previous_key = 0;
    int32_t previous = 0;
    WalkChain(
        h.file.Reader(), DecodeSigned32(buckets + 4 * k), table.link_offset,
        WalkOver::kLiveRecords,
        [&](int32_t n, const uint8_t* record) {
          const int32_t key = DecodeSigned32(record + table.key_offset);
          // Mark answers true when the bit was set already, by this bucket or an earlier one. The
          // walk ends there, as the rest of the chain has been followed once and may lead round in
          // a circle.
          if (h.file.Mark(n, table.use)) {
            h.file.Violation(n, {DamageKind::kInTableTwice, k, 0, 0, table.name});
            return false;
          }
          if (key <= 0 || key % header_file::kBuckets != k) {
            h.file.Violation(n, {DamageKind::kTableKeyWrongBucket, key, k, 0, table.name});
          }
          // An equal key counts as out of order too: 40 after 40 is reported here and again as a
          // repeated key below.
          if (previous != 0 && key >= previous_key) {
            h.file.Violation(n, {DamageKind::kTableKeyNotDescending, key, previous_key, previous,
                                 table.name});
          }
          // emplace keeps the first record found for a key, so later lookups of a repeated number
          // or id lead to that one.
          if (const auto [at, added] = by_key.emplace(key, n); !added) {
            h.file.Violation(n, {DamageKind::kTableKeyAgain, key, at->second, 0, table.name});
          }
          // Done for either table, so a header missing from one of them is still known to the
          // later checks.
          DecodeMessageHeader(record, h.by_record[n]);
          previous_key = key;
          previous = n;
          return true;
        },
        h.file.Sink(std::string(table.name) + " bucket " + Text(k)));
  }
}

// Both tables from the reserved area; every header in both.
bool CheckTables(Headers& h) {
  // The buffer starts at BaseInfo, not at the start of the file, so the tables' file offsets are
  // reduced by kFileOffset below. Buckets are 4 bytes each, which puts table id 1 4 * kBuckets
  // bytes after table id 0.
  std::vector<uint8_t> reserved(header_file::kReservedSize);
  if (!h.file.ReadBytesAt(base_info::kFileOffset, reserved.data(), header_file::kReservedSize)) {
    return false;
  }
  DecodeBaseInfo(reserved.data(), h.info);
  for (const Table& table : kTables) {
    CheckTableChains(h, table, &reserved[header_file::kNumberTable - base_info::kFileOffset +
                                         table.id * 4 * header_file::kBuckets]);
  }
  // Has to wait until both tables are walked, or headers would lack the second table's bit. A
  // header in neither table is not in by_record and is left to the final count of unreached
  // records.
  for (const auto& [n, header] : h.by_record) {
    for (const Table& table : kTables) {
      if ((h.file.Uses(n) & table.use) == 0) {
        h.file.Violation(n, {DamageKind::kNotInTable, header.Number, table.id, 0, table.name});
      }
    }
  }
  return true;
}

// A chain of headers linked by message number and header record number, in
// ascending numbers: the base-wide chain or one addressee's chain.
struct NumberChain {
  // prev and next hold message numbers, next_record a record number. link_offset is the raw
  // position of that same next_record field, so the two must be set together.
  const char* name;
  int32_t MessageHeader::*prev;
  int32_t MessageHeader::*next;
  int32_t MessageHeader::*next_record;
  int link_offset;
  uint8_t use;
};
constexpr NumberChain kBaseChain = {"base-wide chain", &MessageHeader::PrevNumber,
                                    &MessageHeader::NextNumber, &MessageHeader::NextRecord,
                                    message_header::kNextRecord, kOnBaseChain};
constexpr NumberChain kAddresseeChain = {"addressee chain", &MessageHeader::AddrPrev,
                                         &MessageHeader::AddrNext, &MessageHeader::AddrNextRecord,
                                         message_header::kAddrNextRecord, kOnAddresseeChain};

// Walks `chain` from header record `first`; `also` checks each header further.
// Answers the last header met (Number 0 when none).
MessageHeader CheckNumberChain(Headers& h, int32_t first, const NumberChain& chain,
                               const std::string& start,
                               const std::function<void(int32_t, const MessageHeader&)>& also) {
  const std::string name = chain.name;
  // Number 0 stands for no header yet, which makes the first header's back link have to be 0.
  MessageHeader last;
  WalkChain(
      h.file.Reader(), first, chain.link_offset, WalkOver::kLiveRecords,
      [&](int32_t n, const uint8_t* record) {
        MessageHeader m;
        DecodeMessageHeader(record, m);
        // Leaves last at the header before, so the caller's comparison with the tail uses the last
        // header this walk accepted.
        if (h.file.Mark(n, chain.use)) {
          h.file.Violation(n, {DamageKind::kOnTwoChainsOfOneKind, m.Number});
          return false;
        }
        if (h.by_record.count(n) == 0) {
          h.file.Violation(n, {DamageKind::kOnChainInNoTable, m.Number, 0, 0, name});
        }
        // The link is tested from both sides: where 15 follows 12, 15 must name 12 as previous, 12
        // must name 15 as next, and 15 must be the higher number.
        if (m.*chain.prev != last.Number) {
          h.file.Violation(n, {DamageKind::kChainLinkBackWrong, last.Number, m.*chain.prev, 0, name});
        }
        if (last.Number != 0 && last.*chain.next != m.Number) {
          h.file.Violation(n, {DamageKind::kChainLinkOnWrong, last.Number, last.*chain.next, 0, name});
        }
        if (last.Number != 0 && m.Number <= last.Number) {
          h.file.Violation(n, {DamageKind::kChainNumberOrder, m.Number, last.Number, 0, name});
        }
        also(n, m);
        last = m;
        return true;
      },
      h.file.Sink(start));
  // The record link says the chain is over while the number link still names a message. A walk cut
  // short at a marked record doesn't get here, because its last record link is not 0.
  if (last.*chain.next_record == 0 && last.*chain.next != 0) {
    h.file.Violation({DamageKind::kChainEndsEarly, last.Number, last.*chain.next, 0, name, start});
  }
  return last;
}

// BaseInfo's counters and the base-wide chain from HeadNumber to TailNumber.
void CheckBaseChain(Headers& h) {
  const BaseInfo& info = h.info;
  const int32_t headers = static_cast<int32_t>(h.by_record.size());
  // Compared with the headers the tables reached, not with the number of records in the file.
  if (info.MessageCount != headers) {
    h.file.Violation({DamageKind::kMessageCountWrong, info.MessageCount, headers});
  }
  // Only a HighNumber that is too low is damage: with 95 the highest message, 90 is reported and
  // 97 passes.
  if (!h.by_number.empty() && info.HighNumber < h.by_number.rbegin()->first) {
    h.file.Violation({DamageKind::kHighNumberBelow, info.HighNumber, h.by_number.rbegin()->first});
  }
  // Both 0 is right for a base without headers. Otherwise one report covers it, and the return
  // spares a further one for each header that no chain could reach.
  if (info.HeadNumber == 0 || info.TailNumber == 0) {
    if (info.HeadNumber != info.TailNumber || headers != 0) {
      h.file.Violation({DamageKind::kHeadTailWithHeaders, info.HeadNumber, info.TailNumber, headers});
    }
    return;
  }
  const auto head = h.by_number.find(info.HeadNumber);
  if (head == h.by_number.end()) {
    h.file.Violation({DamageKind::kHeadNumberNoMessage, info.HeadNumber});
    return;
  }
  const MessageHeader last =
      CheckNumberChain(h, head->second, kBaseChain, "BaseInfo HeadNumber", [](int32_t, const MessageHeader&) {});
  if (last.Number != info.TailNumber) {
    h.file.Violation({DamageKind::kTailNumberWrong, info.TailNumber, last.Number});
  }
  // Relies on the walk just made for the bits; it finds headers that are in a table but were
  // skipped by the chain.
  for (const auto& [n, header] : h.by_record) {
    if ((h.file.Uses(n) & kOnBaseChain) == 0) {
      h.file.Violation(n, {DamageKind::kNotOnBaseChain, header.Number});
    }
  }
}

// Every MessageId a header names belongs to a header, and thread order is doubly
// linked.
void CheckThreads(Headers& h) {
  // Answers true only for an id that is set and known. The callers test it first in their
  // conditions, so the WithId they dereference after it is never null; an id of 0 is no link and
  // passes quietly.
  auto require = [&](int32_t n, const char* field, int32_t id) {
    if (id != 0 && h.WithId(id) == nullptr) {
      h.file.Violation(n, {DamageKind::kIdNoMessage, id, 0, 0, field});
      return false;
    }
    return id != 0;
  };
  for (const auto& [n, m] : h.by_record) {
    // A message without a parent starts its thread and is its own root; a reply shares its
    // parent's root. With Id 7 at the top, a reply with ParentId 7 must have ThreadRoot 7, and so
    // must a reply to that reply.
    if (m.ParentId == 0) {
      if (m.ThreadRoot != m.Id) {
        h.file.Violation(n, {DamageKind::kThreadRootNotOwnId, m.ThreadRoot});
      }
    } else if (require(n, "ParentId", m.ParentId) &&
               h.WithId(m.ParentId)->ThreadRoot != m.ThreadRoot) {
      h.file.Violation(n, {DamageKind::kThreadRootDiffersFromParent, m.ThreadRoot,
                           h.WithId(m.ParentId)->ThreadRoot});
    }
    require(n, "ThreadRoot", m.ThreadRoot);
    require(n, "LastReply", m.LastReply);
    // Both directions are tested because either side alone may be wrong: 7 naming 9 as next while
    // 9 names nothing as previous shows up only from 7.
    if (require(n, "ThreadNext", m.ThreadNext) && h.WithId(m.ThreadNext)->ThreadPrev != m.Id) {
      h.file.Violation(n, {DamageKind::kThreadNextBackWrong, m.ThreadNext,
                           h.WithId(m.ThreadNext)->ThreadPrev});
    }
    if (require(n, "ThreadPrev", m.ThreadPrev) && h.WithId(m.ThreadPrev)->ThreadNext != m.Id) {
      h.file.Violation(n, {DamageKind::kThreadPrevBackWrong, m.ThreadPrev,
                           h.WithId(m.ThreadPrev)->ThreadNext});
    }
  }
}

// Runs even when the header file is unusable, so it looks at nothing outside the member file. The
// free chain and the tree are walked before the final count, which reports records that neither
// accounted for.
std::vector<Member> CheckMembers(CheckedFile& members) {
  std::vector<Member> found;
  members.CheckFreeChain();
  members.CheckTree(CompareMemberNames, kInMemberTree, [&](int32_t n, const uint8_t* record) {
    MemberRecord m;
    DecodeMemberRecord(record, m);
    // The addressee check compares names with the upper-cased To field, so a name with lower-case
    // letters could match no message.
    if (m.Name != UpperCase(m.Name)) {
      members.Violation(n, {DamageKind::kMemberNameNotUpper, 0, 0, 0, m.Name});
    }
    found.push_back({n, m.Name, m.FirstAddressed, m.LastAddressed});
    return true;
  });
  members.CheckEveryRecordAccounted(DamageKind::kUnreachedMember);
  return found;
}

// Each member's chain from FirstAddressed to LastAddressed holds messages to it.
void CheckAddresseeChain(Headers& h, CheckedFile& members, const Member& member) {
  // Both ends 0 means no message is addressed to this member, which is sound; just one of them 0
  // is not.
  if (member.FirstAddressed == 0 && member.LastAddressed == 0) return;
  const auto first = h.by_number.find(member.FirstAddressed);
  // LastAddressed is not looked up here. It is compared after the walk with the header where the
  // chain really ended.
  if (member.FirstAddressed == 0 || member.LastAddressed == 0 || first == h.by_number.end()) {
    members.Violation(member.Record,
                      {DamageKind::kAddresseeNoChain, member.FirstAddressed, member.LastAddressed});
    return;
  }
  // Members share one use bit, so a header that sits on two members' chains is reported during the
  // second walk, which stops there.
  const MessageHeader last = CheckNumberChain(
      h, first->second, kAddresseeChain, member.Name + "'s FirstAddressed",
      [&](int32_t n, const MessageHeader& m) {
        if (UpperCase(m.To) != member.Name) {
          h.file.Violation(n, {DamageKind::kAddresseeWrongTo, 0, 0, 0, member.Name, m.To});
        }
      });
  if (last.Number != member.LastAddressed) {
    members.Violation(member.Record,
                      {DamageKind::kLastAddressedWrong, member.LastAddressed, last.Number});
  }
}

// Every member's chain is walked before the headers are searched for stray links, since until then
// a missing bit proves nothing.
void CheckAddressees(Headers& h, CheckedFile& members) {
  for (const Member& member : CheckMembers(members)) CheckAddresseeChain(h, members, member);
  for (const auto& [n, m] : h.by_record) {
    // A header with no links set passes, since a message that is alone on its chain looks the
    // same.
    const bool linked = m.AddrPrev != 0 || m.AddrNext != 0 || m.AddrNextRecord != 0;
    if (linked && (h.file.Uses(n) & kOnAddresseeChain) == 0) {
      h.file.Violation(n, {DamageKind::kAddresseeLinksOffChain, m.Number});
    }
  }
}

void CheckTexts(Headers& h, CheckedFile& text_file) {
  TextFileCheck text(text_file);
  for (const auto& [n, m] : h.by_record) {
    // Block numbers start at 1, so 0 or less gives no chain to follow and is reported against the
    // header.
    if (m.FirstBlock <= 0) {
      h.file.Violation(n, {DamageKind::kFirstBlockInvalid, m.Number, m.FirstBlock});
    } else {
      text.Follow(m.FirstBlock, h.file.Name() + " record " + Text(n));
    }
  }
  // Comes after the last Follow, when the chains of the known headers have been followed.
  text.Finish();
}

}  // namespace

// Opens the three files, then runs the checks in the order they depend on one another, with the
// count of unreached headers last.
void CheckMessageBase(const std::string& base_path, DamageReport& report) {
  CheckedFile header_file(base_path + ".HDR", kHeaderFileShape, message_header::kSize, report);
  CheckedFile text_file(base_path + ".MSG", kTextFileShape, text_block::kSize, report);
  CheckedFile member_file(base_path + ".MBR", kMemberFileShape, member_record::kSize, report);
  for (const CheckedFile* f : {&header_file, &text_file, &member_file}) {
    if (!f->Exists()) report.File(f->Shown(), {DamageKind::kMissing});
  }
  // Without headers no message number can be resolved and no text chain has a start, but the
  // member tree can still be checked by itself.
  if (!header_file.Usable()) {
    if (member_file.Usable()) CheckMembers(member_file);
    return;
  }
  Headers h(header_file);
  header_file.CheckFreeChain();
  // The checks below need BaseInfo and the maps this fills; run without them, they would report
  // sound links as damage.
  if (!CheckTables(h)) return;
  CheckBaseChain(h);
  CheckThreads(h);
  // A missing or unusable member or text file only skips its own part.
  if (member_file.Usable()) CheckAddressees(h, member_file);
  if (text_file.Usable()) CheckTexts(h, text_file);
  header_file.CheckEveryRecordAccounted(DamageKind::kUnreachedHeader);
}

}  // namespace zandrel
