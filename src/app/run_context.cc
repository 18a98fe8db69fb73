/*
 * Joins DOS paths and wraps the dos layer's calls for opening, reading, dating and finding files.
 * Some functions hand a DOS code back so that the caller can decide what a failure means;
 * ReadFileStamp and DeleteFile pass theirs to CheckDos, which ends in a run-time error for a code
 * other than 0. The existence tests build on one another: IsUploadFile on IsFile, and that on
 * FindFile.
 */
#include "app/run_context.h"

#include "dos/dos.h"

namespace zandrel {

std::string RunContext::InHomeDir(std::string_view name) const {
  return HomeDir + "\\" + std::string(name);
}

std::string RunContext::InTempDir(std::string_view name) const {
  return TempDir + "\\" + std::string(name);
}

std::string NormalizeHomeDir(std::string directory) {
  // "C:\" becomes "C:", so a later HomeDir + "\" + name gives "C:\name" and not a doubled
  // backslash.
  if (directory.ends_with('\\')) directory.pop_back();
  return directory;
}

std::string UploadPath(const FileDirectory& dir, std::string_view file_name) {
  return dir.Header.FilePath() + "\\" + std::string(file_name);
}

uint16_t ReadFileTime(const std::string& path, uint8_t mode, RunStamp& stamp,
                      std::string_view& step) {
  dos::File file;
  file.path = path;
  step = "open";
  if (const uint16_t code = dos::OpenFile(file, mode)) return code;
  uint16_t date = 0;
  uint16_t time = 0;
  const uint16_t code = dos::GetFileTime(file, date, time);
  // Closed before either code is looked at, so a failed time read leaves no open handle; the
  // read's code is reported ahead of the close's.
  const uint16_t close_code = dos::CloseFile(file);
  if (code != dos::kOk) {
    step = "read the time of";
    return code;
  }
  if (close_code != dos::kOk) {
    step = "close";
    return close_code;
  }
  stamp = dos::UnpackFileTime(date, time);
  return dos::kOk;
}

uint16_t ReadWholeFile(const std::string& path, int64_t most, std::string& text) {
  text.clear();
  dos::File f;
  f.path = path;
  if (uint16_t code = dos::OpenFile(f, dos::kOpenRead)) return code;
  int64_t size = 0;
  uint16_t code = dos::FileSize(f, size);
  // Tested before the resize, so `most` also bounds the memory taken; it must stay below 4 GiB, as
  // the count is passed on in 32 bits.
  if (code == dos::kOk && size > most) code = dos::kInvalidFormat;
  if (code == dos::kOk && size > 0) {
    text.resize(static_cast<size_t>(size));
    code = dos::ReadAt(f, text.data(), 0, static_cast<uint32_t>(size));
    if (code != dos::kOk) text.clear();
  }
  dos::CloseFile(f);
  return code;
}

RunStamp ReadFileStamp(const std::string& path) {
  RunStamp stamp;
  std::string_view step;
  const uint16_t code = ReadFileTime(path, dos::FileMode, stamp, step);
  CheckDos(code, "can't " + std::string(step) + " " + dos::DescribePath(path));
  return stamp;
}

bool FileExists(const std::string& path) {
  dos::FindData found;
  return dos::FindFirst(path, dos::kAttrAny, found) == dos::kOk;
}

bool FindFile(const std::string& path, dos::FindData& found) {
  constexpr uint8_t kFileAttributes =
      dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;
  return dos::FindFirst(path, kFileAttributes, found) == dos::kOk &&
         (found.attr & (dos::kAttrDirectory | dos::kAttrVolume)) == 0;
}

bool IsFile(const std::string& path) {
  dos::FindData found;
  return FindFile(path, found);
}

bool IsUploadFile(const std::string& path) { return IsFile(path) && !dos::IsHostLink(path); }

void DeleteFile(const std::string& path) { CheckDos(dos::DeleteFile(path), "can't delete " + dos::DescribePath(path)); }

void CheckDos(uint16_t code, std::string_view what) {
  if (code != dos::kOk) dos::RunError(code, what);
}

}  // namespace zandrel
