/*
 * Fills a mark with an upload's names first, then its time and size through one open handle, and
 * last the packed date and time from a directory search.
 */
#include "app/night/upload_mark.h"

#include "text/text.h"

namespace zandrel {

uint16_t MarkUpload(const std::string& area, const std::string& listed, const std::string& path,
                    UploadMark& mark, std::string_view& step) {
  UploadMark read;
  read.Area = area;
  read.Listed = listed;
  read.EntryName = UpperCase(listed);
  read.Path = path;
  mark = std::move(read);
  dos::File file;
  file.path = path;
  step = "open";
  if (const uint16_t code = dos::OpenFile(file, dos::kOpenRead)) return code;
  step = "read the time of";
  uint16_t code = dos::GetFileInstant(file, mark.Modified);
  if (code == dos::kOk) code = dos::FileSize(file, mark.Size);
  const uint16_t close_code = dos::CloseFile(file);
  // A failed read outranks a failed close, so `step` stays with the first thing that went wrong.
  if (code == dos::kOk && close_code != dos::kOk) {
    step = "close";
    code = close_code;
  }
  if (code != dos::kOk) return code;
  // The DOS form of the time, as a directory search gives it, names it in the journal.
  dos::FindData found;
  // A failed search is no error: Date and Time stay 0.
  if (dos::FindFirst(path, dos::kAttrAny, found) == dos::kOk) {
    mark.Date = found.date;
    mark.Time = found.time;
  }
  return dos::kOk;
}

}  // namespace zandrel
