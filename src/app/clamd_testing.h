// Test support: a ClamAV daemon of the test's own, on a private local socket, with a
// signature database the test wrote. It never touches the host's clamd, its socket or
// its database, and it ends with the object.
#ifndef ZANDREL_APP_CLAMD_TESTING_H_
#define ZANDREL_APP_CLAMD_TESTING_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zandrel::testing {

inline constexpr const char* kClamd = "/usr/sbin/clamd";

inline bool ClamdInstalled() { return access(kClamd, X_OK) == 0; }

class PrivateClamd {
 public:
  // Starts clamd on the databases in the folder `databases`, with its socket, log and
  // scratch files in a folder of its own; waits up to `start_seconds` for it to listen.
  explicit PrivateClamd(const std::filesystem::path& databases, int start_seconds = 60) {
    char pattern[] = "/tmp/zclamdXXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    socket_ = (dir_ / "clamd.sock").string();
    const std::filesystem::path& dir = dir_;
    const std::filesystem::path config = dir / "clamd.conf";
    std::ofstream(config) << "Foreground yes\nLocalSocket " << socket_ << "\nDatabaseDirectory "
                          << databases.string() << "\nLogFile " << (dir / "clamd.log").string()
                          << "\nTemporaryDirectory " << dir.string() << "\nMaxThreads 4\n";
    if (!ClamdInstalled()) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      const std::string config_path = config.string();
      execl(kClamd, kClamd, "-c", config_path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(start_seconds);
    while (std::chrono::steady_clock::now() < deadline && !Listening()) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PrivateClamd() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PrivateClamd(const PrivateClamd&) = delete;
  PrivateClamd& operator=(const PrivateClamd&) = delete;

  bool Running() const { return pid_ > 0 && Listening(); }
  const std::string& Socket() const { return socket_; }
  std::string Config() const { return (dir_ / "clamd.conf").string(); }
  std::string Log() const {
    std::ifstream log(dir_ / "clamd.log");
    return std::string(std::istreambuf_iterator<char>(log), {});
  }

 private:
  bool Listening() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return connected;
  }

  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace zandrel::testing

#endif  // ZANDREL_APP_CLAMD_TESTING_H_
