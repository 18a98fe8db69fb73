// The archive kinds libarchive does not read, or reads worse than a program made
// for them, go to well-kept outside programs: arj for ARJ, lhasa for LHA, nomarch
// for ARC and PAK (unar for the PAK methods it lacks), unar for ZOO, and for the
// RAR archives libarchive cannot decode. The member is chosen from the archive's
// own headers (archive_headers.h) or libarchive's listing, so each upload starts
// one outside program at most. Each runs with argv, never a shell, with no input to
// answer a question from, in a process group of its own under limits of memory,
// time and file size, and writes the member to a pipe or a private folder: nothing
// it reads from the archive becomes a path of ours. What it gives is checked
// against the stored size and checksum, so a reader that hides damage behind exit
// code 0 is caught.
#ifndef ZANDREL_TOOLS_PKUNZIP_OUTSIDE_READERS_H_
#define ZANDREL_TOOLS_PKUNZIP_OUTSIDE_READERS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "archive_headers.h"
#include "dos/dos.h"
#include "extractor.h"
#include "util/archive_kind.h"

namespace zandrel {

// The bytes of the archive at a DOS path, read through a window of its own.
class FileArchiveBytes : public ArchiveBytes {
 public:
  explicit FileArchiveBytes(const std::string& dos_path);
  ~FileArchiveBytes() override;
  FileArchiveBytes(const FileArchiveBytes&) = delete;
  FileArchiveBytes& operator=(const FileArchiveBytes&) = delete;
  bool IsOpen() const { return open_; }
  int64_t Size() const override { return size_; }
  bool Read(int64_t offset, size_t length, std::string& out) override;

 private:
  static constexpr size_t kWindow = 65536;
  dos::File file_;
  bool open_ = false;
  int64_t size_ = 0;
  int64_t window_start_ = 0;
  std::string window_;
};

// Of the members called `names` at the archive's top level (letter case aside),
// reads the first the archive holds into `data`, `which` naming its place in
// `names`. The archive, of `kind` (ARJ, LHA, ARC or ZOO), lies at the host path
// `archive`; `bytes` are its bytes and `start` the place of its first header. A
// name whose member the headers refuse (a link, too large, encrypted) leaves the
// next name to be tried; a member the reader cannot decode ends the search.
ExtractOutcome ReadWithOutsideReader(ArchiveKind kind, ArchiveBytes& bytes, int64_t start,
                                     const std::string& archive,
                                     const std::vector<std::string>& names, size_t& which,
                                     std::string& data, std::string& reason);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_OUTSIDE_READERS_H_
