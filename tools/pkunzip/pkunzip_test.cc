// Runs the real PKUNZIP.EXE stand-in on archives made by Info-ZIP zip and by
// libarchive, and on the DOS-era archives of the shared test data.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "archive_builders_testing.h"
#include "extractor.h"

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

// Runs a program with arguments, no shell, in `cwd`; answers its exit code (128 + the
// signal for one that a signal ended) and collects its standard output. Its standard
// error goes to `errors` when given; `path` replaces PATH when given.
int RunProgram(const std::vector<std::string>& argv, const fs::path& cwd,
               std::string* out = nullptr, const fs::path& errors = {},
               const char* path = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(fds[1], 1);
    close(fds[0]);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (!errors.empty()) dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (path != nullptr) setenv("PATH", path, 1);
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes a ZIP with libarchive, which lets a test store any path, "../" included.
// `options` are libarchive's write options, such as "zip:compression=store".
void MakeZipWithLibarchive(const fs::path& zip,
                           const std::vector<std::pair<std::string, std::string>>& members,
                           const char* options = nullptr) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (options != nullptr) {
    ASSERT_EQ(archive_write_set_options(a, options), ARCHIVE_OK);
  }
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

  // The archive is named by its DOS path, as zandrel names it (C: is the host root),
  // and the command tail reaches the extractor split at blanks, as Exec hands it over.
  // Standard error goes to dir_/errors.txt; `path` replaces PATH when given.
  int Extract(const fs::path& archive, const std::string& member, const char* path = nullptr,
              const std::string& program = std::string(ZANDREL_BIN_DIR) + "/PKUNZIP.EXE") {
    std::string dos = "C:" + archive.string();
    for (char& c : dos) {
      if (c == '/') c = '\\';
    }
    std::vector<std::string> argv = {program};
    std::istringstream words(dos + " " + member);
    for (std::string word; words >> word;) argv.push_back(word);
    return RunProgram(argv, dir_ / "out", nullptr, dir_ / "errors.txt", path);
  }

  size_t FilesWritten() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator{}));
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
  EXPECT_EQ(FilesWritten(), 1u);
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
    EXPECT_EQ(FilesWritten(), 0u) << c.name;
  }
}

// The size limit is inclusive: a member of exactly 1 MiB is a description, stored
// or deflated; one byte more is refused.
TEST_F(PkunzipTest, MemberOfExactlyTheLimitIsExtracted) {
  struct Case {
    const char* name;
    size_t size;
    const char* options;
    bool extracted;
  } cases[] = {
      {"deflated at the limit", 1 << 20, nullptr, true},
      {"stored at the limit", 1 << 20, "zip:compression=store", true},
      {"stored one byte over", (1 << 20) + 1, "zip:compression=store", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data(c.size, 'd');
    data.front() = 'A';
    data.back() = 'Z';
    MakeZipWithLibarchive(dir_ / "edge.zip", {{"FILE_ID.DIZ", data}}, c.options);
    fs::remove(dir_ / "out" / "FILE_ID.DIZ");
    EXPECT_EQ(Extract(dir_ / "edge.zip", "FILE_ID.DIZ") == 0, c.extracted);
    if (c.extracted) {
      EXPECT_EQ(ReadFile(dir_ / "out" / "FILE_ID.DIZ"), data);
    } else {
      EXPECT_EQ(FilesWritten(), 0u);
    }
  }
}

// Of two root members of one name (letter case aside) the first is taken, whichever
// order the names sort in.
TEST_F(PkunzipTest, OfTwoMembersOfOneNameTheFirstIsTaken) {
  struct Case {
    const char* first_name;
    const char* second_name;
  } cases[] = {
      {"FILE_ID.DIZ", "FILE_ID.DIZ"},
      {"file_id.diz", "FILE_ID.DIZ"},
      {"FILE_ID.DIZ", "file_id.diz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first_name) + " then " + c.second_name);
    MakeZipWithLibarchive(dir_ / "twice.zip",
                          {{c.first_name, "first\r\n"}, {c.second_name, "second\r\n"}});
    ASSERT_EQ(Extract(dir_ / "twice.zip", "FILE_ID.DIZ"), 0);
    EXPECT_EQ(ReadFile(dir_ / "out" / "FILE_ID.DIZ"), "first\r\n");
  }
}

TEST_F(PkunzipTest, OverwritesAnExistingFileWithoutAsking) {
  MakeZipWithLibarchive(dir_ / "a.zip", {{"FILE_ID.DIZ", "new"}});
  WriteFile(dir_ / "out/FILE_ID.DIZ", "old and longer");
  ASSERT_EQ(Extract(dir_ / "a.zip", "FILE_ID.DIZ"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), "new");
}

// A link or a second name planted where the member goes never leads the write
// elsewhere: the member becomes a file of its own and what lay outside is untouched.
TEST_F(PkunzipTest, PlantedLinksAreReplacedNeverWrittenThrough) {
  MakeZipWithLibarchive(dir_ / "a.zip", {{"FILE_ID.DIZ", "the member"}});
  WriteFile(dir_ / "outside/kept.txt", "kept");
  struct Case {
    const char* name;
    void (*plant)(const fs::path& entry, const fs::path& outside);
  } cases[] = {
      {"dangling link",
       [](const fs::path& e, const fs::path& o) { fs::create_symlink(o / "new.txt", e); }},
      {"link to a file", [](const fs::path& e, const fs::path& o) {
         fs::create_symlink(o / "kept.txt", e);
       }},
      {"second name of a file", [](const fs::path& e, const fs::path& o) {
         fs::create_hard_link(o / "kept.txt", e);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(dir_ / "out/FILE_ID.DIZ", dir_ / "outside");
    ASSERT_EQ(Extract(dir_ / "a.zip", "FILE_ID.DIZ"), 0) << ReadFile(dir_ / "errors.txt");
    EXPECT_FALSE(fs::is_symlink(dir_ / "out/FILE_ID.DIZ"));
    EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), "the member");
    EXPECT_EQ(ReadFile(dir_ / "outside/kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(dir_ / "outside/new.txt"));
    fs::remove(dir_ / "out/FILE_ID.DIZ");
  }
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

// The command tail is the archive's path, one blank and the member; a member name
// holds no blank, so a folder name with blanks stays part of the path.
TEST_F(PkunzipTest, ArchivePathMayHoldBlanks) {
  fs::create_directories(dir_ / "my files");
  MakeZipWithLibarchive(dir_ / "my files" / "a b.zip", {{"FILE_ID.DIZ", "found"}});
  ASSERT_EQ(Extract(dir_ / "my files" / "a b.zip", "FILE_ID.DIZ"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), "found");
}

// Only regular files count: a link or a folder of the asked name is passed over, at
// the root as well as in a folder.
TEST_F(PkunzipTest, LinksAndFoldersOfTheNameAreNotTaken) {
  fs::create_directories(dir_ / "src/docs/FILE_ID.DIZ");
  WriteFile(dir_ / "src/docs/FILE_ID.DIZ/inside", "inside a folder");
  WriteFile(dir_ / "src/sub/FILE_ID.DIZ", "the regular file");
  fs::create_symlink("/etc/passwd", dir_ / "src/FILE_ID.DIZ");
  fs::create_symlink("/etc/passwd", dir_ / "src/LINK.DIZ");
  struct Case {
    const char* name;
    std::vector<std::string> members;  // as zip is given them, in this order
    int exit_code;
    std::string written;
  } cases[] = {
      {"link at the root, file in a folder", {"FILE_ID.DIZ", "sub/FILE_ID.DIZ"}, 0,
       "the regular file"},
      {"folder of the name, file in a folder", {"docs/", "sub/FILE_ID.DIZ"}, 0,
       "the regular file"},
      {"only a link", {"LINK.DIZ"}, 11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "c.zip");
    std::vector<std::string> zip = {"zip", "-q", "-y", "-D", (dir_ / "c.zip").string()};
    zip.insert(zip.end(), c.members.begin(), c.members.end());
    ASSERT_EQ(RunProgram(zip, dir_ / "src"), 0);
    const std::string member = c.members[0] == "LINK.DIZ" ? "LINK.DIZ" : "FILE_ID.DIZ";
    fs::remove(dir_ / "out" / member);
    EXPECT_EQ(Extract(dir_ / "c.zip", member), c.exit_code);
    EXPECT_EQ(fs::exists(dir_ / "out" / member) ? ReadFile(dir_ / "out" / member) : "", c.written);
  }
}

// Methods PKUNZIP.EXE's own reading leaves to its companion are still decoded, by
// libarchive with Info-ZIP out of reach; so are archives it does not take (a
// self-extractor's prefix, trailing bytes after the directory).
TEST_F(PkunzipTest, WhatOurReadingLeavesGoesToLibarchive) {
  const std::string diz = "A description\r\n" + std::string(3000, 'd');
  WriteFile(dir_ / "src/FILE_ID.DIZ", diz);
  ASSERT_EQ(RunProgram({"zip", "-q", "-Z", "bzip2", (dir_ / "bzip2.zip").string(), "FILE_ID.DIZ"},
                       dir_ / "src"),
            0);
  ASSERT_EQ(RunProgram({"zip", "-q", (dir_ / "plain.zip").string(), "FILE_ID.DIZ"}, dir_ / "src"),
            0);
  const std::string plain = ReadFile(dir_ / "plain.zip");
  WriteFile(dir_ / "prefixed.zip", "MZ a self-extractor's code" + plain);
  WriteFile(dir_ / "trailing.zip", plain + "trailing bytes");
  for (const char* zip : {"bzip2.zip", "prefixed.zip", "trailing.zip"}) {
    SCOPED_TRACE(zip);
    fs::remove(dir_ / "out/FILE_ID.DIZ");
    EXPECT_EQ(Extract(dir_ / zip, "FILE_ID.DIZ", "/nonexistent"), 0)
        << ReadFile(dir_ / "errors.txt");
    EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), diz);
  }
}

// PKUNZIP.EXE away from its companion finds it along PATH, or says in one line that
// it cannot read the archive.
TEST_F(PkunzipTest, CompanionIsFoundBesideOrAlongPath) {
  // Long enough for zip to keep it compressed.
  const std::string diz(3000, 'b');
  WriteFile(dir_ / "src/FILE_ID.DIZ", diz);
  ASSERT_EQ(RunProgram({"zip", "-q", "-Z", "bzip2", (dir_ / "bzip2.zip").string(), "FILE_ID.DIZ"},
                       dir_ / "src"),
            0);
  fs::create_directories(dir_ / "alone");
  fs::copy_file(std::string(ZANDREL_BIN_DIR) + "/PKUNZIP.EXE", dir_ / "alone/PKUNZIP.EXE");
  const std::string alone = (dir_ / "alone/PKUNZIP.EXE").string();

  EXPECT_EQ(Extract(dir_ / "bzip2.zip", "FILE_ID.DIZ", ZANDREL_BIN_DIR, alone), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), diz);

  // It runs under bounds of memory and processor time.
  WriteFile(dir_ / "alone/pkunzip-libarchive",
            "#!/bin/sh\necho $(ulimit -v) $(ulimit -t) > \"" + (dir_ / "limits.txt").string() + "\"\n");
  fs::permissions(dir_ / "alone/pkunzip-libarchive", fs::perms::owner_all);
  EXPECT_EQ(Extract(dir_ / "bzip2.zip", "FILE_ID.DIZ", ZANDREL_BIN_DIR, alone), 0);
  if (zandrel::kUnderAddressSanitizer) {
    EXPECT_EQ(ReadFile(dir_ / "limits.txt"), "unlimited 20\n");
  } else {
    EXPECT_EQ(ReadFile(dir_ / "limits.txt"), "524288 20\n");
  }
  fs::remove(dir_ / "alone/pkunzip-libarchive");

  fs::remove(dir_ / "out/FILE_ID.DIZ");
  EXPECT_EQ(Extract(dir_ / "bzip2.zip", "FILE_ID.DIZ", "/nonexistent", alone), 1);
  EXPECT_EQ(ReadFile(dir_ / "errors.txt"),
            "PKUNZIP: this archive needs pkunzip-libarchive, which cannot be started\n");
  EXPECT_EQ(FilesWritten(), 0u);
}

// Places of the structures in an archive Info-ZIP wrote: the first local header, the
// first central directory header, the end record.
struct Layout {
  size_t local, central, end;
};
Layout Locate(const std::string& zip) {
  return {zip.find("PK\x03\x04"), zip.find("PK\x01\x02"), zip.rfind("PK\x05\x06")};
}

// Every damaged archive is refused with one line and an exit code, never by a
// signal; where what is left still holds the member whole, it may be extracted, and
// then exactly.
TEST_F(PkunzipTest, DamagedArchivesAreRefusedCleanly) {
  std::string diz;
  for (int i = 0; i < 8; ++i) diz += "Line " + std::to_string(i) + " of a description\r\n";
  WriteFile(dir_ / "src/FILE_ID.DIZ", diz);
  WriteFile(dir_ / "src/README", std::string(200, 'r'));
  const std::string zip = (dir_ / "base.zip").string();
  ASSERT_EQ(RunProgram({"zip", "-q", "-X", zip, "FILE_ID.DIZ"}, dir_ / "src"), 0);
  ASSERT_EQ(RunProgram({"zip", "-q", "-X", "-0", zip, "README"}, dir_ / "src"), 0);
  const std::string base = ReadFile(dir_ / "base.zip");
  const Layout at = Locate(base);
  ASSERT_NE(at.end, std::string::npos);

  struct Case {
    std::string name;
    std::string archive;
  };
  std::vector<Case> cases;
  // Every length near the ends, where the headers the reading starts from lie; a
  // sample of the lengths between.
  for (size_t length = 0; length < base.size(); ++length) {
    if (length < 64 || base.size() - length <= 64 || length % 5 == 0) {
      cases.push_back({"cut to " + std::to_string(length), base.substr(0, length)});
    }
  }
  // Fields overwritten, little-endian, `width` bytes of `value`.
  struct Patch {
    const char* name;
    size_t at;
    int width;
    uint64_t value;
  } patches[] = {
      {"end: more entries than there are", at.end + 8, 4, 0x00090009},
      {"end: directory far past the end", at.end + 16, 4, 0x7FFFFFF0},
      {"end: directory size too large", at.end + 12, 4, 0x00FFFFFF},
      {"end: comment longer than the file", at.end + 20, 2, 0xFFFF},
      {"central: broken signature", at.central + 2, 1, 'X'},
      {"central: name running past the directory", at.central + 28, 2, 0xFFFF},
      {"central: local header past the directory", at.central + 42, 4, 0x7FFFFFFF},
      {"central: compressed size past the end", at.central + 20, 4, 0x7FFFFFFF},
      {"central: unknown method", at.central + 10, 2, 77},
      {"central: wrong checksum", at.central + 16, 4, 0x12345678},
      {"local: broken signature", at.local + 3, 1, 'X'},
      {"local: extra field past the end", at.local + 28, 2, 0xFFFF},
      {"deflated data garbled", at.local + 45, 8, ~uint64_t{0}},
  };
  for (const Patch& p : patches) {
    std::string zip = base;
    for (int i = 0; i < p.width; ++i) zip[p.at + i] = static_cast<char>(p.value >> (8 * i));
    cases.push_back({p.name, zip});
  }
  cases.push_back({"a bare local header", "PK\x03\x04" + std::string(26, '\0')});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "damaged.zip", c.archive);
    fs::remove(dir_ / "out/FILE_ID.DIZ");
    const int code = Extract(dir_ / "damaged.zip", "FILE_ID.DIZ");
    const std::string errors = ReadFile(dir_ / "errors.txt");
    if (code == 0) {
      EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), diz);
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_FALSE(fs::exists(dir_ / "out/FILE_ID.DIZ"));
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    }
  }
}

// Every kind Debian's archivers write, in every case that matters: the description
// files come out byte for byte from the top level, in any letter case, and from a
// self-extractor; what is missing, only in a folder (outside ZIP) or damaged is
// refused in one line with nothing written.
TEST_F(PkunzipTest, CorpusOfEveryKindGivesItsDescriptionsOrOneLine) {
  const fs::path corpus = dir_ / "corpus";
  ASSERT_EQ(RunProgram({ZANDREL_CORPUS_SCRIPT, corpus.string()}, dir_), 0);
  const std::string diz = ReadFile(corpus / "FILE_ID.DIZ");
  const std::string sdi = ReadFile(corpus / "DESC.SDI");
  struct Expected {
    std::string file_id, desc_sdi;  // "" when refused
  };
  auto expected = [&](const std::string& kind, const std::string& name) -> Expected {
    if (kind == "sfx" || name == "diz") return {diz, sdi};
    if (name == "lower") return {diz, ""};
    if (name == "sdi") return {"", sdi};
    if (name == "sub" && kind == "zip") return {diz, ""};
    return {"", ""};
  };
  size_t archives = 0;
  for (const auto& kind_dir : fs::directory_iterator(corpus)) {
    if (!kind_dir.is_directory()) continue;
    const std::string kind = kind_dir.path().filename().string();
    for (const auto& archive : fs::directory_iterator(kind_dir)) {
      const std::string name = archive.path().stem().string();
      const Expected want = expected(kind, name);
      // Each member alone, then both in one run as zandrel asks an archive of a
      // kind other than ZIP: the first the archive gives is written.
      const std::string first = !want.file_id.empty() ? "FILE_ID.DIZ" : "DESC.SDI";
      for (const auto& [member, bytes, written] :
           {std::tuple<std::string, std::string, std::string>{"FILE_ID.DIZ", want.file_id,
                                                               "FILE_ID.DIZ"},
            {"DESC.SDI", want.desc_sdi, "DESC.SDI"},
            {"FILE_ID.DIZ DESC.SDI", !want.file_id.empty() ? want.file_id : want.desc_sdi,
             first}}) {
        SCOPED_TRACE(kind + "/" + name + " " + member);
        ++archives;
        const int code = Extract(archive.path(), member);
        const std::string errors = ReadFile(dir_ / "errors.txt");
        if (!bytes.empty()) {
          EXPECT_EQ(code, 0) << errors;
          EXPECT_TRUE(ReadFile(dir_ / "out" / written) == bytes);
          EXPECT_EQ(FilesWritten(), 1u);
        } else if (name == "damaged" && code == 0) {
          EXPECT_TRUE(ReadFile(dir_ / "out" / written) == ReadFile(corpus / "DAMAGED.DIZ"));
        } else {
          // Refused in one line; a member that is not there is told by its own code.
          if (name == "damaged" && member != "DESC.SDI") {
            EXPECT_EQ(code, 1);
          } else if (name != "damaged") {
            EXPECT_EQ(code, 11);
          }
          EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
          EXPECT_EQ(FilesWritten(), 0u);
        }
        fs::remove(dir_ / "out" / written);
      }
    }
  }
  // zip, ARJ, LHA, ARC, 7-Zip, CAB and tar: six cases each but ARC's five, three
  // self-extractors, each asked three times.
  EXPECT_EQ(archives, 3u * (7 * 6 - 1 + 3));
}

// Real archives of every kind: DET119BE's FILE_ID.DIZ byte for byte, and one member
// of each other kind as the format's own tool gives it; two ZOO archives store their
// member under "..", which is no top-level member.
TEST_F(PkunzipTest, RealArchivesOfEveryKind) {
  const fs::path data = TestData() / "archives";
  if (!fs::exists(data)) GTEST_SKIP() << "no shared test data";
  ASSERT_EQ(Extract(data / "DET119BE.ARJ", "FILE_ID.DIZ"), 0) << ReadFile(dir_ / "errors.txt");
  EXPECT_EQ(ReadFile(dir_ / "out/FILE_ID.DIZ"), ReadFile(data / "expected/DET119BE.DIZ"));
  fs::remove(dir_ / "out/FILE_ID.DIZ");

  struct Case {
    const char* archive;
    const char* member;
    std::vector<std::string> tool;  // prints the member; the archive's path is appended
    const char* tool_member;
  } cases[] = {
      {"ANSIMATE.ARJ", "SEE.COM", {"7z", "e", "-so"}, "SEE.COM"},
      {"BOOT127.EXE", "READ.ME", {"lhasa", "pq"}, "read.me"},
      {"LHA213SX.EXE", "GPL-2", {"lhasa", "pq"}, "gpl-2"},
      {"BOSSLB1.LZH", "SMSC5.LIB", {"lhasa", "pq"}, "smsc5.lib"},
      {"LHAOS2H3.LZH", "GPL-2", {"lhasa", "pq"}, "gpl-2"},
      {"CUGL349.ARC", "SSS.TPU", {"nomarch", "-pU"}, "SSS.TPU"},
      {"CRUSHED.PAK", "LICENSE", {"unar", "-o", "-", "-q"}, "LICENSE"},
      {"ZOO210.ZOO", "24MHZHCK.TXT", {"unar", "-o", "-", "-q"}, "24mhzhck.txt"},
      {"RAR29SLD.RAR", "STEST2.TXT", {"unar", "-o", "-", "-q"}, "stest2.txt"},
      {"7ZIP465.7Z", "TESTDAT2.TXT", {"7z", "e", "-so"}, "TESTDAT2.TXT"},
      {"LZX.CAB", "ZERO", {"7z", "e", "-so"}, "zero"},
      {"BSDTAR37.TGZ", "TESTDAT3.TXT", {"bsdtar", "-xOf"}, "TESTDAT3.TXT"},
      {"CMENU.EXE", "!READ.ME", {"unzip", "-p"}, "!READ.ME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    std::vector<std::string> tool = c.tool;
    tool.push_back((data / c.archive).string());
    tool.push_back(c.tool_member);
    std::string want;
    ASSERT_EQ(RunProgram(tool, dir_, &want), 0);
    ASSERT_EQ(Extract(data / c.archive, c.member), 0) << ReadFile(dir_ / "errors.txt");
    EXPECT_TRUE(ReadFile(dir_ / "out" / c.member) == want);
    fs::remove(dir_ / "out" / c.member);
  }
  for (const char* zoo : {"HIGHPER.ZOO", "STORE.ZOO"}) {
    EXPECT_EQ(Extract(data / zoo, "LICENSE"), 11) << zoo;
    EXPECT_EQ(ReadFile(dir_ / "errors.txt"), "PKUNZIP: LICENSE not found in archive\n") << zoo;
  }
  // Crunched and squashed ARC members, decoded here as nomarch decodes them.
  for (const auto& [archive, member] : {std::pair{"ARC601.ARC", "TESTDAT3.TXT"},
                                        {"CUGL349.ARC", "SSSB.QLB"}, {"SQUASHED.ARC", "LICENSE"}}) {
    SCOPED_TRACE(archive);
    std::string want;
    ASSERT_EQ(RunProgram({"nomarch", "-pU", (data / archive).string(), member}, dir_, &want), 0);
    ASSERT_EQ(Extract(data / archive, member, ZANDREL_BIN_DIR), 0) << ReadFile(dir_ / "errors.txt");
    EXPECT_TRUE(ReadFile(dir_ / "out" / member) == want);
    fs::remove(dir_ / "out" / member);
  }
  // RAR15CMT's first member fails its checksum in every reader.
  EXPECT_EQ(Extract(data / "RAR15CMT.RAR", "FILE1.TXT"), 1);
  EXPECT_EQ(FilesWritten(), 0u);
}

// Replaces the first `from` in the file at `p` by `to` (as long): a member's data
// garbled where its own decoding would take it, so that its reader is asked.
void Garble(const fs::path& p, const std::string& from, const std::string& to) {
  std::string bytes = ReadFile(p);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, to.size(), to);
  WriteFile(p, bytes);
}

// An outside reader that crashes costs one line; one that hangs dies with the
// extractor when zandrel stops it for its time limit. The members are stored, which
// the extractor reads itself; garbled, they go to their reader.
TEST_F(PkunzipTest, ReadersThatCrashOrHangNeverOutliveTheExtractor) {
  const fs::path corpus = dir_ / "corpus";
  ASSERT_EQ(RunProgram({ZANDREL_CORPUS_SCRIPT, corpus.string()}, dir_), 0);
  Garble(corpus / "arj/diz.arj", "GAME v2.0", "GAME v2.1");
  Garble(corpus / "lha/diz.lzh", "GAME v2.0", "GAME v2.1");
  const fs::path fake = dir_ / "fakebin";
  WriteFile(fake / "arj", "#!/bin/sh\nkill -SEGV $$\n");
  WriteFile(fake / "lhasa", "#!/bin/sh\necho $$ > \"" + (dir_ / "reader.pid").string() +
                                "\"\nexec sleep 30\n");
  for (const char* tool : {"arj", "lhasa"}) {
    fs::permissions(fake / tool, fs::perms::owner_all);
  }
  const std::string path = fake.string() + ":" ZANDREL_BIN_DIR ":/usr/bin:/bin";

  EXPECT_EQ(Extract(corpus / "arj/diz.arj", "FILE_ID.DIZ", path.c_str()), 1);
  const std::string errors = ReadFile(dir_ / "errors.txt");
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  EXPECT_EQ(FilesWritten(), 0u);

  const pid_t extractor = fork();
  if (extractor == 0) {
    if (chdir((dir_ / "out").c_str()) != 0) _exit(127);
    setenv("PATH", path.c_str(), 1);
    const std::string archive = "C:" + (corpus / "lha/diz.lzh").string();
    execl(ZANDREL_BIN_DIR "/PKUNZIP.EXE", "PKUNZIP.EXE", archive.c_str(), "FILE_ID.DIZ",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_t reader = 0;
  for (int i = 0; i < 200 && reader == 0; ++i) {
    usleep(20000);
    std::istringstream(ReadFile(dir_ / "reader.pid")) >> reader;
  }
  ASSERT_NE(reader, 0) << "the reader never started";
  kill(extractor, SIGKILL);
  waitpid(extractor, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    usleep(20000);
    gone = kill(reader, 0) != 0;
  }
  EXPECT_TRUE(gone) << "the reader outlived the extractor";
  if (!gone) kill(reader, SIGKILL);
}

// The codings of LHA, ARJ and ARC are decoded here, with no reader installed;
// garbled, they are refused in one line.
TEST_F(PkunzipTest, CodingsOfTheDosArchiversAreDecodedWithoutTheirReaders) {
  std::string text, runs, hex;
  for (int i = 1; i <= 800; ++i) {
    text += "Line " + std::to_string(i) + " of the description, " + std::to_string(i * 7 % 13) +
            " words more.\r\n";
  }
  // Short, with runs and the run mark itself: arc packs it.
  runs = std::string(44, 'a') + std::string(38, 'b') + "\x90\x90\x90";
  for (int i = 0; i < 2000; ++i) hex += "0123456789abcdef"[(i * 7919) % 16];
  struct Case {
    const char* name;
    std::vector<std::string> pack;  // the archive and FILE_ID.DIZ are appended
    const char* extension;
    const std::string& content;
  } cases[] = {
      {"LHA -lh5-, header level 0", {"jlha", "ao50"}, "lzh", text},
      {"LHA -lh5-, level 1", {"jlha", "ao51"}, "lzh", text},
      {"LHA -lh5-, level 2", {"jlha", "ao52"}, "lzh", text},
      {"LHA -lh6-", {"jlha", "ao6"}, "lzh", text},
      {"LHA -lh7-", {"jlha", "ao7"}, "lzh", text},
      {"ARJ method 1", {"arj", "a", "-m1", "-y", "-i"}, "arj", text},
      {"ARJ method 2", {"arj", "a", "-m2", "-y", "-i"}, "arj", text},
      {"ARJ method 3", {"arj", "a", "-m3", "-y", "-i"}, "arj", text},
      {"ARC squashed", {"arc", "aq"}, "arc", text},
      {"ARC packed", {"arc", "aq"}, "arc", runs},
      {"ARC squeezed", {"arc", "aq"}, "arc", hex},
  };
  const std::string no_readers = ZANDREL_BIN_DIR;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "src/FILE_ID.DIZ", c.content);
    const fs::path archive = dir_ / (std::string("coded.") + c.extension);
    fs::remove(archive);
    std::vector<std::string> pack = c.pack;
    // A short path: arc takes no long one.
    pack.push_back("../" + archive.filename().string());
    pack.push_back("FILE_ID.DIZ");
    ASSERT_EQ(RunProgram(pack, dir_ / "src"), 0);
    ASSERT_EQ(Extract(archive, "FILE_ID.DIZ", no_readers.c_str()), 0) << ReadFile(dir_ / "errors.txt");
    EXPECT_TRUE(ReadFile(dir_ / "out/FILE_ID.DIZ") == c.content);
    fs::remove(dir_ / "out/FILE_ID.DIZ");
    // A byte of the member's data, shortly before the archive's end mark.
    std::string bytes = ReadFile(archive);
    const size_t end_mark = c.extension == std::string("lzh") ? 1 : c.extension == std::string("arj") ? 4 : 2;
    bytes[bytes.size() - end_mark - 8] ^= 0x55;
    WriteFile(archive, bytes);
    EXPECT_EQ(Extract(archive, "FILE_ID.DIZ"), 1);
    const std::string errors = ReadFile(dir_ / "errors.txt");
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    EXPECT_EQ(FilesWritten(), 0u);
  }
}

// A reader that exits 0 but gives less (or other bytes) than the headers say, as
// lhasa does on a failed CRC and nomarch may, gives "damaged archive".
TEST_F(PkunzipTest, ReaderThatHidesDamageIsCaught) {
  const fs::path corpus = dir_ / "corpus";
  ASSERT_EQ(RunProgram({ZANDREL_CORPUS_SCRIPT, corpus.string()}, dir_), 0);
  const fs::path fake = dir_ / "fakebin";
  struct Case {
    const char* archive;
    const char* reader;
    const char* prints;
  } cases[] = {
      {"arc/diz.arc", "nomarch", "GAME v2.0"},
      {"lha/diz.lzh", "lhasa", "GAME v2.0 (1996)\r\n\xc9\xcd\xcd\xbb The sequel, with X and Y\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    // Garbled, the member is no longer read here but by its reader.
    Garble(corpus / c.archive, "The sequel", "The Sequel");
    WriteFile(fake / c.reader, std::string("#!/bin/sh\nprintf '") + c.prints + "'\nexit 0\n");
    fs::permissions(fake / c.reader, fs::perms::owner_all);
    const std::string path = fake.string() + ":/usr/bin:/bin";
    EXPECT_EQ(Extract(corpus / c.archive, "FILE_ID.DIZ", path.c_str()), 1);
    EXPECT_EQ(ReadFile(dir_ / "errors.txt"),
              std::string("PKUNZIP: damaged archive: ") + c.reader + " cannot decode FILE_ID.DIZ\n");
    EXPECT_EQ(FilesWritten(), 0u);
  }
}

// lhasa shows a member stored as ../FILE_ID.DIZ or ..\FILE_ID.DIZ as FILE_ID.DIZ
// and prints every member that answers to the name, joined: such a member is no
// top-level one, and beside one it makes the name refused before lhasa is asked.
TEST_F(PkunzipTest, LhaMembersUpTheTreeAreNeverTakenForTopLevelOnes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    int exit_code;
    std::string written;
  } cases[] = {
      {"only ../", {{"../FILE_ID.DIZ", "up"}}, 11, ""},
      {"only ..\\", {{"..\\FILE_ID.DIZ", "up"}}, 11, ""},
      {"../ beside the top-level one, read here", {{"../FILE_ID.DIZ", "up"}, {"FILE_ID.DIZ", "here"}},
       0, "here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "up.lzh", zandrel::testing::Lha(c.members));
    EXPECT_EQ(Extract(dir_ / "up.lzh", "FILE_ID.DIZ"), c.exit_code) << ReadFile(dir_ / "errors.txt");
    EXPECT_EQ(fs::exists(dir_ / "out/FILE_ID.DIZ") ? ReadFile(dir_ / "out/FILE_ID.DIZ") : "", c.written);
    fs::remove(dir_ / "out/FILE_ID.DIZ");
  }
  // Garbled, the top-level one would go to lhasa, which would join the two.
  WriteFile(dir_ / "up.lzh", zandrel::testing::Lha({{"..\\FILE_ID.DIZ", "up"}, {"FILE_ID.DIZ", "here"}}));
  Garble(dir_ / "up.lzh", "here", "HERE");
  EXPECT_EQ(Extract(dir_ / "up.lzh", "FILE_ID.DIZ"), 1);
  EXPECT_EQ(ReadFile(dir_ / "errors.txt"),
            "PKUNZIP: two members answer to the name FILE_ID.DIZ: refused\n");
  EXPECT_EQ(FilesWritten(), 0u);
}

// A ZOO whose directory loops is refused at once, before any reader sees it.
TEST_F(PkunzipTest, ZooDirectoryThatLoopsIsRefusedBeforeAnyReader) {
  WriteFile(dir_ / "loop.zoo", zandrel::testing::Zoo({{34, 34}}));
  const fs::path fake = dir_ / "fakebin";
  WriteFile(fake / "unar", "#!/bin/sh\ntouch \"" + (dir_ / "unar.ran").string() + "\"\n");
  fs::permissions(fake / "unar", fs::perms::owner_all);
  const std::string path = fake.string() + ":/usr/bin:/bin";
  EXPECT_EQ(Extract(dir_ / "loop.zoo", "FILE_ID.DIZ", path.c_str()), 1);
  EXPECT_EQ(ReadFile(dir_ / "errors.txt"),
            "PKUNZIP: damaged archive: a ZOO directory entry points outside the archive's rest\n");
  EXPECT_FALSE(fs::exists(dir_ / "unar.ran"));
}

// lhasa and nomarch take a member's name as a pattern: a name that is one could
// select its neighbours too, so it is refused rather than handed over. Read here,
// it is the member of that name alone.
TEST_F(PkunzipTest, NamesThatArePatternsAreNotHandedToReadersThatMatchThem) {
  WriteFile(dir_ / "src/A*B", "the starred one");
  WriteFile(dir_ / "src/AXB", "its neighbour");
  ASSERT_EQ(RunProgram({"jlha", "aq", (dir_ / "star.lzh").string(), "A*B", "AXB"}, dir_ / "src"), 0);
  ASSERT_EQ(Extract(dir_ / "star.lzh", "A*B"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/A*B"), "the starred one");
  fs::remove(dir_ / "out/A*B");
  Garble(dir_ / "star.lzh", "the starred one", "the Starred one");
  EXPECT_EQ(Extract(dir_ / "star.lzh", "A*B"), 1);
  EXPECT_EQ(ReadFile(dir_ / "errors.txt"),
            "PKUNZIP: a member name with wildcards is not handed to lhasa\n");
  EXPECT_EQ(FilesWritten(), 0u);
  ASSERT_EQ(Extract(dir_ / "star.lzh", "AXB"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/AXB"), "its neighbour");
}

}  // namespace
