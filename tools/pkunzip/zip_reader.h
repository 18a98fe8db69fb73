// Our own reading of the common ZIP archive: the central directory, and members
// stored or deflated, decoded with zlib. It reads only what it needs (the archive's
// tail, and the member's data when that lies elsewhere), so the usual small upload
// costs one read. Whatever it does not handle itself (other methods, encryption,
// ZIP64, a self-extractor's prefix, an archive without a readable central
// directory, data that fails to decode) it leaves to the general decoder, which
// then has the last word.
#ifndef ZANDREL_TOOLS_PKUNZIP_ZIP_READER_H_
#define ZANDREL_TOOLS_PKUNZIP_ZIP_READER_H_

#include <string>

namespace zandrel {

enum class ZipOutcome {
  kExtracted,  // `data` holds the member
  kRefused,    // `reason` says why; the general decoder would say no better
  kGeneral,    // hand the archive to the general decoder
};

// Pulls `member` (no folder part) out of the archive at the DOS path `archive`. Of
// the regular files whose last path component matches without regard to case, the
// first at the archive's root is taken, else the first in a folder ("first" as the
// members lie in the file).
ZipOutcome ExtractWithZlib(const std::string& archive, const std::string& member,
                           std::string& data, std::string& reason);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_ZIP_READER_H_
