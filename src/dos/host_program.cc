/*
 * Finds and runs host executables, captures what they print, and handles the host folders and
 * files they work on. A captured run goes one way: resolve the program, open a pipe, start the
 * child on its write end, drain the read end, close it, wait for the child, then end its group and
 * reap it. The result is filled in along that path, so a return before the child starts leaves the
 * defaults, which mean "not started". Nothing is kept between calls: PATH and TMPDIR are read
 * afresh.
 */
#include "dos/host_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // Directories can carry the execute right too, hence the test for a regular file; stat follows
  // links, so a link to an executable counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first executable file `name` along the host PATH; empty when there is none.
std::string FindOnHostPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return "";
  std::string dirs(path);
  size_t start = 0;
  // The bound is inclusive so that a trailing colon yields its empty entry: "/bin:" has size 5,
  // and after "/bin" start is 5, which gives one more pass for ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the working directory.
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace

bool HostProgramExists(const std::string& name) { return !FindOnHostPath(name).empty(); }

std::string host::FindExecutable(const std::string& program) {
  if (program.find('/') == std::string::npos) return FindOnHostPath(program);
  return IsExecutableFile(program) ? program : std::string();
}

std::string FindHostProgram(const std::string& name) {
  const std::string own = ProgramPath();
  std::string beside;
  // The program's own path is a DOS path: "C:\BIN\APP.EXE" is cut to "C:\BIN\" before the name is
  // added. HostPath also accepts a last part that does not exist, so the file itself is still
  // checked.
  if (!own.empty() && name.find_first_of("/\\") == std::string::npos &&
      HostPath(own.substr(0, own.rfind('\\') + 1) + name, beside) == kOk &&
      IsExecutableFile(beside)) {
    return beside;
  }
  return FindOnHostPath(name);
}

void ReplaceWithHostProgram(const std::string& path, const std::vector<std::string>& args,
                            const HostLimits& limits) {
  // The limits are set on this process because they survive execv; if they cannot be set, nothing
  // is started.
  if (!host::SetLimits(limits.memory_bytes, limits.cpu_seconds, limits.file_bytes)) return;
  execv(path.c_str(), host::ArgumentVector(path, args).data());
}

HostRun RunHostCommand(const std::string& program, const std::vector<std::string>& args,
                       size_t limit, int time_limit_ms, const HostLimits& limits) {
  HostRun run;
  const std::string path = host::FindExecutable(program);
  if (path.empty()) return run;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return run;

  pid_t pid;
  // A tool that hangs on a damaged input dies with us when we are stopped.
  int rc = host::StartChild(path, args,
                            {.output_fd = pipe_fds[1], .quiet = true, .dies_with_parent = true,
                             .own_group = true, .memory_bytes = limits.memory_bytes,
                             .cpu_seconds = limits.cpu_seconds, .file_bytes = limits.file_bytes},
                            pid);
  // While this copy of the write end stayed open, the read loop would never see the end of the
  // output.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return run;
  }
  run.started = true;

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  char buffer[16384];
  for (;;) {
    if (time_limit_ms > 0 && host::WaitReadable(pipe_fds[0], deadline) == 0) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // The output never exceeds the limit, so this cannot wrap. With a limit of 100 and 90 bytes
    // held, a read of 30 keeps 10 and marks the run truncated; output of exactly 100 bytes is not
    // truncated.
    size_t room = limit - run.output.size();
    if (static_cast<size_t>(got) > room) {
      run.output.append(buffer, room);
      run.truncated = true;
      kill(pid, SIGTERM);
      break;
    }
    run.output.append(buffer, static_cast<size_t>(got));
  }
  // Closed before the waiting starts, so a child still writing gets an error or SIGPIPE rather
  // than blocking on a full pipe.
  close(pipe_fds[0]);

  // Its output may end before it does (or a child it started may hold the output
  // open): the time limit also bounds the wait for its end.
  if (time_limit_ms > 0 && !run.timed_out) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already passed still gives a wait of 1 ms: 3 ms late, the -3 becomes 1.
    if (!host::WaitForChildUntil(pid, static_cast<int>(std::max<int64_t>(left.count(), 1)))) {
      run.timed_out = true;
    }
  }
  // Ended but not yet reaped, its number still names its group: what it left
  // running there goes with it.
  siginfo_t ended{};
  // WNOWAIT leaves the exit status in place for EndGroupAndReap to collect.
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // A child the host lost track of did not exit normally: its code stays -1.
  int status = 0;
  if (host::EndGroupAndReap(pid, status) == 0 && WIFEXITED(status) && !run.timed_out) {
    run.exit_code = WEXITSTATUS(status);
  }
  return run;
}

std::string MakeHostScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zandrel.XXXXXX";
  // mkdtemp writes the final name over the X's in the string's own buffer.
  return mkdtemp(folder.data()) != nullptr ? folder : std::string();
}

std::vector<std::string> HostFolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // RemoveHostFolder recurses into these names; with ".." among them it would climb out of its
    // folder.
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

bool ReadHostFile(const std::string& path, size_t limit, std::string& data, std::string& why) {
  data.clear();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type is then checked on the
  // open descriptor, so the file checked is the file read.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0) {
    why = errno == ELOOP ? "link" : "unreadable";
    return false;
  }
  bool read_whole = false;
  if (fstat(fd, &st) != 0) {
    why = "unreadable";
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a file";
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    why = "too large";
  } else {
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t got = read(fd, data.data() + done, data.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    // A file that shrank after fstat ends early and counts as unreadable; bytes added since then
    // are not read.
    read_whole = done == data.size();
    if (!read_whole) why = "unreadable";
  }
  close(fd);
  if (!read_whole) data.clear();
  return read_whole;
}

void RemoveHostFolder(const std::string& folder) {
  if (folder.empty()) return;
  for (const std::string& name : HostFolderNames(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    // lstat sees a link as itself, so a link to a directory is unlinked and its target left alone.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      RemoveHostFolder(path);
    } else {
      unlink(path.c_str());
    }
  }
  rmdir(folder.c_str());
}

bool RunHostProgram(const std::string& name, const std::vector<std::string>& args,
                    size_t limit, std::string& output, bool& truncated, int& exit_code) {
  HostRun run;
  // A name holding a "/" is not run: the untouched result reports it as not started.
  if (name.find('/') == std::string::npos) run = RunHostCommand(name, args, limit, 0);
  output = std::move(run.output);
  truncated = run.truncated;
  exit_code = run.exit_code;
  return run.started;
}

}  // namespace zandrel::dos
