/*
 * Checks an area's entry file through both of its indexes and then the descriptions its entries
 * point to. The tree walk and the chain walk mark each record they reach and gather the entries in
 * one map keyed by record number. Comparing the marks afterwards shows entries that only one index
 * holds. The map then supplies the first blocks to follow in the description file, so the walks
 * have to come first.
 */
#include "filedir/check_file_directory.h"

#include <map>

#include "engine/check_record_file.h"
#include "engine/tree_index.h"
#include "filedir/file_directory.h"
#include "textstore/check_text_file.h"
#include "textstore/text_store.h"

namespace zandrel {

namespace {

// Each index has its own bit, so a record reached through both carries both marks.
constexpr uint8_t kInTree = CheckedFile::kOwnerUse;
constexpr uint8_t kInChain = CheckedFile::kOwnerUse << 1;

// Records start at byte 12 + 256 = 268, right after the DirectoryHeader.
constexpr RecordFileShape kEntryFileShape = {kEntryRecordSize, kEntryRecordSize,
                                             directory_header::kFileOffset + directory_header::kSize};
constexpr RecordFileShape kTextFileShape = {text_block::kSize, text_block::kSize,
                                            record_header::kSize};

// What the later checks need of an entry reached through either index.
struct LinkedEntry {
  std::string FileName;
  int32_t ExtDescBlock = 0;
};
using LinkedEntries = std::map<int32_t, LinkedEntry>;

LinkedEntry Linked(const FileEntry& e) { return {e.FileName, e.ExtDescBlock}; }

// The date chain from the IndexHeader's chain head: newest first, each Previous link
// naming the entry before.
void CheckDateChain(CheckedFile& entries, LinkedEntries& linked) {
  int32_t previous = 0;
  int32_t previous_day = 0;
  WalkChain(
      entries.Reader(), entries.ReadIndex().ChainHead, record_links::kNext,
      WalkOver::kLiveRecords,
      [&](int32_t n, const uint8_t* record) {
        entries.Mark(n, kInChain);
        FileEntry e;
        DecodeFileEntry(record, e);
        // `previous` starts at 0, so the head of the chain must have a Previous link of 0.
        if (e.Previous != previous) {
          entries.Violation(n, {DamageKind::kChainPreviousWrong, e.Previous, previous});
        }
        const int32_t day = DayNumber(e.UploadDate);
        // The head has nothing before it to compare with. Equal days pass; only a later day after
        // an earlier one breaks the order.
        if (previous != 0 && day > previous_day) {
          entries.Violation(n, {DamageKind::kChainDateOrder, previous});
        }
        previous = n;
        previous_day = day;
        // An entry the tree walk stored already stays as it is; this adds those the chain alone
        // reaches.
        linked.emplace(n, Linked(e));
        return true;
      },
      entries.Sink("IndexHeader chain head"));
}

void CheckDescriptions(CheckedFile& entries, const LinkedEntries& linked,
                       const std::string& desc_path, DamageReport& report) {
  CheckedFile descriptions(desc_path, kTextFileShape, text_block::kSize, report);
  if (!descriptions.Exists()) {
    for (const auto& [n, e] : linked) {
      if (e.ExtDescBlock != 0) {
        entries.Violation(n, {DamageKind::kDescriptionFileMissing, 0, 0, 0, descriptions.Shown()});
      }
    }
    return;
  }
  if (!descriptions.Usable()) return;
  TextFileCheck text(descriptions);
  for (const auto& [n, e] : linked) {
    // Block 0 means no description and takes neither branch.
    if (e.ExtDescBlock < 0) {
      entries.Violation(n, {DamageKind::kExtDescBlockNegative, e.ExtDescBlock});
    } else if (e.ExtDescBlock > 0) {
      text.Follow(e.ExtDescBlock, entries.Name() + " record " + std::to_string(n));
    }
  }
  text.Finish();
}

}  // namespace

void CheckFileDirectory(const std::string& entry_path, const std::string& desc_path,
                        DamageReport& report) {
  CheckedFile entries(entry_path, kEntryFileShape, file_entry::kRecordSize, report);
  if (!entries.Exists()) {
    report.File(entries.Shown(), {DamageKind::kMissing});
    return;
  }
  if (!entries.Usable()) return;
  entries.CheckFreeChain();
  // Every entry reached through either index, for the extended descriptions.
  LinkedEntries linked;
  entries.CheckTree(CompareFileNames, kInTree, [&](int32_t n, const uint8_t* record) {
    FileEntry e;
    DecodeFileEntry(record, e);
    linked.emplace(n, Linked(e));
    return true;
  });
  CheckDateChain(entries, linked);
  for (const auto& [n, e] : linked) {
    // Every entry in the map came through at least one index, so at most one of the two findings
    // applies.
    const uint8_t uses = entries.Uses(n);
    if ((uses & kInChain) == 0) {
      entries.Violation(n, {DamageKind::kInTreeNotChain, 0, 0, 0, e.FileName});
    } else if ((uses & kInTree) == 0) {
      entries.Violation(n, {DamageKind::kInChainNotTree, 0, 0, 0, e.FileName});
    }
  }
  // This needs the marks of the free chain, the tree and the date chain, so it follows all three
  // walks.
  entries.CheckEveryRecordAccounted(DamageKind::kUnreachedEntry);
  CheckDescriptions(entries, linked, desc_path, report);
}

}  // namespace zandrel
