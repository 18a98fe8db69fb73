// Repair of the files that uploads and posts change: the records a check finds
// reached by nothing (entries of a .SL2, text blocks of an .EDF or .MSG, headers of a
// .HDR, in use or marked free off the free chain), and the changes a killed writer
// left half done (engine/take_back.h). Listing changes nothing; applying, on a BBS
// the caller knows is quiet, takes those back and gives the records to their file's
// free chain, each area's changes one group of the redo log (redo_log.h).
//
// A node that stores a text chain owns it unlinked until it adds the entry or header
// that names it, and takes no lock in between. So applying looks twice, some seconds
// apart, each time under the locks of the area's files, and frees only what both
// looks found unreached, and takes back only what both found half done alike; the
// second look changes the files while it still holds the locks. An area with any
// other damage is reported and left as it is.
//
// The procedure is the engine's; each format's layer says what its area is
// (filedir/take_back.h, msgbase/take_back.h), and the caller which areas to walk.
#ifndef ZANDREL_ENGINE_REPAIR_H_
#define ZANDREL_ENGINE_REPAIR_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/damage_report.h"
#include "engine/record_file.h"
#include "engine/redo_log.h"
#include "engine/take_back.h"

namespace zandrel {

// One area as repair sees it, given by the layer that owns its format.
struct RepairedArea {
  // The files repair may change, in the order posting locks them: the header (or
  // entry) file, then the text file, if any. Other files of the area (a message
  // base's members) are checked, never changed.
  std::vector<std::string> Files;
  // Checks every file of the area into the report.
  std::function<void(DamageReport& report)> Check;
  // The half-done changes in `damage`, the area's findings besides its unreached
  // records, when they are all of it; nullopt when anything else is damaged. `main`
  // is Files[0], open and locked.
  std::function<std::optional<std::vector<HalfDone>>(RecordFile& main,
                                                     const std::vector<Finding>& damage)>
      FindHalfDone;
  // Takes `done` back under the locks held on Files (`text` null when there is none).
  std::function<void(const HalfDone& done, RecordFile& main, RecordFile* text)> TakeBack;
};

// One check of an area as repair sorts it: the records nothing reaches in the files
// repair may change, each with its file's place in Files, and the half-done changes
// that are all the rest of its damage; Changes is nullopt when anything else is
// damaged (or there is more and `main`, Files[0] open and locked, is null).
struct SortedDamage {
  std::vector<std::pair<size_t, UnreachedRecord>> Leaks;
  std::optional<std::vector<HalfDone>> Changes;
};
SortedDamage SortDamage(const RepairedArea& area, const DamageReport& report, RecordFile* main);

// Hands `look` every area one look covers, and checks the other files it covers
// (the configuration, the area definitions) into `report`. Called once per look.
using RepairedAreaSink = std::function<void(const RepairedArea& area)>;
using RepairWalk = std::function<void(DamageReport& report, const RepairedAreaSink& look)>;

// The seconds between the two looks of ApplyRepairs, unless the caller knows better.
constexpr int32_t kRepairLookGapSeconds = 5;

// Says the unreached records and half-done changes of every area the walk covers and
// changes nothing. kDamaged when it found any, or any other damage; kFailed when a
// file stayed busy.
UpkeepOutcome ListRepairs(const RepairWalk& walk, const LineSink& say);

// Looks at every area the walk covers twice, `gap_seconds` apart, and mends in each
// sound area what both looks found, writing through `log` (opened and recovered by
// the caller). kDamaged when damage is left, kFailed when a file stayed busy; an
// UpkeepError when a change moved meanwhile.
UpkeepOutcome ApplyRepairs(const RepairWalk& walk, int32_t gap_seconds, const LineSink& say,
                           RedoLog& log);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_REPAIR_H_
