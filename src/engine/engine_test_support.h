// Test support for the engine: a scratch drive C:, the engine's start-up state, the
// console and exit code of calls that end the program, and locks tried from a second
// process.
#ifndef ZANDREL_ENGINE_ENGINE_TEST_SUPPORT_H_
#define ZANDREL_ENGINE_ENGINE_TEST_SUPPORT_H_

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/test_drive.h"
#include "engine/idle.h"
#include "engine/record_file.h"
#include "engine/shared_access.h"

namespace zandrel::test {

// What a call printed, and the exit code it ended the program with (-1: it returned).
struct Outcome {
  int code = -1;
  std::string output;
};

template <typename Call>
Outcome RunCapturing(Call call) {
  Outcome outcome;
  testing::internal::CaptureStdout();
  try {
    call();
  } catch (const dos::ProgramExit& exit) {
    outcome.code = exit.code;
  }
  outcome.output = testing::internal::GetCapturedStdout();
  return outcome;
}

// Runs `child` in a forked process (its console thrown away) and answers its exit code.
template <typename Child>
int RunInChild(Child child) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = child();
    } catch (const dos::ProgramExit& exit) {
      code = 100 + exit.code;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The code another process gets when it tries to lock the header region of the file
// at `path` through a handle of its own (the lock is let go again at once).
inline int LockCodeFromOtherProcess(const std::string& path) {
  return RunInChild([&] {
    dos::File other{dos::kNoHandle, path};
    if (dos::OpenFile(other) != dos::kOk) return 98;
    return static_cast<int>(dos::LockBytes(other.handle, dos::kLock, 0, record_header::kSize));
  });
}

// Counts the DOS calls of each kind; `answer` decides the code forced on each (0 lets
// the call through).
class CallCounter {
 public:
  using Answer = std::function<uint16_t(dos::FaultPoint, int call)>;
  explicit CallCounter(Answer answer = nullptr) : answer_(std::move(answer)) {
    dos::Hooks().fault = [this](dos::FaultPoint point, dos::Handle) -> uint16_t {
      int call = ++counts_[static_cast<int>(point)];
      return answer_ ? answer_(point, call) : uint16_t{0};
    };
  }
  ~CallCounter() { dos::Hooks().fault = nullptr; }
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;
  int operator[](dos::FaultPoint point) const { return counts_[static_cast<int>(point)]; }

 private:
  Answer answer_;
  int counts_[4] = {};
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    WaitMethod = 3;
  }
  void TearDown() override {
    dos::RunExitHandlers();
    dos::Hooks() = dos::TestHooks{};
    Multinode = false;
    WaitMethod = 3;
  }

  std::string DosPath(const std::string& name) const { return "C:\\" + name; }
  std::string HostBytes(const std::string& name) const { return drive_.Read(name); }

  // A record file with `count` records grown at creation, left open.
  void Create(RecordFile& f, const std::string& name, uint16_t record_size, int32_t reserved,
              int32_t count) {
    AssignRecordFile(f, DosPath(name));
    f.RecordSize = record_size;
    f.DataOffset = reserved;
    ASSERT_TRUE(CreateRecordFile(f, count));
  }

  dos::TestDrive drive_;
};

}  // namespace zandrel::test

#endif  // ZANDREL_ENGINE_ENGINE_TEST_SUPPORT_H_
