/*
 * Has clamd scan one file by handing it an open descriptor over a local socket, so the daemon
 * needs no access to the path itself. ClamdScan opens the file, connects, lets SendFildes pass the
 * command and the descriptor, then gathers the reply until a NUL, the end of the connection, too
 * much text or the deadline. Failures come back as a code and a text; clamd's own words are
 * returned without being interpreted.
 */
#include "dos/clamd_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos {

namespace {

// clamd's answer to one file is a line; more is no answer of its.
constexpr size_t kLongestReply = 4096;

// Owns one descriptor; a negative number means none. Copying is barred because two owners would
// close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

ClamdReply Failed(uint16_t code, std::string failure) {
  ClamdReply reply;
  reply.code = code;
  reply.failure = std::move(failure);
  return reply;
}

// Saves errno first, since the calls that build the reply may change it.
ClamdReply FailedErrno(std::string_view what) {
  const int err = errno;
  return Failed(host::ErrorFromErrno(err), std::string(what) + ": " + std::strerror(err));
}

// The command with the file's descriptor beside its last byte, as clamd takes it.
bool SendFildes(int socket, int file) {
  static constexpr char kCommand[] = "zFILDES";  // with its NUL: a "z" command ends there
  if (send(socket, kCommand, sizeof kCommand, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kCommand)) {
    return false;
  }
  // On a stream socket a descriptor travels only beside at least one byte of ordinary data.
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &file, sizeof(int));
  return sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

}  // namespace

ClamdReply ClamdScan(const std::string& socket_path, const std::string& path, int time_limit_ms) {
  std::string host_path;
  if (const uint16_t code = HostPath(path, host_path)) {
    return Failed(code, std::string(ErrorText(code)));
  }
  const Descriptor file(open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return FailedErrno("can't open the file");

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its NUL: with a sun_path of 108 bytes, 107 characters are the longest.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) {
    return Failed(kPathNotFound, "not a local socket's path: " + socket_path);
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return FailedErrno("can't make a socket");
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return FailedErrno("can't reach clamd at " + socket_path);
  }
  if (!SendFildes(socket.get(), file.get())) return FailedErrno("can't hand clamd the file");

  ClamdReply reply;
  // One deadline covers the whole reply, so an answer arriving in pieces can't extend it. It
  // starts once the request is sent, and a limit of 0 or less counts as 1 ms.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(time_limit_ms, 1));
  for (;;) {
    const int ready = host::WaitReadable(socket.get(), deadline);
    if (ready < 0) return FailedErrno("can't wait for clamd");
    if (ready == 0) return Failed(kTimedOut, "clamd did not answer in time");
    char buffer[512];
    const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailedErrno("can't read clamd's answer");
    if (got == 0) break;
    reply.text.append(buffer, static_cast<size_t>(got));
    // The size is tested after the append, so the text can reach 4096 + 512 = 4608 bytes before
    // the loop ends.
    if (reply.text.find('\0') != std::string::npos || reply.text.size() > kLongestReply) break;
  }
  if (const size_t end = reply.text.find('\0'); end != std::string::npos) reply.text.resize(end);
  while (!reply.text.empty() && (reply.text.back() == '\n' || reply.text.back() == '\r')) {
    reply.text.pop_back();
  }
  if (reply.text.empty()) return Failed(kGeneralFailure, "clamd closed the connection without an answer");
  return reply;
}

}  // namespace zandrel::dos
