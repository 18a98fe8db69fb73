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
// (no temp/, no log, no missing zandrel.cfg reported). Other spellings are no
// requests: they are ignored as before, and the run starts.
TEST_F(CommandLineTest, HelpAndVersionAnswerWithoutARun) {
  struct Case {
    Lines args;
    int exit_code;
    const char* first_line;  // how the first line starts
    Lines also;  // lines or parts of lines the answer holds
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: zandrel [/NODELETE]", {"/NODELETE", "ZANDREL_DRIVE_A..Z", "Exit status"}},
      {{"-h"}, 0, "usage: zandrel [/NODELETE]", {"zandrel --dry-run"}},
      {{"/nodelete", "--help"}, 0, "usage: zandrel [/NODELETE]", {}},
      {{"--version", "--help"}, 0, "Zandrel v1.7a", {"Linux build "}},
      {{"--HELP"}, 1, "Zandrel v1.7a from Kelvo Software", {"ERROR:  Can't find ZANDREL.CFG file!"}},
      {{"-?"}, 1, "Zandrel v1.7a from Kelvo Software", {"ERROR:  Can't find ZANDREL.CFG file!"}},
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

}  // namespace
}  // namespace zandrel
