// The commands of bbstool. Each takes the arguments after its name and answers the
// exit code: 0 done (check: clean), 1 damage found, 2 a usage or run-time failure.
#ifndef ZANDREL_TOOLS_BBSTOOL_COMMANDS_H_
#define ZANDREL_TOOLS_BBSTOOL_COMMANDS_H_

#include <string>
#include <vector>

namespace zandrel::bbstool {

using Arguments = std::vector<std::string>;

int RunInit(const Arguments& args);
int RunAreas(const Arguments& args);
int RunFiles(const Arguments& args);
int RunMessages(const Arguments& args);
int RunPost(const Arguments& args);
int RunCheck(const Arguments& args);
int RunRepair(const Arguments& args);
int RunRebalance(const Arguments& args);
int RunExport(const Arguments& args);

}  // namespace zandrel::bbstool

#endif  // ZANDREL_TOOLS_BBSTOOL_COMMANDS_H_
