// The archive kinds libarchive does not read, or reads worse than a reader made
// for them, go to well-kept outside programs: 7z for ARJ, lhasa for LHA, nomarch
// (and unar for the PAK methods it lacks) for ARC and PAK, unar for ZOO and RAR.
// Each is run with argv, never a shell, with no input to answer a question from,
// and writes the member to its standard output only: nothing it reads from the
// archive becomes a path. A reader that hangs is stopped with this program.
#ifndef ZANDREL_TOOLS_PKUNZIP_OUTSIDE_READERS_H_
#define ZANDREL_TOOLS_PKUNZIP_OUTSIDE_READERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/archive_kind.h"

namespace zandrel {

// One member as a reader's listing shows it.
struct ListedMember {
  std::string name;   // the stored path, "/" between folders
  bool regular = true;
  int64_t size = -1;  // -1 when the listing does not say
};

// How each reader's listing reads; exposed for the fuzz harness. False when the
// text is not a listing of that reader.
bool ParseSevenZipListing(std::string_view listing, std::vector<ListedMember>& members);
bool ParseLhasaListing(std::string_view listing, std::vector<ListedMember>& members);
bool ParseNomarchListing(std::string_view listing, std::vector<ListedMember>& members);
bool ParseUnarListing(std::string_view listing, std::vector<ListedMember>& members);

// Reads the member called `member` at the top level of the archive at the host path
// `archive`, an archive of `kind` (one that libarchive does not read), into `data`.
// False with a one-line `reason` when it cannot.
bool ExtractWithOutsideReader(ArchiveKind kind, const std::string& archive,
                              const std::string& member, std::string& data, std::string& reason);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_OUTSIDE_READERS_H_
