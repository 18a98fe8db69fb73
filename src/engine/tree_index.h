// The tree index and the ordered chain, kept inside the records of a record file.
// The IndexHeader (root, chain head, count) lies at file offset 12; every linked
// record keeps its status byte at 0 and its links at offsets 1..16.
#ifndef ZANDREL_ENGINE_TREE_INDEX_H_
#define ZANDREL_ENGINE_TREE_INDEX_H_

#include <cstdint>

#include "engine/record_file.h"

namespace zandrel {

namespace index_header {
constexpr int kFileOffset = 12;
constexpr int kRoot = 0;       // int32
constexpr int kChainHead = 4;  // int32
constexpr int kCount = 8;      // int32
constexpr int kSize = 12;
}  // namespace index_header

// Link fields of a linked record.
namespace record_links {
constexpr int kStatus = 0;
constexpr int kLeft = 1;
constexpr int kRight = 5;
constexpr int kPrevious = 9;
constexpr int kNext = 13;
constexpr int kOwnerData = 17;
}  // namespace record_links

struct IndexHeader {
  int32_t Root = 0;
  int32_t ChainHead = 0;
  int32_t Count = 0;
};

// The owner's comparison of a key record with a stored record. For the tree and
// ChainRemove: 0 key before, 1 equal, 2 key after. For ChainInsert: 0 = the new record
// belongs after the stored one (walk on), 1 or 2 = before it. An answer above 2 counts
// as 2.
using KeyCompare = uint8_t (*)(const uint8_t* key, const uint8_t* stored);

// The 12 bytes at offset 12, with no lock of their own.
void ReadIndexHeader(RecordFile& f, IndexHeader& h);
void WriteIndexHeader(RecordFile& f, const IndexHeader& h);

// Every walk below checks each link before it follows or stores it: a link outside the
// file, or more steps than the file has records, ends the run with "Damaged index on
// file " and the path (exit code 2) before anything is written.

int32_t TreeRoot(RecordFile& f);
// No lock. After a match: found = the record, parent = the one above it (0 for the
// root), result 1, and `key` holds the stored record. After a miss: found = parent =
// the record the key would hang under, result 0 (left) or 2 (right); all 0 for an
// empty tree.
void TreeSearch(RecordFile& f, uint8_t* key, KeyCompare compare, int32_t& found,
                int32_t& parent, uint8_t& result);
// Under the file's lock: hangs `record` (its tree links cleared) into the tree as
// record n, or a newly allocated one when n is 0, and counts it; m = its number. A key
// already present gives m = 0, writes nothing and leaves the stored record in `record`.
// A refused lock leaves m as it was. A count that cannot grow is damage.
void TreeInsert(RecordFile& f, uint8_t* record, KeyCompare compare, int32_t n, int32_t& m);
// Under the file's lock: takes the record matching `key` out of the tree (its in-order
// predecessor takes its place when it has two children); `key` gets the stored record,
// which is neither changed nor freed. A missing key writes nothing.
void TreeDelete(RecordFile& f, uint8_t* key, KeyCompare compare);
// Under the file's lock: links `record` into the chain as record n (allocated when 0),
// in front of the first record the function does not answer 0 for, else at the end;
// m = its number, or n when the lock is refused. The count is not changed.
void ChainInsert(RecordFile& f, uint8_t* record, KeyCompare compare, int32_t n, int32_t& m);
// Under the file's lock: unlinks the first record matching `key`; it keeps its own
// links and is not freed. No match changes nothing.
void ChainRemove(RecordFile& f, const uint8_t* key, KeyCompare compare);
// The walks of ChainInsert and ChainRemove alone, with no lock and nothing written,
// for owners that must meet damage before the first write of an operation that does
// other writes first. Each answers the record its walk stops at (0 = none): the one
// the new record would go in front of, or the first record matching `key`.
int32_t ChainInsertPlace(RecordFile& f, const uint8_t* record, KeyCompare compare);
int32_t ChainFind(RecordFile& f, const uint8_t* key, KeyCompare compare);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_TREE_INDEX_H_
