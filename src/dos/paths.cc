// Drives, DOS paths and their host paths, directories, find-first, environment and
// the program's own path.
//
// The host has one working directory; the DOS current drive and directory are read
// from it through the drive map. Drives keep no current directory of their own: a
// drive-relative path on another drive than the current one starts at its root.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos {

namespace {

constexpr uint8_t kDefaultDrive = 2;  // C:
// Besides the control characters, DOS allows none of these in a file name (the dot
// only once, before the extension).
constexpr std::string_view kRefusedNameCharacters = " \"*+,/:;<=>?[\\]|";
constexpr uint8_t kRootDrive = 25;    // Z:

struct Drive {
  uint8_t index;     // 0 = A
  std::string root;  // host directory, without a trailing "/" (except "/" itself)
};

// A DOS path made absolute: its drive and its components, "." and ".." resolved.
struct DosLocation {
  uint8_t drive;
  std::vector<std::string> parts;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string JoinHost(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Adds the components of `text` (split at any of `separators`) to `parts`: empty
// ones and "." are dropped, ".." removes the last one but never climbs above the root.
void AppendComponents(std::string_view text, std::string_view separators,
                      std::vector<std::string>& parts) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
}

// A host path made absolute (against the working directory) and lexically clean.
std::string NormalizeHost(const std::string& host) {
  std::vector<std::string> parts;
  if (host.empty() || host[0] != '/') AppendComponents(host::WorkingDirectory(), "/", parts);
  AppendComponents(host, "/", parts);
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string CanonicalHost(const std::string& host) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(host.c_str(), nullptr),
                                                        &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The drive map from ZANDREL_DRIVE_A .. ZANDREL_DRIVE_Z, rebuilt when they change.
// Roots are made canonical so that they compare with the host's working directory.
const std::vector<Drive>& Drives() {
  static std::string cached_settings = "\x01";  // matches no real settings
  static std::vector<Drive> drives;
  std::string settings;
  std::vector<std::string> values(26);
  for (int i = 0; i < 26; ++i) {
    std::string name = "ZANDREL_DRIVE_";
    name += static_cast<char>('A' + i);
    const char* value = std::getenv(name.c_str());
    if (value != nullptr) values[i] = value;
    settings += values[i];
    settings += '\0';
  }
  if (settings == cached_settings) return drives;
  cached_settings = settings;
  drives.clear();
  for (int i = 0; i < 26; ++i) {
    if (values[i].empty()) continue;
    std::string root = CanonicalHost(values[i]);
    if (root.empty()) root = NormalizeHost(values[i]);
    drives.push_back({static_cast<uint8_t>(i), root});
  }
  // The host root stays reachable, as under other DOS layers on Unix: with no drive
  // set, C: is "/"; else, when none maps "/", Z: does unless ZANDREL_DRIVE_Z is set.
  const bool root_mapped =
      std::any_of(drives.begin(), drives.end(), [](const Drive& d) { return d.root == "/"; });
  if (drives.empty()) {
    drives.push_back({kDefaultDrive, "/"});
  } else if (!root_mapped && values[kRootDrive].empty()) {
    drives.push_back({kRootDrive, "/"});
  }
  return drives;
}

const Drive* FindDrive(uint8_t index) {
  for (const Drive& d : Drives()) {
    if (d.index == index) return &d;
  }
  return nullptr;
}

bool RootContains(const std::string& root, const std::string& host) {
  if (root == "/") return true;
  return host.compare(0, root.size(), root) == 0 &&
         (host.size() == root.size() || host[root.size()] == '/');
}

// A dry run's stand-in: the host folder `root` (its scratch directory) takes the
// place of the DOS directory `location`, and holds everything below it.
struct StandIn {
  bool set = false;
  DosLocation location;
  std::string root;
};

StandIn& TheStandIn() {
  static StandIn stand_in;
  return stand_in;
}

// Whether the stand-in covers `location`; `covered` is then how many of its parts
// the stand-in's root stands for.
bool UnderStandIn(const DosLocation& location, size_t& covered) {
  const StandIn& s = TheStandIn();
  if (!s.set || location.drive != s.location.drive ||
      location.parts.size() < s.location.parts.size()) {
    return false;
  }
  for (size_t i = 0; i < s.location.parts.size(); ++i) {
    if (!host::EqualIgnoringCase(location.parts[i], s.location.parts[i])) return false;
  }
  covered = s.location.parts.size();
  return true;
}

// The drive whose root is the longest prefix of the clean absolute `host`; below a
// dry run's stand-in root, the directory it stands in for.
bool LocateHost(const std::string& host, DosLocation& location) {
  const StandIn& s = TheStandIn();
  if (s.set && RootContains(s.root, host)) {
    location = s.location;
    AppendComponents(std::string_view(host).substr(s.root.size()), "/", location.parts);
    return true;
  }
  const Drive* best = nullptr;
  for (const Drive& d : Drives()) {
    if (RootContains(d.root, host) && (best == nullptr || d.root.size() > best->root.size())) {
      best = &d;
    }
  }
  if (best == nullptr) return false;
  location.drive = best->index;
  location.parts.clear();
  AppendComponents(std::string_view(host).substr(best->root == "/" ? 0 : best->root.size()),
                   "/", location.parts);
  return true;
}

std::string FormatLocation(const DosLocation& location) {
  std::string out;
  out += static_cast<char>('A' + location.drive);
  out += ":\\";
  for (size_t i = 0; i < location.parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += location.parts[i];
  }
  return out;
}

DosLocation CurrentLocation() {
  std::string cwd = host::WorkingDirectory();
  DosLocation location;
  if (cwd.empty()) RunError(kInvalidDrive, "the host cannot name the working directory");
  if (!LocateHost(NormalizeHost(cwd), location)) {
    RunError(kInvalidDrive, "working directory " + cwd + " lies on no mapped drive");
  }
  return location;
}

DosLocation Resolve(const std::string& path) {
  std::string_view rest = path;
  DosLocation location;
  bool drive_given = path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0]);
  if (drive_given) {
    location.drive = static_cast<uint8_t>(UpperAscii(path[0]) - 'A');
    rest.remove_prefix(2);
  }
  bool absolute = !rest.empty() && IsSeparator(rest[0]);
  if (!absolute || !drive_given) {
    DosLocation current = CurrentLocation();
    if (!drive_given) location.drive = current.drive;
    if (!absolute && location.drive == current.drive) location.parts = current.parts;
  }
  AppendComponents(rest, "\\/", location.parts);
  return location;
}

bool IsDirectory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host name of `name` in the host directory `dir`: the exact name when it
// exists, else the first (in byte order) that equals it but for letter case.
bool MatchEntry(const std::string& dir, const std::string& name, std::string& match) {
  struct stat st;
  if (lstat(JoinHost(dir, name).c_str(), &st) == 0) {
    match = name;
    return true;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  match.clear();
  while (const dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (host::EqualIgnoringCase(entry, name) && (match.empty() || entry < match)) match = entry;
  }
  closedir(d);
  return !match.empty();
}

// The host path of a location taken letter for letter, nothing looked up.
std::string ExactHost(const Drive& drive, const DosLocation& location) {
  size_t first = 0;
  std::string host = UnderStandIn(location, first) ? TheStandIn().root : drive.root;
  for (size_t i = first; i < location.parts.size(); ++i) host = JoinHost(host, location.parts[i]);
  return host;
}

// The host path of a location: every component but the last must exist; a last one
// that does not is kept as given.
uint16_t HostOfLocation(const DosLocation& location, std::string& host) {
  const Drive* drive = FindDrive(location.drive);
  if (drive == nullptr) return kInvalidDrive;
  // Most paths name existing entries letter for letter: then one look settles what
  // matching component by component would find.
  struct stat st;
  host = ExactHost(*drive, location);
  if (location.parts.empty() || lstat(host.c_str(), &st) == 0) return kOk;
  size_t first = 0;
  host = UnderStandIn(location, first) ? TheStandIn().root : drive->root;
  for (size_t i = first; i < location.parts.size(); ++i) {
    std::string match;
    if (MatchEntry(host, location.parts[i], match)) {
      host = JoinHost(host, match);
    } else if (i + 1 == location.parts.size() && IsDirectory(host)) {
      host = JoinHost(host, location.parts[i]);
    } else {
      return kPathNotFound;
    }
  }
  return kOk;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// Fills `found` from the host entry `st` describes; false when its attributes are
// not allowed by `attributes`, and for anything but a file or a directory: a DOS
// directory holds nothing else, and opening a FIFO or a device could wait for ever.
bool DescribeStat(const struct stat& st, uint8_t attributes, FindData& found) {
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  if ((attr & kAttrDirectory) != 0 && (attributes & kAttrDirectory) == 0) return false;
  found.attr = attr;
  found.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  host::PackTime(st.st_mtim.tv_sec, found.date, found.time);
  return true;
}

// The same for the host entry `host`; false also when it cannot be looked at.
bool DescribeEntry(const std::string& host, uint8_t attributes, FindData& found) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && DescribeStat(st, attributes, found);
}

// Hands every entry of the host directory `dir` that matches the DOS pattern `name`
// and that `attributes` allow to `take`, in the host's directory order.
uint16_t WalkMatches(const std::string& dir, const std::string& name, uint8_t attributes,
                     const std::function<void(FindData&&)>& take) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return host::ErrorFromErrno(errno);
  while (const dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == ".." || !host::MatchesPattern(entry, name)) continue;
    FindData candidate;
    if (!DescribeEntry(JoinHost(dir, entry), attributes, candidate)) continue;
    candidate.name = std::move(entry);
    take(std::move(candidate));
  }
  closedir(d);
  return kOk;
}

}  // namespace

namespace host {

std::string WorkingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

namespace {

// Glob match of one name part: "*" any run, "?" one character or, at the end of the
// part, none.
bool MatchesPart(std::string_view name, std::string_view pattern) {
  // matched[j]: pattern[0, j) matches the name's prefix considered so far.
  std::vector<bool> matched(pattern.size() + 1, false);
  matched[0] = true;
  for (size_t j = 0; j < pattern.size() && pattern[j] == '*'; ++j) matched[j + 1] = true;
  for (char c : name) {
    std::vector<bool> next(pattern.size() + 1, false);
    for (size_t j = 0; j < pattern.size(); ++j) {
      char p = pattern[j];
      if (p == '*') {
        next[j + 1] = next[j] || matched[j + 1];  // empty, or one more character
      } else if (matched[j] && (p == '?' || UpperAscii(p) == UpperAscii(c))) {
        next[j + 1] = true;
      }
    }
    matched.swap(next);
  }
  size_t j = pattern.size();
  while (j > 0 && !matched[j] && (pattern[j - 1] == '?' || pattern[j - 1] == '*')) --j;
  return matched[j];
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  size_t pattern_dot = pattern.rfind('.');
  if (pattern_dot == std::string_view::npos) return MatchesPart(name, pattern);
  size_t name_dot = name.rfind('.');
  std::string_view base = name_dot == std::string_view::npos ? name : name.substr(0, name_dot);
  std::string_view ext =
      name_dot == std::string_view::npos ? std::string_view() : name.substr(name_dot + 1);
  return MatchesPart(base, pattern.substr(0, pattern_dot)) &&
         MatchesPart(ext, pattern.substr(pattern_dot + 1));
}

}  // namespace host

uint16_t HostPath(const std::string& path, std::string& host) {
  // A NUL would cut the host path short.
  if (path.find('\0') != std::string::npos) return kPathNotFound;
  return HostOfLocation(Resolve(path), host);
}

uint16_t CheckDirectory(const std::string& path) {
  std::string host;
  if (const uint16_t code = HostPath(path, host)) return code;
  if (!IsDirectory(host)) return kPathNotFound;
  // Its names are listed (letter case) and looked up: both rights are needed.
  return faccessat(AT_FDCWD, host.c_str(), R_OK | X_OK, AT_EACCESS) == 0 ? uint16_t{kOk}
                                                                        : uint16_t{kAccessDenied};
}

namespace host {

void StandInFor(const std::string& path, const std::string& root) {
  StandIn& s = TheStandIn();
  s.location = Resolve(path);
  s.root = root;
  s.set = true;
}

uint16_t ExactHostPath(const std::string& path, std::string& host) {
  if (path.find('\0') != std::string::npos) return kPathNotFound;
  const DosLocation location = Resolve(path);
  const Drive* drive = FindDrive(location.drive);
  if (drive == nullptr) return kInvalidDrive;
  host = ExactHost(*drive, location);
  return kOk;
}

}  // namespace host

std::string DescribePath(const std::string& path) {
  std::string host;
  if (HostPath(path, host) == kOk || host::ExactHostPath(path, host) == kOk) {
    return path + " (host " + host + ")";
  }
  if (path.find('\0') != std::string::npos) return path + " (no host path holds a NUL)";
  return path + " (drive " + static_cast<char>('A' + Resolve(path).drive) + ": is not mapped)";
}

uint16_t DosPathFromHost(const std::string& host, std::string& dos_path) {
  DosLocation location;
  if (!LocateHost(NormalizeHost(host), location)) {
    std::string canonical = CanonicalHost(host);
    if (canonical.empty() || !LocateHost(canonical, location)) return kPathNotFound;
  }
  dos_path = FormatLocation(location);
  return kOk;
}

std::string CurrentDirectory() { return FormatLocation(CurrentLocation()); }

uint8_t CurrentDriveIndex() { return CurrentLocation().drive; }

std::string FullPath(const std::string& path) { return FormatLocation(Resolve(path)); }

uint16_t ChangeDirectory(const std::string& path) {
  std::string host;
  if (uint16_t code = HostPath(path, host)) return code;
  if (chdir(host.c_str()) == 0) return kOk;
  return errno == ENOENT ? kPathNotFound : host::ErrorFromErrno(errno);
}

uint16_t MakeDirectory(const std::string& path) {
  if (uint16_t code = host::CheckChange(path)) return code;
  std::string host;
  if (uint16_t code = HostPath(path, host)) return code;
  if (mkdir(host.c_str(), 0777) == 0) {
    host::RecordNameChange(FileEventKind::kMakeDirectory, host);
    return kOk;
  }
  // DOS refuses an existing name with "access denied".
  return errno == EEXIST ? kAccessDenied : host::ErrorFromErrno(errno);
}

uint16_t DeleteFile(const std::string& path) {
  if (uint16_t code = host::CheckChange(path)) return code;
  std::string host;
  if (uint16_t code = HostPath(path, host)) return code;
  if (unlink(host.c_str()) != 0) return host::ErrorFromErrno(errno);
  host::RecordNameChange(FileEventKind::kDelete, host);
  return kOk;
}

uint16_t CheckDeletable(const std::string& path) {
  std::string host;
  if (uint16_t code = HostPath(path, host)) return code;
  const size_t slash = host.rfind('/');
  const std::string dir = slash == 0 ? "/" : host.substr(0, slash);
  struct stat file_st, dir_st;
  if (lstat(host.c_str(), &file_st) != 0 || stat(dir.c_str(), &dir_st) != 0) {
    return host::ErrorFromErrno(errno);
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) return kAccessDenied;
  // In a sticky directory (such as /tmp) only the file's or the directory's owner may.
  const uid_t me = geteuid();
  if ((dir_st.st_mode & S_ISVTX) != 0 && me != 0 && file_st.st_uid != me && dir_st.st_uid != me) {
    return kAccessDenied;
  }
  return kOk;
}

namespace {

// What both renames check first: the fence, one drive, and `from`'s host path.
uint16_t PrepareRename(const std::string& from, const std::string& to, std::string& host_from) {
  if (uint16_t code = host::CheckChange(from)) return code;
  if (uint16_t code = host::CheckChange(to)) return code;
  if (Resolve(from).drive != Resolve(to).drive) return kNotSameDevice;
  return HostPath(from, host_from);
}

}  // namespace

uint16_t RenameFile(const std::string& from, const std::string& to) {
  std::string host_from, host_to;
  if (uint16_t code = PrepareRename(from, to, host_from)) return code;
  if (uint16_t code = HostPath(to, host_to)) return code;
  // The host would also move a directory, or put a file in place of an empty one.
  if (IsDirectory(host_from) || IsDirectory(host_to)) return kAccessDenied;
  if (rename(host_from.c_str(), host_to.c_str()) != 0) return host::ErrorFromErrno(errno);
  host::RecordNameChange(FileEventKind::kRename, host_from, host_to);
  return kOk;
}

uint16_t RenameToNewName(const std::string& from, const std::string& to) {
  std::string host_from, host_dir;
  if (uint16_t code = PrepareRename(from, to, host_from)) return code;
  DosLocation location = Resolve(to);
  if (location.parts.empty()) return kAccessDenied;
  const std::string name = location.parts.back();
  location.parts.pop_back();
  if (uint16_t code = HostOfLocation(location, host_dir)) return code;
  if (!IsDirectory(host_dir)) return kPathNotFound;
  if (IsDirectory(host_from)) return kAccessDenied;
  const std::string host_to = JoinHost(host_dir, name);
  if (renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? kFileExists : host::ErrorFromErrno(errno);
  }
  host::RecordNameChange(FileEventKind::kRename, host_from, host_to);
  return kOk;
}

uint16_t CommitDirectoryOf(const std::string& path) {
  std::string host;
  if (uint16_t code = HostPath(path, host)) return code;
  const size_t slash = host.find_last_of('/');
  host = slash == 0 || slash == std::string::npos ? "/" : host.substr(0, slash);
  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return host::ErrorFromErrno(errno);
  const int synced = fsync(fd);
  const int err = errno;
  close(fd);
  if (synced != 0) return host::ErrorFromErrno(err);
  host::RecordNameChange(FileEventKind::kCommitDirectory, host);
  return kOk;
}

uint16_t WriteStagedFile(const std::string& scratch, std::string_view bytes,
                         std::string_view& failed) {
  File file;
  file.path = scratch;
  failed = "create";
  if (uint16_t code = CreateFile(file)) return code;
  failed = "write";
  // One write: a kill leaves the scratch file short, never the target. Its bytes are
  // on disk before its name is.
  uint16_t code = WriteAt(file, bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  if (code == kOk) code = CommitFile(file);
  const uint16_t closed = CloseFile(file);
  if (code == kOk) code = closed;
  if (code != kOk) DeleteFile(scratch);
  return code;
}

uint16_t MoveStagedFile(const std::string& scratch, const std::string& path) {
  if (uint16_t code = RenameFile(scratch, path)) {
    DeleteFile(scratch);
    return code;
  }
  return CommitDirectoryOf(path);
}

uint16_t ReplaceFile(const std::string& path, const std::string& scratch, std::string_view bytes) {
  std::string_view failed;
  if (uint16_t code = WriteStagedFile(scratch, bytes, failed)) return code;
  return MoveStagedFile(scratch, path);
}

namespace {

// The host folder of the directory `path` names its last part in, and that part;
// kPathNotFound for a path holding a NUL or naming a drive's root.
uint16_t HostFolderOfLast(const std::string& path, std::string& dir, std::string& name) {
  if (path.find('\0') != std::string::npos) return kPathNotFound;
  DosLocation location = Resolve(path);
  if (location.parts.empty()) return kPathNotFound;
  name = location.parts.back();
  location.parts.pop_back();
  return HostOfLocation(location, dir);
}

}  // namespace

uint16_t FindFirst(const std::string& pattern, uint8_t attributes, FindData& found) {
  if (pattern.find('\0') != std::string::npos) return kPathNotFound;
  // A pattern without a name ("", "C:", "C:\UP\") finds nothing under DOS; resolving
  // it would name the directory itself.
  if (pattern.empty() || IsSeparator(pattern.back()) || pattern.back() == ':') {
    return kNoMoreFiles;
  }
  DosLocation location = Resolve(pattern);
  if (location.parts.empty()) return kPathNotFound;  // a drive's root has no entry
  std::string name = location.parts.back();
  // An entry named letter for letter is found by one look; only a name that does not
  // exist as given needs the directory walked.
  if (!HasWildcard(name)) {
    struct stat st;
    const Drive* drive = FindDrive(location.drive);
    if (drive != nullptr && stat(ExactHost(*drive, location).c_str(), &st) == 0) {
      if (!DescribeStat(st, attributes, found)) return kNoMoreFiles;
      found.name = name;
      return kOk;
    }
  }
  location.parts.pop_back();
  std::string dir;
  if (uint16_t code = HostOfLocation(location, dir)) return code;
  if (!IsDirectory(dir)) return kPathNotFound;

  if (!HasWildcard(name)) {
    std::string match;
    if (!MatchEntry(dir, name, match) || !DescribeEntry(JoinHost(dir, match), attributes, found)) {
      return kNoMoreFiles;
    }
    found.name = match;
    return kOk;
  }
  // The first match in byte order, so the answer does not depend on the host's
  // directory order.
  bool any = false;
  const uint16_t code = WalkMatches(dir, name, attributes, [&](FindData&& candidate) {
    if (!any || candidate.name < found.name) found = std::move(candidate);
    any = true;
  });
  if (code != kOk) return code;
  return any ? kOk : kNoMoreFiles;
}

uint16_t FindAll(const std::string& pattern, uint8_t attributes, std::vector<FindData>& found) {
  found.clear();
  if (!HasWildcard(pattern.substr(pattern.find_last_of("\\/:") + 1))) {
    FindData one;
    const uint16_t code = FindFirst(pattern, attributes, one);
    if (code == kOk) found.push_back(std::move(one));
    return code;
  }
  std::string dir, name;
  if (uint16_t code = HostFolderOfLast(pattern, dir, name)) return code;
  if (!IsDirectory(dir)) return kPathNotFound;
  const uint16_t code = WalkMatches(dir, name, attributes, [&](FindData&& candidate) {
    found.push_back(std::move(candidate));
  });
  if (code != kOk) return code;
  std::sort(found.begin(), found.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  return found.empty() ? kNoMoreFiles : kOk;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  return host::MatchesPattern(name, pattern);
}

bool IsHostLink(const std::string& path) {
  std::string host;
  struct stat st;
  return HostPath(path, host) == kOk && lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

uint16_t FindCaseVariants(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::string dir, name;
  if (uint16_t code = HostFolderOfLast(path, dir, name)) return code;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return IsDirectory(dir) ? uint16_t{host::ErrorFromErrno(errno)} : uint16_t{kPathNotFound};
  while (const dirent* e = readdir(d)) {
    if (host::EqualIgnoringCase(e->d_name, name)) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return kOk;
}

std::string GetEnv(std::string_view name) {
  std::string upper;
  for (char c : name) upper += UpperAscii(c);
  const char* value = std::getenv(upper.c_str());
  if (value == nullptr) return std::string();
  if (upper != "PATH") return value;
  // Host entries become DOS paths; entries on no mapped drive are dropped.
  std::string dos_path;
  std::string_view entries = value;
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(':', start);
    if (end == std::string_view::npos) end = entries.size();
    std::string entry(entries.substr(start, end - start));
    std::string converted;
    if (!entry.empty() && DosPathFromHost(entry, converted) == kOk) {
      if (!dos_path.empty()) dos_path += ';';
      dos_path += converted;
    }
    start = end + 1;
  }
  return dos_path;
}

std::string ProgramPath() {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::string();
  std::string dos_path;
  if (DosPathFromHost(std::string(buffer.data(), static_cast<size_t>(length)), dos_path) != kOk) {
    return std::string();
  }
  return dos_path;
}

std::string FileNameProblem(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (const char c : name) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20) return "control character " + std::to_string(code) + " is not allowed";
    if (kRefusedNameCharacters.find(c) != std::string_view::npos) {
      return std::string("character \"") + c + "\" is not allowed";
    }
  }
  if (extension.find('.') != std::string_view::npos) return "more than one dot";
  if (base.empty()) return "nothing before the dot";
  if (base.size() > 8) return "more than 8 characters in the name";
  if (dot != std::string_view::npos && extension.empty()) return "nothing after the dot";
  if (extension.size() > 3) return "more than 3 characters in the extension";
  return std::string();
}

}  // namespace zandrel::dos
