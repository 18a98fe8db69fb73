// The recording seam: every change to files, as one event each, for tests that
// rebuild what a power cut at any moment can leave.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos::host {

bool Recording() { return static_cast<bool>(Hooks().record); }

void RecordHandleChange(FileEventKind kind, Handle h, int64_t position, std::string_view bytes) {
  if (!Recording()) return;
  FileEvent event;
  event.kind = kind;
  struct stat st;
  if (fstat(h, &st) == 0) event.file = st.st_ino;
  char name[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(h);
  const ssize_t length = readlink(link.c_str(), name, sizeof name);
  if (length > 0) event.path.assign(name, static_cast<size_t>(length));
  event.position = position;
  event.bytes = bytes;
  Hooks().record(event);
}

namespace {

// The name as the file's handle would show it: its directory's links resolved.
std::string Canonical(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return host;
  char dir[PATH_MAX];
  const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
  if (realpath(parent.c_str(), dir) == nullptr) return host;
  const std::string resolved = dir;
  return (resolved == "/" ? "" : resolved) + host.substr(slash);
}

}  // namespace

void RecordNameChange(FileEventKind kind, const std::string& host, const std::string& to) {
  if (!Recording()) return;
  FileEvent event;
  event.kind = kind;
  event.path = Canonical(host);
  if (!to.empty()) event.to = Canonical(to);
  Hooks().record(event);
}

}  // namespace zandrel::dos::host
