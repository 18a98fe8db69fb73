// The new links are written into a group held in memory (engine/redo_log.h), and
// checked there, before any of them reaches the file: a rebuilt tree that fails its
// check is dropped, one that passes is committed through the log, so a kill or power
// cut leaves the old tree or the new one, never a mix of both.
#include "filedir/rebalance.h"

#include <string>
#include <vector>

#include "dos/dos.h"
#include "engine/record_file.h"
#include "engine/record_walk.h"
#include "engine/redo_log.h"
#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "engine/tree_rebalance.h"
#include "filedir/check_file_directory.h"
#include "filedir/file_directory.h"

namespace zandrel {

namespace {

class AreaRebalance {
 public:
  AreaRebalance(const std::string& name, const std::string& stem, const LineSink& say, RedoLog& log)
      : name_(name), stem_(stem), path_(stem + ".SL2"), say_(say), log_(log) {}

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
    HoldWrites(file_);
    Relink(file_, old_shape.Order, tree.Links);
    index.Root = tree.Root;
    WriteIndexHeader(file_, index);
    if (!Verified(old_shape.Order, tree)) {
      ReleaseHeldWrites();
      return Say("the rebuilt tree failed its check; " + ShownPath(path_) + " is left as it was",
                 UpkeepOutcome::kFailed);
    }
    log_.Commit();
    return Say(entries + " before, " + std::to_string(tree.Depth) + " now", UpkeepOutcome::kDone);
  }

  // The checker finds the file clean, and the tree holds the same records in the
  // same order under exactly the links planned: read through the held group.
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

  std::string name_, stem_, path_;
  const LineSink& say_;
  RedoLog& log_;
  RecordFile file_;
};

}  // namespace

UpkeepOutcome RebalanceFileDirectory(const std::string& name, const std::string& stem,
                                     const LineSink& say, RedoLog& log) {
  return AreaRebalance(name, stem, say, log).Run();
}

}  // namespace zandrel
