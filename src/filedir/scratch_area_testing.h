// Test support for the file directory: the engine and the BBS configuration started
// as at a run's start, over a fresh scratch DataDir that goes again after the test.
#ifndef ZANDREL_FILEDIR_SCRATCH_AREA_TESTING_H_
#define ZANDREL_FILEDIR_SCRATCH_AREA_TESTING_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "bbs/scratch_bbs_testing.h"
#include "dos/dos.h"
#include "engine/idle.h"
#include "engine/shared_access.h"

namespace zandrel::test {

class ScratchDataDirTest : public ::testing::Test {
 protected:
  // The start-up steps, then the scratch directory /tmp/<prefix>_XXXXXX as DataDir.
  void StartIn(const std::string& prefix) {
    EngineStartup();
    BbsConfigStartup();
    WaitMethod = 3;
    ASSERT_NO_FATAL_FAILURE(MakeScratchDataDir(prefix, host_dir_, data_dir_));
  }

  void TearDown() override {
    dos::RunExitHandlers();
    dos::Hooks() = dos::TestHooks{};
    Multinode = false;
    FreeAreaList();
    std::filesystem::remove_all(host_dir_);
  }

  std::string host_dir_;
  std::string data_dir_;  // DOS, with its "\"
};

}  // namespace zandrel::test

#endif  // ZANDREL_FILEDIR_SCRATCH_AREA_TESTING_H_
