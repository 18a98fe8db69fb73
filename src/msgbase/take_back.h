// A message base as repair sees it (engine/repair.h), and its half-done change
// (engine/take_back.h): a post indexed in the header tables but not yet on the
// base-wide chain nor counted.
#ifndef ZANDREL_MSGBASE_TAKE_BACK_H_
#define ZANDREL_MSGBASE_TAKE_BACK_H_

#include <optional>
#include <string>
#include <vector>

#include "engine/damage_report.h"
#include "engine/record_file.h"
#include "engine/repair.h"
#include "engine/take_back.h"

namespace zandrel {

// The half-done posts in the damage one check found in a message base (its
// unreached records left out), when they are all of it. nullopt when anything else
// is damaged. `headers` is the base's header file, open and locked.
std::optional<std::vector<HalfDone>> FindMessageBaseHalfDone(
    RecordFile& headers, const std::vector<Finding>& damage);

// Takes `done` back under the locks the caller holds on the header and text files
// (`text` may be null): out of its tables first, freed after, its text released last.
void TakeBackInMessageBase(const HalfDone& done, RecordFile& headers, RecordFile* text);

// The base whose files are `stem`.HDR, .MSG and .MBR (a DOS path without the
// extension): repair may change the headers and the text, never the members.
RepairedArea RepairedMessageBase(const std::string& stem);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_TAKE_BACK_H_
