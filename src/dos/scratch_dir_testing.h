// Test support below every layer: scratch host directories with their DOS paths,
// host files read and written whole, and environment and current-directory guards.
#ifndef ZANDREL_DOS_SCRATCH_DIR_TESTING_H_
#define ZANDREL_DOS_SCRATCH_DIR_TESTING_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace zandrel::test {

// A fresh host directory, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    do {
      host_ = (std::filesystem::temp_directory_path() /
               ("bbs_test_" + std::to_string(random())))
                  .string();
    } while (!std::filesystem::create_directory(host_));
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& host() const { return host_; }
  std::string Host(const std::string& name) const { return host_ + "/" + name; }
  // The DOS path of the directory, with its trailing "\".
  std::string Dos() const {
    std::string dos_path;
    EXPECT_EQ(dos::DosPathFromHost(host_, dos_path), dos::kOk);
    return dos_path + "\\";
  }
  // Makes the subdirectory `name` and answers its DOS path with the trailing "\".
  std::string MakeSubdir(const std::string& name) const {
    std::filesystem::create_directories(Host(name));
    return Dos() + name + "\\";
  }

 private:
  std::string host_;
};

inline void WriteHostFile(const std::string& host_path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << host_path;
}

inline std::vector<uint8_t> ReadHostFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Sets (or, with nullopt, removes) an environment variable for one scope.
class EnvGuard {
 public:
  EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~EnvGuard() { Set(old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Enters a DOS directory for one scope.
class CurrentDirGuard {
 public:
  explicit CurrentDirGuard(const std::string& dos_dir) : old_(dos::CurrentDirectory()) {
    EXPECT_EQ(dos::ChangeDirectory(dos_dir), dos::kOk) << dos_dir;
  }
  ~CurrentDirGuard() { dos::ChangeDirectory(old_); }
  CurrentDirGuard(const CurrentDirGuard&) = delete;
  CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

 private:
  std::string old_;
};

}  // namespace zandrel::test

#endif  // ZANDREL_DOS_SCRATCH_DIR_TESTING_H_
