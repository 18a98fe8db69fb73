// bbstool: builds sample BBS directories, lists their areas, file directories and
// message bases, posts messages, checks every BBS file and exports the new uploads to
// the web. See README.md.
#include <map>
#include <string>
#include <vector>

#include "app/startup.h"
#include "commands.h"
#include "dos/dos.h"
#include "engine/damage_report.h"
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
  StartSubsystems();
  return command->second(Arguments(args.begin() + 1, args.end()));
}

}  // namespace
}  // namespace zandrel::bbstool

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return zandrel::dos::RunProgram([&] {
    try {
      return zandrel::bbstool::Run(args);
    } catch (const zandrel::UpkeepError& error) {
      zandrel::dos::ConsoleWriteLine("bbstool: " + error.What);
      return zandrel::bbstool::kExitFailure;
    }
  });
}
