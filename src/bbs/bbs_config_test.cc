/*
 * Drives the configuration code against real files in scratch directories, then compares the
 * published globals and the bytes left on disk. A typical case writes CONFIG.SL2 through
 * WriteConfig, calls BbsConfigStartup to drop what the previous case left, and calls
 * OpenBbsConfig. BbsConfig, NodeRecord, BbsHomeDir, Multinode, WaitMethod and dos::Hooks are
 * shared by the whole program, so the table loops close their files after each case and the
 * fixture resets the flags and hooks. A program end arrives as a dos::ProgramExit exception, which
 * ExitCodeOf turns into a number. The tests without the fixture open no files.
 */
#include "bbs/bbs_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bbs/bbs_test_support.h"
#include "dos/dos.h"
#include "engine/idle.h"
#include "engine/shared_access.h"

namespace zandrel {
namespace {

using test::CurrentDirGuard;
using test::EnvGuard;
using test::ReadHostFile;
using test::ScratchDir;
using test::WriteHostFile;

// The defaults make a record that OpenBbsConfig accepts: the lowest valid version, the right size
// and a single node. A test names only the fields that matter to it.
struct ConfigFields {
  int16_t version = 200;
  int16_t node_count = 1;
  int16_t node_number = 1;
  std::string data_dir{};
  std::string chat_dir{};
  uint8_t wait_selector = 3;
  size_t size = config_layout::kSize;
};

// Writes a file of c.size bytes, which must be at least 1 because the marker goes into the last
// one. A size of 6857 drops the record's final byte and 6859 adds one.
void WriteConfig(const std::string& host_path, const ConfigFields& c) {
  std::array<uint8_t, config_layout::kSize> record{};
  EncodeConfigSettings({.NodeNumber = c.node_number,
                        .NodeCount = c.node_count,
                        .Version = c.version,
                        .DataDir = c.data_dir,
                        .ChatDir = c.chat_dir,
                        .DateOrder = 0,
                        .WaitSelector = c.wait_selector},
                       record);
  std::vector<uint8_t> r(record.begin(), record.end());
  r.resize(c.size, 0);
  r[c.size - 1] = 0xA5;  // shows that the record is loaded to its last byte
  WriteHostFile(host_path, r);
}

// The exit code a call ends the program with; -1 when it returns.
int ExitCodeOf(const std::function<void()>& call) {
  // Only a program end is caught here; another exception passes through to the test framework.
  try {
    call();
  } catch (const dos::ProgramExit& exit) {
    return exit.code;
  }
  return -1;
}

// Removes the last character whatever it is, so `dir` must not be empty and should end with its
// backslash.
std::string WithoutBackslash(std::string dir) {
  dir.pop_back();
  return dir;
}

// The BBS home is reached through SLBBS (without its backslash) while the current
// directory is an empty one, as in a real run from Zandrel's temporary directory.
class BbsConfigTest : public test::BbsTest {
 protected:
  std::string HomeConfig() const { return home_.Host("CONFIG.SL2"); }
  // An empty data_dir is replaced by the path of data_, so a record with no DataDir can't be
  // written through here. The argument is a copy, which leaves the caller's fields alone.
  void WriteHomeConfig(ConfigFields c) {
    if (c.data_dir.empty()) c.data_dir = data_.Dos();
    WriteConfig(HomeConfig(), c);
  }

  // The order of these members matters: cwd_ uses elsewhere_ and slbbs_ uses home_ while being
  // constructed, so the directories come first. Destruction runs the other way, ending both guards
  // before the directories they refer to.
  ScratchDir home_;
  ScratchDir data_;
  ScratchDir elsewhere_;
  CurrentDirGuard cwd_{elsewhere_.Dos()};
  EnvGuard slbbs_{"SLBBS", WithoutBackslash(home_.Dos())};
};

// "C:" and "" must stay as they are, since a backslash would turn the drive's current directory,
// or the current directory, into a root directory.
TEST(AddBackslashTest, AppendsOnlyWhereNeeded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\BBS", "C:\\BBS\\"}, {"C:\\BBS\\", "C:\\BBS\\"}, {"C:", "C:"}, {"", ""}, {"BBS", "BBS\\"},
  };
  for (const Case& c : cases) {
    std::string dir = c.in;
    AddBackslash(dir);
    EXPECT_EQ(dir, c.out) << c.in;
  }
}

TEST_F(BbsConfigTest, FindsConfigInCurrentDirectoryOrThroughSlbbs) {
  enum class Slbbs { kUnset, kEmpty, kPlain, kWithBackslash };
  struct Case {
    const char* label;
    bool in_current_dir;
    bool in_home;
    Slbbs slbbs;
    bool ok;
    bool home_from_slbbs;  // else BbsHomeDir stays empty
  } cases[] = {
      {"current directory, SLBBS unset", true, false, Slbbs::kUnset, true, false},
      {"current directory wins, SLBBS not looked at", true, true, Slbbs::kPlain, true, false},
      {"SLBBS without backslash", false, true, Slbbs::kPlain, true, true},
      {"SLBBS with backslash", false, true, Slbbs::kWithBackslash, true, true},
      {"nowhere, SLBBS unset", false, false, Slbbs::kUnset, false, false},
      {"nowhere, SLBBS empty", false, false, Slbbs::kEmpty, false, false},
      {"SLBBS names a directory without CONFIG.SL2", false, false, Slbbs::kPlain, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new current directory for each case keeps a CONFIG.SL2 written by an earlier row out of
    // the search. home_ lasts for the whole test, so its file is removed by hand below.
    ScratchDir cwd;
    CurrentDirGuard in_cwd(cwd.Dos());
    // Stays without a value for kUnset, which is a different case from the empty string of kEmpty.
    std::optional<std::string> value;
    if (c.slbbs == Slbbs::kEmpty) value = "";
    if (c.slbbs == Slbbs::kPlain) value = WithoutBackslash(home_.Dos());
    if (c.slbbs == Slbbs::kWithBackslash) value = home_.Dos();
    EnvGuard slbbs("SLBBS", value);
    std::filesystem::remove(HomeConfig());
    // The two files differ in DataDir, so the value loaded later tells which of them was read.
    if (c.in_home) WriteConfig(HomeConfig(), {.data_dir = "HOME\\"});
    if (c.in_current_dir) WriteConfig(cwd.Host("CONFIG.SL2"), {.data_dir = "CWD\\"});
    BbsConfigStartup();

    EXPECT_EQ(OpenBbsConfig(kConfigFile), c.ok);
    // home_.Dos() ends with a backslash, so both spellings of SLBBS must lead to the same stored
    // directory.
    EXPECT_EQ(BbsHomeDir, c.home_from_slbbs ? home_.Dos() : "");
    if (c.ok) {
      EXPECT_EQ(ConfigDataDir(), c.in_current_dir ? "CWD\\" : "HOME\\");
      EXPECT_EQ(ConfigVersion(), 200);
      EXPECT_EQ(BbsConfig[config_layout::kSize - 1], 0xA5);
    }
    CloseBbsConfig();
  }
}

// "D:" already ends with ":", so it gets no backslash and BbsHomeDir stays two characters long.
// The search reaches SLBBS because the fixture's current directory holds no CONFIG.SL2.
TEST_F(BbsConfigTest, SlbbsNamingADriveAloneLooksAtThatDrive) {
  ScratchDir drive_d;
  WriteConfig(drive_d.Host("CONFIG.SL2"), {.data_dir = "D:\\DATA\\"});
  EnvGuard drive_c("ZANDREL_DRIVE_C", "/");
  EnvGuard map_d("ZANDREL_DRIVE_D", drive_d.host());
  EnvGuard slbbs("SLBBS", "D:");

  ASSERT_TRUE(OpenBbsConfig(kConfigFile));
  EXPECT_EQ(BbsHomeDir, "D:");
  EXPECT_EQ(ConfigDataDir(), "D:\\DATA\\");
}

// SLBBS values around the 60 characters BbsHomeDir holds. A value that cut to 60
// characters would name another directory that holds a CONFIG.SL2 is refused.
TEST_F(BbsConfigTest, SlbbsLongerThanTheHomeDirectoryIsRefused) {
  const std::string base = elsewhere_.Dos();
  // With a base of at most 50 characters the 60-character directory still has a name of at least
  // 60 - 1 - 50 = 9 letters, and the unsigned subtraction below can't wrap.
  if (base.size() > 50) GTEST_SKIP() << "temporary directory path too long: " << base;
  // A directory whose DOS path with its backslash is `length` characters.
  auto dir_of_length = [&](size_t length) {
    // The name fills the room between the base and the closing backslash: for length 60 and a base
    // of 20 characters it is 39 letters, and 20 + 39 + 1 = 60.
    return elsewhere_.MakeSubdir(std::string(length - 1 - base.size(), 'L'));
  };
  struct Case {
    size_t length;        // length of the directory with its backslash
    bool give_backslash;  // SLBBS carries the backslash
    const char* suffix;   // appended to SLBBS
    bool ok;
  } cases[] = {
      {60, false, "", true},        // 59 characters + backslash fit
      {60, true, "", true},         // 60 characters ending in "\"
      {61, false, "", false},       // 60 characters, the backslash does not fit
      {60, true, "SUBDIR", false},  // cut to 60 it would be the directory above
  };
  for (const Case& c : cases) {
    std::string dir = dir_of_length(c.length);
    // The rows test an exact limit, so a path even one character off would make them prove
    // nothing.
    ASSERT_EQ(dir.size(), c.length);
    std::string host_dir;
    ASSERT_EQ(dos::HostPath(dir, host_dir), dos::kOk);
    // Each directory holds a valid CONFIG.SL2. In the 61 row the refusal therefore comes from the
    // length alone, and in the SUBDIR row a value cut from 66 to 60 characters would find this
    // file and wrongly succeed.
    WriteConfig(host_dir + "/CONFIG.SL2", {});
    std::string value = (c.give_backslash ? dir : WithoutBackslash(dir)) + c.suffix;
    SCOPED_TRACE(value);
    EnvGuard slbbs("SLBBS", value);
    BbsConfigStartup();

    EXPECT_EQ(OpenBbsConfig(kConfigFile), c.ok);
    if (c.ok) {
      EXPECT_EQ(BbsHomeDir, dir);
    }
    CloseBbsConfig();
  }
}

TEST_F(BbsConfigTest, ConfigOfWrongSizeIsAVersionMismatchAndNeverRead) {
  // One byte to either side of the 6858 the record must have.
  for (size_t size : {size_t{6857}, size_t{6859}}) {
    SCOPED_TRACE(size);
    WriteHomeConfig({.size = size});
    BbsConfigStartup();
    int reads = 0;
    // Counts the reads and injects no fault, as 0 lets the operation go on. The hook refers to the
    // local `reads`, so it has to be cleared before this pass of the loop ends.
    dos::Hooks().fault = [&](dos::FaultPoint point, dos::Handle) {
      if (point == dos::FaultPoint::kRead) ++reads;
      return uint16_t{0};
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExitCodeOf([] { OpenBbsConfig(kConfigFile); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Version mismatch -- Please run CONFIG program\n");
    // The size alone must decide, before a single byte is read.
    EXPECT_EQ(reads, 0);
    dos::Hooks() = dos::TestHooks{};
  }
}

TEST_F(BbsConfigTest, VersionBelow200IsAMismatch) {
  struct Case {
    int16_t version;
    // -1 shows that the version is compared as a signed number; taken as unsigned it would be
    // 65535 and pass.
    bool mismatch;
  } cases[] = {{199, true}, {200, false}, {201, false}, {-1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    WriteHomeConfig({.version = c.version});
    BbsConfigStartup();
    testing::internal::CaptureStdout();
    // The inner expectation is reached only when the call returns, which ExitCodeOf reports as -1;
    // on a mismatch the exception skips it.
    int code = ExitCodeOf([] { EXPECT_TRUE(OpenBbsConfig(kConfigFile)); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.mismatch ? 1 : -1);
    EXPECT_EQ(out, c.mismatch ? "Version mismatch -- Please run CONFIG program\n" : "");
    CloseBbsConfig();
  }
}

TEST_F(BbsConfigTest, PublishesMultinodeAndWaitMethod) {
  struct Case {
    int16_t node_count;
    uint8_t wait_selector;
    // Multinode needs more than one node, so 0, 1 and the negative count all give false.
    bool multinode;
  } cases[] = {{0, 3, false}, {1, 4, false}, {2, 5, true}, {-1, 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node_count);
    WriteHomeConfig({.node_count = c.node_count, .node_number = 0, .wait_selector = c.wait_selector});
    BbsConfigStartup();
    // Starts from the opposite of the expected value, so a flag that OpenBbsConfig failed to set
    // would show.
    Multinode = !c.multinode;
    ASSERT_TRUE(OpenBbsConfig(kConfigFile));
    EXPECT_EQ(Multinode, c.multinode);
    EXPECT_EQ(WaitMethod, c.wait_selector);
    EXPECT_EQ(ConfigNodeCount(), c.node_count);
    CloseBbsConfig();
    Multinode = false;
  }
}

TEST_F(BbsConfigTest, FailingConfigReadIsARunError) {
  WriteHomeConfig({});
  // Fails every read with the read fault code, which must come back both as the exit code and as
  // the 30 in the message. TearDown removes the hook.
  dos::Hooks().fault = [](dos::FaultPoint point, dos::Handle) {
    return point == dos::FaultPoint::kRead ? uint16_t{dos::kReadFault} : uint16_t{0};
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(ExitCodeOf([] { OpenBbsConfig(kConfigFile); }), dos::kReadFault);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Runtime error 30"), std::string::npos);
}

TEST(BbsConfigFieldsTest, OverlongDirectoryLengthBytesAreCut) {
  BbsConfig.fill('x');
  // Both length bytes claim more than the 45 characters a field holds. Without the cut, DataDir at
  // 155 would run on to byte 355, well past the start of ChatDir at 201.
  BbsConfig[config_layout::kDataDir] = 200;
  BbsConfig[config_layout::kChatDir] = 255;
  EXPECT_EQ(ConfigDataDir(), std::string(config_layout::kDataDirMax, 'x'));
  EXPECT_EQ(ConfigChatDir(), std::string(config_layout::kChatDirMax, 'x'));
  // This test has no fixture to reset the shared record, so it clears it itself.
  BbsConfig.fill(0);
}

TEST(BbsConfigFieldsTest, SettingsAreEncodedAtTheirOffsetsAndEveryOtherByteIsKept) {
  namespace cl = config_layout;
  // Neighbouring bytes get different values, so a stray write, a zeroed tail or a shifted field is
  // unlikely to match what was there.
  for (size_t i = 0; i < BbsConfig.size(); ++i) BbsConfig[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::array<uint8_t, cl::kSize> before = BbsConfig;
  // The values reach the edges: a negative count, a version whose two bytes differ, and a ChatDir
  // of 50 characters that must be cut to 45.
  const ConfigSettings settings{.NodeNumber = 3,
                                .NodeCount = -2,
                                .Version = 0x1234,
                                .DataDir = "C:\\BBS\\DATA\\",
                                .ChatDir = std::string(50, 'c'),
                                .DateOrder = 2,
                                .WaitSelector = 5};
  EncodeConfigSettings(settings, BbsConfig);
  EXPECT_EQ(ConfigNodeNumber(), 3);
  EXPECT_EQ(ConfigNodeCount(), -2);
  EXPECT_EQ(ConfigVersion(), 0x1234);
  EXPECT_EQ(ConfigDataDir(), settings.DataDir);
  EXPECT_EQ(ConfigChatDir(), std::string(cl::kChatDirMax, 'c'));
  EXPECT_EQ(ConfigDateOrder(), 2);
  EXPECT_EQ(BbsConfig[cl::kWaitSelector], 5);
  // The bytes each field holds; a string's unused tail among them is left as it was.
  const std::vector<std::pair<size_t, size_t>> fields = {
      {cl::kNodeNumber, 2}, {cl::kNodeCount, 2}, {cl::kVersion, 2},
      {cl::kDataDir, 1 + settings.DataDir.size()}, {cl::kChatDir, 1 + cl::kChatDirMax},
      {cl::kDateOrder, 1}, {cl::kWaitSelector, 1}};
  // DataDir has 12 characters, so with its length byte it covers 155 to 167; bytes 168 to 200
  // belong to the field but must still hold the pattern.
  for (size_t i = 0; i < BbsConfig.size(); ++i) {
    const bool in_field = std::any_of(fields.begin(), fields.end(), [&](const auto& f) {
      return i >= f.first && i < f.first + f.second;
    });
    if (!in_field) {
      EXPECT_EQ(BbsConfig[i], before[i]) << "byte " << i;
    }
  }
  BbsConfig.fill(0);
}

// Fills record i with the byte base + i, so the content tells a record's number: base 0x10 and
// three records give 0x10, 0x11 and 0x12.
std::vector<uint8_t> NumberedRecords(int count, size_t record_size, uint8_t base) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), record_size, static_cast<uint8_t>(base + i));
  return bytes;
}

// NODES.SL2 is opened by a second call, after CONFIG.SL2, as a BBS door would.
TEST_F(BbsConfigTest, NodesFileIsExtendedToTheNodeCount) {
  // Records run from 0 to node_count, so the file needs node_count + 1 of them: 4 nodes take 5 *
  // 128 = 640 bytes. A file that is already longer is never cut.
  struct Case {
    int existing;
    int16_t node_count;
    size_t size;
  } cases[] = {{3, 4, 640}, {3, 2, 384}, {3, 3, 512}, {0, 1, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node_count);
    std::vector<uint8_t> old = NumberedRecords(c.existing, kNodeRecordSize, 0x10);
    WriteHostFile(data_.Host("NODES.SL2"), old);
    WriteHomeConfig({.node_count = c.node_count, .node_number = 1});
    BbsConfigStartup();
    ASSERT_TRUE(OpenBbsConfig(kConfigFile));
    ASSERT_TRUE(OpenBbsConfig(kNodesFile));
    CloseBbsConfig();

    std::vector<uint8_t> now = ReadHostFile(data_.Host("NODES.SL2"));
    ASSERT_EQ(now.size(), c.size);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin()));
    EXPECT_TRUE(std::all_of(now.begin() + old.size(), now.end(), [](uint8_t b) { return b == 0; }));
    // NodeRecord must hold record 1, the configured node number: 0x11 if the old file had it,
    // otherwise the zero record just added.
    uint8_t expected = c.existing > 1 ? 0x11 : 0;
    EXPECT_TRUE(std::all_of(NodeRecord.begin(), NodeRecord.end(), [&](uint8_t b) { return b == expected; }));
  }
}

TEST_F(BbsConfigTest, NodesFileIsTakenFromDataDirThenHome) {
  struct Case {
    const char* label;
    bool in_data;
    bool in_home;
    bool ok;
    uint8_t record_byte;
  } cases[] = {
      {"both: the data directory's", true, true, true, 0xDA},
      {"home only", false, true, true, 0x40},
      {"data directory only", true, false, true, 0xDA},
      {"neither", false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(data_.Host("NODES.SL2"));
    std::filesystem::remove(home_.Host("NODES.SL2"));
    // 256 bytes are records 0 and 1, all that one node needs, so nothing is appended and the fill
    // byte tells which file was opened.
    if (c.in_data) WriteHostFile(data_.Host("NODES.SL2"), std::vector<uint8_t>(256, 0xDA));
    if (c.in_home) WriteHostFile(home_.Host("NODES.SL2"), std::vector<uint8_t>(256, 0x40));
    WriteHomeConfig({.node_count = 1, .node_number = 1});
    BbsConfigStartup();
    // Clears the record loaded by the previous case, so the 0 expected in the last row can't be
    // hidden by it.
    NodeRecord.fill(0);

    EXPECT_EQ(OpenBbsConfig(kConfigFile | kNodesFile), c.ok);
    EXPECT_EQ(NodeRecord[0], c.record_byte);
    CloseBbsConfig();
  }
}

TEST_F(BbsConfigTest, ChatFileIsOpenedOrCreatedAndExtended) {
  // The size is the larger of the existing records and node_count + 1, times 512: 3 * 512 = 1536
  // for two nodes, while 5 old records stay at 2560.
  struct Case {
    const char* label;
    bool own_chat_dir;  // else ChatDir is empty and DataDir is used
    int existing;       // -1: no file
    int16_t node_count;
    size_t size;
  } cases[] = {
      {"missing in DataDir: created", false, -1, 2, 1536},
      {"missing in ChatDir: created", true, -1, 3, 2048},
      {"one record, two nodes", false, 1, 2, 1536},
      {"more records than nodes", true, 5, 2, 2560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir chat;
    const ScratchDir& where = c.own_chat_dir ? chat : data_;
    std::filesystem::remove(data_.Host("CHAT.SL2"));
    // With no file `old` is empty, so the checks below require the whole created file to be zero.
    std::vector<uint8_t> old = NumberedRecords(c.existing < 0 ? 0 : c.existing, kChatRecordSize, 0x77);
    if (c.existing >= 0) WriteHostFile(where.Host("CHAT.SL2"), old);
    WriteHomeConfig({.node_count = c.node_count, .chat_dir = c.own_chat_dir ? chat.Dos() : ""});
    BbsConfigStartup();

    ASSERT_TRUE(OpenBbsConfig(kConfigFile | kChatFile));
    CloseBbsConfig();
    std::vector<uint8_t> now = ReadHostFile(where.Host("CHAT.SL2"));
    ASSERT_EQ(now.size(), c.size);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin()));
    EXPECT_TRUE(std::all_of(now.begin() + old.size(), now.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(BbsConfigTest, ChatFileThatCannotBeCreatedFails) {
  // Nothing creates the MISSING directory, so CHAT.SL2 can be neither opened nor created there.
  WriteHomeConfig({.chat_dir = data_.Dos() + "MISSING\\"});
  EXPECT_FALSE(OpenBbsConfig(kConfigFile | kChatFile));
}

}  // namespace
}  // namespace zandrel
