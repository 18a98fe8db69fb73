// Runs the real PKUNZIP.EXE stand-in on archives made by Info-ZIP zip and by
// libarchive, and on the DOS-era archives of the shared test data.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Runs a program with arguments, no shell, in `cwd`; answers its exit code and
// collects its standard output.
int RunProgram(const std::vector<std::string>& argv, const fs::path& cwd, std::string* out = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(fds[1], 1);
    close(fds[0]);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string collected;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) collected.append(buf, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = collected;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes a ZIP with libarchive, which lets a test store any path, "../" included.
void MakeZipWithLibarchive(const fs::path& zip,
                           const std::vector<std::pair<std::string, std::string>>& members) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, zip.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class PkunzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pkunzip_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The archive is named by its DOS path, as zandrel names it (C: is the host root).
  int Extract(const fs::path& archive, const std::string& member) {
    std::string dos = "C:" + archive.string();
    for (char& c : dos) {
      if (c == '/') c = '\\';
    }
    return RunProgram({std::string(ZANDREL_BIN_DIR) + "/PKUNZIP.EXE", dos, member}, dir_ / "out");
  }

  fs::path dir_;
};

TEST_F(PkunzipTest, InfoZipArchivePrefersRootMemberAndMatchesCaseInsensitively) {
  WriteFile(dir_ / "src/file_id.diz", "root description\r\n");
  WriteFile(dir_ / "src/sub/FILE_ID.DIZ", "nested description\r\n");
  WriteFile(dir_ / "src/GAME.EXE", std::string(5000, 'x'));
  // The nested copy comes first in the archive; the root one must still win.
  ASSERT_EQ(RunProgram({"zip", "-q", "-r", (dir_ / "game.zip").string(), "sub/FILE_ID.DIZ", "GAME.EXE",
                 "file_id.diz"},
                dir_ / "src"),
            0);
  ASSERT_EQ(Extract(dir_ / "game.zip", "FILE_ID.DIZ"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), "root description\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator{}), 1);
}

TEST_F(PkunzipTest, MemberOnlyInAFolderIsWrittenUnderTheAskedName) {
  MakeZipWithLibarchive(dir_ / "a.zip", {{"docs/desc.sdi", "in a folder"}});
  ASSERT_EQ(Extract(dir_ / "a.zip", "DESC.SDI"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/DESC.SDI"), "in a folder");
  EXPECT_FALSE(fs::exists(dir_ / "out/docs"));
}

TEST_F(PkunzipTest, StoredPathsNeverBecomeOutputPaths) {
  MakeZipWithLibarchive(dir_ / "evil.zip", {{"../../escaped/FILE_ID.DIZ", "traversal"},
                                            {"/tmp/absolute_FILE_ID.DIZ", "absolute"}});
  ASSERT_EQ(Extract(dir_ / "evil.zip", "FILE_ID.DIZ"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), "traversal");
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escaped"));
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
}

TEST_F(PkunzipTest, RefusesWhatItCannotOrMustNotWrite) {
  MakeZipWithLibarchive(dir_ / "bomb.zip", {{"FILE_ID.DIZ", std::string((1 << 20) + 1, ' ')},
                                            {"README", "x"}});
  struct Case {
    const char* name;
    fs::path archive;
    std::string member;
  } cases[] = {
      {"oversized member", dir_ / "bomb.zip", "FILE_ID.DIZ"},
      {"missing member", dir_ / "bomb.zip", "DESC.SDI"},
      {"missing archive", dir_ / "nothing.zip", "FILE_ID.DIZ"},
      {"member with a path", dir_ / "bomb.zip", "..\\README"},
      {"not an archive", dir_ / "out", "FILE_ID.DIZ"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Extract(c.archive, c.member), 0) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator{}), 0)
        << c.name;
  }
}

TEST_F(PkunzipTest, OverwritesAnExistingFileWithoutAsking) {
  MakeZipWithLibarchive(dir_ / "a.zip", {{"FILE_ID.DIZ", "new"}});
  WriteFile(dir_ / "out/FILE_ID.DIZ", "old and longer");
  ASSERT_EQ(Extract(dir_ / "a.zip", "FILE_ID.DIZ"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), "new");
}

fs::path TestData() {
  if (const char* env = std::getenv("ZANDREL_TESTDATA")) return env;
  return ZANDREL_TESTDATA_DIR;
}

TEST_F(PkunzipTest, RealArchivesGiveTheirDescriptionsByteForByte) {
  if (!fs::exists(TestData() / "zip")) GTEST_SKIP() << "no shared test data";
  struct Case {
    const char* zip;
    const char* expected;
  } cases[] = {{"CGACOMP.ZIP", "CGACOMP.DIZ"}, {"HNI0104.ZIP", "HNI0104.DIZ"},
               {"RXGD101.ZIP", "RXGD101.DIZ"}, {"DRCTL015.ZIP", "DRCTL015.DIZ"},
               {"DF2MINI.ZIP", "DF2MINI.DIZ"}};
  for (const Case& c : cases) {
    fs::remove(dir_ / "out/FILE_ID.DIZ");
    ASSERT_EQ(Extract(TestData() / "zip" / c.zip, "FILE_ID.DIZ"), 0) << c.zip;
    EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), ReadFile(TestData() / "diz" / c.expected))
        << c.zip;
  }
}

TEST_F(PkunzipTest, LegacyMethodsGoToInfoZipOrFailCleanly) {
  if (!fs::exists(TestData() / "zip")) GTEST_SKIP() << "no shared test data";
  if (RunProgram({"unzip", "-v"}, dir_) != 0) GTEST_SKIP() << "Info-ZIP unzip not installed";
  // Imploded (a real 1992 archive) and shrunk: decoded by Info-ZIP.
  for (auto [zip, member] : {std::pair{"MAKEUTIL.ZIP", "READ.ME"}, {"EXSHRINK.ZIP", "S.BIN"}}) {
    std::string expected;
    ASSERT_EQ(RunProgram({"unzip", "-p", (TestData() / "zip" / zip).string(), member}, dir_, &expected),
              0);
    ASSERT_EQ(Extract(TestData() / "zip" / zip, member), 0) << zip;
    EXPECT_EQ(ReadFile(dir_ / "out" / member), expected) << zip;
  }
  // Reduced (nothing here decodes it) and a damaged archive: no file, non-zero exit.
  for (auto [zip, member] : {std::pair{"EXREDUCE.ZIP", "R.BIN"}, {"FRMTUT.ZIP", "FRMTUTOR.FRM"}}) {
    EXPECT_NE(Extract(TestData() / "zip" / zip, member), 0) << zip;
    EXPECT_FALSE(fs::exists(dir_ / "out" / member)) << zip;
  }
}

}  // namespace
