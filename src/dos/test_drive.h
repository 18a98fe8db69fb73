// Test support: a scratch host directory mapped as drive C:, with the working
// directory, the drive variables, PATH and SLBBS put back as they were when it goes away.
#ifndef ZANDREL_DOS_TEST_DRIVE_H_
#define ZANDREL_DOS_TEST_DRIVE_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace zandrel::dos {

class TestDrive {
 public:
  TestDrive() : saved_cwd_(std::filesystem::current_path()) {
    // Every variable is saved before the first is unset, or the old values would be lost.
    for (char letter = 'A'; letter <= 'Z'; ++letter) Save(DriveVariable(letter));
    Save("PATH");
    Save("SLBBS");
    for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv(DriveVariable(letter).c_str());
    char pattern[] = "/tmp/dos_test.XXXXXX";
    // mkdtemp writes the final name into pattern, so that must be a writable array. Links in the
    // path are resolved because the working directory is later reported without them, and the two
    // must agree for C: to contain it.
    root_ = std::filesystem::canonical(mkdtemp(pattern)).string();
    Map('C', root_);
  }
  ~TestDrive() {
    // Leaves the scratch folder before it is removed.
    std::filesystem::current_path(saved_cwd_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        // A variable that was unset is removed again, not left as an empty string.
        unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(root_);
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  static std::string DriveVariable(char letter) { return std::string("ZANDREL_DRIVE_") + letter; }
  static void Map(char letter, const std::string& host) {
    setenv(DriveVariable(letter).c_str(), host.c_str(), 1);
  }

  const std::string& root() const { return root_; }
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(Host(relative));
  }
  void Write(const std::string& relative, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file on
    // return. The folder must exist already.
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Enter(const std::string& relative) const { std::filesystem::current_path(Host(relative)); }

 private:
  void Save(const std::string& name) {
    const char* value = getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::filesystem::path saved_cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::string root_;
};

}  // namespace zandrel::dos

#endif  // ZANDREL_DOS_TEST_DRIVE_H_
