// A virus scanner run as a host program, whose verdict is its exit status alone.
//
// The scanner leads a process group of its own: whatever it starts (a wrapper
// script's children) is ended with it, on a time limit and once it has exited, so
// nothing of it outlives its verdict. Of its standard output the first bytes up to a
// limit are kept (a signature is named early), the rest read and discarded, so a
// scanner that says much is never stopped for it; of its standard error, the lines
// that say why it failed.
// The run ends when the scanner exits, not when its output closes: a child still
// holding the output does not keep the verdict waiting.
#ifndef ZANDREL_DOS_SCANNER_PROCESS_H_
#define ZANDREL_DOS_SCANNER_PROCESS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace zandrel::dos {

struct ScannerRun {
  bool started = false;    // false: no such program, or it could not be started
  bool timed_out = false;  // still running at the time limit: its group was killed
  int exit_code = -1;      // its exit status; -1 when a signal ended it
  int signal = 0;          // the signal that ended it, if one did
  std::string output;      // the first `keep` bytes of what it wrote
  size_t dropped = 0;      // bytes written after those, read and discarded
  // Its own words on how it went: the first and last lines of its standard error
  // ("a / b", one when they are the same), else the last of its output; blank lines
  // skipped, each trimmed and cut to 100 characters.
  std::string last_words;
};

// Runs `program` (a host path when it holds a "/", else a name looked for along the
// host PATH) with `args`, never through a shell, its standard input empty. A scanner
// still running after `time_limit_ms` (at least 1) is killed with its whole group.
// Waiting never spins.
ScannerRun RunScanner(const std::string& program, const std::vector<std::string>& args,
                      size_t keep, int time_limit_ms);

}  // namespace zandrel::dos

#endif  // ZANDREL_DOS_SCANNER_PROCESS_H_
