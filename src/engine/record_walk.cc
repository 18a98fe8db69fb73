/*
 * Follows links stored in records, reading through one reused buffer, and passes bad links to the
 * caller's sink. Both walks test a link's range, then whether it was met, then the record's kind,
 * so an out-of-range or repeated number is never read. A chain ends at its first bad link; a tree
 * walk drops only that branch and goes on. Findings go out with the record holding the link, or 0
 * for the starting link.
 */
#include "engine/record_walk.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/tree_index.h"
#include "util/coding.h"

namespace zandrel {

namespace {

Finding OutsideFile(const RecordReader& r, int32_t link) {
  return {DamageKind::kLinkOutsideFile, link, r.Count()};
}

// Following `link` to a record of the wrong kind, or nullopt when it is fine.
std::optional<Finding> WrongKind(const uint8_t* record, int32_t link, WalkOver over) {
  // With kAnyRecords neither test below applies, so every marker passes.
  const bool free = record[free_slot::kMarker] == free_slot::kFreeMarker;
  if (over == WalkOver::kLiveRecords && free) return Finding{DamageKind::kLinkToFreeRecord, link};
  if (over == WalkOver::kFreeRecords && !free) {
    return Finding{DamageKind::kLinkToRecordInUse, link, record[free_slot::kMarker]};
  }
  return std::nullopt;
}

}  // namespace

// A negative count becomes 0, which makes InRange refuse every link.
RecordReader::RecordReader(RecordFile& f, size_t min_size)
    : file_(f),
      count_(std::max(RecordCount(f), 0)),
      buffer_(std::max<size_t>(min_size, f.RecordSize), 0) {}

const uint8_t* RecordReader::Read(int32_t n) {
  ReadRecord(file_, n, buffer_.data());
  return buffer_.data();
}

int32_t WalkChain(RecordReader& r, int32_t first, int link_offset, WalkOver over,
                  const RecordVisitor& visit, const DamageSink& damage) {
  std::unordered_set<int32_t> met;
  int32_t holder = 0;
  for (int32_t link = first; link != 0;) {
    if (!r.InRange(link)) {
      damage(holder, OutsideFile(r, link));
      break;
    }
    // With links 1 -> 2 -> 1, the second arrival at 1 is reported with holder 2.
    if (!met.insert(link).second) {
      damage(holder, {DamageKind::kChainLoop, link});
      break;
    }
    const uint8_t* record = r.Read(link);
    if (const std::optional<Finding> wrong = WrongKind(record, link, over)) {
      damage(holder, *wrong);
      break;
    }
    // Taken before the visit, which may read other records into the same buffer.
    const int32_t next = DecodeSigned32(record + link_offset);
    if (!visit(link, record)) break;
    holder = link;
    link = next;
  }
  return static_cast<int32_t>(met.size());
}

int32_t WalkTree(RecordReader& r, int32_t root, const RecordVisitor& visit,
                 const DamageSink& damage, WalkOver over) {
  struct Pending {
    int32_t record;
    int32_t right;
  };
  // The extra entry lets record numbers, which start at 1, serve as indexes.
  std::vector<bool> met(static_cast<size_t>(r.Count()) + 1, false);
  std::vector<Pending> pending;
  int32_t visited = 0;
  // The record `link` (held by `holder`) leads to, or null when the walk may not
  // enter it.
  auto enter = [&](int32_t holder, int32_t link) -> const uint8_t* {
    if (!r.InRange(link)) {
      damage(holder, OutsideFile(r, link));
      return nullptr;
    }
    if (met[link]) {
      damage(holder, {DamageKind::kTreeRevisit, link});
      return nullptr;
    }
    met[link] = true;
    const uint8_t* record = r.Read(link);
    if (const std::optional<Finding> wrong = WrongKind(record, link, over)) {
      damage(holder, *wrong);
      return nullptr;
    }
    return record;
  };
  int32_t holder = 0;
  int32_t link = root;
  for (;;) {
    // Goes down the left links; a refused link ends the descent as 0 does, so the records already
    // stacked are still visited.
    for (const uint8_t* record; link != 0 && (record = enter(holder, link)) != nullptr;) {
      // The right link is saved now because reading the left subtree overwrites the buffer.
      pending.push_back({link, DecodeSigned32(record + record_links::kRight)});
      holder = link;
      link = DecodeSigned32(record + record_links::kLeft);
    }
    if (pending.empty()) return visited;
    const Pending next = pending.back();
    pending.pop_back();
    ++visited;
    // Read again, since the descent may have left another record in the buffer. Root 2 with
    // children 1 and 3 stacks 2 and 1, visits 1, then 2, then stacks and visits 3.
    if (!visit(next.record, r.Read(next.record))) return visited;
    holder = next.record;
    link = next.right;
  }
}

}  // namespace zandrel
