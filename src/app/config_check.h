// The configuration check (zandrel --check, and the start of every dry run): what in
// zandrel.cfg, its upload lists and the drive map would make tonight's run do less
// than the sysop means without stopping it, such as a list that is never found, a
// subboard spelled otherwise than the BBS spells it, or a line the run logs an ERROR
// for every night. It only reads.
#ifndef ZANDREL_APP_CONFIG_CHECK_H_
#define ZANDREL_APP_CONFIG_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "app/run_context.h"

namespace zandrel {

// What the check found: one line each, naming the file and line, the DOS and host
// path where one is concerned, and what the run will do with it. Notes are what an
// ordinary night only logs (a list that is not there tonight); with run.Strict they
// are findings.
struct ConfigCheck {
  std::vector<std::string> Findings;
  std::vector<std::string> Notes;
};

// Checks the jobs of the ZANDREL.CFG at `config_path` against the open BBS
// configuration. The areas are opened in `dir` one at a time.
ConfigCheck CheckConfiguration(const RunContext& run, const std::string& config_path, FileDirectory& dir);

// Up to three of `names` nearest to `name` (fewest letters to change, letter case
// ignored), nearest first: "GENERAL, GAMES".
std::string NearestNames(std::string_view name, const std::vector<std::string>& names);

}  // namespace zandrel

#endif  // ZANDREL_APP_CONFIG_CHECK_H_
