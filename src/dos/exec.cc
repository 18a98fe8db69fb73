// Child programs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"

extern char** environ;

namespace zandrel::dos {

namespace {

// The command tail's words: DOS hands the tail over whole and programs split it at
// blanks; here each word becomes one argument, nothing else is interpreted.
std::vector<std::string> SplitTail(const std::string& tail) {
  std::vector<std::string> words;
  size_t start = 0;
  while ((start = tail.find_first_not_of(" \t", start)) != std::string::npos) {
    size_t end = tail.find_first_of(" \t", start);
    if (end == std::string::npos) end = tail.size();
    words.push_back(tail.substr(start, end - start));
    start = end;
  }
  return words;
}

uint16_t SpawnError(int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOEXEC:
      return kInvalidFormat;
    default:
      return host::ErrorFromErrno(err);
  }
}

}  // namespace

namespace host {

int StartChild(const std::string& program, const std::vector<std::string>& args,
               int output_fd, bool search_path, pid_t& pid) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output_fd != -1) posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  const auto spawn = search_path ? posix_spawnp : posix_spawn;
  int rc = spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

int WaitForChild(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace host

uint16_t Exec(const std::string& program, const std::string& tail, int& exit_code) {
  std::string host;
  uint16_t code = HostPath(program, host);
  if (code == kPathNotFound) return kFileNotFound;
  if (code != kOk) return code;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return SpawnError(errno);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;

  pid_t pid;
  if (int err = host::StartChild(host, SplitTail(tail), -1, false, pid)) return SpawnError(err);
  int status = 0;
  if (int err = host::WaitForChild(pid, status)) return host::ErrorFromErrno(err);
  // A child ended by a signal reports 128 + the signal, as shells do.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return kOk;
}

}  // namespace zandrel::dos
