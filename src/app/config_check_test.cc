// zandrel --check, run as the real binary: each mistake in zandrel.cfg, its lists and
// the drive map that a night's run would only log (or not even that) is a finding;
// nothing is changed, and the dry run shows the same findings.
#include "app/config_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"

namespace zandrel {
namespace {

using testing::DosPath;
using testing::RunResult;
using testing::WriteFile;
using testing::ZandrelOptions;
namespace fs = std::filesystem;

TEST(NearestNamesTest, PutsTheNearestFirst) {
  EXPECT_EQ(NearestNames("General", {"GAMES", "GENERAL", "SYSOP", "GENERIC"}),
            "GENERAL, GENERIC, GAMES");
  EXPECT_EQ(NearestNames("X", {"A"}), "A");
}

class ConfigCheckTest : public testing::StandardBbsTest {};

TEST_F(ConfigCheckTest, FindsWhatTheRunWouldOnlyLog) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteFile(AreaDir() / "TWIN.TXT", "one");
  WriteFile(AreaDir() / "twin.txt", "other");
  // zandrel.cfg's list paths are taken in upper case.
  std::string list = DosPath(ListPath());
  for (char& ch : list) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string config;  // zandrel.cfg; @ stands for the list's DOS path
    std::string list;    // the upload list's contents
    std::vector<std::string> findings;  // parts of the findings, in order; none: clean
    std::vector<std::string> env = {};
    const char* list_name = nullptr;  // the list's own name beside the usual one
    bool found = true;                // the findings are findings, not only notes
    std::vector<std::string> args = {};
  };
  const Case cases[] = {
      {"clean", "FILES @ GENERAL\r\n", "GAME.TXT A game\r\n", {}},
      {"entered only", "FILES @ *\r\n", "GAME.TXT A game\r\n", {}},
      // A list that is not there is a note: an ordinary night has areas without uploads.
      {"mistyped list", "FILES " + list + "X GENERAL\r\n", "GAME.TXT A game\r\n",
       {"note: zandrel.cfg line 1: upload list " + list + "X (host " + ListPath().string() +
        "X) not found"},
       {}, nullptr, false},
      {"mistyped list, strict", "FILES " + list + "X GENERAL\r\n", "GAME.TXT A game\r\n",
       {"\nzandrel.cfg line 1: upload list " + list + "X (host " + ListPath().string() +
        "X) not found"},
       {}, nullptr, true, {"--strict"}},
      {"subboard in other letters", "FILES @ General\r\n", "GAME.TXT A game\r\n",
       {"zandrel.cfg line 1: no subboard \"General\"; names match exactly, letter case "
        "included", "nearest: GENERAL"}},
      // The run posts only to a subboard of exactly that name.
      {"subboard by a prefix", "FILES @ GEN\r\n", "GAME.TXT A game\r\n",
       {"no subboard \"GEN\"; names match exactly", "nearest: GENERAL"}},
      {"subboard name too long", "FILES @ Game Announcements\r\n", "GAME.TXT A game\r\n",
       {"no subboard \"Game Announcements\", and a subboard name has at most 8 characters"}},
      {"no such area", "FILZ @ GENERAL\r\n", "GAME.TXT A game\r\n",
       {"zandrel.cfg line 1: no file area FILZ", "nearest: FILES"}},
      {"area by a prefix", "FIL @ GENERAL\r\n", "GAME.TXT A game\r\n",
       {"file area FIL is taken as FILES"}},
      {"no description", "FILES @ GENERAL\r\n", "GAME.TXT \r\n",
       {list + " line 1: GAME.TXT has no description"}},
      {"trailing empty line", "FILES @ GENERAL\r\n", "GAME.TXT A game\r\n\r\n",
       {list + " line 2 is empty"}},
      {"upload not there", "FILES @ GENERAL\r\n", "GONE.TXT A game\r\n",
       {list + " line 1: GONE.TXT is not in " + DosPath(AreaDir())}},
      {"case twins", "FILES @ GENERAL\r\n", "Twin.txt Which one\r\n",
       {list + " line 1: Twin.txt names TWIN.TXT, twin.txt in " + DosPath(AreaDir()),
        "which differ only in letter case, and none is spelled as listed"}},
      // Its entries are the uploads, their lines the descriptions, as the run reads it.
      {"a FILES.BBS as the list", "FILES @ *\r\n",
       "GAME.TXT  A game\r\n    by someone\r\n| and more\r\nGONE.TXT Not there\r\n",
       {"FILES.BBS: GONE.TXT is not in " + DosPath(AreaDir()), "\n1 finding."}, {}, "FILES.BBS"},
      {"empty job line", "FILES @ GENERAL\r\n\r\n", "GAME.TXT A game\r\n",
       {"zandrel.cfg line 2 is empty"}},
      {"drive map not the BBS's", "FILES @ GENERAL\r\n", "GAME.TXT A game\r\n",
       {"CONFIG.SL2's DataDir C:", "holds neither FILEDIR.SL2 nor SUBBOARD.SL2"},
       {"ZANDREL_DRIVE_C=" + (root_ / "up").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string config = c.config;
    const fs::path list_path =
        c.list_name == nullptr ? ListPath() : ListPath().parent_path() / c.list_name;
    std::string dos_list = DosPath(list_path);
    for (char& ch : dos_list) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (const size_t at = config.find('@'); at != std::string::npos) config.replace(at, 1, dos_list);
    WriteFile(home_ / "zandrel.cfg", config);
    WriteFile(list_path, c.list);
    const auto before = testing::TreeState(root_);
    ZandrelOptions options;
    options.args = {"--check"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    options.env = c.env;
    // Under the other drive map the BBS's home is on Z:, the host root.
    if (!c.env.empty()) options.slbbs = "Z:" + DosPath(bbs_).substr(2);
    const RunResult r = Zandrel(options);
    const bool found = !c.findings.empty() && c.found;
    EXPECT_EQ(r.exit_code, found ? 1 : 0) << r.console;
    EXPECT_EQ(r.errors, "");
    size_t from = 0;
    for (const std::string& part : c.findings) {
      const size_t at = r.console.find(part, from);
      EXPECT_NE(at, std::string::npos) << part << "\n" << r.console;
      if (at != std::string::npos) from = at + part.size();
    }
    EXPECT_NE(r.console.find(found ? " finding" : "No findings."), std::string::npos) << r.console;
    EXPECT_EQ(testing::TreeState(root_), before) << "the check changed a file";
    EXPECT_FALSE(fs::exists(home_ / "temp"));
  }
}

// A HomeDir the run's user cannot write stops the night at its lock: --check says so
// before. A run as root in another user's HomeDir warns that what it makes is root's.
TEST_F(ConfigCheckTest, HomeDirOfAnotherUser) {
  const std::optional<testing::ChildUser> user = testing::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and a user without privileges";
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  HandTreeTo(*user);
  ASSERT_EQ(lchown(home_.c_str(), 0, 0), 0);  // HomeDir is root's
  ASSERT_EQ(chmod(home_.c_str(), 0755), 0);
  ZandrelOptions options;
  options.args = {"--check"};
  options.user = user;
  const RunResult r = Zandrel(options);
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_NE(r.console.find("can't be written by this user: access denied (DOS error 5) (the run "
                           "would stop at once, at zandrel.lck)"),
            std::string::npos)
      << r.console;

  ASSERT_EQ(lchown(home_.c_str(), user->uid, user->gid), 0);
  RunNormally();
  const std::vector<std::string> log = LastRunMessages();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "WARNING: running as root in another user's HomeDir: the files and folders "
                      "this run makes (quarantine, zandrel.log, temp) are root's, and that user "
                      "may not be able to change them."),
            log.end())
      << ::testing::PrintToString(log);
}

// The list must be deletable by the user the run runs as, or the night logs an ERROR
// after the job, and the list is read again next night.
TEST_F(ConfigCheckTest, FindsAListThisUserCannotDelete) {
  const std::optional<testing::ChildUser> user = testing::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and a user without privileges";
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"});
  HandTreeTo(*user);
  ASSERT_EQ(lchown(up_.c_str(), 0, 0), 0);  // the list's folder is root's
  ASSERT_EQ(chmod(up_.c_str(), 0755), 0);
  ZandrelOptions options;
  options.args = {"--check"};
  options.user = user;
  RunResult r = Zandrel(options);
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_NE(r.console.find("can't be deleted by this user: access denied (the run logs \"ERROR: "
                           "Can't delete upload list\" after the job and goes on; /NODELETE spares it)"),
            std::string::npos)
      << r.console;
  options.args = {"--check", "/NODELETE"};
  r = Zandrel(options);
  EXPECT_EQ(r.exit_code, 0) << r.console;
}

// The dry run starts with the same findings, as lines of what it would do.
TEST_F(ConfigCheckTest, TheDryRunShowsTheFindings) {
  WriteFile(AreaDir() / "GAME.TXT", "game");
  WriteJob({"GAME.TXT A game"}, "General");
  const RunResult r = ZandrelDryRun();
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_NE(r.console.find("\n  check: zandrel.cfg line 1: no subboard \"General\""),
            std::string::npos)
      << r.console;
}

// The README's example zandrel.cfg is one the check finds nothing in, on a BBS that
// has its areas and subboards: every name in it is one a BBS can have.
class ReadmeExampleTest : public testing::EndToEndTest {};

TEST_F(ReadmeExampleTest, TheReadmesExampleConfigurationIsValid) {
  std::ifstream readme(std::string(ZANDREL_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme.good());
  // The indented lines after "A line of `zandrel.cfg` names ...".
  std::vector<std::string> lines;
  bool after = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("A line of `zandrel.cfg` names")) after = true;
    if (after && line.starts_with("    ")) lines.push_back(line.substr(4));
    if (after && !lines.empty() && !line.starts_with("    ")) break;
  }
  ASSERT_FALSE(lines.empty());
  const fs::path drive_c = root_ / "c";
  drive_map_ = {"ZANDREL_DRIVE_C=" + drive_c.string()};
  std::vector<std::string> options;
  std::set<std::string> subboards;
  std::string config;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string area, list, subboard;
    fields >> area >> list;
    std::getline(fields >> std::ws, subboard);
    SCOPED_TRACE(line);
    ASSERT_TRUE(list.starts_with("C:\\")) << list;
    fs::path host = drive_c;
    for (size_t at = 3, next; at < list.size(); at = next + 1) {
      next = std::min(list.find('\\', at), list.size());
      host /= list.substr(at, next - at);
    }
    fs::create_directories(host.parent_path());
    fs::create_directories(drive_c / "FILES" / area);
    WriteFile(drive_c / "FILES" / area / "GAME.ZIP", "upload");
    WriteFile(host, "GAME.ZIP The sequel\r\n");
    options.insert(options.end(), {"--file-area", area + "=" + (drive_c / "FILES" / area).string()});
    if (subboard != "*" && subboards.insert(subboard).second) {
      options.insert(options.end(), {"--subboard", subboard});
    }
    config += line + "\r\n";
  }
  InitBbs(options);
  WriteConfig(config);
  ZandrelOptions check;
  check.args = {"--check"};
  check.slbbs = "Z:" + DosPath(bbs_).substr(2);
  const RunResult r = Zandrel(check);
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_NE(r.console.find("No findings."), std::string::npos) << r.console;
}

}  // namespace
}  // namespace zandrel
