/*
 * Reshapes a binary search tree without moving its records. ShapeOf walks the tree into a
 * key-ordered list of record numbers, Balance computes new links from that list alone, and Relink
 * stores them in the file; HasLinks compares stored links with a computed set. Order and links are
 * parallel by position, so a set of links only fits the order it was computed from.
 */
#include "engine/tree_rebalance.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "util/coding.h"

namespace zandrel {

namespace {

// The balanced subtree over order[lo, hi): its root and depth.
std::pair<int32_t, int32_t> BalanceRange(const std::vector<int32_t>& order, size_t lo, size_t hi,
                                         std::vector<TreeLinks>& links) {
  if (lo >= hi) return {0, 0};
  // For four records the middle is position 2: positions 0 and 1 go left, 3 goes right, and the
  // depth is 3. The halves differ by at most one record, which keeps the depth minimal.
  const size_t middle = lo + (hi - lo) / 2;
  const auto [left, left_depth] = BalanceRange(order, lo, middle, links);
  const auto [right, right_depth] = BalanceRange(order, middle + 1, hi, links);
  links[middle] = {left, right};
  return {order[middle], 1 + std::max(left_depth, right_depth)};
}


}  // namespace

TreeShape ShapeOf(RecordReader& reader, int32_t root) {
  TreeShape shape;
  WalkTree(reader, root,
           [&](int32_t n, const uint8_t*) {
             shape.Order.push_back(n);
             return true;
           },
           [&](int32_t, const Finding&) { shape.Sound = false; });
  // Order may be partial here and Depth is still 0, so Sound has to be tested before either is
  // used.
  if (!shape.Sound) return shape;
  // Depth by levels; the walk above has shown every link sound.
  std::vector<int32_t> level = {root};
  if (root == 0) level.clear();
  // Each pass replaces a level by its children; a cycle of links would never run out of them.
  while (!level.empty()) {
    ++shape.Depth;
    std::vector<int32_t> below;
    for (int32_t n : level) {
      const uint8_t* record = reader.Read(n);
      for (int link : {record_links::kLeft, record_links::kRight}) {
        if (const int32_t child = DecodeSigned32(record + link); child != 0) below.push_back(child);
      }
    }
    level = std::move(below);
  }
  return shape;
}

BalancedTree Balance(const std::vector<int32_t>& order) {
  BalancedTree tree;
  tree.Links.resize(order.size());
  std::tie(tree.Root, tree.Depth) = BalanceRange(order, 0, order.size(), tree.Links);
  return tree;
}

bool HasLinks(RecordReader& reader, const std::vector<int32_t>& order,
              const std::vector<TreeLinks>& links) {
  // An empty order holds its links trivially and gives true.
  for (size_t i = 0; i < order.size(); ++i) {
    const uint8_t* record = reader.Read(order[i]);
    if (DecodeSigned32(record + record_links::kLeft) != links[i].Left ||
        DecodeSigned32(record + record_links::kRight) != links[i].Right) {
      return false;
    }
  }
  return true;
}

void Relink(RecordFile& f, const std::vector<int32_t>& order, const std::vector<TreeLinks>& links) {
  std::vector<uint8_t> record(f.RecordSize);
  for (size_t i = 0; i < order.size(); ++i) {
    ReadRecord(f, order[i], record.data());
    if (DecodeSigned32(&record[record_links::kLeft]) == links[i].Left &&
        DecodeSigned32(&record[record_links::kRight]) == links[i].Right) {
      continue;
    }
    // Only the two links change in the buffer, so the record's other bytes go back as read.
    EncodeSigned32(&record[record_links::kLeft], links[i].Left);
    EncodeSigned32(&record[record_links::kRight], links[i].Right);
    WriteRecord(f, order[i], record.data());
  }
}

}  // namespace zandrel
