/*
 * Runs short shell scripts through RunScanner and compares the resulting ScannerRun with a table
 * row. A row's script is written to a scratch directory, made executable and given the path of a
 * pid file as its argument. Rows that leave a background child write its pid there, so the test
 * can check that the process is gone after the run. A separate test covers programs that can't be
 * found.
 */
#include "dos/scanner_process.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dos/child_watch_testing.h"
#include "dos/scratch_dir_testing.h"

namespace zandrel::dos {
namespace {

using test::Eventually;
using test::Running;

struct ScannerCase {
  const char* name;
  std::string script;  // a shell script; $1 is a file it may write its child's pid to
  bool timed_out;
  int exit_code;
  int signal;
  size_t kept;      // bytes of output kept
  size_t dropped;   // and read past them
  std::string words;
  bool child;       // it leaves a child behind, which must be gone after the run
};
void PrintTo(const ScannerCase& c, std::ostream* os) { *os << c.name; }

class RunScannerTest : public ::testing::TestWithParam<ScannerCase> {};

TEST_P(RunScannerTest, TheVerdictIsTheExitAndNothingOfTheScannerOutlivesIt) {
  const ScannerCase& c = GetParam();
  test::ScratchDir dir;
  const std::string script = dir.Host("scanner");
  // The temporary stream is flushed and closed when this statement ends, so the script is complete
  // before it is run.
  std::ofstream(script) << "#!/bin/sh\n" << c.script << "\n";
  chmod(script.c_str(), 0755);
  const std::string pid_file = dir.Host("child");

  const auto start = std::chrono::steady_clock::now();
  // The children sleep 30 seconds, far beyond the 1500 ms limit, so a run that waited for one
  // would fail the time check below.
  const ScannerRun run = RunScanner(script, {pid_file}, 1000, 1500);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.timed_out, c.timed_out);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_EQ(run.signal, c.signal);
  EXPECT_EQ(run.output.size(), c.kept);
  EXPECT_EQ(run.dropped, c.dropped);
  EXPECT_EQ(run.last_words, c.words);
  // Only a scanner that runs on is waited for to the limit.
  EXPECT_EQ(took >= std::chrono::milliseconds(1500), c.timed_out);
  if (c.child) {
    pid_t child = 0;
    ASSERT_TRUE(std::ifstream(pid_file) >> child);
    EXPECT_TRUE(Eventually([&] { return !Running(child); })) << "its child still runs";
  }
}

// MuchOutput writes 13 + 50001 + 5 = 50019 bytes, line ends counted: 1000 are kept and 49019
// dropped, yet its last words come from the dropped part.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunScannerTest,
    ::testing::Values(
        ScannerCase{"Clean", "echo OK; exit 0", false, 0, 0, 3, 0, "OK", false},
        ScannerCase{"MuchOutput",
                    "echo 'x: Sig FOUND'; head -c 50000 /dev/zero | tr '\\0' y; echo; echo done; exit 1",
                    false, 1, 0, 1000, 13 + 50001 + 5 - 1000, "done", false},
        ScannerCase{"ItsComplaints", "echo out; echo first >&2; echo >&2; echo ' last ' >&2; exit 2",
                    false, 2, 0, 4, 0, "first / last", false},
        ScannerCase{"ChildHoldsTheOutput", "sleep 30 & echo $! > \"$1\"; echo OK; exit 0", false, 0,
                    0, 3, 0, "OK", true},
        ScannerCase{"Hangs", "sleep 30 & echo $! > \"$1\"; wait", true, -1, 0, 0, 0, "", true},
        ScannerCase{"Crashes", "kill -SEGV $$", false, -1, SIGSEGV, 0, 0, "", false}),
    [](const ::testing::TestParamInfo<ScannerCase>& info) { return std::string(info.param.name); });

TEST(RunScannerTest, AProgramThatIsNotThereIsNotStarted) {
  // A path with a "/" and a bare name, since the two are looked for differently.
  EXPECT_FALSE(RunScanner("/nonexistent/scanner", {}, 10, 1000).started);
  EXPECT_FALSE(RunScanner("no-such-scanner-anywhere", {}, 10, 1000).started);
}

}  // namespace
}  // namespace zandrel::dos
