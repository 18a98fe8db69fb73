// The copies the maintenance commands keep beside a BBS file before they change it:
// their DOS 8.3 names, and whole-file copies through the engine's retried transfers,
// committed to disk before they return so that no change to the file can reach the
// disk ahead of its copy.
#ifndef ZANDREL_ENGINE_FILE_COPY_H_
#define ZANDREL_ENGINE_FILE_COPY_H_

#include <string>

#include "dos/dos.h"

namespace zandrel {

// The name of the copy of `path`, a DOS path of a BBS file (they all have a
// three-letter extension): its last letter becomes `mark` (UPLOADS.SL2 -> UPLOADS.SL$).
std::string CopyPath(const std::string& path, char mark);

// Every byte of the open file `from` into the file `to`, created or emptied first.
// Throws UpkeepError when `to` can't be created.
void CopyToNewFile(const dos::File& from, const std::string& to);

// Every byte of the open file `from` written over the open file `to` from its start
// (bytes of `to` beyond the size of `from` stay).
void CopyOver(const dos::File& from, const dos::File& to);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_FILE_COPY_H_
