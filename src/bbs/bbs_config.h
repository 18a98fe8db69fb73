// The BBS's system configuration: CONFIG.SL2 (one record of 6858 bytes) found in the
// current directory or through SLBBS, and on request NODES.SL2 and CHAT.SL2 extended
// to the configured number of nodes. Publishes Multinode, WaitMethod and the date
// order to the rest of the program.
#ifndef ZANDREL_BBS_BBS_CONFIG_H_
#define ZANDREL_BBS_BBS_CONFIG_H_

#include <array>
#include <cstdint>
#include <string>

namespace zandrel {

// Layout of the CONFIG.SL2 record (offsets within the record).
namespace config_layout {
constexpr int kNodeNumber = 57;    // int16
constexpr int kNodeCount = 59;     // int16
constexpr int kVersion = 61;       // int16, 200 or more
constexpr int kDataDir = 155;      // string[45]
constexpr int kDataDirMax = 45;
constexpr int kChatDir = 201;      // string
constexpr int kChatDirMax = 45;
constexpr int kDateOrder = 811;    // byte
constexpr int kWaitSelector = 816; // byte
constexpr int kSize = 6858;
constexpr int16_t kMinimumVersion = 200;
}  // namespace config_layout

constexpr size_t kNodeRecordSize = 128;
constexpr size_t kChatRecordSize = 512;
constexpr size_t kBbsHomeDirMax = 60;

// Which files OpenBbsConfig opens (bits of one byte).
enum BbsFiles : uint8_t { kConfigFile = 1, kNodesFile = 2, kChatFile = 4 };

// The BBS home directory; empty means the current directory. Ends with "\" or ":"
// once set.
extern std::string BbsHomeDir;
// The whole CONFIG.SL2 record; bytes not listed above are kept but not interpreted.
extern std::array<uint8_t, config_layout::kSize> BbsConfig;
extern std::array<uint8_t, kNodeRecordSize> NodeRecord;

// The fields of CONFIG.SL2 this system reads, as one value.
struct ConfigSettings {
  int16_t NodeNumber = 0;
  int16_t NodeCount = 0;
  int16_t Version = 0;
  std::string DataDir;  // cut to kDataDirMax
  std::string ChatDir;  // cut to kChatDirMax
  uint8_t DateOrder = 0;
  uint8_t WaitSelector = 0;
};
// Encodes `settings` over `record` at their offsets; every other byte stays as it is.
void EncodeConfigSettings(const ConfigSettings& settings,
                          std::array<uint8_t, config_layout::kSize>& record);

// Fields decoded from BbsConfig.
int16_t ConfigNodeNumber();
int16_t ConfigNodeCount();
int16_t ConfigVersion();
std::string ConfigDataDir();
std::string ConfigChatDir();
uint8_t ConfigDateOrder();
// The BBS's redo log (engine/redo_log.h), DataDir\ZANDREL.RDO as a full DOS path:
// the one log of every program that changes the BBS's files through it. The second
// form for a DataDir (with its "\") read otherwise.
std::string RedoLogPath();
std::string RedoLogPathIn(const std::string& data_dir);

// Start-up step: open flags cleared, open mode read/write deny-none, empty home,
// zeroed configuration.
void BbsConfigStartup();
// `which` is a set of BbsFiles. CONFIG.SL2 is looked for in BbsHomeDir (the current
// directory while it is empty), then in the directory SLBBS names; an SLBBS value
// that with its backslash exceeds 60 characters counts as not found. The record is
// loaded (a failing read is a run-time error), Multinode and WaitMethod published.
// NODES.SL2 (DataDir, then BbsHomeDir) and CHAT.SL2 (ChatDir or DataDir, created
// when missing) are extended with zero records up to NodeCount. False, with every
// file closed, when a file failed to open. A CONFIG.SL2 of the wrong size or version
// ends the program with "Version mismatch -- Please run CONFIG program" and exit
// code 1. Without kConfigFile the record is read again from the file an earlier
// call opened.
bool OpenBbsConfig(uint8_t which);
// A new BBS's files, as a sample is made: CONFIG.SL2 at `path` holding BbsConfig
// whole, and NODES.SL2 at `path` holding records 0 to ConfigNodeCount(), zeroed.
// False when the file can't be created.
bool CreateConfigFile(const std::string& path);
bool CreateNodesFile(const std::string& path);
// Closes every file OpenBbsConfig opened, ignoring errors; harmless twice.
void CloseBbsConfig();
// Appends "\" unless `dir` is empty or ends with ":" or "\".
void AddBackslash(std::string& dir);

}  // namespace zandrel

#endif  // ZANDREL_BBS_BBS_CONFIG_H_
