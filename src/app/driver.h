// The program's main sequence, the top of the announcer: banner, HomeDir and
// TempDir, the ZANDREL.CFG check, /NODELETE, the opening log lines, the BBS
// configuration, the last-run stamp, one ProcessArea per ZANDREL.CFG line and the new
// stamp for the next run.
#ifndef ZANDREL_APP_DRIVER_H_
#define ZANDREL_APP_DRIVER_H_

#include <string>
#include <vector>

#include "app/night/night.h"
#include "app/run_context.h"
#include "filedir/file_directory.h"

namespace zandrel {

// The main sequence, after the subsystems' start-up steps. `args` are the command
// line parameters; `run` comes with DryRun set and is filled in as the run finds its
// settings. `night` is opened and closed here and handed down with `dir`, in which
// the jobs open their areas. Returns at the normal end; every other end is
// dos::ProgramExit.
void RunMainSequence(const std::vector<std::string>& args, RunContext& run, Night& night,
                     FileDirectory& dir);

// The whole program: the start-up steps, the main sequence, the exit handlers.
// Returns the exit code.
int RunZandrel(const std::vector<std::string>& args, RunContext& run);

}  // namespace zandrel

#endif  // ZANDREL_APP_DRIVER_H_
