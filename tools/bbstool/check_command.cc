// bbstool check: verifies every BBS file under a BBS home directory, or the files
// named, and prints one line per violation. Exit code 0 when clean, 1 otherwise.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bbs/bbs_config.h"
#include "check_definitions.h"
#include "check_file_directory.h"
#include "check_message_base.h"
#include "commands.h"
#include "damage_report.h"
#include "tool_support.h"

namespace zandrel::bbstool {

namespace {

// The checks of one run, each file or message base once however often it is named.
class Checker {
 public:
  std::string Config(const std::string& path) {
    return Once("CONFIG", path) ? CheckConfig(path, report_) : "";
  }
  std::vector<AreaDefinition> Definitions(const std::string& path, bool file_directories) {
    if (!Once("DEFINITIONS", path)) return {};
    return CheckAreaDefinitions(path, file_directories, report_);
  }
  // `stem`: the DOS path of the area's files without their extension.
  void FileDirectory(const std::string& stem) {
    if (Once("DIRECTORY", stem)) CheckFileDirectory(stem + ".SL2", stem + ".EDF", report_);
  }
  void MessageBase(const std::string& stem) {
    if (Once("BASE", stem)) CheckMessageBase(stem, report_);
  }
  int ExitCode() const { return report_.Count() == 0 ? 0 : kExitDamaged; }

 private:
  // DOS names ignore case, so paths are compared upper-cased.
  bool Once(const std::string& kind, const std::string& path) {
    return checked_.emplace(kind, UpperCase(path)).second;
  }
  DamageReport report_;
  std::set<std::pair<std::string, std::string>> checked_;
};

// CONFIG.SL2 in the home directory, the definition files in its DataDir and the
// files of every area they define.
void CheckBbs(Checker& checker, const std::string& home_dos) {
  std::string home = home_dos;
  AddBackslash(home);
  const std::string data_dir = checker.Config(home + "CONFIG.SL2");
  if (data_dir.empty()) return;
  for (const AreaDefinition& area : checker.Definitions(data_dir + "FILEDIR.SL2", true)) {
    checker.FileDirectory(area.DataPath + area.Name);
  }
  for (const AreaDefinition& area : checker.Definitions(data_dir + "SUBBOARD.SL2", false)) {
    checker.MessageBase(area.DataPath + area.Name);
  }
}

// One named file, by its name: what it holds and which files belong with it.
void CheckNamedFile(Checker& checker, const std::string& path) {
  const size_t name_start = path.rfind('\\') + 1;
  const std::string name = UpperCase(path.substr(name_start));
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start) Fail("don't know what " + path + " holds");
  const std::string stem = path.substr(0, dot);
  const std::string extension = UpperCase(path.substr(dot + 1));
  if (name == "CONFIG.SL2") {
    checker.Config(path);
  } else if (name == "FILEDIR.SL2" || name == "SUBBOARD.SL2") {
    checker.Definitions(path, name == "FILEDIR.SL2");
  } else if (name == "NODES.SL2" || name == "CHAT.SL2") {
    // Plain node records, not a record file: nothing to check.
  } else if (extension == "SL2" || extension == "EDF") {
    checker.FileDirectory(stem);
  } else if (extension == "HDR" || extension == "MSG" || extension == "MBR") {
    checker.MessageBase(stem);
  } else {
    Fail("don't know what " + path + " holds");
  }
}

}  // namespace

int RunCheck(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  if (parsed.positional.empty()) Fail("check takes: bbstool check DIR | FILE...");
  Checker checker;
  std::vector<std::string> paths;
  for (const std::string& host : parsed.positional) paths.push_back(DosPathOf(host));
  if (paths.size() == 1 && IsDirectory(paths[0])) {
    CheckBbs(checker, paths[0]);
  } else {
    for (const std::string& path : paths) CheckNamedFile(checker, path);
  }
  return checker.ExitCode();
}

}  // namespace zandrel::bbstool
