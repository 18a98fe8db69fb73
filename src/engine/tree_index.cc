// The tree index and the ordered chain over the records of a record file.
#include "engine/tree_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/shared_access.h"
#include "util/coding.h"

namespace zandrel {

namespace {

namespace rl = record_links;

// Answers of the tree's comparison.
constexpr uint8_t kBefore = 0;
constexpr uint8_t kEqual = 1;
constexpr uint8_t kAfter = 2;

// A work buffer for one record; never smaller than the links, so a file of short
// records cannot make a link access run past it.
std::vector<uint8_t> RecordBuffer(const RecordFile& f) {
  return std::vector<uint8_t>(std::max<size_t>(f.RecordSize, rl::kOwnerData), 0);
}

int32_t Link(const uint8_t* record, int offset) { return DecodeSigned32(record + offset); }
void SetLink(uint8_t* record, int offset, int32_t n) { EncodeSigned32(record + offset, n); }

// The comparison's answer, an answer outside the contract counting as "after".
uint8_t Compare(KeyCompare compare, const uint8_t* key, const uint8_t* stored) {
  return std::min(compare(key, stored), kAfter);
}

// Sets one link of record n to `value`: the record is read whole, changed, written whole.
void UpdateLink(RecordFile& f, int32_t n, int offset, int32_t value) {
  std::vector<uint8_t> record = RecordBuffer(f);
  ReadRecord(f, n, record.data());
  SetLink(record.data(), offset, value);
  WriteRecord(f, n, record.data());
}

// The same for a record a walk under the file's lock read whole into `read`: nobody
// else has written it since, so it is not read again. Only when it is record
// `written`, which the operation has just written itself (a free record that a
// damaged file also links), is it read afresh.
void UpdateReadLink(RecordFile& f, int32_t n, std::vector<uint8_t>& read, int32_t written,
                    int offset, int32_t value) {
  if (n == written) return UpdateLink(f, n, offset, value);
  SetLink(read.data(), offset, value);
  WriteRecord(f, n, read.data());
}

// Reads the records of one walk. While the caller holds the file's lock nobody else
// writes the file, so the records next to the one asked for may come along in the
// same read: a walk that runs along neighbouring records (a tree grown from names
// in sorted order hangs each new record below the one made just before) then needs
// one read per batch instead of one per record. A walk that jumps about reads each
// record on its own, and so does every walk without the lock. The batch lives only as
// long as the walk; the walk writes nothing while it reads.
class WalkReader {
 public:
  // Records past `limit` (the guard's record count) are never read.
  WalkReader(RecordFile& f, int32_t limit)
      : f_(f),
        limit_(limit),
        batch_(f.RecordSize >= rl::kOwnerData ? kBatchBytes / f.RecordSize : 0),
        batched_(f.LockDepth > 0 && batch_ >= 2),
        buffer_(RecordBuffer(f)) {}

  // Record n, already checked by the walk's guard; valid until the next call.
  const uint8_t* Read(int32_t n) {
    if (n >= first_ && n < first_ + count_) return Record(n);
    const int32_t previous = last_;
    last_ = n;
    const int64_t step = int64_t{n} - previous;
    if (!batched_ || previous == 0 || step < -kNear || step > kNear) {
      first_ = n;
      count_ = 1;
      ReadRecord(f_, n, buffer_.data());
      return buffer_.data();
    }
    // Onwards in the direction the walk is going.
    first_ = step > 0 ? n : std::max(1, n - batch_ + 1);
    count_ = std::min(batch_, limit_ - first_ + 1);
    buffer_.resize(static_cast<size_t>(batch_) * f_.RecordSize);
    ReadRecords(f_, first_, count_, buffer_.data());
    return Record(n);
  }

 private:
  // A batch's size: 256 of the file directory's entries. Records so large that fewer
  // than two fit are read one by one.
  static constexpr int32_t kBatchBytes = 64 * 1024;
  // How close the next record must lie to count as a neighbour: a walk along a list
  // steps by one record or a few, a walk through a tree grown from mixed names jumps.
  static constexpr int32_t kNear = 8;

  const uint8_t* Record(int32_t n) const {
    return buffer_.data() + static_cast<size_t>(n - first_) * f_.RecordSize;
  }

  RecordFile& f_;
  const int32_t limit_;
  const int32_t batch_;  // records per batch
  const bool batched_;
  std::vector<uint8_t> buffer_;
  int32_t first_ = 0, count_ = 0;  // the records in buffer_
  int32_t last_ = 0;               // the record asked for last
};

struct SearchResult {
  int32_t found = 0;
  int32_t parent = 0;
  uint8_t result = kBefore;
  std::vector<uint8_t> below;  // after a miss: the record `found`, as read
};

SearchResult Search(RecordFile& f, int32_t root, uint8_t* key, KeyCompare compare) {
  WalkGuard guard(f);
  WalkReader reader(f, guard.Limit());
  SearchResult s;
  int32_t last = 0;
  const uint8_t* stored = nullptr;
  for (int32_t cur = root; cur != 0;) {
    guard.Step(cur);
    stored = reader.Read(cur);
    s.result = Compare(compare, key, stored);
    last = cur;
    if (s.result != kEqual) s.parent = last;
    cur = s.result == kBefore  ? Link(stored, rl::kLeft)
          : s.result == kAfter ? Link(stored, rl::kRight)
                               : 0;
  }
  s.found = last;
  if (s.result == kEqual) {
    std::memcpy(key, stored, f.RecordSize);
  } else if (stored != nullptr) {
    s.below.assign(stored, stored + RecordBuffer(f).size());
  }
  return s;
}

// Where a chain walk stopped: `cur` is the record it stopped at (0 = the walk ran
// off the end), `prev` the one before it (0 = cur is the head), `stored` the bytes of
// cur as read (valid until the reader reads again).
struct ChainPlace {
  int32_t prev = 0;
  int32_t cur = 0;
  const uint8_t* stored = nullptr;
};

// Walks the chain from `head` until `stop` answers true for a stored record.
template <typename Stop>
ChainPlace WalkChain(WalkGuard& guard, WalkReader& reader, int32_t head, Stop stop) {
  ChainPlace place{0, head, nullptr};
  while (place.cur != 0) {
    guard.Step(place.cur);
    place.stored = reader.Read(place.cur);
    if (stop(place.stored)) break;
    place.prev = place.cur;
    place.cur = Link(place.stored, rl::kNext);
  }
  return place;
}

// The two walks of the chain: where ChainInsert puts a new record (in front of the
// first record the function does not answer 0 for), and the record ChainRemove
// unlinks (its next link checked, as it is about to be stored).
enum class ChainWalk : uint8_t { kInsert, kRemove };

ChainPlace FindPlace(WalkGuard& guard, WalkReader& reader, int32_t head, const uint8_t* key,
                     KeyCompare compare, ChainWalk walk) {
  const ChainPlace place = WalkChain(guard, reader, head, [&](const uint8_t* stored) {
    const uint8_t answer = Compare(compare, key, stored);
    return walk == ChainWalk::kInsert ? answer != kBefore : answer == kEqual;
  });
  if (walk == ChainWalk::kRemove && place.cur != 0) {
    const int32_t next = Link(place.stored, rl::kNext);
    if (next != 0) guard.Check(next);
  }
  return place;
}

// The same walk on its own, without a lock: the record it stops at.
int32_t PlaceAlone(RecordFile& f, const uint8_t* key, KeyCompare compare, ChainWalk walk) {
  IndexHeader h;
  ReadIndexHeader(f, h);
  WalkGuard guard(f);
  WalkReader reader(f, guard.Limit());
  return FindPlace(guard, reader, h.ChainHead, key, compare, walk).cur;
}

// Makes the chain lead from `prev` (the head when 0) to `target`.
void LeadOn(RecordFile& f, IndexHeader& h, int32_t prev, int32_t target) {
  if (prev != 0) {
    UpdateLink(f, prev, rl::kNext, target);
  } else {
    h.ChainHead = target;
    WriteIndexHeader(f, h);
  }
}

}  // namespace

void ReadIndexHeader(RecordFile& f, IndexHeader& h) {
  uint8_t bytes[index_header::kSize];
  ReadBytes(f.File, bytes, index_header::kFileOffset, index_header::kSize);
  h.Root = DecodeSigned32(bytes + index_header::kRoot);
  h.ChainHead = DecodeSigned32(bytes + index_header::kChainHead);
  h.Count = DecodeSigned32(bytes + index_header::kCount);
}

void WriteIndexHeader(RecordFile& f, const IndexHeader& h) {
  uint8_t bytes[index_header::kSize];
  EncodeSigned32(bytes + index_header::kRoot, h.Root);
  EncodeSigned32(bytes + index_header::kChainHead, h.ChainHead);
  EncodeSigned32(bytes + index_header::kCount, h.Count);
  WriteBytes(f.File, bytes, index_header::kFileOffset, index_header::kSize);
}

int32_t TreeRoot(RecordFile& f) {
  IndexHeader h;
  ReadIndexHeader(f, h);
  return h.Root;
}

void TreeSearch(RecordFile& f, uint8_t* key, KeyCompare compare, int32_t& found,
                int32_t& parent, uint8_t& result) {
  const SearchResult s = Search(f, TreeRoot(f), key, compare);
  found = s.found;
  parent = s.parent;
  result = s.result;
}

void TreeInsert(RecordFile& f, uint8_t* record, KeyCompare compare, int32_t n, int32_t& m) {
  if (!LockRecordFile(f)) return;
  IndexHeader h;
  ReadIndexHeader(f, h);
  SearchResult s = Search(f, h.Root, record, compare);
  if (s.result == kEqual) {
    m = 0;  // already present; `record` now holds the stored one
  } else {
    // A count that cannot grow is as damaged as a bad link.
    if (h.Count == INT32_MAX) ReportDamagedIndex(f);
    SetLink(record, rl::kLeft, 0);
    SetLink(record, rl::kRight, 0);
    if (n == 0) AllocateRecord(f, n);
    WriteRecord(f, n, record);
    if (s.found != 0) {
      UpdateReadLink(f, s.found, s.below, n, s.result == kBefore ? rl::kLeft : rl::kRight, n);
    } else {
      h.Root = n;
    }
    ++h.Count;
    WriteIndexHeader(f, h);
    m = n;
  }
  UnlockRecordFile(f);
}

void TreeDelete(RecordFile& f, uint8_t* key, KeyCompare compare) {
  if (!LockRecordFile(f)) return;
  IndexHeader h;
  ReadIndexHeader(f, h);
  const SearchResult s = Search(f, h.Root, key, compare);
  if (s.result != kEqual) {
    UnlockRecordFile(f);
    return;
  }
  if (h.Count == INT32_MIN) ReportDamagedIndex(f);  // a count that cannot shrink
  const int32_t deleted = s.found;
  const int32_t left = Link(key, rl::kLeft);
  const int32_t right = Link(key, rl::kRight);
  // Every link that will be stored is checked before the first write.
  WalkGuard guard(f);
  if (left != 0) guard.Check(left);
  if (right != 0) guard.Check(right);

  int32_t replacement = left != 0 ? left : right;  // none or one child
  if (left != 0 && right != 0) {
    // The in-order predecessor: the rightmost record of the left subtree. A deletion
    // of this record cut short after it gave a left child that is the predecessor the
    // right subtree, and before it put that child in its place, left the child's right
    // link on `right`: the child is the predecessor, and the deletion is finished here.
    // Walking on would run into the right subtree and link a record to itself.
    WalkReader reader(f, guard.Limit());
    int32_t p = left;
    int32_t pred_parent = deleted;
    guard.Step(p);
    const uint8_t* stored = reader.Read(p);
    while (Link(stored, rl::kRight) != 0 && Link(stored, rl::kRight) != right) {
      pred_parent = p;
      p = Link(stored, rl::kRight);
      guard.Step(p);
      stored = reader.Read(p);
    }
    // A deeper record is taken out of its place before it gets the right subtree, so
    // one that holds it already is damage.
    if (p != left && Link(stored, rl::kRight) == right) ReportDamagedIndex(f);
    // A copy, changed and written whole below.
    std::vector<uint8_t> pred = RecordBuffer(f);
    std::memcpy(pred.data(), stored, f.RecordSize);
    const int32_t pred_left = Link(pred.data(), rl::kLeft);
    if (pred_left != 0) guard.Check(pred_left);
    if (pred_parent != deleted) UpdateLink(f, pred_parent, rl::kRight, pred_left);
    SetLink(pred.data(), rl::kRight, right);
    // A left child that is itself the predecessor keeps its own left subtree.
    if (p != left) SetLink(pred.data(), rl::kLeft, left);
    WriteRecord(f, p, pred.data());
    replacement = p;
  }

  if (s.parent != 0) {
    std::vector<uint8_t> parent = RecordBuffer(f);
    ReadRecord(f, s.parent, parent.data());
    SetLink(parent.data(), Link(parent.data(), rl::kLeft) == deleted ? rl::kLeft : rl::kRight,
            replacement);
    WriteRecord(f, s.parent, parent.data());
  } else {
    h.Root = replacement;
  }
  --h.Count;
  WriteIndexHeader(f, h);
  UnlockRecordFile(f);
}

void ChainInsert(RecordFile& f, uint8_t* record, KeyCompare compare, int32_t n, int32_t& m) {
  if (!LockRecordFile(f)) {
    m = n;
    return;
  }
  IndexHeader h;
  ReadIndexHeader(f, h);
  WalkGuard guard(f);
  WalkReader reader(f, guard.Limit());
  const auto [prev, cur, stored] =
      FindPlace(guard, reader, h.ChainHead, record, compare, ChainWalk::kInsert);
  std::vector<uint8_t> before;  // the record the new one goes in front of, as read
  if (cur != 0) before.assign(stored, stored + RecordBuffer(f).size());
  if (n == 0) AllocateRecord(f, n);
  SetLink(record, rl::kPrevious, prev);
  SetLink(record, rl::kNext, cur);
  WriteRecord(f, n, record);
  LeadOn(f, h, prev, n);
  if (cur != 0) UpdateReadLink(f, cur, before, n, rl::kPrevious, n);
  UnlockRecordFile(f);
  m = n;
}

void ChainRemove(RecordFile& f, const uint8_t* key, KeyCompare compare) {
  if (!LockRecordFile(f)) return;
  IndexHeader h;
  ReadIndexHeader(f, h);
  WalkGuard guard(f);
  WalkReader reader(f, guard.Limit());
  const auto [prev, cur, stored] =
      FindPlace(guard, reader, h.ChainHead, key, compare, ChainWalk::kRemove);
  if (cur != 0) {
    const int32_t next = Link(stored, rl::kNext);
    LeadOn(f, h, prev, next);
    if (next != 0) UpdateLink(f, next, rl::kPrevious, prev);
  }
  UnlockRecordFile(f);
}

int32_t ChainInsertPlace(RecordFile& f, const uint8_t* record, KeyCompare compare) {
  return PlaceAlone(f, record, compare, ChainWalk::kInsert);
}

int32_t ChainFind(RecordFile& f, const uint8_t* key, KeyCompare compare) {
  return PlaceAlone(f, key, compare, ChainWalk::kRemove);
}

}  // namespace zandrel
