// bbstool rebalance: rebuilds the name tree of a file area's entry file balanced,
// on a quiet BBS. Entries that arrive in name order (a CD-ROM's listing) make the
// tree a list that every later search walks from end to end; rebalanced, the same
// records in the same order hang under new links, a search costs about log2 of the
// entries, and the date chain and every record's other bytes stay as they were.
//
// The new links are written over the old ones record by record, so a kill in the
// middle leaves a tree no node could use. The file is copied beside itself first and
// the copy deleted only once the rebuilt file has passed the checker; a rerun that
// finds the copy puts it back before it does anything else.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "check_run.h"
#include "commands.h"
#include "damage_report.h"
#include "dos/dos.h"
#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "file_copy.h"
#include "filedir/file_directory.h"
#include "record_walk.h"
#include "tool_support.h"
#include "util/coding.h"

namespace zandrel::bbstool {

namespace {

// The copy kept while a rebalance runs: UPLOADS.SL2 -> UPLOADS.SL~.
constexpr char kCopyMark = '~';
constexpr int64_t kChunk = 32 * 1024;

struct TreeLinks {
  int32_t Left = 0;
  int32_t Right = 0;
};

// The balanced tree over `order` (record numbers in key order) from position lo up
// to hi: links[i] are the new links of order[i]. Answers the subtree's root and
// depth.
std::pair<int32_t, int32_t> Balance(const std::vector<int32_t>& order, size_t lo, size_t hi,
                                    std::vector<TreeLinks>& links) {
  if (lo >= hi) return {0, 0};
  const size_t middle = lo + (hi - lo) / 2;
  const auto [left, left_depth] = Balance(order, lo, middle, links);
  const auto [right, right_depth] = Balance(order, middle + 1, hi, links);
  links[middle] = {left, right};
  return {order[middle], 1 + std::max(left_depth, right_depth)};
}

// The tree's records in key order and its depth; `sound` turns false at damage.
struct TreeShape {
  std::vector<int32_t> Order;
  int32_t Depth = 0;
  bool Sound = true;
};

TreeShape ShapeOf(RecordReader& reader, int32_t root) {
  TreeShape shape;
  WalkTree(reader, root,
           [&](int32_t n, const uint8_t*) {
             shape.Order.push_back(n);
             return true;
           },
           [&](int32_t, const std::string&) { shape.Sound = false; });
  if (!shape.Sound) return shape;
  // Depth by levels; the walk above has shown every link sound.
  std::vector<int32_t> level = {root};
  if (root == 0) level.clear();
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

// Whether byte `position` of the entry file is one a rebalance writes: the
// IndexHeader's root, or a record's tree links.
bool RebalanceWrites(const RecordFile& f, int64_t position) {
  const int64_t root = index_header::kFileOffset + index_header::kRoot;
  if (position >= root && position < root + 4) return true;
  if (position < f.DataOffset) return false;
  const int64_t in_record = (position - f.DataOffset) % f.RecordSize;
  return in_record >= record_links::kLeft && in_record < record_links::kPrevious;
}

// What a copy found beside the entry file is to it.
enum class LeftCopy : uint8_t {
  kBefore,      // the file as it was before an interrupted rebalance: the same bytes
                // apart from those a rebalance writes
  kIncomplete,  // cut short while it was made, before the file was touched: a
                // beginning of the file
  kOther,       // anything else: the file has changed since
};

LeftCopy CompareLeftCopy(RecordFile& f, const dos::File& copy) {
  const int64_t size = SizeOfFile(f.File);
  const int64_t copy_size = SizeOfFile(copy);
  if (copy_size > size) return LeftCopy::kOther;
  const bool whole = copy_size == size;
  std::vector<uint8_t> mine(kChunk), theirs(kChunk);
  for (int64_t at = 0; at < copy_size; at += kChunk) {
    const uint32_t count = static_cast<uint32_t>(std::min(copy_size - at, kChunk));
    ReadBytes(f.File, mine.data(), at, count);
    ReadBytes(copy, theirs.data(), at, count);
    for (uint32_t i = 0; i < count; ++i) {
      if (mine[i] != theirs[i] && !(whole && RebalanceWrites(f, at + i))) return LeftCopy::kOther;
    }
  }
  return whole ? LeftCopy::kBefore : LeftCopy::kIncomplete;
}

// The outcome of one area: 0 done, 1 damage, 2 a failure.
class AreaRebalance {
 public:
  AreaRebalance(const std::string& name, const std::string& stem)
      : name_(name), stem_(stem), path_(stem + ".SL2"), copy_path_(CopyPath(path_, kCopyMark)) {}

  int Run() {
    AssignRecordFile(file_, path_);
    if (!OpenRecordFile(file_)) return Say("can't open " + ShownPath(path_), kExitFailure);
    const int code = LockRecordFile(file_) ? Locked() : kExitFailure;  // LOCK report given
    CloseRecordFile(file_);
    return code;
  }

 private:
  int Say(const std::string& what, int code) {
    dos::ConsoleWriteLine(name_ + ": " + what);
    return code;
  }

  int Locked() {
    if (FileThere(copy_path_) && !RestoreLeftCopy()) {
      return Say(ShownPath(copy_path_) + " is left from an interrupted rebalance, but " +
                     ShownPath(path_) + " has changed since beyond its tree links; neither "
                     "is touched (keep the one you want, delete the other)",
                 kExitFailure);
    }
    DamageReport before(DamageReport::Output::kHeld);
    CheckArea(AreaFiles::kFileDirectory, stem_, before);
    if (before.Count() != 0) {
      for (const std::string& line : before.Lines()) dos::ConsoleWriteLine(line);
      return Say("not rebalanced: check finds damage (for unreached records run bbstool repair)",
                 kExitDamaged);
    }
    RecordReader reader(file_, file_entry::kRecordSize);
    IndexHeader index;
    ReadIndexHeader(file_, index);
    const TreeShape old_shape = ShapeOf(reader, index.Root);
    std::vector<TreeLinks> links(old_shape.Order.size());
    const auto [root, depth] = Balance(old_shape.Order, 0, old_shape.Order.size(), links);
    const std::string entries = std::to_string(old_shape.Order.size()) + " entries, tree depth " +
                                std::to_string(old_shape.Depth);
    if (root == index.Root && Unchanged(reader, old_shape.Order, links)) {
      return Say(entries + ", balanced already", 0);
    }
    CopyToNewFile(file_.File, copy_path_);
    Relink(old_shape.Order, links);
    index.Root = root;
    WriteIndexHeader(file_, index);
    FlushFile(file_.File);
    if (!Verified(old_shape.Order, links, root)) {
      Restore();
      return Say("the rebuilt tree failed its check; " + ShownPath(path_) +
                     " is restored as it was",
                 kExitFailure);
    }
    dos::DeleteFile(copy_path_);
    return Say(entries + " before, " + std::to_string(depth) + " now", 0);
  }

  bool Unchanged(RecordReader& reader, const std::vector<int32_t>& order,
                 const std::vector<TreeLinks>& links) {
    for (size_t i = 0; i < order.size(); ++i) {
      const uint8_t* record = reader.Read(order[i]);
      if (DecodeSigned32(record + record_links::kLeft) != links[i].Left ||
          DecodeSigned32(record + record_links::kRight) != links[i].Right) {
        return false;
      }
    }
    return true;
  }

  // Each record read whole, given its new links, written whole; records whose links
  // stay are not written.
  void Relink(const std::vector<int32_t>& order, const std::vector<TreeLinks>& links) {
    std::vector<uint8_t> record(file_.RecordSize);
    for (size_t i = 0; i < order.size(); ++i) {
      ReadRecord(file_, order[i], record.data());
      if (DecodeSigned32(&record[record_links::kLeft]) == links[i].Left &&
          DecodeSigned32(&record[record_links::kRight]) == links[i].Right) {
        continue;
      }
      EncodeSigned32(&record[record_links::kLeft], links[i].Left);
      EncodeSigned32(&record[record_links::kRight], links[i].Right);
      WriteRecord(file_, order[i], record.data());
    }
  }

  // The checker finds the file clean, and the tree holds the same records in the
  // same order under exactly the links planned.
  bool Verified(const std::vector<int32_t>& order, const std::vector<TreeLinks>& links,
                int32_t root) {
    DamageReport after(DamageReport::Output::kHeld);
    CheckArea(AreaFiles::kFileDirectory, stem_, after);
    for (const std::string& line : after.Lines()) dos::ConsoleWriteLine(line);
    RecordReader reader(file_, file_entry::kRecordSize);
    IndexHeader index;
    ReadIndexHeader(file_, index);
    const TreeShape shape = ShapeOf(reader, index.Root);
    return after.Count() == 0 && shape.Sound && index.Root == root && shape.Order == order &&
           Unchanged(reader, order, links);
  }

  // Puts a copy left by an interrupted rebalance back, or deletes one that was cut
  // short before the file was touched; false when the file has changed since in more
  // than what a rebalance writes.
  bool RestoreLeftCopy() {
    dos::File copy;
    copy.path = copy_path_;
    if (dos::OpenFile(copy, dos::kOpenRead) != dos::kOk) Fail("can't open " + ShownPath(copy_path_));
    const LeftCopy left = CompareLeftCopy(file_, copy);
    dos::CloseFile(copy);
    if (left == LeftCopy::kOther) return false;
    if (left == LeftCopy::kIncomplete) {
      dos::DeleteFile(copy_path_);
      Say("deleted " + ShownPath(copy_path_) + ", an unfinished copy an interrupted rebalance left",
          0);
      return true;
    }
    Restore();
    Say("restored " + ShownPath(path_) + " from " + ShownPath(copy_path_) +
            ", which an interrupted rebalance left",
        0);
    return true;
  }

  // The copy written back over the file and committed, then deleted.
  void Restore() {
    dos::File copy;
    copy.path = copy_path_;
    if (dos::OpenFile(copy, dos::kOpenRead) != dos::kOk) Fail("can't open " + ShownPath(copy_path_));
    CopyOver(copy, file_.File);
    dos::CloseFile(copy);
    dos::DeleteFile(copy_path_);
  }

  std::string name_, stem_, path_, copy_path_;
  RecordFile file_;
};

}  // namespace

int RunRebalance(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(args, {}, {"--all", "--bbs-is-quiet"});
  bool all = false, quiet = false;
  for (const auto& [name, value] : parsed.options) (name == "--all" ? all : quiet) = true;
  if (parsed.positional.size() != (all ? 1u : 2u)) {
    Fail("rebalance takes: bbstool rebalance --bbs-is-quiet DIR AREA|--all");
  }
  if (!quiet) {
    Fail("rebalance relinks a tree that nodes search: stop every node and zandrel, then add "
         "--bbs-is-quiet");
  }
  OpenBbs(parsed.positional[0]);
  // The entry file's lock is held throughout, as on a multinode BBS, whatever
  // CONFIG.SL2 says.
  Multinode = true;
  LoadAreaList(kFileDirectories);
  if (!all) {
    RequireArea(parsed.positional[1], "file area");
    if (!IsPlainName(parsed.positional[1], area_record::kNameMax)) {
      Fail("the area name " + parsed.positional[1] + " can name no DOS file");
    }
  }
  int code = 0;
  for (const auto& node : AreaList) {
    // A name that could name another file is passed over, as check does.
    if ((all || node->Name == parsed.positional[1]) && IsPlainName(node->Name, area_record::kNameMax)) {
      code = std::max(code, AreaRebalance(node->Name, node->DataPath + node->Name).Run());
    }
  }
  CloseBbsConfig();
  return code;
}

}  // namespace zandrel::bbstool
