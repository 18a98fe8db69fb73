// Bounded walks over the links the BBS keeps inside records, for listings and
// checks. A walk never reads outside the file's records, never visits a record twice,
// and hands every damaged link to its caller instead of ending the program, so a
// damaged file cannot make the tool hang or stop half-way.
#ifndef ZANDREL_ENGINE_RECORD_WALK_H_
#define ZANDREL_ENGINE_RECORD_WALK_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/damage_report.h"
#include "engine/record_file.h"

namespace zandrel {

// Reads whole records of an open record file by number. The record count is taken
// once, when the reader is made. Records land in a buffer of at least `min_size`
// bytes whose bytes past the record size stay zero, so decoders at fixed offsets
// never read beyond it.
class RecordReader {
 public:
  RecordReader(RecordFile& f, size_t min_size);
  RecordFile& File() { return file_; }
  int32_t Count() const { return count_; }
  bool InRange(int32_t n) const { return n >= 1 && n <= count_; }
  // n must be in range. The bytes stay valid until the next Read.
  const uint8_t* Read(int32_t n);

 private:
  RecordFile& file_;
  int32_t count_;
  std::vector<uint8_t> buffer_;
};

// Answers false to end the walk there.
using RecordVisitor = std::function<bool(int32_t n, const uint8_t* record)>;

// What the records of a walk must be: in use (byte 0 not 255), free (255), or either
// (for readers that follow the links as the BBS does, whatever the records hold).
enum class WalkOver : uint8_t { kLiveRecords, kFreeRecords, kAnyRecords };

// Follows the chain from `first` through the signed 32-bit link at `link_offset` of
// each record, until a link of 0, a false from `visit` or damage: a link outside
// 1..Count, a record this walk met before, a record of the wrong kind. Answers the
// number of records visited.
int32_t WalkChain(RecordReader& r, int32_t first, int link_offset, WalkOver over,
                  const RecordVisitor& visit, const DamageSink& damage);

// Visits the tree from `root` in key order (left subtree, record, right subtree),
// with an explicit stack, so that a degenerate tree of thousands of records cannot
// exhaust the call stack. A link outside 1..Count, to a record of the wrong kind or
// to a record met before is damage and is not followed. Answers the number of
// records visited. The one tree walk of every reader of a tree: the checks, the
// listings, the rebalance and the area lists.
int32_t WalkTree(RecordReader& r, int32_t root, const RecordVisitor& visit,
                 const DamageSink& damage, WalkOver over = WalkOver::kLiveRecords);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_RECORD_WALK_H_
