// The dry run's fence: once raised, the program's own changes to files are refused
// outside one private scratch directory.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos {

namespace {

bool fenced = false;
std::string scratch_host;  // canonical, without a trailing "/"
std::set<int> new_files;   // handles of files made new in the scratch directory

bool InScratch(const std::string& host) {
  return host == scratch_host ||
         (host.size() > scratch_host.size() && host.compare(0, scratch_host.size(), scratch_host) == 0 &&
          host[scratch_host.size()] == '/');
}

}  // namespace

namespace host {

bool ChangesRefused() { return fenced; }

void NoteNewFile(int h) {
  if (fenced) new_files.insert(h);
}

void ForgetHandle(int h) { new_files.erase(h); }

bool WritesRefused(int h) { return fenced && new_files.count(h) == 0; }

uint16_t CheckChange(const std::string& path) {
  if (!fenced) return kOk;
  std::string host;
  if (HostPath(path, host) != kOk) return kAccessDenied;
  return InScratch(host) ? kOk : kAccessDenied;
}

}  // namespace host

uint16_t StartDryRun(const std::string& stands_in_for, std::string& scratch_dir) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                        "/zandrel-dry-run.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return host::ErrorFromErrno(errno);
  char canonical[PATH_MAX];
  if (realpath(pattern.c_str(), canonical) == nullptr) {
    const uint16_t code = host::ErrorFromErrno(errno);
    rmdir(pattern.c_str());
    return code;
  }
  // The extractor runs in it, and must be able to name it.
  if (uint16_t code = DosPathFromHost(canonical, scratch_dir)) {
    rmdir(pattern.c_str());
    return code;
  }
  // It starts as the directory it stands in for is now, so that what the run finds
  // there (a PKUNZIP.EXE kept in it, a description file left over) it finds here:
  // its files, copied, never followed through a link.
  std::string replaced;
  if (HostPath(stands_in_for, replaced) == kOk && std::filesystem::is_directory(replaced)) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(replaced, ignored)) {
      if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) {
        std::filesystem::copy_file(entry.path(), std::string(canonical) + "/" +
                                                     entry.path().filename().string(), ignored);
      }
    }
  }
  scratch_dir = FullPath(stands_in_for);
  host::StandInFor(scratch_dir, canonical);
  scratch_host = canonical;
  fenced = true;
  AddExitHandler([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_host, ignored);
  });
  return kOk;
}

}  // namespace zandrel::dos
