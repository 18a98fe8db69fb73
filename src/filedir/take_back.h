// The half-done changes a writer killed between two writes of one operation leaves,
// which no write order avoids because the operation links one record into several
// structures: a post indexed in the header tables but not yet on the base-wide
// chain, a tree count written one step behind its tree, an entry taken out of the
// name tree but not yet out of the date chain. On a quiet BBS nothing will finish
// them, so repair takes them back.
#ifndef ZANDREL_TOOLS_BBSTOOL_TAKE_BACK_H_
#define ZANDREL_TOOLS_BBSTOOL_TAKE_BACK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check_run.h"
#include "damage_report.h"
#include "engine/record_file.h"

namespace zandrel::bbstool {

enum class HalfDoneKind : uint8_t {
  kUnlinkedPost,    // Record: the header; FirstBlock: its text
  kCountOffByOne,   // Record: the count the tree holds
  kChainOnlyEntry,  // Record: the entry; FirstBlock: its extended description, or 0
};

struct HalfDone {
  HalfDoneKind Kind;
  int32_t Record = 0;
  int32_t FirstBlock = 0;
  uint8_t Tables = 0;   // an unlinked post's hash tables, as bits 1 << HeaderTable
  std::string Shown;    // the file's shown path
  std::string Subject;  // "record 7: message 12" and the like
  bool operator==(const HalfDone&) const = default;
};

// The half-done changes in the damage one check found in an area (its unreached
// records left out), when they are all of it: each of its kind only once, and every
// record and link but theirs sound. nullopt when anything else is damaged. `main` is
// the area's header or entry file, open and locked.
std::optional<std::vector<HalfDone>> FindHalfDone(AreaFiles kind, RecordFile& main,
                                                  const std::vector<Damage>& damage);

// The console line for `done`: what --apply will do, or (`applied`) has done.
std::string HalfDoneLine(const HalfDone& done, bool applied);

// Takes `done` back under the locks the caller holds on the area's main and text
// files (`text` may be null when the change has no text). The record is unlinked
// first and freed after, its text released last: a kill in between leaves records
// that nothing reaches, which the next repair gives back.
void TakeBack(const HalfDone& done, RecordFile& main, RecordFile* text);

}  // namespace zandrel::bbstool

#endif  // ZANDREL_TOOLS_BBSTOOL_TAKE_BACK_H_
