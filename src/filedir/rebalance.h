// Rebuilds the name tree of a file area's entry file balanced, on a quiet BBS.
// Entries that arrive in name order (a CD-ROM's listing) make the tree a list that
// every later search walks from end to end; rebalanced, the same records in the same
// order hang under new links, and the date chain and every record's other bytes stay
// as they were.
#ifndef ZANDREL_FILEDIR_REBALANCE_H_
#define ZANDREL_FILEDIR_REBALANCE_H_

#include <string>

#include "engine/damage_report.h"
#include "engine/redo_log.h"

namespace zandrel {

// Rebalances the area `name` whose files are `stem`.SL2 and .EDF (DOS paths without
// the extension), under the entry file's lock, writing through `log` (opened and
// recovered by the caller). Every line it has to say (prefixed "NAME: ", and the
// damage a check finds) goes to `say`.
UpkeepOutcome RebalanceFileDirectory(const std::string& name, const std::string& stem,
                                     const LineSink& say, RedoLog& log);

}  // namespace zandrel

#endif  // ZANDREL_FILEDIR_REBALANCE_H_
