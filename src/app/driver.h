// The program's main sequence, the top of the announcer: banner, HomeDir and
// TempDir, the ZANDREL.CFG check, /NODELETE, the opening log lines, the BBS
// configuration, the last-run stamp, one ProcessArea per ZANDREL.CFG line and the new
// stamp for the next run.
#ifndef ZANDREL_APP_DRIVER_H_
#define ZANDREL_APP_DRIVER_H_

#include <string>
#include <vector>

#include "app/run_context.h"

namespace zandrel {

// The three fields of one ZANDREL.CFG line.
struct ConfigLine {
  std::string AreaName;        // upper case
  std::string UploadListPath;  // upper case
  std::string SubboardName;    // the rest of the line, trimmed, as written
};

// Splits a line at its first two blanks (runs of blanks count as one). A field
// without a blank after it comes out empty and its text moves on to the next:
// "A B" gives A, "", B.
ConfigLine SplitConfigLine(std::string line);

// The main sequence, after the subsystems' start-up steps. `args` are the command
// line parameters; `run` comes with DryRun set and is filled in as the run finds its
// settings. Returns at the normal end; every other end is dos::ProgramExit.
void RunMainSequence(const std::vector<std::string>& args, RunContext& run);

// The whole program: the start-up steps, the main sequence, the exit handlers.
// Returns the exit code.
int RunZandrel(const std::vector<std::string>& args, RunContext& run);

}  // namespace zandrel

#endif  // ZANDREL_APP_DRIVER_H_
