// bbstool: builds sample BBS directories, lists their areas, file directories and
// message bases, posts messages, checks every BBS file and exports the new uploads to
// the web. See README.md.
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bbs/bbs_config.h"
#include "commands.h"
#include "dos/dos.h"
#include "engine/damage_report.h"
#include "engine/idle.h"
#include "engine/shared_access.h"
#include "filedir/file_directory.h"
#include "msgbase/message_base.h"
#include "tool_support.h"

namespace zandrel::bbstool {
namespace {

constexpr const char* kUsage =
    "usage: bbstool init DIR [options] | areas DIR | files DIR AREA [--by-name] |\n"
    "               messages DIR SUB | post DIR SUB [options] | check DIR | check FILE... |\n"
    "               repair [--apply --bbs-is-quiet] DIR | repair [...] FILE... |\n"
    "               rebalance --bbs-is-quiet DIR AREA|--all |\n"
    "               export DIR --html FILE [options]\n"
    "       bbstool --help | --version";
constexpr const char* kHelpTail =
    "\n"
    "DIR is the BBS's home directory (where CONFIG.SL2 is), a host path; the DOS paths in\n"
    "the BBS's files go through ZANDREL_DRIVE_A..Z as in zandrel.\n"
    "Exit status: 0 done (check: clean); 1 damage found; 2 a usage error or a failure.\n"
    "Every command and option: man bbstool.";

int Run(const std::vector<std::string>& args) {
  using Command = int (*)(const Arguments&);
  static const std::map<std::string, Command> kCommands = {
      {"init", RunInit},         {"areas", RunAreas}, {"files", RunFiles},
      {"messages", RunMessages}, {"post", RunPost},   {"check", RunCheck},
      {"repair", RunRepair},     {"rebalance", RunRebalance},
      {"export", RunExport},
  };
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    dos::ConsoleWriteLine(std::string(kUsage) + "\n" + kHelpTail);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    dos::ConsoleWriteLine("bbstool (Zandrel) " ZANDREL_BUILD_VERSION);
    return 0;
  }
  const auto command = args.empty() ? kCommands.end() : kCommands.find(args[0]);
  if (command == kCommands.end()) {
    if (!args.empty()) dos::ErrorWriteLine("bbstool: unknown command " + args[0]);
    dos::ErrorWriteLine(kUsage);
    return kExitFailure;
  }
  // The start-up steps of zandrel, in its order, so that the engine, the
  // configuration, the message base and the file directory behave as they do there.
  DetectMultitasker();
  EngineStartup();
  BbsConfigStartup();
  MessageBaseStartup();
  FileDirectoryStartup();
  return command->second(Arguments(args.begin() + 1, args.end()));
}

}  // namespace
}  // namespace zandrel::bbstool

int main(int argc, char** argv) {
  namespace dos = zandrel::dos;
  int code = 0;
  try {
    code = zandrel::bbstool::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const dos::ProgramExit& exit) {
    code = exit.code;
  } catch (const zandrel::UpkeepError& error) {
    dos::ConsoleWriteLine("bbstool: " + error.What);
    code = zandrel::bbstool::kExitFailure;
  } catch (const std::bad_alloc&) {
    dos::ErrorWriteLine("Runtime error 203: out of memory");
    code = dos::kOutOfMemory;
  }
  return dos::RunExitHandlers(code);
}
