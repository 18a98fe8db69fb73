// Posting a message: text stored, number and MessageId given, both hash tables,
// the reply thread, the base-wide chain and the addressee chain linked, counters
// updated, all under the header file's and text file's locks.
#ifndef ZANDREL_MSGBASE_POSTING_H_
#define ZANDREL_MSGBASE_POSTING_H_

#include <cstdint>
#include <string>

#include "msgbase/message_base.h"
#include "text/text.h"

namespace zandrel {

// How a message is posted.
struct PostOptions {
  int32_t ReplyTo = 0;    // 0 a new thread, > 0 the MessageId replied to, < 0 minus its number
  bool Progress = false;  // "Saving" and the text store's dots on the console
  bool NewId = true;      // a fresh MessageId, else the caller's Id
};

// Posts the header (From, To, Subject, Date, Time set by the caller on a zero-filled
// record) with `text` to the open base, holding the header and text files' locks
// throughout. Answers the header record number, 0 when
// nothing was posted (a lock refused, no text, the base not open); the header then
// holds everything posting set. Everything the post walks (free chains, both tables,
// the thread, the base-wide tail, the member tree) is walked before its first write,
// so damage ends the run with the base as it was.
int32_t PostMessage(MessageBase& base, TextListVar& text, MessageHeader& header,
                    const PostOptions& options = {});
// Stores the text and, when some was stored, indexes the header. Answers the header
// record number, 0 when no text was stored (no header record is taken then).
int32_t SaveMessage(MessageBase& base, MessageHeader& header, TextListVar& text, bool compress,
                    bool progress);
// Links the new header (record n) into the reply thread, the base-wide chain and,
// when its addressee is a member, the addressee chain, and writes it. A parent,
// tail or latest addressed message that is not found leaves that one link unmade.
// The caller holds the header and text files' locks.
void LinkMessage(MessageBase& base, MessageHeader& header, int32_t reply_to, int32_t n);
// The member record number of `name` (cut to 25 characters, upper-cased), 0 when
// there is no such member or no member file; on success `member` holds the record.
int32_t FindMember(MessageBase& base, const std::string& name, MemberRecord& member);
// One member record, for n > 0 only.
void ReadMember(MessageBase& base, int32_t n, MemberRecord& member);
void WriteMember(MessageBase& base, int32_t n, const MemberRecord& member);
// The member tree's KeyCompare on Name, byte by byte (a prefix is the smaller):
// 0 key smaller, 1 equal, 2 key greater.
uint8_t CompareMemberNames(const uint8_t* key, const uint8_t* stored);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_POSTING_H_
