// Pulls one member out of a ZIP archive into memory: the core of our stand-in for
// PKUNZIP.EXE. A member at the archive's root is preferred to one of the same name
// in a folder; names compare without regard to case.
#ifndef ZANDREL_TOOLS_PKUNZIP_EXTRACTOR_H_
#define ZANDREL_TOOLS_PKUNZIP_EXTRACTOR_H_

#include <cstddef>
#include <string>

namespace zandrel {

// Descriptions are small; anything larger is refused so a zip bomb cannot fill a disk.
constexpr size_t kMaxMemberSize = 1 << 20;
constexpr char kTooLargeReason[] = "member larger than 1 MiB refused";

// Reads the member called `member` (no folder part) out of the archive at the DOS
// path `archive` into `data`. Stored and deflated members are decoded here; members
// of other methods, and archives our own reading does not take, go to libarchive
// (loaded only then, when the host has it), and what libarchive cannot decode (the
// PKZIP 1.x methods shrink, reduce and implode) to Info-ZIP's unzip when it is
// installed. False with a one-line `reason` when nothing was extracted.
bool ExtractMember(const std::string& archive, const std::string& member, std::string& data,
                   std::string& reason);

// True when the last component of the stored path `stored` (either separator) is
// `member`, letter case aside.
bool MemberNameMatches(const std::string& stored, const std::string& member);
// True when the stored path has no folder part.
bool IsAtArchiveRoot(const std::string& stored);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_EXTRACTOR_H_
