// For the kill tests only: runs a real binary in a process group of its own and kills
// it (SIGKILL, as a power cut would) just before its change number N to a file, found
// by tracing its system calls; or after a time, where the host allows no tracing.
// zandrel's night and bbstool's writing commands are stopped through the same seam.
#ifndef ZANDREL_APP_KILL_TESTING_H_
#define ZANDREL_APP_KILL_TESTING_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel::testing {

// Whether a system call about to run changes a file: what a kill just before it
// leaves undone.
inline bool ChangesAFile(uint64_t nr, const uint64_t* args) {
  switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_ftruncate:
    case SYS_unlinkat:
    case SYS_mkdirat:
    case SYS_renameat2:
    case SYS_utimensat:
#ifdef SYS_unlink
    case SYS_unlink:
    case SYS_mkdir:
    case SYS_rename:
#endif
      return true;
    case SYS_openat:
      return (args[2] & (O_CREAT | O_TRUNC)) != 0;
    default:
      return false;
  }
}

// Waits for every process of the group `pgid` that has come to this process.
inline void ReapGroup(pid_t pgid) {
  int status = 0;
  while (waitpid(-pgid, &status, 0) > 0 || errno == EINTR) {
  }
}

// Exit code of a child that could not be traced here.
constexpr int kNotTraceable = 125;

// Starts `program` with `args` in `dir` and exactly `env`, in a process group of its
// own so that a kill ends its children too, its standard streams on /dev/null. A
// traced run stops before its first instruction, for the tracer.
inline pid_t StartInGroup(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, std::vector<std::string> env, bool traced) {
  if (traced) {
    // The leak checker traces the process itself at its end, which a tracer forbids.
    for (std::string& e : env) {
      if (e.starts_with("ASAN_OPTIONS=")) e += ":detect_leaks=0";
    }
    env.push_back("LSAN_OPTIONS=detect_leaks=0");
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (traced && (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0)) {
      _exit(kNotTraceable);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// Runs the program started traced as `pid` and kills it just before its change
// number `kill_at` (from 1; 0 lets it end, and it must end with exit code 0).
// Answers how many changes it made before it ended or was killed, -1 when it cannot
// be traced here.
inline int64_t RunTraced(pid_t pid, int64_t kill_at) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ReapGroup(pid);
    return -1;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int64_t changes = 0;
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0) break;
    signal = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // The exec's own trap is the tracer's; any other signal goes on to the program.
      if (WSTOPSIG(status) != SIGTRAP) signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
      kill(-pid, SIGKILL);
      ReapGroup(pid);
      return -1;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !ChangesAFile(info.entry.nr, info.entry.args)) {
      continue;
    }
    if (++changes == kill_at) {
      kill(-pid, SIGKILL);
      ReapGroup(pid);
      return changes;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ReapGroup(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == kNotTraceable ? -1 : changes;
}

}  // namespace zandrel::testing

#endif  // ZANDREL_APP_KILL_TESTING_H_
