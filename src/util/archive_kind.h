// What kind of archive a file is, told by its bytes rather than its name: the
// archivers of the DOS era and after, and the self-extractors that carry a ZIP,
// ARJ, LHA, RAR or 7-Zip archive behind a DOS program.
#ifndef ZANDREL_UTIL_ARCHIVE_KIND_H_
#define ZANDREL_UTIL_ARCHIVE_KIND_H_

#include <cstddef>
#include <string_view>

namespace zandrel {

enum class ArchiveKind {
  kNone,
  kZip,
  kArj,
  kLha,  // LHarc and LHA (.LZH, .LHA)
  kArc,  // ARC and PAK, which share one layout
  kZoo,
  kRar,
  kSevenZip,
  kCab,
  kTar,  // a tar, gzip, bzip2 or xz stream: a compressed tar once unpacked
};

// How many leading bytes of a file SniffArchive looks at; a self-extractor's archive
// has to begin within them.
inline constexpr size_t kSniffSize = 65536;

// The kind of the file whose first bytes (up to kSniffSize) are `head`. A file that
// starts as a DOS program is searched for an archive behind its code; any other file
// is one only when an archive starts at its first byte. `start`, when given, gets the
// place where the archive's first header begins.
ArchiveKind SniffArchive(std::string_view head, size_t* start = nullptr);

// The name sysops know the kind by: "ZIP", "ARJ", "LHA", ...; "" for kNone.
std::string_view ArchiveKindName(ArchiveKind kind);

}  // namespace zandrel

#endif  // ZANDREL_UTIL_ARCHIVE_KIND_H_
