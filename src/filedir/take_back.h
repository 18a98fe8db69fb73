// A file directory as repair sees it (engine/repair.h), and its half-done changes
// (engine/take_back.h): the count its name tree left one step behind, an entry a
// removal took out of the name tree but not yet out of the date chain, and the
// Previous link a removal from the date chain left naming the entry it took out.
#ifndef ZANDREL_FILEDIR_TAKE_BACK_H_
#define ZANDREL_FILEDIR_TAKE_BACK_H_

#include <optional>
#include <string>
#include <vector>

#include "engine/damage_report.h"
#include "engine/record_file.h"
#include "engine/repair.h"
#include "engine/take_back.h"

namespace zandrel {

// The half-done changes in the damage one check found in a file directory (its
// unreached records left out), when they are all of it: each of its kind only once,
// and every record and link but theirs sound; an entry left in the date chain only
// when the tree holds another entry of its name. nullopt when anything else is
// damaged.
// `entries` is the area's entry file, open and locked.
std::optional<std::vector<HalfDone>> FindFileDirectoryHalfDone(
    RecordFile& entries, const std::vector<Finding>& damage);

// Takes `done` back under the locks the caller holds on the entry and description
// files (`descriptions` may be null). The entry is unlinked first and freed after,
// its text released last: a kill in between leaves records that nothing reaches,
// which the next repair gives back.
void TakeBackInFileDirectory(const HalfDone& done, RecordFile& entries, RecordFile* descriptions);

// The area whose files are `stem`.SL2 and .EDF (a DOS path without the extension):
// repair may change both.
RepairedArea RepairedFileDirectory(const std::string& stem);

}  // namespace zandrel

#endif  // ZANDREL_FILEDIR_TAKE_BACK_H_
