// Fixtures shared by the BBS configuration and area list tests: the start-up state
// every test begins from, beside the scratch directories and guards of the DOS layer.
#ifndef ZANDREL_BBS_BBS_TEST_SUPPORT_H_
#define ZANDREL_BBS_BBS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "dos/scratch_dir_testing.h"
#include "engine/idle.h"
#include "engine/shared_access.h"

namespace zandrel::test {

// The start-up steps the program runs before the BBS files are touched; waits
// return at once.
class BbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    BbsConfigStartup();
    WaitMethod = 3;
  }
  void TearDown() override {
    CloseBbsConfig();
    dos::Hooks() = dos::TestHooks{};
    Multinode = false;
    WaitMethod = 3;
  }
};

}  // namespace zandrel::test

#endif  // ZANDREL_BBS_BBS_TEST_SUPPORT_H_
