/*
 * Walks a file directory's entries by name tree or date chain, handing each decoded record to the
 * visitor. Both walks start from the root or chain head read at construction, so later index
 * changes go unseen. Descriptions have their own reader, which lets a visitor call ExtendedLines
 * mid-walk.
 */
#include "filedir/file_listing.h"

#include "textstore/text_chain.h"
#include "textstore/text_store.h"

namespace zandrel {

FileListing::FileListing(FileDirectory& dir, DamageReport& report)
    : dir_(dir), report_(report), entries_(dir.EntryFile, file_entry::kRecordSize) {
  if (dir_.DescFile.Open) {
    descriptions_ = std::make_unique<RecordReader>(dir_.DescFile, text_block::kSize);
  }
  ReadIndexHeader(dir_.EntryFile, index_);
}

void FileListing::Walk(ListingOrder order, const FileEntryVisitor& visit) {
  const std::string shown = ShownPath(dir_.EntryFile.File.path);
  // The entry lives for one call, so a visitor must copy what it keeps.
  const RecordVisitor decode = [&](int32_t, const uint8_t* record) {
    FileEntry e;
    DecodeFileEntry(record, e);
    return visit(e);
  };
  if (order == ListingOrder::kByName) {
    WalkTree(entries_, index_.Root, decode, report_.SinkFor(shown, "IndexHeader root"));
  } else {
    WalkChain(entries_, index_.ChainHead, record_links::kNext, WalkOver::kLiveRecords, decode,
              report_.SinkFor(shown, "IndexHeader chain head"));
  }
}

std::vector<std::string> FileListing::ExtendedLines(const FileEntry& e) {
  // Tested before the reader: an entry with no description is not damage, even when the
  // description file is closed.
  if (e.ExtDescBlock == 0) return {};
  if (descriptions_ == nullptr) {
    report_.File(ShownPath(dir_.DescFile.File.path),
                 {DamageKind::kDescriptionsMissingForEntry, 0, 0, 0, e.FileName});
    return {};
  }
  const TextChain chain =
      ReadTextChain(*descriptions_, e.ExtDescBlock,
                    report_.SinkFor(ShownPath(descriptions_->File().File.path),
                                    e.FileName + "'s ExtDescBlock"));
  return TextLines(chain.Text, true);
}

}  // namespace zandrel
