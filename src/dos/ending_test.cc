/*
 * Follows a program's end through the exit handlers, the halt codes, the report line on the
 * console and the observer. The handler chain and the observer are shared by the whole process, so
 * each test leaves the chain empty and the observer cleared for the next. Console text is captured
 * and compared in full, which also shows that nothing extra was printed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace zandrel::dos {
namespace {

TEST(EndingTest, ExitHandlersRunLastRegisteredFirstAndOnce) {
  std::string ran;
  AddExitHandler([&] { ran += "1"; });
  AddExitHandler([&] {
    ran += "2";
    // Added in the middle of the run, it lands behind "1" and so runs before it: 3, 2, late, 1.
    AddExitHandler([&] { ran += "late"; });
  });
  AddExitHandler([&] { ran += "3"; });
  RunExitHandlers();
  EXPECT_EQ(ran, "32late1");
  RunExitHandlers();
  EXPECT_EQ(ran, "32late1");
}

TEST(EndingTest, HandlerThatHaltsReplacesTheCodeAndTheChainGoesOn) {
  std::string ran;
  AddExitHandler([&] { ran += "first"; });
  AddExitHandler([] { Halt(5); });
  EXPECT_EQ(RunExitHandlers(0), 5);
  EXPECT_EQ(ran, "first");
  // With the chain empty the given code comes back, and the earlier 5 is not remembered.
  EXPECT_EQ(RunExitHandlers(2), 2);
}

// A program's end, whichever way it comes, runs the exit handlers and ends with the
// code of the last failure; the observer of one run sees no later run's ends.
TEST(EndingTest, RunProgramEndsEveryWayThroughTheHandlers) {
  struct Case {
    const char* name;
    std::function<int()> body;
    bool handler_halts;
    int code;
    // Also tells whether the observer is expected: a case with console text reports its end once,
    // an empty one never.
    const char* console;
  } cases[] = {
      {"Answer", [] { return 4; }, false, 4, ""},
      {"Halt", []() -> int { Halt(1); }, false, 1, ""},
      {"OutOfMemory", []() -> int { throw std::bad_alloc(); }, false, kOutOfMemory,
       "Runtime error 203: out of memory\n"},
      {"HandlerFailsAfterANormalEnd", [] { return 0; }, true, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int observed = 0;
    bool handler_ran = false;
    // Captures a variable of this loop pass by reference, which holds because RunProgram drops the
    // observer before returning.
    SetEndObserver([&](std::string_view) { ++observed; });
    AddExitHandler([&] {
      handler_ran = true;
      if (c.handler_halts) Halt(6);
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunProgram(c.body), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    EXPECT_TRUE(handler_ran);
    EXPECT_EQ(observed, *c.console ? 1 : 0);
    testing::internal::CaptureStdout();
    // The observer is gone by now, so the count must stay as it was.
    ReportEnd("after the run");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(observed, *c.console ? 1 : 0);
  }
}

TEST(EndingTest, RunErrorWritesOneLineAndHaltsWithTheCode) {
  testing::internal::CaptureStdout();
  try {
    RunError(kPathNotFound, "change directory C:\\ZANDREL\\TEMP");
    ADD_FAILURE() << "RunError returned";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Runtime error 3: change directory C:\\ZANDREL\\TEMP: path not found\n");
}

// Every reported end reaches the observer once; whatever the observer meets itself
// (a run-time error of its own, a halt) never changes the end being reported.
TEST(EndingTest, ReportedEndsReachTheObserverAndKeepTheirCode) {
  struct Case {
    const char* name;
    std::function<void()> end;
    int code;
    const char* line;
  } cases[] = {
      {"RunError", [] { RunError(kAccessDenied, "open X"); }, 5,
       "Runtime error 5: open X: access denied"},
      {"HaltWithReport", [] { HaltWithReport(2, "Damaged index on file X"); }, 2,
       "Damaged index on file X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    SetEndObserver([&](std::string_view line) {
      seen.emplace_back(line);
      // This inner RunError prints its line, skips the observer because a report is under way, and
      // throws. ReportEnd swallows that, so the first case still ends with 5 and not 29.
      RunError(kWriteFault, "write LOG");  // the observer's own failure
    });
    testing::internal::CaptureStdout();
    // Stays -1 if the end returns without halting, which no case expects.
    int code = -1;
    try {
      c.end();
    } catch (const ProgramExit& e) {
      code = e.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(c.line) + "\nRuntime error 29: write LOG: write fault\n");
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(seen, std::vector<std::string>{c.line});
  }
  // Removes the last observer, whose captured vector is gone; a report without an observer must
  // still write its line.
  SetEndObserver(nullptr);
  testing::internal::CaptureStdout();
  ReportEnd("Runtime error 203: out of memory");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime error 203: out of memory\n");
}

}  // namespace
}  // namespace zandrel::dos
