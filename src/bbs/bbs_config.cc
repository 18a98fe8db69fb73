/*
 * Finds and opens CONFIG.SL2, keeps its raw record in memory, and opens the node and chat files
 * that the record leads to. OpenBbsConfig drives the sequence: the config record must be loaded
 * first, because the directories, node number and node count used for NODES.SL2 and CHAT.SL2 come
 * from it. The accessors decode fields from the shared record on each call, while the Encode and
 * Create functions go the other way and produce a record or new files.
 */
#include "bbs/bbs_config.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "engine/idle.h"
#include "engine/shared_access.h"
#include "util/coding.h"

namespace zandrel {

std::string BbsHomeDir;
// The accessors see a change to these bytes at once, but NodeNumber and NodeCount below are
// refreshed only by LoadConfigRecord.
std::array<uint8_t, config_layout::kSize> BbsConfig{};
std::array<uint8_t, kNodeRecordSize> NodeRecord{};

namespace {

// A BBS file of this unit with the flag that tells CloseBbsConfig to close it. The
// flag stays set after closing, so closing again only meets an ignored error.
struct BbsFile {
  dos::File file;
  bool opened = false;
};

BbsFile ConfigFile;
BbsFile NodesFile;
BbsFile ChatFile;

// Copies kept from the record for NODES.SL2 and CHAT.SL2.
int16_t NodeNumber = 0;
int16_t NodeCount = 0;

bool OpenExisting(BbsFile& f, const std::string& path) {
  f.file.path = path;
  if (dos::OpenFile(f.file) != dos::kOk) return false;
  f.opened = true;
  return true;
}

bool ConfigFound(dos::FindData& found) {
  return dos::FindFirst(BbsHomeDir + "CONFIG.SL2", dos::kAttrReadOnly | dos::kAttrArchive,
                        found) == dos::kOk;
}

[[noreturn]] void VersionMismatch() {
  dos::ConsoleWriteLine("Version mismatch -- Please run CONFIG program");
  // Must come before the halt, which does not return to any caller that could close the files.
  CloseBbsConfig();
  dos::Halt(1);
}

// Looks in the current directory, then in the SLBBS directory. A value that does not
// fit BbsHomeDir with its backslash is refused: cutting it would name another
// directory.
bool FindConfig(dos::FindData& found) {
  AddBackslash(BbsHomeDir);
  if (ConfigFound(found)) return true;
  // A home directory that is already set is the only place searched; SLBBS is consulted only while
  // it is empty.
  if (!BbsHomeDir.empty()) return false;
  std::string home = dos::GetEnv("SLBBS");
  AddBackslash(home);
  if (home.empty() || home.size() > kBbsHomeDirMax) return false;
  BbsHomeDir = home;
  return ConfigFound(found);
}

bool OpenConfig() {
  dos::FindData found;
  if (!FindConfig(found)) return false;
  // The size is compared before opening, so a record of another length is never read into the
  // fixed array.
  if (found.size != config_layout::kSize) VersionMismatch();
  return OpenExisting(ConfigFile, BbsHomeDir + "CONFIG.SL2");
}

void LoadConfigRecord() {
  BbsConfig.fill(0);
  uint16_t code = dos::ReadAt(ConfigFile.file, BbsConfig.data(), 0, config_layout::kSize);
  if (code != dos::kOk) dos::RunError(code, "can't read " + dos::DescribePath(ConfigFile.file.path));
  Multinode = ConfigNodeCount() > 1;
  WaitMethod = BbsConfig[config_layout::kWaitSelector];
  if (ConfigVersion() < config_layout::kMinimumVersion) VersionMismatch();
  NodeNumber = ConfigNodeNumber();
  NodeCount = ConfigNodeCount();
}

// Appends zero records of `record_size` bytes so that the file holds records 0 to
// `node_count`. Extending only ever writes zeros, so two programs doing it at once
// agree.
void ExtendToNodeCount(const dos::File& f, uint32_t record_size, int16_t node_count) {
  int64_t size = 0;
  uint16_t code = dos::FileSize(f, size);
  if (code != dos::kOk) dos::RunError(code, "can't get the size of " + dos::DescribePath(f.path));
  const std::vector<uint8_t> zero(record_size, 0);
  // Starts at the first record that is not complete. With 10-byte records, a size of 25 and a node
  // count of 4, i runs from 2 to 4 and the file ends at 50 bytes; a file already long enough gets
  // no write.
  for (int64_t i = size / record_size; i <= node_count; ++i) {
    WriteBytes(f, zero.data(), i * record_size, record_size);
  }
}

bool OpenNodes() {
  if (!OpenExisting(NodesFile, ConfigDataDir() + "NODES.SL2") &&
      !OpenExisting(NodesFile, BbsHomeDir + "NODES.SL2")) {
    return false;
  }
  // Extending comes before the read so that the record of any node number from 0 to NodeCount
  // exists.
  ExtendToNodeCount(NodesFile.file, kNodeRecordSize, NodeCount);
  ReadBytes(NodesFile.file, NodeRecord.data(), int64_t{NodeNumber} * kNodeRecordSize,
            kNodeRecordSize);
  return true;
}

bool OpenChat() {
  std::string dir = ConfigChatDir();
  if (dir.empty()) dir = ConfigDataDir();
  if (!OpenExisting(ChatFile, dir + "CHAT.SL2")) {
    // Creates at the path that the failed OpenExisting left in ChatFile; opened is then set by
    // hand so that CloseBbsConfig includes it.
    if (dos::CreateFile(ChatFile.file) != dos::kOk) return false;
    ChatFile.opened = true;
  }
  ExtendToNodeCount(ChatFile.file, kChatRecordSize, NodeCount);
  return true;
}

// Creates the new file `path` and lets `write` fill it.
template <typename Write>
bool CreateWith(const std::string& path, Write write) {
  dos::File f;
  f.path = path;
  if (dos::CreateFile(f) != dos::kOk) return false;
  write(f);
  dos::CloseFile(f);
  return true;
}

}  // namespace

// Overwrites the named fields only, so the caller's other bytes in the record survive.
void EncodeConfigSettings(const ConfigSettings& settings,
                          std::array<uint8_t, config_layout::kSize>& record) {
  namespace cl = config_layout;
  EncodeSigned16(&record[cl::kNodeNumber], settings.NodeNumber);
  EncodeSigned16(&record[cl::kNodeCount], settings.NodeCount);
  EncodeSigned16(&record[cl::kVersion], settings.Version);
  EncodeShortString(&record[cl::kDataDir], cl::kDataDirMax, settings.DataDir);
  EncodeShortString(&record[cl::kChatDir], cl::kChatDirMax, settings.ChatDir);
  record[cl::kDateOrder] = settings.DateOrder;
  record[cl::kWaitSelector] = settings.WaitSelector;
}

// Writes BbsConfig as it stands, so the record has to be filled in beforehand.
bool CreateConfigFile(const std::string& path) {
  return CreateWith(path, [](const dos::File& f) {
    WriteBytes(f, BbsConfig.data(), 0, config_layout::kSize);
  });
}

bool CreateNodesFile(const std::string& path) {
  return CreateWith(path, [](const dos::File& f) {
    // Takes the count from BbsConfig rather than from the NodeCount copy, so no config file need
    // have been loaded. A count of 3 gives four records, 0 to 3.
    ExtendToNodeCount(f, kNodeRecordSize, ConfigNodeCount());
  });
}

int16_t ConfigNodeNumber() { return DecodeSigned16(&BbsConfig[config_layout::kNodeNumber]); }
int16_t ConfigNodeCount() { return DecodeSigned16(&BbsConfig[config_layout::kNodeCount]); }
int16_t ConfigVersion() { return DecodeSigned16(&BbsConfig[config_layout::kVersion]); }
std::string ConfigDataDir() {
  return DecodeShortString(&BbsConfig[config_layout::kDataDir], config_layout::kDataDirMax);
}
std::string RedoLogPath() { return RedoLogPathIn(ConfigDataDir()); }

// The name is appended directly, so data_dir needs its trailing backslash.
std::string RedoLogPathIn(const std::string& data_dir) { return dos::FullPath(data_dir + "ZANDREL.RDO"); }

std::string ConfigChatDir() {
  return DecodeShortString(&BbsConfig[config_layout::kChatDir], config_layout::kChatDirMax);
}
uint8_t ConfigDateOrder() { return BbsConfig[config_layout::kDateOrder]; }

void BbsConfigStartup() {
  // Resets the file states without closing anything, so this belongs before the first open.
  ConfigFile = BbsFile{};
  NodesFile = BbsFile{};
  ChatFile = BbsFile{};
  dos::FileMode = dos::kOpenReadWriteDenyNone;
  BbsHomeDir.clear();
  BbsConfig.fill(0);
}

bool OpenBbsConfig(uint8_t which) {
  bool ok = true;
  if (which & kConfigFile) ok = OpenConfig();
  // Runs even when kConfigFile is not in `which`; such a call relies on ConfigFile being open from
  // an earlier one.
  if (ok) LoadConfigRecord();
  if (ok && (which & kNodesFile)) ok = OpenNodes();
  if (ok && (which & kChatFile)) ok = OpenChat();
  if (!ok) CloseBbsConfig();
  return ok;
}

void CloseBbsConfig() {
  for (BbsFile* f : {&ConfigFile, &NodesFile, &ChatFile}) {
    if (f->opened) dos::CloseFile(f->file);
  }
}

void AddBackslash(std::string& dir) {
  // An empty path and "C:" stay as they are, since a backslash would turn the current directory
  // into the root; "C:\BBS" becomes "C:\BBS\".
  if (!dir.empty() && dir.back() != ':' && dir.back() != '\\') dir += '\\';
}

}  // namespace zandrel
