// Test support below every layer: a child process that takes something (a region
// lock, a handle) and holds it until the test lets it go, as a BBS node would.
#ifndef ZANDREL_DOS_HOLDING_CHILD_TESTING_H_
#define ZANDREL_DOS_HOLDING_CHILD_TESTING_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zandrel::test {

// Runs `take` in a forked child and answers once it has; the child then keeps what
// it took until Release() (or the destructor) closes the pipe it waits on.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& take) {
    int ready[2];
    int release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char answer = take() ? 'y' : 'n';
      (void)!write(ready[1], &answer, 1);
      (void)!read(release[0], &answer, 1);  // until the parent lets go
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 0;
    EXPECT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    held_ = answer == 'y';
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  ~HoldingChild() { Release(); }

  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Whether `take` succeeded in the child.
  bool held() const { return held_; }

 private:
  pid_t pid_ = 0;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace zandrel::test

#endif  // ZANDREL_DOS_HOLDING_CHILD_TESTING_H_
