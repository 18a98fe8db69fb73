#include "filedir/take_back.h"

#include <array>
#include <cstring>

#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "filedir/file_directory.h"
#include "textstore/text_chain.h"
#include "util/coding.h"

namespace zandrel {

namespace {

using EntryRecord = std::array<uint8_t, kEntryRecordSize>;

bool EndsWith(const std::string& what, std::string_view end) {
  return what.size() >= end.size() && what.compare(what.size() - end.size(), end.size(), end) == 0;
}

// Answers 1 only for the very record: the chain walk then stops at it alone.
uint8_t SameEntry(const uint8_t* key, const uint8_t* stored) {
  return std::memcmp(key, stored, kEntryRecordSize) == 0 ? 1 : 0;
}

}  // namespace

std::optional<std::vector<HalfDone>> FindFileDirectoryHalfDone(RecordFile& entries,
                                                               const std::vector<Damage>& damage) {
  const std::string shown = ShownPath(entries.File.path);
  std::optional<HalfDone> count, entry;
  std::vector<int64_t> numbers;
  for (const Damage& d : damage) {
    if (d.File != shown) return std::nullopt;
    if (d.Record == 0 && !count &&
        Matches(d.What, "IndexHeader count #, but the tree holds # records", numbers) &&
        (numbers[0] - numbers[1] == 1 || numbers[1] - numbers[0] == 1)) {
      count = HalfDone{HalfDoneKind::kCountOffByOne, static_cast<int32_t>(numbers[1]), 0, 0,
                       shown, "IndexHeader count " + std::to_string(numbers[0])};
    } else if (d.Record != 0 && !entry &&
               EndsWith(d.What, " is in the date chain but not in the name tree")) {
      EntryRecord record;
      ReadRecord(entries, d.Record, record.data());
      entry = HalfDone{HalfDoneKind::kChainOnlyEntry, d.Record,
                       DecodeSigned32(record.data() + file_entry::kExtDescBlock), 0, shown,
                       "record " + std::to_string(d.Record) + ": " +
                           d.What.substr(0, d.What.find(' '))};
    } else {
      return std::nullopt;
    }
  }
  // The count first: what is left after it is the removal alone.
  std::vector<HalfDone> found;
  if (count) found.push_back(*count);
  if (entry) found.push_back(*entry);
  return found;
}

void TakeBackInFileDirectory(const HalfDone& done, RecordFile& entries, RecordFile* descriptions) {
  if (done.Kind == HalfDoneKind::kCountOffByOne) {
    TakeBackCount(done, entries);
  } else {
    EntryRecord record;
    ReadRecord(entries, done.Record, record.data());
    if (ChainFind(entries, record.data(), SameEntry) != done.Record) {
      throw UpkeepError{done.Shown + ": " + done.Subject + " left the date chain meanwhile"};
    }
    ChainRemove(entries, record.data(), SameEntry);
    FreeRecord(entries, done.Record);
    ReleaseTakenBackText(descriptions, done.FirstBlock);
  }
  FlushFile(entries.File);
  if (descriptions != nullptr) FlushFile(descriptions->File);
}

}  // namespace zandrel
