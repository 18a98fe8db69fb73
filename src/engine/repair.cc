#include "engine/repair.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "engine/idle.h"
#include "engine/redo_log.h"
#include "engine/shared_access.h"
#include "text/text.h"

namespace zandrel {

namespace {

// Where `path` is among `paths` (DOS names ignore case); paths.size() when it is not.
size_t FileIndex(const std::vector<std::string>& paths, const std::string& path) {
  size_t i = 0;
  while (i < paths.size() && UpperCase(paths[i]) != UpperCase(path)) ++i;
  return i;
}

// Whether the file holds at least its 12-byte header: opening one that does not would
// end the whole run at its first read.
bool HoldsHeader(const std::string& path) {
  dos::File probe;
  probe.path = path;
  if (dos::OpenFile(probe, dos::kOpenRead) != dos::kOk) return false;
  int64_t size = 0;
  const bool whole = dos::FileSize(probe, size) == dos::kOk && size >= record_header::kSize;
  dos::CloseFile(probe);
  return whole;
}

// The files of one area opened for writing and locked in the order given; closing
// them in the reverse order releases the locks. A file that does not open, or is
// shorter than its header, is left out (the check reports it, and the area is left
// as it is).
class LockedFiles {
 public:
  explicit LockedFiles(const std::vector<std::string>& paths) {
    files_.reserve(paths.size());
    for (const std::string& path : paths) {
      if (!HoldsHeader(path)) continue;
      RecordFile& f = files_.emplace_back();
      AssignRecordFile(f, path);
      if (!OpenRecordFile(f)) {
        files_.pop_back();
      } else if (!LockRecordFile(f)) {
        locked_ = false;  // its LOCK report is on the console
        return;
      }
    }
  }
  ~LockedFiles() {
    for (auto f = files_.rbegin(); f != files_.rend(); ++f) CloseRecordFile(*f);
  }
  LockedFiles(const LockedFiles&) = delete;
  LockedFiles& operator=(const LockedFiles&) = delete;

  bool Locked() const { return locked_; }
  RecordFile* Find(const std::string& path) {
    for (RecordFile& f : files_) {
      if (UpperCase(f.File.path) == UpperCase(path)) return &f;
    }
    return nullptr;
  }

 private:
  std::vector<RecordFile> files_;
  bool locked_ = true;
};

std::string Counted(size_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

enum class LookKind : uint8_t {
  kList,   // the only look: lists, changes nothing
  kFirst,  // the first of two: finds, shows nothing
  kFree,   // the second: frees what both found
};

// What one look found in one area.
struct AreaFindings {
  bool damaged = false;                // damage other than unreached records
  std::vector<std::string> lines;      // all of it, as check reports it
  std::vector<UnreachedRecord> leaks;  // records nothing reaches in the files repair changes
  std::set<std::pair<size_t, int32_t>> keys;  // the leaks as (file index, record)
  std::vector<HalfDone> half_done;     // all of the damage besides the leaks
};

class Look {
 public:
  // `first` is the first look's findings for a kFree look, which writes through `log`.
  Look(LookKind kind, const Look* first, const LineSink& say, RedoLog* log = nullptr)
      : kind_(kind), first_(first), say_(say), log_(log) {}

  // The records this look found that a second look may free, and the half-done
  // changes it may take back: those of areas without other damage.
  size_t Leaks() const {
    size_t count = 0;
    for (const auto& [key, findings] : areas_) {
      if (!findings.damaged) count += findings.leaks.size();
    }
    return count;
  }
  size_t HalfDoneCount() const {
    size_t count = 0;
    for (const auto& [key, findings] : areas_) {
      if (!findings.damaged) count += findings.half_done.size();
    }
    return count;
  }
  // Done: nothing left to do; damaged: damage found (or, listing, records to free);
  // failed: a file was busy. `report` holds the damage of the walk's other files.
  UpkeepOutcome Outcome(const DamageReport& report) const {
    if (busy_ || (first_ != nullptr && first_->busy_)) return UpkeepOutcome::kFailed;
    return damaged_ || report.Count() != 0 ? UpkeepOutcome::kDamaged : UpkeepOutcome::kDone;
  }

  // Walks the areas once through this look.
  void Over(const RepairWalk& walk, DamageReport& report) {
    walk(report, [this](const RepairedArea& area) { Area(area); });
  }

 private:
  void Area(const RepairedArea& area) {
    const std::vector<std::string>& paths = area.Files;
    LockedFiles files(paths);
    if (!files.Locked()) {
      busy_ = true;
      return;
    }
    const AreaFindings& found = areas_[UpperCase(paths[0])] = Find(area, files);
    if (kind_ == LookKind::kFirst) return;
    const AreaFindings* before = first_ == nullptr ? nullptr : first_->Findings(paths[0]);
    // A change that the looks saw differently is one a node is still making.
    const bool changed_between = kind_ == LookKind::kFree &&
                                 (before == nullptr || before->half_done != found.half_done);
    if (found.damaged || (before != nullptr && before->damaged) ||
        (changed_between && !found.half_done.empty())) {
      const AreaFindings& shown = found.damaged || changed_between ? found : *before;
      for (const std::string& line : shown.lines) say_(line);
      damaged_ = true;
      return;
    }
    std::vector<bool> changed(paths.size());
    for (const HalfDone& done : found.half_done) {
      say_(HalfDoneLine(done, false));
      changed[0] = true;
      if (done.FirstBlock > 0 && paths.size() > 1) changed[1] = true;
      if (kind_ == LookKind::kList) damaged_ = true;
    }
    std::vector<std::vector<int32_t>> freed(paths.size());  // by file, ascending
    for (const UnreachedRecord& leak : found.leaks) {
      const size_t file = FileIndex(paths, leak.Path);
      const bool both_looks = before != nullptr && before->keys.count({file, leak.Record}) != 0;
      if (kind_ == LookKind::kFree && !both_looks) continue;
      say_(leak.Line);
      freed[file].push_back(leak.Record);
      changed[file] = true;
      if (kind_ == LookKind::kList) damaged_ = true;
    }
    if (kind_ == LookKind::kList) return;
    // The area's changes are one group of the redo log: they reach the files
    // together, or not at all.
    std::vector<RecordFile*> held(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!changed[i]) continue;
      held[i] = files.Find(paths[i]);
      if (held[i] == nullptr) throw UpkeepError{"lost hold of " + ShownPath(paths[i])};
      HoldWrites(*held[i]);
    }
    for (const HalfDone& done : found.half_done) area.TakeBack(done, *held[0], held.size() > 1 ? held[1] : nullptr);
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!freed[i].empty()) FreeRecords(*held[i], freed[i]);
    }
    log_->Commit();
    for (const HalfDone& done : found.half_done) say_(HalfDoneLine(done, true));
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!freed[i].empty()) say_(ShownPath(paths[i]) + ": " + Counted(freed[i].size(), "record") + " freed");
    }
  }

  static AreaFindings Find(const RepairedArea& area, LockedFiles& files) {
    DamageReport report(DamageReport::Output::kHeld);
    area.Check(report);
    AreaFindings found;
    found.lines = report.Lines();
    SortedDamage sorted = SortDamage(area, report, files.Find(area.Files[0]));
    for (const auto& [file, leak] : sorted.Leaks) {
      found.leaks.push_back(leak);
      found.keys.emplace(file, leak.Record);
    }
    found.damaged = !sorted.Changes;
    if (sorted.Changes) found.half_done = std::move(*sorted.Changes);
    return found;
  }

  const AreaFindings* Findings(const std::string& main_path) const {
    const auto found = areas_.find(UpperCase(main_path));
    return found == areas_.end() ? nullptr : &found->second;
  }

  LookKind kind_;
  const Look* first_;
  const LineSink& say_;
  RedoLog* log_;
  std::map<std::string, AreaFindings> areas_;  // by upper-cased main file
  bool damaged_ = false;
  bool busy_ = false;
};

// Each file's lock is taken as on a multinode BBS, whatever CONFIG.SL2 says: where
// nobody else takes it, it costs nothing.
class AsMultinode {
 public:
  AsMultinode() : was_(Multinode) { Multinode = true; }
  ~AsMultinode() { Multinode = was_; }
  AsMultinode(const AsMultinode&) = delete;
  AsMultinode& operator=(const AsMultinode&) = delete;

 private:
  bool was_;
};

void Pause(int32_t seconds) {
  if (seconds <= 0) return;
  // 18.2 timer ticks a second.
  IdleWait(static_cast<int16_t>(seconds * 182 / 10));
}

}  // namespace

SortedDamage SortDamage(const RepairedArea& area, const DamageReport& report, RecordFile* main) {
  SortedDamage sorted;
  std::set<size_t> leak_findings;
  for (const UnreachedRecord& r : report.UnreachedRecords()) {
    const size_t file = FileIndex(area.Files, r.Path);
    if (file == area.Files.size()) continue;
    sorted.Leaks.emplace_back(file, r);
    leak_findings.insert(r.Index);
  }
  if (report.Count() == static_cast<int>(sorted.Leaks.size())) {
    sorted.Changes.emplace();
    return sorted;
  }
  // The damage besides the leaks.
  std::vector<Finding> rest;
  for (size_t i = 0; i < report.Findings().size(); ++i) {
    if (leak_findings.count(i) == 0) rest.push_back(report.Findings()[i]);
  }
  if (main != nullptr) sorted.Changes = area.FindHalfDone(*main, rest);
  return sorted;
}

UpkeepOutcome ListRepairs(const RepairWalk& walk, const LineSink& say) {
  const AsMultinode multinode;
  DamageReport report;
  Look only(LookKind::kList, nullptr, say);
  only.Over(walk, report);
  return only.Outcome(report);
}

UpkeepOutcome ApplyRepairs(const RepairWalk& walk, int32_t gap_seconds, const LineSink& say,
                           RedoLog& log) {
  const AsMultinode multinode;
  DamageReport held(DamageReport::Output::kHeld);
  Look first(LookKind::kFirst, nullptr, say);
  first.Over(walk, held);
  if (first.Leaks() != 0 || first.HalfDoneCount() != 0) {
    const std::string half_done =
        first.HalfDoneCount() == 0 ? "" : ", " + Counted(first.HalfDoneCount(), "half-done change");
    say("Looked once: " + Counted(first.Leaks(), "record") + " that nothing reaches" + half_done +
        "; looking again in " + Counted(static_cast<size_t>(gap_seconds), "second"));
    Pause(gap_seconds);
  }
  DamageReport report;
  Look second(LookKind::kFree, &first, say, &log);
  second.Over(walk, report);
  return second.Outcome(report);
}

}  // namespace zandrel
