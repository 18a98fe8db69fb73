/*
 * Words a half-done change for the repair's report, as planned or as done, and mends an index
 * count that lags behind its tree.
 */
#include "engine/take_back.h"

#include "engine/tree_index.h"

namespace zandrel {

std::string HalfDoneLine(const HalfDone& done, bool applied) {
  std::string what;
  switch (done.Kind) {
    case HalfDoneKind::kUnlinkedPost:
      what = "a post indexed but never linked, ";
      what += applied ? "taken back" : "to be taken back";
      what += " (out of its tables, freed with its text)";
      break;
    case HalfDoneKind::kCountOffByOne:
      // Record carries the new count here: with 12, not yet applied, the line ends "to be set to
      // the 12 records it holds".
      what = "one step behind its tree, ";
      what += applied ? "set" : "to be set";
      what += " to the " + std::to_string(done.Record) + " records it holds";
      break;
    case HalfDoneKind::kChainOnlyEntry:
      what = "a removal left half done, ";
      what += applied ? "taken back" : "to be taken back";
      what += " (out of the date chain, freed with its extended description)";
      break;
    case HalfDoneKind::kBackLinkBehind:
      what = "a removal left half done in the date chain, ";
      what += applied ? "finished" : "to be finished";
      what += " (its Previous link " + std::to_string(done.From) + " set to " +
              std::to_string(done.To) + ")";
      break;
  }
  return done.Shown + ": " + done.Subject + ": " + what;
}

void TakeBackCount(const HalfDone& done, RecordFile& f) {
  // Read first so that the header's other fields go back unchanged. The count is set outright, not
  // stepped, so a repeat gives the same result.
  IndexHeader index;
  ReadIndexHeader(f, index);
  index.Count = done.Record;
  WriteIndexHeader(f, index);
}

}  // namespace zandrel
