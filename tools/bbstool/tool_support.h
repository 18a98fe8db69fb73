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

#include "text/text.h"

namespace zandrel::bbstool {

constexpr int kExitDamaged = 1;
constexpr int kExitFailure = 2;

// "bbstool: what" on the console, then the program ends with exit code 2.
[[noreturn]] void Fail(const std::string& what);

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
// The host path of a DOS path, for messages; the DOS path itself when it has none.
std::string ShownPath(const std::string& dos_path);
bool IsDirectory(const std::string& dos_path);
// Makes the directory and every missing one above it (DOS path, no trailing "\").
void MakeDirectories(const std::string& dos_path);
// A DOS name: 1..max letters, digits or !#$%&'()-@^_`{}~, so that a name from the
// command line or a BBS file can never step into another directory.
bool IsPlainName(const std::string& name, size_t max);

// Opens the BBS whose home is the host directory `dir` as zandrel does (CONFIG.SL2
// found there, settings published); fails when it does not open.
void OpenBbs(const std::string& dir);

// Fails unless the loaded area list holds an area named exactly `name`.
void RequireArea(const std::string& name, const std::string& kind);

// The lines of a host text file (CR LF, LF or CR line ends), at most 400.
TextListVar ReadHostTextFile(const std::string& host);

// Dates as YYYY-MM-DD (year bytes from 87 are 19xx, below 87 20xx) and times HH:MM.
std::string FormatDate(const PackedDate& date);
std::string FormatTime(const PackedTime& time);
bool ParseDate(const std::string& text, PackedDate& date);
bool ParseTime(const std::string& text, PackedTime& time);

}  // namespace zandrel::bbstool

#endif  // ZANDREL_TOOLS_BBSTOOL_TOOL_SUPPORT_H_
