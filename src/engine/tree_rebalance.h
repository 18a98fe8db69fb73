// A tree index rebuilt balanced: the same records in the same key order under new
// links, so that a search costs about log2 of the records however they arrived. Only
// the records' left and right links and the IndexHeader's root change.
#ifndef ZANDREL_ENGINE_TREE_REBALANCE_H_
#define ZANDREL_ENGINE_TREE_REBALANCE_H_

#include <cstdint>
#include <vector>

#include "dos/dos.h"
#include "engine/record_file.h"
#include "engine/record_walk.h"

namespace zandrel {

struct TreeLinks {
  int32_t Left = 0;
  int32_t Right = 0;
};

// The tree's records in key order and its depth; `Sound` turns false at damage.
struct TreeShape {
  std::vector<int32_t> Order;
  int32_t Depth = 0;
  bool Sound = true;
};
TreeShape ShapeOf(RecordReader& reader, int32_t root);

// The balanced tree over `order` (record numbers in key order): Links[i] are the new
// links of order[i].
struct BalancedTree {
  int32_t Root = 0;
  int32_t Depth = 0;
  std::vector<TreeLinks> Links;
};
BalancedTree Balance(const std::vector<int32_t>& order);

// Whether every record of `order` holds exactly `links`.
bool HasLinks(RecordReader& reader, const std::vector<int32_t>& order,
              const std::vector<TreeLinks>& links);
// Each record read whole, given its new links, written whole; records whose links
// stay are not written. The root is the caller's to write, after.
void Relink(RecordFile& f, const std::vector<int32_t>& order, const std::vector<TreeLinks>& links);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_TREE_REBALANCE_H_
