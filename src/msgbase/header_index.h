// The header file's two hash tables: NumberTable and IdTable, 1024 buckets each,
// every bucket a chain of headers with strictly descending keys. The caller holds
// the header file's lock. A chain walk that meets a link outside the file or a
// cycle ends the run as a damaged index (console line, exit code 2) before it
// writes anything.
#ifndef ZANDREL_MSGBASE_HEADER_INDEX_H_
#define ZANDREL_MSGBASE_HEADER_INDEX_H_

#include <cstdint>

#include "msgbase/message_base.h"

namespace zandrel {

// Table 0 is keyed by Number (links in NumberLink), table 1 by Id (links in IdLink).
// A key's bucket is its low 10 bits.
enum HeaderTable : uint8_t { kNumberTable = 0, kIdTable = 1 };

// Entry `bucket` (0..1023) of a table: the header record heading its chain, 0 = empty.
int32_t ReadBucket(MessageBase& base, uint8_t table, int32_t bucket);
void WriteBucket(MessageBase& base, uint8_t table, int32_t bucket, int32_t record);
// The record number of the header with `key`, 0 if none. Every header the walk
// reads lands in `buffer`, so on success it holds the one found; an empty bucket
// leaves it alone. The walk stops at the first key below `key`.
int32_t FindHeader(MessageBase& base, MessageHeader& buffer, uint8_t table, int32_t key);
// Links the header (record n) into its chain in front of the first smaller key,
// writing it, its link set, before anything points at it. False, with nothing
// written, when a header with the same key is in the chain.
bool LinkIntoChain(MessageBase& base, MessageHeader& header, uint8_t table, int32_t n);
// Takes the header in record n out of its chain of `table` with one write: the
// header or table entry that leads to it gets its link; its own record is left as
// it is. False, with nothing written, when the chain of its key does not reach it.
bool UnlinkFromChain(MessageBase& base, uint8_t table, int32_t n);
// Writes nothing to the file: raises Number and then lowers Id until each is free in
// its table, walking the chains IndexNewHeader will walk. The Id passes at once over
// the ids base.TakenIds knows to be taken (taken_ids.h), and the ids found taken are
// added to them.
void SettleKeys(MessageBase& base, MessageHeader& header);
// Settles the keys, then allocates a record for the header and links it into both
// tables; its Id joins base.TakenIds. Answers the record number; the record on disk
// holds the final Number, Id and both links.
int32_t IndexNewHeader(MessageBase& base, MessageHeader& header);

// One MessageHeader record of the header file, read or written whole.
void ReadHeaderRecord(MessageBase& base, int32_t n, MessageHeader& header);
void WriteHeaderRecord(MessageBase& base, int32_t n, const MessageHeader& header);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_HEADER_INDEX_H_
