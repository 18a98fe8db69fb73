// Child programs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// The child between vfork and exec. It runs on the parent's memory while the parent
// waits, so it only sets up its standard handles and lifetime, takes back the
// parent's signal mask and execs; a failure is left in `error` for the parent.
// Handlers need no resetting here: the program installs none, and exec resets any a
// runtime did.
[[noreturn]] void RunChild(const char* path, char* const* argv, const host::ChildSetup& setup,
                           pid_t parent, const sigset_t* mask, volatile int* error) {
  // A parent killed before the death signal was armed is already gone.
  if (setup.dies_with_parent &&
      (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) {
    *error = ESRCH;
    _exit(127);
  }
  if ((setup.own_group && setpgid(0, 0) != 0) ||
      !host::SetLimits(setup.memory_bytes, setup.cpu_seconds, setup.file_bytes)) {
    *error = errno;
    _exit(127);
  }
  const int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 ||
      (setup.output_fd != -1 && dup2(setup.output_fd, STDOUT_FILENO) < 0) ||
      (setup.silent && dup2(null, STDOUT_FILENO) < 0) ||
      ((setup.quiet || setup.silent) && dup2(null, STDERR_FILENO) < 0) ||
      (setup.error_fd != -1 && dup2(setup.error_fd, STDERR_FILENO) < 0)) {
    *error = errno;
    _exit(127);
  }
  if (null > STDERR_FILENO) close(null);
  sigprocmask(SIG_SETMASK, mask, nullptr);
  execve(path, argv, environ);
  *error = errno;
  _exit(127);
}

}  // namespace

namespace host {

bool SetLimits(uint64_t memory_bytes, int cpu_seconds, uint64_t file_bytes) {
  auto bound = [](int resource, uint64_t value) {
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    return value == 0 || setrlimit(resource, &limit) == 0;
  };
  return bound(RLIMIT_AS, memory_bytes) && bound(RLIMIT_CPU, static_cast<uint64_t>(cpu_seconds)) &&
         bound(RLIMIT_FSIZE, file_bytes);
}

std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int StartChild(const std::string& program, const std::vector<std::string>& args,
               const ChildSetup& setup, pid_t& pid) {
  std::vector<char*> argv = ArgumentVector(program, args);

  // vfork neither copies the parent nor needs every signal's handler reset one by
  // one before exec. Signals stay blocked until the child has its own mask back, so
  // nothing is delivered to it while it still runs on our memory.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  volatile int error = 0;
  const pid_t parent = getpid();
  const pid_t child = vfork();
  if (child == 0) RunChild(program.c_str(), argv.data(), setup, parent, &old, &error);
  const int vfork_error = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return vfork_error;
  if (error != 0) {
    int status;
    WaitForChild(child, status);
    return error;
  }
  pid = child;
  return 0;
}

int WaitForChild(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool WaitForChildUntil(pid_t pid, int milliseconds) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // A host without process descriptors cannot time the wait: it is left unbounded.
  if (pidfd < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  int ready;
  do {
    pollfd ended{pidfd, POLLIN, 0};
    ready = poll(&ended, 1, static_cast<int>(MillisecondsLeft(deadline)));
  } while (ready < 0 && errno == EINTR);
  close(pidfd);
  if (ready == 0) {
    kill(pid, SIGKILL);
    return false;
  }
  return true;
}

int EndGroupAndReap(pid_t pid, int& status) {
  kill(-pid, SIGKILL);
  return WaitForChild(pid, status);
}

int64_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? left.count() : 0;
}

int WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

}  // namespace host

uint16_t Exec(const std::string& program, const std::string& tail, int& exit_code,
              int time_limit_seconds, bool show_output, std::string* error_text) {
  std::string host;
  uint16_t code = HostPath(program, host);
  if (code == kPathNotFound) return kFileNotFound;
  if (code != kOk) return code;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return SpawnError(errno);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;

  pid_t pid;
  host::ChildSetup setup;
  setup.silent = !show_output;
  // As under DOS, a child program never outlives the program that started it.
  setup.dies_with_parent = true;
  // Its standard error is kept in memory, to be read once it has ended.
  const int kept = error_text != nullptr ? memfd_create("child-stderr", MFD_CLOEXEC) : -1;
  setup.error_fd = kept;
  if (int err = host::StartChild(host, SplitTail(tail), setup, pid)) {
    if (kept >= 0) close(kept);
    return SpawnError(err);
  }
  const bool ended = time_limit_seconds <= 0 ||
                     host::WaitForChildUntil(pid, time_limit_seconds * 1000);
  int status = 0;
  const int wait_error = host::WaitForChild(pid, status);
  if (kept >= 0) {
    char buffer[kErrorTextLimit];
    const ssize_t got = pread(kept, buffer, sizeof buffer, 0);
    error_text->assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    close(kept);
    // Shown where the child would have shown it.
    if (show_output && !error_text->empty()) {
      ErrorWriteLine(std::string_view(*error_text).substr(
          0, error_text->ends_with('\n') ? error_text->size() - 1 : error_text->size()));
    }
  }
  if (wait_error != 0) return host::ErrorFromErrno(wait_error);
  if (!ended) return kTimedOut;
  // A child ended by a signal reports 128 + the signal, as shells do.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return kOk;
}

}  // namespace zandrel::dos
