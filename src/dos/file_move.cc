// Moving a file where a rename cannot reach, and fencing one off in place.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos {

namespace {

constexpr uint32_t kChunk = 1 << 16;

// Every byte of `from` into `to`, then `to` committed and read back against `from`.
uint16_t CopyAndCompare(const File& from, const File& to) {
  int64_t size = 0;
  if (uint16_t code = FileSize(from, size)) return code;
  std::string bytes(kChunk, '\0');
  std::string again(kChunk, '\0');
  for (int64_t at = 0; at < size;) {
    const auto count = static_cast<uint32_t>(std::min<int64_t>(kChunk, size - at));
    if (uint16_t code = ReadAt(from, bytes.data(), at, count)) return code;
    if (uint16_t code = WriteAt(to, bytes.data(), at, count)) return code;
    at += count;
  }
  uint16_t date = 0, time = 0;
  if (uint16_t code = GetFileTime(from, date, time)) return code;
  if (uint16_t code = SetFileTime(to, date, time)) return code;
  if (uint16_t code = CommitFile(to)) return code;
  int64_t copied = 0;
  if (uint16_t code = FileSize(to, copied)) return code;
  if (copied != size) return kWriteFault;
  for (int64_t at = 0; at < size;) {
    const auto count = static_cast<uint32_t>(std::min<int64_t>(kChunk, size - at));
    if (uint16_t code = ReadAt(from, bytes.data(), at, count)) return code;
    if (uint16_t code = ReadAt(to, again.data(), at, count)) return code;
    if (bytes.compare(0, count, again, 0, count) != 0) return kWriteFault;
    at += count;
  }
  return kOk;
}

}  // namespace

uint16_t MoveFile(const std::string& from, const std::string& to) {
  FindData found;
  if (FindFirst(to, kAttrAny, found) == kOk) return kFileExists;
  const uint16_t renamed = RenameFile(from, to);
  if (renamed != kNotSameDevice) return renamed;
  File source;
  source.path = from;
  if (uint16_t code = OpenFile(source, kOpenRead)) return code;
  File copy;
  copy.path = to;
  uint16_t code = CreateNewFile(copy);
  if (code == kOk) {
    code = CopyAndCompare(source, copy);
    const uint16_t closed = CloseFile(copy);
    if (code == kOk) code = closed;
    if (code == kOk) code = CommitDirectoryOf(to);
    if (code != kOk) DeleteFile(to);
  }
  CloseFile(source);
  if (code != kOk) return code;
  if ((code = DeleteFile(from)) != kOk) {
    // Both would be served: the copy goes again, the caller learns the file stayed.
    DeleteFile(to);
    return code;
  }
  // The move is made; a name that a power cut might bring back is the lesser harm.
  CommitDirectoryOf(from);
  return kOk;
}

uint16_t MakeUnreadable(const std::string& path) {
  if (uint16_t code = host::CheckChange(path)) return code;
  std::string host_path;
  if (uint16_t code = HostPath(path, host_path)) return code;
  if (chmod(host_path.c_str(), 0) != 0) return host::ErrorFromErrno(errno);
  return kOk;
}

uint16_t CheckFolderWritable(const std::string& path) {
  std::string host_path;
  if (uint16_t code = HostPath(path, host_path)) return code;
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
  return access(host_path.c_str(), W_OK | X_OK) == 0 ? kOk : kAccessDenied;
}

bool AdministratorInOthersFolder(const std::string& path) {
  std::string host_path;
  struct stat st;
  return geteuid() == 0 && HostPath(path, host_path) == kOk && stat(host_path.c_str(), &st) == 0 &&
         st.st_uid != 0;
}

}  // namespace zandrel::dos
