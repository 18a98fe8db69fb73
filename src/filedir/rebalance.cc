// The new links are written over the old ones record by record, so a kill in the
// middle leaves a tree no node could use. The file is copied beside itself first and
// the copy deleted only once the rebuilt file has passed the checker; a rerun that
// finds the copy puts it back before it does anything else.
#include "filedir/rebalance.h"

#include <string>
#include <vector>

#include "dos/dos.h"
#include "engine/file_copy.h"
#include "engine/record_file.h"
#include "engine/record_walk.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "engine/tree_rebalance.h"
#include "filedir/check_file_directory.h"
#include "filedir/file_directory.h"

namespace zandrel {

namespace {

// The copy kept while a rebalance runs: UPLOADS.SL2 -> UPLOADS.SL~.
constexpr char kCopyMark = '~';

class AreaRebalance {
 public:
  AreaRebalance(const std::string& name, const std::string& stem, const LineSink& say)
      : name_(name), stem_(stem), path_(stem + ".SL2"), copy_path_(CopyPath(path_, kCopyMark)),
        say_(say) {}

  UpkeepOutcome Run() {
    AssignRecordFile(file_, path_);
    if (!OpenRecordFile(file_)) return Say("can't open " + ShownPath(path_), UpkeepOutcome::kFailed);
    // A refused lock has its LOCK report on the console.
    const UpkeepOutcome outcome = LockRecordFile(file_) ? Locked() : UpkeepOutcome::kFailed;
    CloseRecordFile(file_);
    return outcome;
  }

 private:
  UpkeepOutcome Say(const std::string& what, UpkeepOutcome outcome) {
    say_(name_ + ": " + what);
    return outcome;
  }

  void Check(DamageReport& report) {
    CheckFileDirectory(stem_ + ".SL2", stem_ + ".EDF", report);
    for (const std::string& line : report.Lines()) say_(line);
  }

  UpkeepOutcome Locked() {
    if (FileThere(copy_path_) && !RestoreLeftCopy()) {
      return Say(ShownPath(copy_path_) + " is left from an interrupted rebalance, but " +
                     ShownPath(path_) + " has changed since beyond its tree links; neither "
                     "is touched (keep the one you want, delete the other)",
                 UpkeepOutcome::kFailed);
    }
    DamageReport before(DamageReport::Output::kHeld);
    Check(before);
    if (before.Count() != 0) {
      return Say("not rebalanced: check finds damage (for unreached records run bbstool repair)",
                 UpkeepOutcome::kDamaged);
    }
    RecordReader reader(file_, file_entry::kRecordSize);
    IndexHeader index;
    ReadIndexHeader(file_, index);
    const TreeShape old_shape = ShapeOf(reader, index.Root);
    const BalancedTree tree = Balance(old_shape.Order);
    const std::string entries = std::to_string(old_shape.Order.size()) + " entries, tree depth " +
                                std::to_string(old_shape.Depth);
    if (tree.Root == index.Root && HasLinks(reader, old_shape.Order, tree.Links)) {
      return Say(entries + ", balanced already", UpkeepOutcome::kDone);
    }
    CopyToNewFile(file_.File, copy_path_);
    Relink(file_, old_shape.Order, tree.Links);
    index.Root = tree.Root;
    WriteIndexHeader(file_, index);
    FlushFile(file_.File);
    if (!Verified(old_shape.Order, tree)) {
      Restore();
      return Say("the rebuilt tree failed its check; " + ShownPath(path_) +
                     " is restored as it was",
                 UpkeepOutcome::kFailed);
    }
    dos::DeleteFile(copy_path_);
    return Say(entries + " before, " + std::to_string(tree.Depth) + " now", UpkeepOutcome::kDone);
  }

  // The checker finds the file clean, and the tree holds the same records in the
  // same order under exactly the links planned.
  bool Verified(const std::vector<int32_t>& order, const BalancedTree& tree) {
    DamageReport after(DamageReport::Output::kHeld);
    Check(after);
    RecordReader reader(file_, file_entry::kRecordSize);
    IndexHeader index;
    ReadIndexHeader(file_, index);
    const TreeShape shape = ShapeOf(reader, index.Root);
    return after.Count() == 0 && shape.Sound && index.Root == tree.Root && shape.Order == order &&
           HasLinks(reader, order, tree.Links);
  }

  dos::File OpenCopy() {
    dos::File copy;
    copy.path = copy_path_;
    if (dos::OpenFile(copy, dos::kOpenRead) != dos::kOk) {
      throw UpkeepError{"can't open " + ShownPath(copy_path_)};
    }
    return copy;
  }

  // Puts a copy left by an interrupted rebalance back, or deletes one that was cut
  // short before the file was touched; false when the file has changed since in more
  // than what a rebalance writes.
  bool RestoreLeftCopy() {
    dos::File copy = OpenCopy();
    const LeftCopy left = CompareLeftCopy(file_, copy);
    dos::CloseFile(copy);
    if (left == LeftCopy::kOther) return false;
    if (left == LeftCopy::kIncomplete) {
      dos::DeleteFile(copy_path_);
      Say("deleted " + ShownPath(copy_path_) + ", an unfinished copy an interrupted rebalance left",
          UpkeepOutcome::kDone);
      return true;
    }
    Restore();
    Say("restored " + ShownPath(path_) + " from " + ShownPath(copy_path_) +
            ", which an interrupted rebalance left",
        UpkeepOutcome::kDone);
    return true;
  }

  // The copy written back over the file and committed, then deleted.
  void Restore() {
    dos::File copy = OpenCopy();
    CopyOver(copy, file_.File);
    dos::CloseFile(copy);
    dos::DeleteFile(copy_path_);
  }

  std::string name_, stem_, path_, copy_path_;
  const LineSink& say_;
  RecordFile file_;
};

}  // namespace

UpkeepOutcome RebalanceFileDirectory(const std::string& name, const std::string& stem,
                                     const LineSink& say) {
  return AreaRebalance(name, stem, say).Run();
}

}  // namespace zandrel
