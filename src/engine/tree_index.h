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
// belongs after the stored one (walk on), 1 or 2 = before it.
using KeyCompare = uint8_t (*)(const uint8_t* key, const uint8_t* stored);

void ReadIndexHeader(RecordFile& f, IndexHeader& h);
void WriteIndexHeader(RecordFile& f, const IndexHeader& h);

int32_t TreeRoot(RecordFile& f);
void TreeSearch(RecordFile& f, uint8_t* key, KeyCompare compare, int32_t& found,
                int32_t& parent, uint8_t& result);
void TreeInsert(RecordFile& f, uint8_t* record, KeyCompare compare, int32_t n, int32_t& m);
void TreeDelete(RecordFile& f, uint8_t* key, KeyCompare compare);
void ChainInsert(RecordFile& f, uint8_t* record, KeyCompare compare, int32_t n, int32_t& m);
void ChainRemove(RecordFile& f, const uint8_t* key, KeyCompare compare);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_TREE_INDEX_H_
