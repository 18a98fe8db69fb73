// The half-done changes a writer killed between two writes of one operation leaves,
// which no write order avoids because the operation links one record into several
// structures: a post indexed in the header tables but not yet on the base-wide
// chain, a tree count written one step behind its tree, an entry taken out of the
// name tree but not yet out of the date chain, a chain removal stopped between its
// two link writes. On a quiet BBS nothing will finish them, so repair takes them
// back, or finishes a removal that is past taking back. Each kind is found and taken
// back by the layer that owns its file; the count, a tree's, here.
#ifndef ZANDREL_ENGINE_TAKE_BACK_H_
#define ZANDREL_ENGINE_TAKE_BACK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/record_file.h"

namespace zandrel {

enum class HalfDoneKind : uint8_t {
  kUnlinkedPost,    // Record: the header; FirstBlock: its text
  kCountOffByOne,   // Record: the count the tree holds
  kChainOnlyEntry,  // Record: the entry; FirstBlock: its extended description, or 0
  kBackLinkBehind,  // Record: the record whose Previous link is From, the record taken
                    // out before it; it is set To the record the chain comes from
};

struct HalfDone {
  HalfDoneKind Kind;
  int32_t Record = 0;
  int32_t FirstBlock = 0;
  uint8_t Tables = 0;   // an unlinked post's hash tables, as bits 1 << HeaderTable
  std::string Shown;    // the file's shown path
  std::string Subject;  // "record 7: message 12" and the like
  int32_t From = 0, To = 0;  // a link's value found, and the one it is set to
  bool operator==(const HalfDone&) const = default;
};

// The console line for `done`: what --apply will do, or (`applied`) has done.
std::string HalfDoneLine(const HalfDone& done, bool applied);

// Sets the IndexHeader's count to the records its tree holds (kCountOffByOne), under
// the lock the caller holds.
void TakeBackCount(const HalfDone& done, RecordFile& f);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_TAKE_BACK_H_
