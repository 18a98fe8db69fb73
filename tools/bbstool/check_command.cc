// bbstool check: verifies every BBS file under a BBS home directory, or the files
// named, and prints one line per violation. Exit code 0 when clean, 1 otherwise.
// bbstool repair: lists what the library's repair (engine/repair.h) finds in the same
// files; with --apply, on a BBS the sysop says is quiet, mends it.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bbs/bbs_config.h"
#include "bbs/check_definitions.h"
#include "filedir/check_file_directory.h"
#include "filedir/take_back.h"
#include "msgbase/check_message_base.h"
#include "msgbase/take_back.h"
#include "check_run.h"
#include "commands.h"
#include "dos/dos.h"
#include "engine/damage_report.h"
#include "engine/redo_log.h"
#include "engine/repair.h"
#include "tool_support.h"

namespace zandrel::bbstool {

namespace {

// Seconds between repair's two looks; the environment variable sets others (tests).
constexpr const char* kGapVariable = "BBSTOOL_REPAIR_GAP";
constexpr int32_t kMaxGapSeconds = 600;

// The same walk as check's, handing each area to a look of repair's.
class RepairRun : public CheckRun {
 public:
  RepairRun(DamageReport& report, const RepairedAreaSink& look) : CheckRun(report), look_(look) {}

 protected:
  void Area(AreaFiles kind, const std::string& stem) override {
    look_(kind == AreaFiles::kFileDirectory ? RepairedFileDirectory(stem)
                                            : RepairedMessageBase(stem));
  }

 private:
  const RepairedAreaSink& look_;
};

int32_t GapSeconds() {
  const std::string text = dos::GetEnv(kGapVariable);
  if (text.empty()) return kRepairLookGapSeconds;
  return ParseNumber(text, kGapVariable, 0, kMaxGapSeconds);
}

// The redo log repair writes through: the BBS's, in the DataDir its CONFIG.SL2 names
// (its home directory when that can't be read); for named files, the one in the
// directory of the first.
std::string RepairLogPath(const std::vector<std::string>& hosts) {
  const std::string first = DosPathOf(hosts[0]);
  if (hosts.size() == 1 && IsDirectory(first)) {
    std::string home = first;
    AddBackslash(home);
    DamageReport ignored(DamageReport::Output::kHeld);
    const std::string data_dir = CheckConfig(home + "CONFIG.SL2", ignored);
    return RedoLogPathIn(data_dir.empty() ? home : data_dir);
  }
  return RedoLogPathIn(first.substr(0, first.rfind('\\') + 1));
}

}  // namespace

void CheckArea(AreaFiles kind, const std::string& stem, DamageReport& report) {
  if (kind == AreaFiles::kFileDirectory) {
    CheckFileDirectory(stem + ".SL2", stem + ".EDF", report);
  } else {
    CheckMessageBase(stem, report);
  }
}

void CheckRun::Targets(const std::vector<std::string>& hosts) {
  std::vector<std::string> paths;
  for (const std::string& host : hosts) paths.push_back(DosPathOf(host));
  if (paths.size() == 1 && IsDirectory(paths[0])) {
    Bbs(paths[0]);
  } else {
    for (const std::string& path : paths) NamedFile(path);
  }
}

std::string CheckRun::Config(const std::string& path) {
  return Once("CONFIG", path) ? CheckConfig(path, report_) : "";
}

std::vector<AreaDefinition> CheckRun::Definitions(const std::string& path, bool file_directories) {
  if (!Once("DEFINITIONS", path)) return {};
  return CheckAreaDefinitions(path, file_directories, report_);
}

void CheckRun::AreaOnce(AreaFiles kind, const std::string& stem) {
  if (Once(kind == AreaFiles::kFileDirectory ? "DIRECTORY" : "BASE", stem)) Area(kind, stem);
}

bool CheckRun::Once(const std::string& kind, const std::string& path) {
  return checked_.emplace(kind, UpperCase(path)).second;
}

// CONFIG.SL2 in the home directory, the definition files in its DataDir and the
// files of every area they define.
// A BBS whose files are not where its CONFIG.SL2 says (a drive mapped otherwise than
// the nodes see it) is no sound BBS but none found: the command fails, naming where
// it looked. An area whose own files are missing is damage.
void CheckRun::Bbs(const std::string& home_dos) {
  std::string home = home_dos;
  AddBackslash(home);
  RequireConfig(home);
  const std::string data_dir = Config(home + "CONFIG.SL2");
  if (data_dir.empty()) return;
  RequireAreaLists(data_dir);
  std::vector<std::pair<AreaFiles, std::string>> areas;
  for (const AreaDefinition& area : Definitions(data_dir + "FILEDIR.SL2", true)) {
    areas.emplace_back(AreaFiles::kFileDirectory, area.DataPath + area.Name);
  }
  for (const AreaDefinition& area : Definitions(data_dir + "SUBBOARD.SL2", false)) {
    areas.emplace_back(AreaFiles::kMessageBase, area.DataPath + area.Name);
  }
  const auto main_file = [](const std::pair<AreaFiles, std::string>& area) {
    return area.second + (area.first == AreaFiles::kFileDirectory ? ".SL2" : ".HDR");
  };
  const auto present = [&](const std::pair<AreaFiles, std::string>& area) {
    dos::FindData found;
    return dos::FindFirst(main_file(area), dos::kAttrReadOnly | dos::kAttrArchive, found) ==
           dos::kOk;
  };
  if (!areas.empty() && std::none_of(areas.begin(), areas.end(), present)) {
    Fail("no BBS found: none of the " + std::to_string(areas.size()) +
         " areas the definitions name has its files, such as " +
         dos::DescribePath(main_file(areas.front())) +
         "; map the drives as the BBS's nodes see them");
  }
  for (const auto& area : areas) {
    if (present(area)) {
      AreaOnce(area.first, area.second);
    } else {
      report_.File(ShownPath(main_file(area)), {DamageKind::kMissingForDefinedArea});
    }
  }
}

// One named file, by its name: what it holds and which files belong with it.
void CheckRun::NamedFile(const std::string& path) {
  const size_t name_start = path.rfind('\\') + 1;
  const std::string name = UpperCase(path.substr(name_start));
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start) Fail("don't know what " + path + " holds");
  const std::string stem = path.substr(0, dot);
  const std::string extension = UpperCase(path.substr(dot + 1));
  if (name == "CONFIG.SL2") {
    Config(path);
  } else if (name == "FILEDIR.SL2" || name == "SUBBOARD.SL2") {
    Definitions(path, name == "FILEDIR.SL2");
  } else if (name == "NODES.SL2" || name == "CHAT.SL2") {
    // Plain node records, not a record file: nothing to check.
  } else if (extension == "SL2" || extension == "EDF") {
    AreaOnce(AreaFiles::kFileDirectory, stem);
  } else if (extension == "HDR" || extension == "MSG" || extension == "MBR") {
    AreaOnce(AreaFiles::kMessageBase, stem);
  } else {
    Fail("don't know what " + path + " holds");
  }
}

int RunCheck(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  if (parsed.positional.empty()) Fail("check takes: bbstool check DIR | FILE...");
  DamageReport report;
  CheckRun(report).Targets(parsed.positional);
  if (report.Count() > 0) return kExitDamaged;
  // A clean BBS says so: silence could be a check that looked at nothing.
  dos::ConsoleWriteLine("No damage found.");
  return 0;
}

int RunRepair(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(args, {}, {"--apply", "--bbs-is-quiet"});
  if (parsed.positional.empty()) {
    Fail("repair takes: bbstool repair [--apply --bbs-is-quiet] DIR | FILE...");
  }
  bool apply = false, quiet = false;
  for (const auto& [name, value] : parsed.options) {
    (name == "--apply" ? apply : quiet) = true;
  }
  if (apply && !quiet) {
    Fail("--apply frees records only on a quiet BBS: stop every node and zandrel, then add "
         "--bbs-is-quiet");
  }
  const int32_t gap = apply ? GapSeconds() : 0;
  const RepairWalk walk = [&](DamageReport& report, const RepairedAreaSink& look) {
    RepairRun(report, look).Targets(parsed.positional);
  };
  const LineSink print = [](const std::string& line) { dos::ConsoleWriteLine(line); };
  if (!apply) return ExitCode(ListRepairs(walk, print));
  RedoLog log;
  const int recovered = OpenRedoLog(log, RepairLogPath(parsed.positional));
  const int code = std::max(recovered, ExitCode(ApplyRepairs(walk, gap, print, log)));
  log.Close();
  return code;
}

}  // namespace zandrel::bbstool
