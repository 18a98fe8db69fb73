// Test support for programs this one starts: whether a process still runs, and a
// bounded wait for a condition.
#ifndef ZANDREL_DOS_CHILD_WATCH_TESTING_H_
#define ZANDREL_DOS_CHILD_WATCH_TESTING_H_

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zandrel::test {

// True while `pid` runs (a zombie nobody has reaped yet counts as gone).
inline bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return stat >> pid_field >> name >> state && state != "Z";
}

// Waits up to five seconds for `done`.
template <typename Condition>
bool Eventually(Condition done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace zandrel::test

#endif  // ZANDREL_DOS_CHILD_WATCH_TESTING_H_
