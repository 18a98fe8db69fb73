// The program's main sequence: banner, HomeDir and TempDir, the ZANDREL.CFG check,
// /NODELETE, the opening log lines, the BBS configuration, the last-run stamp, one
// ProcessArea per ZANDREL.CFG line and the new stamp for the next run. Also the two
// file operations the whole announcer uses.
#ifndef ZANDREL_APP_DRIVER_H_
#define ZANDREL_APP_DRIVER_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

// The program's name as the BBS's users see it on its messages, and its banner.
inline constexpr std::string_view kProgramName = "Zandrel v1.7a";
inline constexpr std::string_view kBanner = "Zandrel v1.7a from Kelvo Software";

// A file time unpacked from the DOS form (seconds are even). Fields are in the
// order in which two stamps compare.
struct RunStamp {
  uint16_t Year = 0;  // full year, such as 1996
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  auto operator<=>(const RunStamp&) const = default;
};

// The current directory at start, in DOS form, never with a trailing "\" (a drive's
// root is "C:"), so that HomeDir + "\" + name is a well-formed path.
extern std::string HomeDir;
// HomeDir + "\temp": the current directory while the areas are processed.
extern std::string TempDir;
// Set by a /NODELETE parameter: upload lists stay after their job.
extern bool NoDelete;
// Modification time of HomeDir\timedate.dat at start; all zero without that file.
extern RunStamp LastRunStamp;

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

// HomeDir as the system reports it, with the trailing "\" of a drive's root dropped.
std::string NormalizeHomeDir(std::string directory);

// HomeDir + "\" + name and TempDir + "\" + name.
std::string InHomeDir(std::string_view name);
std::string InTempDir(std::string_view name);

RunStamp UnpackFileTime(uint16_t date, uint16_t time);
// The modification time of an existing file, opened with the open mode `mode`.
// Answers 0, or the DOS code of the step that failed; `step` then names it
// ("open", "read the time of" or "close").
uint16_t ReadFileTime(const std::string& path, uint8_t mode, RunStamp& stamp,
                      std::string_view& step);
// The same in the program-wide mode, where failures are fatal run-time errors.
RunStamp ReadFileStamp(const std::string& path);

// True when a DOS find-first for `path` with every attribute allowed (3Fh) finds an
// entry: a directory counts as existing. A path that ends without a name ("", "C:",
// "C:\UP\") finds none.
bool FileExists(const std::string& path);
// True when a find-first for `path` without the directory and volume bits finds an
// entry: a file, never a directory (nor, as no find does, a FIFO, socket or device).
bool IsFile(const std::string& path);
// Erases the file; a failure is a fatal run-time error.
void DeleteFile(const std::string& path);
// A failing DOS operation that was not tested for beforehand: a fatal run-time
// error naming what failed. Does nothing for code 0.
void CheckDos(uint16_t code, std::string_view what);

// The main sequence, after the subsystems' start-up steps. `args` are the command
// line parameters. Returns at the normal end; every other end is dos::ProgramExit.
void RunMainSequence(const std::vector<std::string>& args);

// The whole program: the start-up steps, the main sequence, the exit handlers.
// Returns the exit code.
int RunZandrel(const std::vector<std::string>& args);

}  // namespace zandrel

#endif  // ZANDREL_APP_DRIVER_H_
