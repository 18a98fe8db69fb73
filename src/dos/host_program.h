// Host programs that are not DOS programs (tools such as Info-ZIP's unzip), run by
// name from the host's PATH with their standard output captured.
#ifndef ZANDREL_DOS_HOST_PROGRAM_H_
#define ZANDREL_DOS_HOST_PROGRAM_H_

#include <cstddef>
#include <string>
#include <vector>

namespace zandrel::dos {

// True when `name` is an executable file in one of the host PATH's directories.
bool HostProgramExists(const std::string& name);

// The host path of the executable file `name` beside the running program's own file,
// else of the first along the host PATH; empty when there is none.
std::string FindHostProgram(const std::string& name);

// Replaces the running program with the host program at `path`, given `args` after
// argv[0] = `path`, never through a shell; everything else (handles, environment,
// working directory) stays. Returns only when the host could not start it.
void ReplaceWithHostProgram(const std::string& path, const std::vector<std::string>& args);

// Runs `name` (searched along the host PATH) with `args`, never through a shell, with
// an empty standard input and its standard error discarded (its exit code tells);
// it is killed should this program end before it. At most `limit` bytes of
// its standard output are kept in `output`; `truncated` tells whether there was more
// (the child is then stopped). Answers false when it could not be started;
// `exit_code` is its exit status, or -1 when it did not exit normally.
bool RunHostProgram(const std::string& name, const std::vector<std::string>& args,
                    size_t limit, std::string& output, bool& truncated, int& exit_code);

}  // namespace zandrel::dos

#endif  // ZANDREL_DOS_HOST_PROGRAM_H_
