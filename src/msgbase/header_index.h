// The header file's two hash tables: NumberTable and IdTable, 1024 buckets each,
// every bucket a chain of headers with strictly descending keys. The caller holds
// the header file's lock.
#ifndef ZANDREL_MSGBASE_HEADER_INDEX_H_
#define ZANDREL_MSGBASE_HEADER_INDEX_H_

#include <cstdint>

#include "msgbase/message_base.h"

namespace zandrel {

enum HeaderTable : uint8_t { kNumberTable = 0, kIdTable = 1 };

int32_t ReadBucket(MessageBase& base, uint8_t table, int32_t bucket);
void WriteBucket(MessageBase& base, uint8_t table, int32_t bucket, int32_t record);
int32_t FindHeader(MessageBase& base, MessageHeader& buffer, uint8_t table, int32_t key);
bool LinkIntoChain(MessageBase& base, MessageHeader& header, uint8_t table, int32_t n);
int32_t IndexNewHeader(MessageBase& base, MessageHeader& header);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_HEADER_INDEX_H_
