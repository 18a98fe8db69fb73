// File handles: open, create, positioned transfers, region locks, file times.
//
// A DOS handle is the host file descriptor. Every descriptor is close-on-exec, so a
// child program never inherits one (and with it a region lock).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos {

uint8_t FileMode = kOpenReadWrite;

namespace host {

ErrorCode ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kInsufficientMemory;
    case EAGAIN:
      return kLockViolation;
    case ENOLCK:
      return kSharingBufferOverflow;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EEXIST:
      return kFileExists;
    case EXDEV:
      return kNotSameDevice;
    case EINVAL:
      return kInvalidFunction;
    case EIO:
      return kGeneralFailure;
    default:  // EACCES, EPERM, EISDIR, EROFS, ETXTBSY, ENOTEMPTY, ...
      return kAccessDenied;
  }
}

}  // namespace host

namespace {

uint16_t Fault(FaultPoint point, Handle h) {
  const TestHooks& hooks = Hooks();
  return hooks.fault ? hooks.fault(point, h) : uint16_t{kOk};
}

uint16_t OpenHost(File& f, int flags) {
  std::string host;
  int fd = -1;
  // A file named letter for letter opens at the first try; only a name the host does
  // not know as given needs the lookup that ignores letter case. Creating always looks
  // first, so that a name existing in another case is reused, never made twice.
  if ((flags & O_CREAT) == 0) {
    if (uint16_t code = host::ExactHostPath(f.path, host)) return code;
    fd = open(host.c_str(), flags | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return host::ErrorFromErrno(errno);
  }
  if (fd < 0) {
    if (uint16_t code = HostPath(f.path, host)) return code;
    fd = open(host.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return host::ErrorFromErrno(errno);
  }
  // DOS opens no directory as a file; the host refuses one for writing (EISDIR, access
  // denied) but would open it for reading.
  struct stat st;
  if ((flags & O_ACCMODE) == O_RDONLY && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    close(fd);
    return kAccessDenied;
  }
  f.handle = fd;
  return kOk;
}

// The code of a failed transfer on an open handle; `device_fault` stands for EIO.
uint16_t TransferError(int err, Handle h, ErrorCode device_fault) {
  if (err == EIO) return device_fault;
  // The host says "bad descriptor" also for a handle open the other way only; DOS
  // calls that "access denied".
  if (err == EBADF && fcntl(h, F_GETFL) >= 0) return kAccessDenied;
  return host::ErrorFromErrno(err);
}

}  // namespace

uint16_t OpenFile(File& f) { return OpenFile(f, FileMode); }

uint16_t OpenFile(File& f, uint8_t mode) {
  switch (mode & 0x07) {
    case kOpenRead:
      return OpenHost(f, O_RDONLY);
    case kOpenWrite:
      return OpenHost(f, O_WRONLY);
    case kOpenReadWrite:
      return OpenHost(f, O_RDWR);
    default:
      return kInvalidAccess;
  }
}

uint16_t CreateFile(File& f) {
  if (uint16_t code = host::CheckChange(f.path)) return code;
  const uint16_t code = OpenHost(f, O_RDWR | O_CREAT | O_TRUNC);
  if (code == kOk) host::RecordHandleChange(FileEventKind::kCreate, f.handle);
  return code;
}

uint16_t CreateNewFile(File& f) {
  if (uint16_t code = host::CheckChange(f.path)) return code;
  const uint16_t code = OpenHost(f, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (code == kOk) host::NoteNewFile(f.handle);
  return code;
}

uint16_t CloseFile(File& f) {
  if (f.handle == kNoHandle) return kInvalidHandle;
  uint16_t code = CloseHandle(f.handle);
  f.handle = kNoHandle;
  return code;
}

uint16_t ReadAt(const File& f, void* buffer, int64_t position, uint32_t count) {
  if (uint16_t code = Fault(FaultPoint::kRead, f.handle)) return code;
  ssize_t got = pread(f.handle, buffer, count, position);
  if (got < 0) return TransferError(errno, f.handle, kReadFault);
  return static_cast<uint32_t>(got) < count ? kShortRead : kOk;
}

uint16_t WriteAt(const File& f, const void* buffer, int64_t position, uint32_t count) {
  if (uint16_t code = Fault(FaultPoint::kWrite, f.handle)) return code;
  if (host::WritesRefused(f.handle)) return kAccessDenied;
  ssize_t put = pwrite(f.handle, buffer, count, position);
  if (put < 0) return TransferError(errno, f.handle, kWriteFault);
  host::RecordHandleChange(FileEventKind::kWrite, f.handle, position,
                           {static_cast<const char*>(buffer), static_cast<size_t>(put)});
  return static_cast<uint32_t>(put) < count ? kShortWrite : kOk;
}

uint16_t FileSize(const File& f, int64_t& size) {
  struct stat st;
  if (fstat(f.handle, &st) != 0) return host::ErrorFromErrno(errno);
  size = st.st_size;
  return kOk;
}

uint16_t CommitFile(const File& f) {
  if (fsync(f.handle) != 0) return host::ErrorFromErrno(errno);
  host::RecordHandleChange(FileEventKind::kCommitFile, f.handle);
  return kOk;
}

uint16_t CommitFileData(const File& f) {
  if (fdatasync(f.handle) != 0) return host::ErrorFromErrno(errno);
  host::RecordHandleChange(FileEventKind::kCommitFile, f.handle);
  return kOk;
}

uint16_t SetFileSize(const File& f, int64_t size) {
  if (uint16_t code = Fault(FaultPoint::kWrite, f.handle)) return code;
  if (host::WritesRefused(f.handle)) return kAccessDenied;
  if (ftruncate(f.handle, size) != 0) return host::ErrorFromErrno(errno);
  host::RecordHandleChange(FileEventKind::kSetSize, f.handle, size);
  return kOk;
}

uint16_t DuplicateHandle(const File& f, Handle& duplicate) {
  int fd = fcntl(f.handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return host::ErrorFromErrno(errno);
  duplicate = fd;
  return kOk;
}

uint16_t CloseHandle(Handle h) {
  host::ForgetHandle(h);
  if (close(h) == 0) return kOk;
  // The descriptor is gone whatever close says, except for a bad handle.
  return errno == EBADF ? kInvalidHandle : host::ErrorFromErrno(errno);
}

uint16_t LockBytes(Handle h, uint8_t operation, int64_t offset, int64_t length) {
  if (operation != kLock && operation != kUnlock) return kInvalidFunction;
  if (uint16_t code = Fault(operation == kLock ? FaultPoint::kLock : FaultPoint::kUnlock, h)) {
    return code;
  }
  // Length 0 would mean "to the end of the file and beyond" to the host.
  if (offset < 0 || length <= 0) return kInvalidFunction;
  struct flock region{};
  region.l_whence = SEEK_SET;
  region.l_start = offset;
  region.l_len = length;
  if (operation == kUnlock) {
    region.l_type = F_UNLCK;
  } else {
    // The host grants an exclusive lock only to a handle open for writing; a read-only
    // handle gets a shared one, which still conflicts with every exclusive lock.
    int flags = fcntl(h, F_GETFL);
    if (flags < 0) return host::ErrorFromErrno(errno);
    region.l_type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  }
  // Open-file-description locks belong to the handle (and its duplicates), not to the
  // process, exactly like DOS region locks; F_SETLK locks would not conflict within
  // this process and would vanish when any handle on the file is closed.
  if (fcntl(h, F_OFD_SETLK, &region) == 0) return kOk;
  return errno == EACCES || errno == EAGAIN ? kLockViolation : host::ErrorFromErrno(errno);
}

uint16_t GetFileTime(const File& f, uint16_t& date, uint16_t& time) {
  struct stat st;
  if (fstat(f.handle, &st) != 0) return host::ErrorFromErrno(errno);
  host::PackTime(st.st_mtim.tv_sec, date, time);
  return kOk;
}

uint16_t SetFileTime(const File& f, uint16_t date, uint16_t time) {
  uint16_t current_date = 0;
  uint16_t current_time = 0;
  if (uint16_t code = GetFileTime(f, current_date, current_time)) return code;
  // The packed form holds 2-second steps; the host's finer time stays when the
  // packed value is already the asked one.
  if (current_date == date && current_time == time) return kOk;
  if (host::ChangesRefused()) return kAccessDenied;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = host::UnpackTime(date, time);
  times[1].tv_nsec = 0;
  return futimens(f.handle, times) == 0 ? kOk : host::ErrorFromErrno(errno);
}

uint16_t GetFileInstant(const File& f, Instant& modified) {
  struct stat st;
  if (fstat(f.handle, &st) != 0) return host::ErrorFromErrno(errno);
  modified = Instant{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  return kOk;
}

namespace {

// A lock on the whole file, whatever its size.
struct flock WholeFile(short type) {
  struct flock whole{};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  return whole;
}

// The process holding a lock that conflicts with a write lock on all of `fd`'s file.
uint16_t HolderOf(int fd, int64_t& holder) {
  struct flock probe = WholeFile(F_WRLCK);
  if (fcntl(fd, F_GETLK, &probe) != 0) return host::ErrorFromErrno(errno);
  holder = probe.l_type == F_UNLCK ? 0 : std::max<int64_t>(probe.l_pid, 0);
  return kOk;
}

}  // namespace

uint16_t TakeRunLock(File& f, int64_t& holder) {
  holder = 0;
  // Unlike the region locks, a process lock: it names its holder for the one refused,
  // and it goes with the process, not with a handle a child could keep open.
  if (uint16_t code = OpenHost(f, O_RDWR | O_CREAT)) return code;
  struct flock whole = WholeFile(F_WRLCK);
  if (fcntl(f.handle, F_SETLK, &whole) == 0) return kOk;
  const int err = errno;
  if (err != EACCES && err != EAGAIN) {
    CloseFile(f);
    return host::ErrorFromErrno(err);
  }
  HolderOf(f.handle, holder);
  CloseFile(f);
  return kLockViolation;
}

uint16_t RunLockHolder(const std::string& path, int64_t& holder) {
  holder = 0;
  File f;
  f.path = path;
  if (uint16_t code = OpenHost(f, O_RDONLY)) return code == kFileNotFound ? uint16_t{kOk} : code;
  const uint16_t code = HolderOf(f.handle, holder);
  CloseFile(f);
  return code;
}

}  // namespace zandrel::dos
