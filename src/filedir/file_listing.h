// The entries of an open file directory as the listings
// read them: newest first along the date chain or in name order, and each entry's
// extended description with its lines expanded. Every walk is bounded, and damage
// goes to the report instead of ending the program.
#ifndef ZANDREL_FILEDIR_FILE_LISTING_H_
#define ZANDREL_FILEDIR_FILE_LISTING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/damage_report.h"
#include "engine/record_walk.h"
#include "engine/tree_index.h"
#include "filedir/file_directory.h"

namespace zandrel {

enum class ListingOrder : uint8_t { kNewestFirst, kByName };

// Answers false to end the walk there.
using FileEntryVisitor = std::function<bool(const FileEntry&)>;

class FileListing {
 public:
  // Takes the record counts and the IndexHeader now: a caller that locks the files
  // makes the listing after taking the locks.
  FileListing(FileDirectory& dir, DamageReport& report);
  // The entry count the IndexHeader holds.
  int32_t Count() const { return index_.Count; }
  void Walk(ListingOrder order, const FileEntryVisitor& visit);
  // The lines of the entry's extended description, expanded; none when it has none.
  std::vector<std::string> ExtendedLines(const FileEntry& e);

 private:
  FileDirectory& dir_;
  DamageReport& report_;
  RecordReader entries_;
  std::unique_ptr<RecordReader> descriptions_;  // null when the .EDF is not open
  IndexHeader index_;
};

}  // namespace zandrel

#endif  // ZANDREL_FILEDIR_FILE_LISTING_H_
