#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"

namespace zandrel::dos {
namespace {

TEST(EndingTest, ExitHandlersRunLastRegisteredFirstAndOnce) {
  std::string ran;
  AddExitHandler([&] { ran += "1"; });
  AddExitHandler([&] {
    ran += "2";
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
  EXPECT_EQ(RunExitHandlers(2), 2);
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
            "Runtime error 3: change directory C:\\ZANDREL\\TEMP\n");
}

}  // namespace
}  // namespace zandrel::dos
