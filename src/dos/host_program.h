// Host programs that are not DOS programs (tools such as Info-ZIP's unzip), run by
// name from the host's PATH with their standard output captured.
#ifndef ZANDREL_DOS_HOST_PROGRAM_H_
#define ZANDREL_DOS_HOST_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zandrel::dos {

// True when `name` is an executable file in one of the host PATH's directories.
bool HostProgramExists(const std::string& name);

// The host path of the executable file `name` beside the running program's own file,
// else of the first along the host PATH; empty when there is none.
std::string FindHostProgram(const std::string& name);

// Bounds a host program runs under from its start (0: no bound). A program that
// passes one is ended by the host (out of memory, a signal).
struct HostLimits {
  uint64_t memory_bytes = 0;  // its address space
  int cpu_seconds = 0;        // its processor time
  uint64_t file_bytes = 0;    // the largest file it may write
};

// Replaces the running program with the host program at `path`, given `args` after
// argv[0] = `path`, never through a shell, under `limits`; everything else (handles,
// environment, working directory) stays. Returns only when the host could not start
// it.
void ReplaceWithHostProgram(const std::string& path, const std::vector<std::string>& args,
                            const HostLimits& limits = {});

// How a host program run by RunHostCommand ended.
struct HostRun {
  bool started = false;    // false: no such program, or it could not be started
  bool timed_out = false;  // still running at the time limit: killed
  bool truncated = false;  // more output than the limit: stopped
  int exit_code = -1;      // its exit status; -1 when it did not exit normally
  std::string output;      // its standard output, at most the limit
};


// Runs `program` (a host path when it holds a "/", else a name searched along the
// host PATH) with `args`, never through a shell, with an empty standard input and
// its standard error discarded, as the leader of a process group of its own, under
// `limits`; it is killed should this program end before it. At most `limit` bytes
// of its standard output are kept; with more it is stopped. A program still running
// after `time_limit_ms` (0: no limit) is killed. When it has ended, whatever it
// started and left running in its group is killed too. Waiting never spins.
HostRun RunHostCommand(const std::string& program, const std::vector<std::string>& args,
                       size_t limit, int time_limit_ms, const HostLimits& limits = {});

// A new folder of this program's own (mode 0700) in the host's temporary folder
// (TMPDIR, else /tmp), for a host program to write into; "" when it cannot be made.
std::string MakeHostScratchFolder();
// The names in the host folder `folder`, "." and ".." aside.
std::vector<std::string> HostFolderNames(const std::string& folder);
// Reads the regular file at the host path `path`, never through a link, into `data`
// when it holds at most `limit` bytes. False otherwise, with `why` set to "link",
// "not a file", "too large" or "unreadable".
bool ReadHostFile(const std::string& path, size_t limit, std::string& data, std::string& why);
// Removes the host folder `folder` and everything in it, never following a link.
void RemoveHostFolder(const std::string& folder);

// RunHostCommand for a program `name` along the host PATH, without a time limit.
// Answers false when it could not be started; `exit_code` is its exit status, or -1
// when it did not exit normally.
bool RunHostProgram(const std::string& name, const std::vector<std::string>& args,
                    size_t limit, std::string& output, bool& truncated, int& exit_code);

}  // namespace zandrel::dos

#endif  // ZANDREL_DOS_HOST_PROGRAM_H_
