// Pulls one member out of a ZIP archive into memory: the core of our stand-in for
// PKUNZIP.EXE, which comes as two programs sharing one command line. PKUNZIP.EXE
// itself, linked statically so that it starts fast, reads the common archive with
// its own code (zip_reader.cc); what that leaves, it hands over to its companion
// pkunzip-libarchive (general_decoder.cc), which starts in its place.
#ifndef ZANDREL_TOOLS_PKUNZIP_EXTRACTOR_H_
#define ZANDREL_TOOLS_PKUNZIP_EXTRACTOR_H_

#include <cstddef>
#include <string>
#include <vector>

namespace zandrel {

// Descriptions are small; anything larger is refused so a zip bomb cannot fill a disk.
constexpr size_t kMaxMemberSize = 1 << 20;
constexpr char kTooLargeReason[] = "member larger than 1 MiB refused";

// The companion program that decodes what PKUNZIP.EXE does not.
constexpr char kCompanionName[] = "pkunzip-libarchive";

// AddressSanitizer's shadow memory takes terabytes of address space: a build under it
// cannot run with a bound on memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

enum class ExtractOutcome {
  kExtracted,  // `data` holds the member
  kNotFound,   // the archive holds none of the members asked for
  kRefused,    // `reason` (one line) says why
  kHandOver,   // the companion is to read this archive
};

// Of the members called `names` (no folder part), reads the first the archive at
// the DOS path `archive` holds into `data`; `which` gets its place in `names`. Of
// the regular files whose last path component is a name, letter case aside, the
// first at the archive's root is taken, else (in a ZIP) the first in a folder. A
// name whose member is refused leaves the next to be tried, but for damage an
// outside reader met. Each program links one implementation.
ExtractOutcome ExtractMember(const std::string& archive, const std::vector<std::string>& names,
                             size_t& which, std::string& data, std::string& reason);

// PKUNZIP.EXE's own reading of the one member `member` of a plain ZIP archive.
ExtractOutcome ReadZipMember(const std::string& archive, const std::string& member,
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
