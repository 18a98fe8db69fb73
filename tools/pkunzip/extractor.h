// Pulls one member out of a ZIP archive into memory: the core of our stand-in for
// PKUNZIP.EXE, which comes as two programs sharing one command line. PKUNZIP.EXE
// itself, linked statically so that it starts fast, reads the common archive with
// its own code (zip_reader.cc); what that leaves, it hands over to its companion
// pkunzip-libarchive (general_decoder.cc), which starts in its place.
#ifndef ZANDREL_TOOLS_PKUNZIP_EXTRACTOR_H_
#define ZANDREL_TOOLS_PKUNZIP_EXTRACTOR_H_

#include <cstddef>
#include <string>

namespace zandrel {

// Descriptions are small; anything larger is refused so a zip bomb cannot fill a disk.
constexpr size_t kMaxMemberSize = 1 << 20;
constexpr char kTooLargeReason[] = "member larger than 1 MiB refused";

// The companion program that decodes what PKUNZIP.EXE does not.
constexpr char kCompanionName[] = "pkunzip-libarchive";

enum class ExtractOutcome {
  kExtracted,  // `data` holds the member
  kRefused,    // `reason` (one line) says why
  kHandOver,   // the companion is to read this archive
};

// Reads the member called `member` (no folder part) out of the archive at the DOS
// path `archive` into `data`. Of the regular files whose last path component is
// `member`, letter case aside, the first at the archive's root is taken, else the
// first in a folder. Each program links one implementation.
ExtractOutcome ExtractMember(const std::string& archive, const std::string& member,
                             std::string& data, std::string& reason);

// True when the last component of the stored path `stored` (either separator) is
// `member`, letter case aside.
bool MemberNameMatches(const std::string& stored, const std::string& member);
// True when the stored path has no folder part.
bool IsAtArchiveRoot(const std::string& stored);
// True when `name` holds a character an outside tool would take as a pattern.
bool HasWildcard(const std::string& name);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_EXTRACTOR_H_
