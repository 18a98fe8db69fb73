// What every bbstool command needs: failing with a message, its own small command
// line parser, host paths turned into DOS paths through the drive map, the BBS opened
// the way zandrel opens it, host text files read into a TextList, and dates.
#ifndef ZANDREL_TOOLS_BBSTOOL_TOOL_SUPPORT_H_
#define ZANDREL_TOOLS_BBSTOOL_TOOL_SUPPORT_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/damage_report.h"
#include "engine/redo_log.h"
#include "filedir/file_directory.h"
#include "text/text.h"

namespace zandrel::bbstool {

constexpr int kExitDamaged = 1;
constexpr int kExitFailure = 2;

// "bbstool: what" on the console, then the program ends with exit code 2.
[[noreturn]] void Fail(const std::string& what);
// The exit code of an area's outcome: 0 done, 1 damage, 2 a failure.
int ExitCode(UpkeepOutcome outcome);

// The arguments of one command: positionals in order, options as (name, value) in
// order; a flag has an empty value. Unknown options and missing values fail.
struct ParsedArguments {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
};
ParsedArguments ParseArguments(const std::vector<std::string>& args,
                               const std::set<std::string>& valued_options,
                               const std::set<std::string>& flags = {});
// A decimal number in min..max, or failure naming `what`.
int32_t ParseNumber(const std::string& text, const std::string& what, int32_t min, int32_t max);

// The DOS path of a host path; fails when no drive maps it.
std::string DosPathOf(const std::string& host);
bool IsDirectory(const std::string& dos_path);
// Makes the directory and every missing one above it (DOS path, no trailing "\").
void MakeDirectories(const std::string& dos_path);

// Opens the BBS whose home is the host directory `dir` as zandrel does (CONFIG.SL2
// found there, settings published); fails when it does not open, and when no BBS is
// found there (RequireConfig, RequireAreaLists).
void OpenBbs(const std::string& dir);
// Fail, naming the paths looked at, unless the BBS home directory `home` (DOS, with
// its "\") holds a CONFIG.SL2, and unless the DataDir `data_dir` holds a SUBBOARD.SL2
// or a FILEDIR.SL2: a drive map other than the BBS's finds neither, and a command
// that then went on would find nothing and report nothing.
void RequireConfig(const std::string& home);
void RequireAreaLists(const std::string& data_dir);

// Opens the BBS's redo log (`path`, RedoLogPath's) for a command that changes the BBS's files,
// and finishes a group an interrupted writer left in it, saying so; fails when the
// log is in use, or when the group must wait for a file a node holds locked. Answers
// 1 when the group could not be applied (its line said why), else 0: the least exit
// code of the command.
int OpenRedoLog(RedoLog& log, const std::string& path);

// Fails unless the loaded area list holds an area named exactly `name`.
void RequireArea(const std::string& name, const std::string& kind);
// The command's file directory with `area` opened in it (the area list loaded), or
// failure; it is closed at the exit however the command ends.
FileDirectory& OpenFileArea(const std::string& area);

// The lines of a host text file (CR LF, LF or CR line ends), at most 400.
TextListVar ReadHostTextFile(const std::string& host);

// Dates as YYYY-MM-DD (year bytes from 87 are 19xx, below 87 20xx) and times HH:MM.
std::string FormatDate(const PackedDate& date);
std::string FormatTime(const PackedTime& time);
bool ParseDate(const std::string& text, PackedDate& date);
bool ParseTime(const std::string& text, PackedTime& time);

}  // namespace zandrel::bbstool

#endif  // ZANDREL_TOOLS_BBSTOOL_TOOL_SUPPORT_H_
