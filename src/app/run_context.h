// The floor the rest of the program stands on: the run's settings and state in one
// RunContext, which the main sequence makes and hands down, the run stamps, and the
// few file operations the whole announcer uses.
#ifndef ZANDREL_APP_RUN_CONTEXT_H_
#define ZANDREL_APP_RUN_CONTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "filedir/file_directory.h"

namespace zandrel {

// The program's name as the BBS's users see it on its messages, and its banner.
inline constexpr std::string_view kProgramName = "Zandrel v1.7a";
inline constexpr std::string_view kBanner = "Zandrel v1.7a from Kelvo Software";

// A run's time: a file time unpacked from the DOS form, which stamps the runs.
using RunStamp = dos::FileTime;

// The exit status --error-status gives a run that ended normally but logged ERROR
// lines; no DOS error code the program ends with is 9.
inline constexpr int kErrorLinesStatus = 9;
// The exit status --error-status gives a run that found an upload infected, whether
// or not it also wrote ERROR lines: a caller uploaded a virus.
inline constexpr int kInfectedStatus = 10;

// What one run was asked to do and what it found at start.
struct RunContext {
  // Set by --dry-run before the run starts.
  bool DryRun = false;
  // Set by --check: the configuration is checked and no job is run; as in a dry run
  // nothing is changed.
  bool CheckOnly = false;
  // Set by --strict: with --check, what a night only logs as a matter of course (a
  // list that is not there) counts as a finding too.
  bool Strict = false;
  // Set by --verbose: the banner and the extractor's own lines on the console even on
  // a night without errors, which otherwise prints nothing.
  bool Verbose = false;
  // Set by --error-status: a run that reaches its end after writing ERROR lines to
  // the log ends with kErrorLinesStatus rather than 0, one that found an upload
  // infected with kInfectedStatus.
  bool ErrorStatus = false;
  // Set by a /NODELETE parameter: upload lists stay after their job.
  bool NoDelete = false;
  // The current directory at start, in DOS form, never with a trailing "\" (a drive's
  // root is "C:"), so that HomeDir + "\" + name is a well-formed path.
  std::string HomeDir;
  // HomeDir + "\temp": the current directory while the areas are processed (in a
  // dry run a scratch directory stands in for it, under the same DOS path).
  std::string TempDir;
  // Modification time of HomeDir\timedate.dat at start; all zero without that file.
  RunStamp LastRunStamp;
  // Set at the end of the run: how many uploads it found infected.
  int InfectedUploads = 0;

  // HomeDir + "\" + name and TempDir + "\" + name.
  std::string InHomeDir(std::string_view name) const;
  std::string InTempDir(std::string_view name) const;
};

// HomeDir as the system reports it, with the trailing "\" of a drive's root dropped.
std::string NormalizeHomeDir(std::string directory);

// The upload `file_name` in the FilePath of the area open in `dir`: FilePath + "\" +
// file_name, FilePath taken as stored.
std::string UploadPath(const FileDirectory& dir, std::string_view file_name);

// The modification time of an existing file, opened with the open mode `mode`.
// Answers 0, or the DOS code of the step that failed; `step` then names it
// ("open", "read the time of" or "close").
uint16_t ReadFileTime(const std::string& path, uint8_t mode, RunStamp& stamp,
                      std::string_view& step);
// The same in the program-wide mode, where failures are fatal run-time errors.
RunStamp ReadFileStamp(const std::string& path);

// The bytes of a file of HomeDir or an upload area that is read in one piece (a list,
// the run's memory). Answers 0, or the DOS code of the step that failed; a file larger
// than `most` bytes is kInvalidFormat and leaves `text` empty.
uint16_t ReadWholeFile(const std::string& path, int64_t most, std::string& text);

// True when a DOS find-first for `path` with every attribute allowed (3Fh) finds an
// entry: a directory counts as existing. A path that ends without a name ("", "C:",
// "C:\UP\") finds none.
bool FileExists(const std::string& path);
// True when a find-first for `path` without the directory and volume bits finds an
// entry: a file, never a directory (nor, as no find does, a FIFO, socket or device).
bool IsFile(const std::string& path);
// The same, with what the find-first found: the file's size and DOS time.
bool FindFile(const std::string& path, dos::FindData& found);
// The same for an upload, which must be a file of its folder itself: a symbolic link
// there may point anywhere (an FTP daemon's SITE SYMLINK makes one), so it is none.
bool IsUploadFile(const std::string& path);
// Erases the file; a failure is a fatal run-time error.
void DeleteFile(const std::string& path);
// A failing DOS operation that was not tested for beforehand: a fatal run-time
// error naming what failed. Does nothing for code 0.
void CheckDos(uint16_t code, std::string_view what);

}  // namespace zandrel

#endif  // ZANDREL_APP_RUN_CONTEXT_H_
