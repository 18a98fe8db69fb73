// bbstool rebalance: rebuilds the name tree of a file area's entry file balanced, on
// a quiet BBS (filedir/rebalance.h).
#include <algorithm>
#include <string>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "commands.h"
#include "dos/dos.h"
#include "engine/damage_report.h"
#include "engine/redo_log.h"
#include "engine/shared_access.h"
#include "filedir/rebalance.h"
#include "text/text.h"
#include "tool_support.h"

namespace zandrel::bbstool {

int RunRebalance(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(args, {}, {"--all", "--bbs-is-quiet"});
  bool all = false, quiet = false;
  for (const auto& [name, value] : parsed.options) (name == "--all" ? all : quiet) = true;
  if (parsed.positional.size() != (all ? 1u : 2u)) {
    Fail("rebalance takes: bbstool rebalance --bbs-is-quiet DIR AREA|--all");
  }
  if (!quiet) {
    Fail("rebalance relinks a tree that nodes search: stop every node and zandrel, then add "
         "--bbs-is-quiet");
  }
  OpenBbs(parsed.positional[0]);
  // The entry file's lock is held throughout, as on a multinode BBS, whatever
  // CONFIG.SL2 says.
  Multinode = true;
  RedoLog log;
  int code = OpenRedoLog(log, RedoLogPath());
  LoadAreaList(kFileDirectories);
  if (!all) {
    RequireArea(parsed.positional[1], "file area");
    if (!IsPlainName(parsed.positional[1], area_record::kNameMax)) {
      Fail("the area name " + parsed.positional[1] + " can name no DOS file");
    }
  }
  const LineSink print = [](const std::string& line) { dos::ConsoleWriteLine(line); };
  for (const auto& node : AreaList) {
    // A name that could name another file is passed over, as check does.
    if ((all || node->Name == parsed.positional[1]) && IsPlainName(node->Name, area_record::kNameMax)) {
      code = std::max(code, ExitCode(RebalanceFileDirectory(node->Name, node->DataPath + node->Name,
                                                            print, log)));
    }
  }
  log.Close();
  CloseBbsConfig();
  return code;
}

}  // namespace zandrel::bbstool
