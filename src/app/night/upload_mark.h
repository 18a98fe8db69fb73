// One upload as the night knows it: where it was listed, the names it goes by, and
// its time and size, read from disk once when its list line is taken up. Every step
// after that (the journal, screening, the entry, the announcement) goes by the mark,
// never by looking at the file again, so all of them speak of the same bytes.
#ifndef ZANDREL_APP_NIGHT_UPLOAD_MARK_H_
#define ZANDREL_APP_NIGHT_UPLOAD_MARK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"

namespace zandrel {

struct UploadMark {
  std::string Area;       // the job's file area
  std::string Listed;     // the name as the list spells it: the log's and the journal's
  std::string EntryName;  // upper case: the entry's, the hash index's, the announcement's
  std::string Path;       // DOS path of the file in the area's FilePath, found by Listed
  dos::Instant Modified;  // at the host's full resolution
  uint16_t Date = 0;      // DOS packed modification date and time
  uint16_t Time = 0;
  int64_t Size = 0;       // bytes
};

// Reads the upload `listed` of `area`, the file at `path`, opened for reading only:
// zandrel never writes an upload. Answers 0, or the DOS code of the step that failed;
// `step` then names it ("open", "read the time of" or "close").
uint16_t MarkUpload(const std::string& area, const std::string& listed, const std::string& path,
                    UploadMark& mark, std::string_view& step);

}  // namespace zandrel

#endif  // ZANDREL_APP_NIGHT_UPLOAD_MARK_H_
