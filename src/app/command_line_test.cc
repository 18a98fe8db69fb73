// The Linux-style requests of the command line, beside the DOS-style /NODELETE.
#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::EndToEndTest;
using testing::RunResult;
using testing::SplitLines;
using testing::ZandrelOptions;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;
using CommandLineTest = EndToEndTest;

// --help and --version answer and end before the run: an empty HomeDir stays empty
// (no temp/, no log, no missing zandrel.cfg reported).
TEST_F(CommandLineTest, HelpAndVersionAnswerWithoutARun) {
  struct Case {
    Lines args;
    int exit_code;
    const char* first_line;  // how the first line starts
    Lines also;  // lines or parts of lines the answer holds
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: zandrel [--verbose]", {"/NODELETE", "ZANDREL_DRIVE_A..Z", "Exit status"}},
      {{"-h"}, 0, "usage: zandrel [--verbose]", {"zandrel --dry-run"}},
      {{"/nodelete", "--help"}, 0, "usage: zandrel [--verbose]", {}},
      {{"--version", "--help"}, 0, "Zandrel v1.7a", {"Linux build "}},
      {{"/nodelete", "--version"}, 0, "Zandrel v1.7a", {"Linux build "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::remove_all(home_);
    fs::create_directories(home_);
    ZandrelOptions options;
    options.args = c.args;
    const RunResult r = Zandrel(options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.console;
    const Lines lines = SplitLines(r.console);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(c.first_line)) << lines[0];
    for (const std::string& part : c.also) {
      EXPECT_NE(r.console.find(part), std::string::npos) << part << "\n" << r.console;
    }
    if (c.exit_code == 0) {
      EXPECT_TRUE(fs::is_empty(home_)) << "a request changed HomeDir";
    }
  }
}

// An argument beginning with "-" that is no option is refused before anything is
// read or written: a mistyped --dry-run must never start the real run. The refusal
// is one line naming the argument and the usage line, on standard error, exit code 2.
// /NODELETE keeps its meaning in any case, and other arguments stay ignored.
TEST_F(CommandLineTest, UnknownOptionsAreRefusedAndTouchNothing) {
  InitStandardBbs();
  testing::WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  const std::map<std::string, testing::FileState> before = testing::TreeState(root_);
  const Lines refused[] = {
      {"--dryrun"}, {"--nodelete"}, {"--HELP"}, {"-?"}, {"-"}, {"/NODELETE", "--dry-run", "-v"},
      {"--dry-run", "--check"},
  };
  for (const Lines& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ZandrelOptions options;
    options.args = args;
    const RunResult r = Zandrel(options);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.console, "");
    const Lines errors = SplitLines(r.errors);
    ASSERT_EQ(errors.size(), 2u) << r.errors;
    EXPECT_TRUE(errors[0].starts_with("zandrel: ")) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("usage: zandrel ")) << errors[1];
    EXPECT_EQ(testing::TreeState(root_), before) << "a refused command line changed a file";
  }
  ZandrelOptions typo;
  typo.args = {"--nodelete"};
  EXPECT_EQ(SplitLines(Zandrel(typo).errors)[0], "zandrel: unknown option --nodelete");

  // Known ones still run: /nodelete in any case, other arguments ignored.
  ZandrelOptions run;
  run.args = {"/nodelete", "extra"};
  const Lines messages = RunNormally(run);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Announcement Posted To GENERAL"),
            messages.end());
  EXPECT_TRUE(fs::exists(ListPath()));
}

}  // namespace
}  // namespace zandrel
