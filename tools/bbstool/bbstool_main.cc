// bbstool: builds sample BBS directories, lists their areas, file directories and
// message bases, posts messages, checks every BBS file and exports the new uploads to
// the web. See README.md.
#include <map>
#include <string>
#include <vector>

#include "app/startup.h"
#include "commands.h"
#include "dos/dos.h"
#include "tool_support.h"

namespace zandrel::bbstool {
namespace {

constexpr const char* kUsage =
    "usage: bbstool init DIR [options] | areas DIR | files DIR AREA [--by-name] |\n"
    "               messages DIR SUB | post DIR SUB [options] | check DIR | check FILE... |\n"
    "               repair [--apply --bbs-is-quiet] DIR | repair [...] FILE... |\n"
    "               rebalance --bbs-is-quiet DIR AREA|--all |\n"
    "               export DIR --html FILE [options]\n"
    "see tools/bbstool/README.md";

int Run(const std::vector<std::string>& args) {
  using Command = int (*)(const Arguments&);
  static const std::map<std::string, Command> kCommands = {
      {"init", RunInit},         {"areas", RunAreas}, {"files", RunFiles},
      {"messages", RunMessages}, {"post", RunPost},   {"check", RunCheck},
      {"repair", RunRepair},     {"rebalance", RunRebalance},
      {"export", RunExport},
  };
  const auto command = args.empty() ? kCommands.end() : kCommands.find(args[0]);
  if (command == kCommands.end()) {
    dos::ConsoleWriteLine(kUsage);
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
  return zandrel::dos::RunProgram([&] { return zandrel::bbstool::Run(args); });
}
