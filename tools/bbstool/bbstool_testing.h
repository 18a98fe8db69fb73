// For bbstool's tests: a temporary BBS home run through the real bbstool binary, and
// raw access to the bytes of its files, so that a test can damage them on purpose.
#ifndef ZANDREL_TOOLS_BBSTOOL_BBSTOOL_TESTING_H_
#define ZANDREL_TOOLS_BBSTOOL_BBSTOOL_TESTING_H_

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel::bbstool::testing {

namespace fs = std::filesystem;
using zandrel::testing::RunResult;

// Whether `text` holds `part`, showing the text when it does not.
inline ::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" not in:\n" << text;
}

class BbstoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short, so that the DOS paths of the file areas fit the BBS's 38 characters.
    char pattern[] = "/tmp/bbtXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    bbs_ = root_ / "bbs";
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  RunResult Tool(const std::vector<std::string>& args) {
    std::vector<std::string> env = zandrel::testing::InheritedEnvironment();
    env.push_back("PATH=/usr/bin:/bin");
    env.insert(env.end(), env_.begin(), env_.end());
    return zandrel::testing::RunProgram(zandrel::testing::BinPath("bbstool"), args, root_, env);
  }

  // bbstool COMMAND DIR ARGS... on the test's BBS.
  RunResult OnBbs(const std::string& command, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {command, bbs_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return Tool(all);
  }

  void Init(const std::vector<std::string>& options) {
    const RunResult r = OnBbs("init", options);
    ASSERT_EQ(r.exit_code, 0) << r.console;
  }

  void ExpectClean() {
    const RunResult r = OnBbs("check");
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(r.console, "No damage found.\n");
  }

  std::vector<std::string> Lines(const RunResult& r) {
    return zandrel::testing::SplitLines(r.console);
  }

  fs::path Data(const std::string& name) const { return bbs_ / "DATA" / name; }

  // Bytes of a file at an offset, read and written in place.
  static std::string ReadBytes(const fs::path& file, int64_t offset, size_t count) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(offset);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
  }
  static void WriteBytes(const fs::path& file, int64_t offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
  }
  static int32_t ReadInt32(const fs::path& file, int64_t offset) {
    const std::string b = ReadBytes(file, offset, 4);
    return static_cast<int32_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 |
                                static_cast<uint8_t>(b[2]) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24);
  }
  static void WriteInt32(const fs::path& file, int64_t offset, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    WriteBytes(file, offset,
               {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                static_cast<char>(v >> 24)});
  }
  // The file offset of record n, from the file's own header.
  static int64_t RecordOffset(const fs::path& file, int32_t n) {
    const std::string h = ReadBytes(file, 2, 2);
    const int64_t record_size = static_cast<uint8_t>(h[0]) | static_cast<uint8_t>(h[1]) << 8;
    return ReadInt32(file, 4) + (n - 1) * record_size;
  }

  // Keeps the BBS as it is now; Restore() brings it back before each case of a table.
  void KeepSound() { fs::copy(bbs_, root_ / "sound", fs::copy_options::recursive); }
  void Restore() {
    fs::remove_all(bbs_);
    fs::copy(root_ / "sound", bbs_, fs::copy_options::recursive);
  }

  // The file offset of a field of record n.
  static int64_t At(const fs::path& file, int32_t record, int field) {
    return RecordOffset(file, record) + field;
  }

  fs::path root_, bbs_;
  // More of every run's environment, NAME=value (a drive map, a locale).
  std::vector<std::string> env_;
};

}  // namespace zandrel::bbstool::testing

#endif  // ZANDREL_TOOLS_BBSTOOL_BBSTOOL_TESTING_H_
