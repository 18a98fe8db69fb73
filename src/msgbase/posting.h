// Posting a message: text stored, number and MessageId given, both hash tables,
// the reply thread, the base-wide chain and the addressee chain linked, counters
// updated, all under the header file's and text file's locks.
#ifndef ZANDREL_MSGBASE_POSTING_H_
#define ZANDREL_MSGBASE_POSTING_H_

#include <cstdint>
#include <string>

#include "app/text/text.h"
#include "msgbase/message_base.h"

namespace zandrel {

// reply_to: 0 a new thread, > 0 the MessageId replied to, < 0 minus its number.
// Answers the header record number, 0 when nothing was posted.
int32_t PostMessage(MessageBase& base, TextListVar& text, MessageHeader& header,
                    int32_t reply_to, bool progress, bool new_id);
int32_t SaveMessage(MessageBase& base, MessageHeader& header, TextListVar& text, bool compress,
                    bool progress);
void LinkMessage(MessageBase& base, MessageHeader& header, int32_t reply_to, int32_t n);
int32_t FindMember(MessageBase& base, const std::string& name, MemberRecord& member);
void ReadMember(MessageBase& base, int32_t n, MemberRecord& member);
void WriteMember(MessageBase& base, int32_t n, const MemberRecord& member);
uint8_t CompareMemberNames(const uint8_t* key, const uint8_t* stored);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_POSTING_H_
