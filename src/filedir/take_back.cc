#include "filedir/take_back.h"

#include <array>
#include <cstring>

#include "engine/shared_access.h"
#include "engine/tree_index.h"
#include "filedir/check_file_directory.h"
#include "filedir/file_directory.h"
#include "textstore/text_chain.h"
#include "util/coding.h"

namespace zandrel {

namespace {

using EntryRecord = std::array<uint8_t, kEntryRecordSize>;

// Whether the name tree holds an entry of the name entry n has, other than n: what an
// upload that replaced it left, once its removal was cut short after the tree. An
// entry whose name the tree no longer holds lost its tree link some other way, and
// taking it back would lose the file.
bool AnotherInTree(RecordFile& entries, int32_t n) {
  EntryRecord key;
  ReadRecord(entries, n, key.data());
  int32_t found = 0, parent = 0;
  uint8_t result = 0;
  TreeSearch(entries, key.data(), CompareFileNames, found, parent, result);
  return result == 1 && found != n;
}

// Whether the Previous link of record n, naming `removed` where the chain comes to n
// from `before` (0: the head), is what a removal from the chain leaves when it is
// stopped between its two link writes: `removed` in use and still linking `before`
// to n. The check that found it reaches `removed` through neither index, or it would
// report the record twice in the chain or in the tree alone, so it is given back as
// a record nothing reaches.
bool RemovalBehind(RecordFile& entries, int32_t n, int64_t removed, int64_t before) {
  if (removed <= 0 || removed > RecordCount(entries) || removed == n || removed == before) {
    return false;
  }
  EntryRecord record;
  ReadRecord(entries, static_cast<int32_t>(removed), record.data());
  return record[free_slot::kMarker] != free_slot::kFreeMarker &&
         DecodeSigned32(record.data() + record_links::kNext) == n &&
         DecodeSigned32(record.data() + record_links::kPrevious) == before;
}

// Answers 1 only for the very record: the chain walk then stops at it alone.
uint8_t SameEntry(const uint8_t* key, const uint8_t* stored) {
  return std::memcmp(key, stored, kEntryRecordSize) == 0 ? 1 : 0;
}

}  // namespace

std::optional<std::vector<HalfDone>> FindFileDirectoryHalfDone(
    RecordFile& entries, const std::vector<Finding>& damage) {
  const std::string shown = ShownPath(entries.File.path);
  std::optional<HalfDone> count, back_link, entry;
  for (const Finding& d : damage) {
    if (d.File != shown) return std::nullopt;
    if (d.Kind == DamageKind::kTreeCountWrong && !count && (d.A - d.B == 1 || d.B - d.A == 1)) {
      count = HalfDone{HalfDoneKind::kCountOffByOne, static_cast<int32_t>(d.B), 0, 0, shown,
                       "IndexHeader count " + std::to_string(d.A)};
    } else if (d.Kind == DamageKind::kChainPreviousWrong && !back_link &&
               RemovalBehind(entries, d.Record, d.A, d.B)) {
      back_link = HalfDone{HalfDoneKind::kBackLinkBehind, d.Record, 0, 0, shown,
                           "record " + std::to_string(d.Record), static_cast<int32_t>(d.A),
                           static_cast<int32_t>(d.B)};
    } else if (d.Kind == DamageKind::kInChainNotTree && !entry &&
               AnotherInTree(entries, d.Record)) {
      EntryRecord record;
      ReadRecord(entries, d.Record, record.data());
      entry = HalfDone{HalfDoneKind::kChainOnlyEntry, d.Record,
                       DecodeSigned32(record.data() + file_entry::kExtDescBlock), 0, shown,
                       "record " + std::to_string(d.Record) + ": " + d.Name};
    } else {
      return std::nullopt;
    }
  }
  // The count first: what is left after it is the removal alone.
  std::vector<HalfDone> found;
  if (count) found.push_back(*count);
  if (back_link) found.push_back(*back_link);
  if (entry) found.push_back(*entry);
  return found;
}

void TakeBackInFileDirectory(const HalfDone& done, RecordFile& entries, RecordFile* descriptions) {
  if (done.Kind == HalfDoneKind::kCountOffByOne) {
    TakeBackCount(done, entries);
  } else if (done.Kind == HalfDoneKind::kBackLinkBehind) {
    // One write finishes the removal: the record before it already links on.
    EntryRecord record;
    ReadRecord(entries, done.Record, record.data());
    if (DecodeSigned32(record.data() + record_links::kPrevious) != done.From) {
      throw UpkeepError{done.Shown + ": " + done.Subject + " changed its Previous link meanwhile"};
    }
    EncodeSigned32(record.data() + record_links::kPrevious, done.To);
    WriteRecord(entries, done.Record, record.data());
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

RepairedArea RepairedFileDirectory(const std::string& stem) {
  const std::string entries = stem + ".SL2", descriptions = stem + ".EDF";
  return {{entries, descriptions},
          [entries, descriptions](DamageReport& report) {
            CheckFileDirectory(entries, descriptions, report);
          },
          FindFileDirectoryHalfDone, TakeBackInFileDirectory};
}

}  // namespace zandrel
