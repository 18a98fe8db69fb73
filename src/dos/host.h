// Pieces the DOS layer's own files share; the rest of the program uses dos.h.
#ifndef ZANDREL_DOS_HOST_H_
#define ZANDREL_DOS_HOST_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace zandrel::dos::host {

// The DOS error code for a failed host call's errno.
ErrorCode ErrorFromErrno(int err);

// Host time (seconds since the epoch) to the packed DOS date and time of the local
// time, in 2-second steps; times before 1980 or after 2107 are clamped to the ends
// of the DOS range.
void PackTime(time_t seconds, uint16_t& date, uint16_t& time);
// The host time of a packed local date and time.
time_t UnpackTime(uint16_t date, uint16_t time);

// True when the host name `name` matches the DOS wildcard pattern ("*", "?"), letter
// case ignored. "*" matches any run of characters; "?" one character, or none at the
// end of a part. A pattern with a dot matches the name's base and extension (split
// at the name's last dot; a name without a dot has an empty extension) apart, so
// "*.*" matches every name and "README.*" also README; a pattern without a dot
// matches the whole name.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// Equal but for the letter case of ASCII letters, as DOS compares names.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The host path of `path` taken letter for letter, nothing looked up (HostPath's
// codes for a NUL or an unmapped drive): the first guess of an open, which needs
// HostPath's lookup only when the guess names nothing.
uint16_t ExactHostPath(const std::string& path, std::string& host);

// The host path of the current working directory ("" when the host cannot say).
std::string WorkingDirectory();

// How a child's standard handles and lifetime are set up.
struct ChildSetup {
  int output_fd = -1;             // its standard output, when not -1
  bool quiet = false;             // its standard error discarded
  bool silent = false;            // its standard output and standard error discarded
  bool dies_with_parent = false;  // killed when this process ends first
  int error_fd = -1;              // its standard error, when not -1
  bool own_group = false;         // leads a process group of its own
  uint64_t memory_bytes = 0;      // its address space at most (0: no bound)
  int cpu_seconds = 0;            // its processor time at most (0: no bound)
  uint64_t file_bytes = 0;        // the largest file it may write (0: no bound)
};
// Bounds the calling process (a child about to exec) as ChildSetup's last three
// fields say, 0 leaving one unbounded; false, errno set, at the first the host
// refuses. It allocates nothing, so a vforked child may call it.
bool SetLimits(uint64_t memory_bytes, int cpu_seconds, uint64_t file_bytes);
// `program` then `args`, as pointers into them, ending in a null: exec's argv.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& args);
// Starts the host program at the path `program` with `args` as its arguments after
// argv[0] = `program`, never through a shell, its standard input empty, the rest as
// `setup` says; everything else (signal mask, ignored signals, environment) as in
// this process. Answers 0 with `pid` set, or the host's error number.
int StartChild(const std::string& program, const std::vector<std::string>& args,
               const ChildSetup& setup, pid_t& pid);
// The host path of the executable file `program` (a host path when it holds a "/",
// else a name looked for along the host PATH); empty when there is none.
std::string FindExecutable(const std::string& program);
// Waits for the child `pid` to end, through interrupted waits. Answers 0 with
// `status` set (as waitpid gives it), or the host's error number of a failed wait.
int WaitForChild(pid_t pid, int& status);
// Waits, without spinning, at most `milliseconds` for the child `pid` to end, and
// kills it when it has not: false then. The child is left to WaitForChild either way.
bool WaitForChildUntil(pid_t pid, int milliseconds);

// Kills the process group the child `pid` leads, then reaps the child as
// WaitForChild does. Until it is reaped its number cannot have been taken again, so
// only what it left running goes.
int EndGroupAndReap(pid_t pid, int& status);

// The time left until `deadline` in whole milliseconds, rounded up so that a poll
// timed by it never ends before the deadline; 0 once it has passed.
int64_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline);
// Waits, without spinning and through interrupted waits, until `fd` is readable or
// `deadline` (counted in whole milliseconds left, rounded down) has passed: poll's
// answer (0 when the time is up; below 0 with errno set when the wait failed).
int WaitReadable(int fd, std::chrono::steady_clock::time_point deadline);

// The dry run's fence (StartDryRun). ChangesRefused: whether it stands. CheckChange:
// kOk when the program may change, create or delete the file or directory at DOS
// path `path`, kAccessDenied when the fence stands and the path lies outside the
// scratch directory.
bool ChangesRefused();
// From now on the host folder `root` (canonical) stands in for the DOS directory
// `path` and everything below it, both ways: DOS paths below `path` name host paths
// below `root`, and a host path below `root` (the working directory among them) has
// a DOS path below `path`.
void StandInFor(const std::string& path, const std::string& root);
uint16_t CheckChange(const std::string& path);
// A file this program made new in the scratch directory (CreateNewFile) may be
// written behind the fence; NoteNewFile tells of one, ForgetHandle of a closed
// handle, WritesRefused whether a write through `h` is refused.
void NoteNewFile(int h);
void ForgetHandle(int h);
bool WritesRefused(int h);

// The recording seam (TestHooks::record). Recording: whether a test listens. The
// others tell it of one change that succeeded: through the handle `h` (its file's
// identity and present name are looked up), or to names, given as host paths.
bool Recording();
void RecordHandleChange(FileEventKind kind, Handle h, int64_t position = 0,
                        std::string_view bytes = {});
void RecordNameChange(FileEventKind kind, const std::string& host, const std::string& to = {});

}  // namespace zandrel::dos::host

#endif  // ZANDREL_DOS_HOST_H_
