#include "engine/take_back.h"

#include "engine/tree_index.h"

namespace zandrel {

bool Matches(const std::string& what, std::string_view pattern, std::vector<int64_t>& numbers) {
  numbers.clear();
  size_t at = 0;
  for (const char c : pattern) {
    if (c != '#') {
      if (at >= what.size() || what[at] != c) return false;
      ++at;
      continue;
    }
    const size_t start = at;
    if (at < what.size() && what[at] == '-') ++at;
    while (at < what.size() && what[at] >= '0' && what[at] <= '9' && at - start < 11) ++at;
    if (at == start || what[at - 1] == '-') return false;
    numbers.push_back(std::stoll(what.substr(start, at - start)));
  }
  return at == what.size();
}

std::string HalfDoneLine(const HalfDone& done, bool applied) {
  std::string what;
  switch (done.Kind) {
    case HalfDoneKind::kUnlinkedPost:
      what = "a post indexed but never linked, ";
      what += applied ? "taken back" : "to be taken back";
      what += " (out of its tables, freed with its text)";
      break;
    case HalfDoneKind::kCountOffByOne:
      what = "one step behind its tree, ";
      what += applied ? "set" : "to be set";
      what += " to the " + std::to_string(done.Record) + " records it holds";
      break;
    case HalfDoneKind::kChainOnlyEntry:
      what = "a removal left half done, ";
      what += applied ? "taken back" : "to be taken back";
      what += " (out of the date chain, freed with its extended description)";
      break;
  }
  return done.Shown + ": " + done.Subject + ": " + what;
}

void TakeBackCount(const HalfDone& done, RecordFile& f) {
  IndexHeader index;
  ReadIndexHeader(f, index);
  index.Count = done.Record;
  WriteIndexHeader(f, index);
}

}  // namespace zandrel
