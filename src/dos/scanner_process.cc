#include "dos/scanner_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "dos/host.h"

namespace zandrel::dos {

namespace {

// The ends of a stream looked at for its first and last lines, and the most of a
// line kept for the words.
constexpr size_t kEndBytes = 4096;
constexpr size_t kLineMost = 100;
// Read at once after the scanner exited: what its leftovers still write is not waited for.
constexpr size_t kDrainAfterExit = 1 << 20;

// One of the scanner's streams, read as it comes: its first `keep` bytes and its last
// few kept.
class Stream {
 public:
  explicit Stream(size_t keep) : keep_(keep) {}

  int fd = -1;

  // One read: false at the end of the stream or on an error (it is then closed), or,
  // non-blocking, when nothing is there.
  bool ReadOnce(size_t& total) {
    char buffer[16384];
    ssize_t got;
    do {
      got = read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      if (got == 0 || errno != EAGAIN) Close();
      return false;
    }
    const size_t count = static_cast<size_t>(got);
    total += count;
    const size_t room = keep_ - std::min(keep_, kept.size());
    kept.append(buffer, std::min(room, count));
    if (count > room) dropped += count - room;
    tail_.append(buffer, count);
    if (tail_.size() > 2 * kEndBytes) tail_.erase(0, tail_.size() - kEndBytes);
    return true;
  }

  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  std::string FirstLine() const { return LineIn(kept.substr(0, kEndBytes), true); }
  std::string LastLine() const { return LineIn(tail_, false); }

  std::string kept;
  size_t dropped = 0;

 private:
  // The first or the last line of `text` that is not blank, trimmed and cut short.
  static std::string LineIn(const std::string& text, bool first) {
    std::string found;
    for (size_t from = 0; from < text.size();) {
      size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(from, end - from);
      from = end + 1;
      const size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos) continue;
      line = line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
      found = line.substr(0, kLineMost);
      if (first) break;
    }
    return found;
  }

  size_t keep_;
  std::string tail_;
};

// What the scanner said last about itself: its complaints (the first names the
// cause, the last the conclusion), else the last line of its output.
std::string LastWords(const Stream& output, const Stream& errors) {
  const std::string first = errors.FirstLine();
  const std::string last = errors.LastLine();
  if (first.empty()) return output.LastLine();
  return first == last ? first : first + " / " + last;
}

}  // namespace

ScannerRun RunScanner(const std::string& program, const std::vector<std::string>& args,
                      size_t keep, int time_limit_ms) {
  ScannerRun run;
  const std::string path = host::FindExecutable(program);
  if (path.empty()) return run;
  int output_pipe[2], error_pipe[2];
  if (pipe2(output_pipe, O_CLOEXEC) != 0) return run;
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    close(output_pipe[0]);
    close(output_pipe[1]);
    return run;
  }
  pid_t pid;
  const int rc = host::StartChild(path, args,
                                  {.output_fd = output_pipe[1], .dies_with_parent = true,
                                   .error_fd = error_pipe[1], .own_group = true},
                                  pid);
  close(output_pipe[1]);
  close(error_pipe[1]);
  Stream output(keep), errors(kEndBytes);
  output.fd = output_pipe[0];
  errors.fd = error_pipe[0];
  if (rc != 0) {
    output.Close();
    errors.Close();
    return run;
  }
  run.started = true;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(time_limit_ms, 1));
  // Until it exits (on a host without process descriptors: until both its streams
  // end) or the time is up.
  bool exited = false;
  while (!exited && (output.fd >= 0 || errors.fd >= 0 || pidfd >= 0)) {
    pollfd watched[3] = {{output.fd, POLLIN, 0}, {errors.fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int ready = poll(watched, 3, static_cast<int>(host::MillisecondsLeft(deadline)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      run.timed_out = true;
      break;
    }
    size_t got = 0;
    if (watched[0].revents != 0) output.ReadOnce(got);
    if (watched[1].revents != 0) errors.ReadOnce(got);
    if (watched[2].revents != 0) exited = true;
  }
  // What it wrote before it exited is in the pipes; a leftover that still writes is
  // not waited for.
  for (Stream* stream : {&output, &errors}) {
    if (stream->fd < 0) continue;
    fcntl(stream->fd, F_SETFL, O_NONBLOCK);
    size_t drained = 0;
    while (!run.timed_out && drained < kDrainAfterExit && stream->ReadOnce(drained)) {
    }
    stream->Close();
  }
  if (pidfd >= 0) close(pidfd);
  int status = 0;
  if (host::EndGroupAndReap(pid, status) == 0 && !run.timed_out) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.last_words = LastWords(output, errors);
  run.dropped = output.dropped;
  run.output = std::move(output.kept);
  return run;
}

}  // namespace zandrel::dos
