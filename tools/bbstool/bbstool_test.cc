// bbstool init, areas, files, messages and post, run as the real binary.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bbstool_testing.h"

namespace zandrel::bbstool::testing {
namespace {

// Expected listings are built from host paths through this helper, because the tool prints the DOS
// form of a path.
std::string DosPath(const fs::path& host) { return zandrel::testing::DosPath(host); }

// The option values are small and nonzero on purpose: each leaves exactly one nonzero byte in
// CONFIG.SL2, which the byte count further down relies on. Changing one to 0, or to a value with
// two nonzero bytes such as 257, would alter that count.
TEST_F(BbstoolTest, InitWritesTheConfigurationAndNodes) {
  Init({"--version", "201", "--nodes", "3", "--node-number", "2", "--wait", "3",
        "--date-order", "1"});
  const fs::path config = bbs_ / "CONFIG.SL2";
  // A fatal assertion, since ReadBytes pads a short file with zero bytes: without this check a
  // truncated configuration would show up only as puzzling mismatches below.
  ASSERT_EQ(fs::file_size(config), 6858u);
  const std::string bytes = ReadBytes(config, 0, 6858);
  // ReadInt32 takes four bytes, low byte first, but these numbers lie two bytes apart, so the
  // upper half belongs to the next one. At offset 57 it reads 2 + 3 * 65536 = 196610, and the mask
  // leaves 2.
  EXPECT_EQ(ReadInt32(config, 57) & 0xFFFF, 2);
  EXPECT_EQ(ReadInt32(config, 59) & 0xFFFF, 3);
  EXPECT_EQ(ReadInt32(config, 61) & 0xFFFF, 201);
  EXPECT_EQ(bytes[811], 1);
  EXPECT_EQ(bytes[816], 3);
  const std::string data_dir = DosPath(bbs_ / "DATA") + "\\";
  // The string is stored as a length byte followed by its characters, so the comparison covers one
  // byte more than the path. The length byte is also what the 1 in the nonzero count stands for.
  EXPECT_EQ(bytes.substr(155, 1 + data_dir.size()),
            std::string(1, static_cast<char>(data_dir.size())) + data_dir);
  // Every other byte is zero: one byte each of the five numbers, DataDir's length
  // and its characters.
  size_t nonzero = 0;
  // The comparison yields 0 or 1, so the sum is the number of bytes that are not zero. It catches
  // stray data anywhere in the file, not just at the offsets tested above.
  for (char c : bytes) nonzero += c != 0;
  EXPECT_EQ(nonzero, 5 + 1 + data_dir.size());
  // Three nodes give four 128-byte records, 512 bytes: one record more than --nodes asks for.
  EXPECT_EQ(fs::file_size(Data("NODES.SL2")), 4u * 128);
  // Only the configuration: no areas, no definition files.
  EXPECT_FALSE(fs::exists(Data("SUBBOARD.SL2")));
  EXPECT_FALSE(fs::exists(Data("FILEDIR.SL2")));
  // A BBS without area lists is none a command can work on.
  const RunResult r = OnBbs("check");
  // Status 2 is a failure, as opposed to 1 for damage: check has nothing it could judge here.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(Contains(r.errors, "holds neither SUBBOARD.SL2 nor FILEDIR.SL2"));
}

// One file area and one subboard together produce all seven files of the table: the two definition
// files, two files for the file area and three for the subboard.
TEST_F(BbstoolTest, InitLaysOutEveryFileOfItsAreas) {
  Init({"--file-area", "UPLOADS", "--subboard", "GENERAL", "--member", "Sysop"});
  struct Expected {
    std::string file;
    int record_size;
    // Where record 1 starts. RecordOffset counts from this value, so in UPLOADS.EDF record 1 is at
    // 140 and record 2 at 140 + 256 = 396.
    int data_offset;
  };
  for (const Expected& e : std::vector<Expected>{{"FILEDIR.SL2", 160, 24},
                                                 {"SUBBOARD.SL2", 160, 24},
                                                 {"UPLOADS.SL2", 256, 268},
                                                 {"UPLOADS.EDF", 256, 140},
                                                 {"GENERAL.HDR", 256, 8332},
                                                 {"GENERAL.MSG", 256, 140},
                                                 {"GENERAL.MBR", 128, 140}}) {
    SCOPED_TRACE(e.file);
    const fs::path f = Data(e.file);
    // Tag and record size are two 16-bit numbers read as one, the tag in the low half. For a
    // 160-byte record that is 160 * 65536 + 10 = 10485770, stored as the bytes 0A 00 A0 00.
    EXPECT_EQ(ReadInt32(f, 0), (e.record_size << 16) | 10);  // tag 10, record size
    EXPECT_EQ(ReadInt32(f, 4), e.data_offset);
  }
  const fs::path files = bbs_ / "FILES" / "UPLOADS";
  EXPECT_TRUE(fs::is_directory(files));
  // The DirectoryHeader's FilePath, without a trailing backslash.
  const std::string path = DosPath(files);
  // Another string with a length byte in front: offset 97 holds the length and the path begins at
  // 98.
  EXPECT_EQ(ReadBytes(Data("UPLOADS.SL2"), 12 + 85, 1 + path.size()),
            std::string(1, static_cast<char>(path.size())) + path);
  // Beyond the bytes picked out above, check has to accept the whole result with status 0 and
  // print nothing.
  ExpectClean();
}

TEST_F(BbstoolTest, AreasListsWhatTheAreaListLoads) {
  const fs::path elsewhere = root_ / "ELSE";
  // Both kinds of area are given in reverse alphabetical order, while the listing expected below
  // is sorted by name. NAME=DIR puts an area's files in a directory of its own; without it they
  // are under FILES\NAME in the BBS's home.
  Init({"--file-area", "UTILS", "--file-area", "UPLOADS=" + elsewhere.string(), "--subboard",
        "GENERAL", "--subboard", "FILES:compressed"});
  const RunResult r = OnBbs("areas");
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const std::string data = DosPath(bbs_ / "DATA") + "\\";
  // The compressed subboard FILES shows the same flags 00000000 as the plain GENERAL, so this
  // listing does not tell the two apart.
  EXPECT_EQ(Lines(r),
            (std::vector<std::string>{
                "Subboards:",
                "  FILES  data " + data + "  text \"Subboard FILES\"  flags 00000000",
                "  GENERAL  data " + data + "  text \"Subboard GENERAL\"  flags 00000000",
                "File directories:",
                "  UPLOADS  data " + data + "  files " + DosPath(elsewhere) +
                    "\\  drive 3  differs  text \"File area UPLOADS\"  flags 00000000",
                "  UTILS  data " + data + "  files " + DosPath(bbs_ / "FILES" / "UTILS") +
                    "\\  drive 3  differs  text \"File area UTILS\"  flags 00000000",
            }));
}

// A directory of four entries whose order on the command line is neither by date nor by name, so
// that both listings have to sort. Only GAME.ZIP exists as a file and has an extended description.
class BbstoolFileListingTest : public BbstoolTest {
 protected:
  void SetUp() override {
    // Must come first: it sets root_ and bbs_, from which the paths below are made.
    BbstoolTest::SetUp();
    fs::create_directories(bbs_ / "FILES" / "UPLOADS");
    // The 1000 bytes are listed as 896, which is 7 * 128: the 104 bytes beyond the last full 128
    // do not count.
    zandrel::testing::WriteFile(bbs_ / "FILES" / "UPLOADS" / "GAME.ZIP", std::string(1000, 'x'));
    zandrel::testing::WriteFile(root_ / "desc.txt", "The game\r\nthat everyone plays\r\n");
    // Runs after the files are written, as an --entry names desc.txt. The 2003 entry tests the
    // order across the century: by two-digit years, 03 would sort as older than 96.
    Init({"--file-area", "UPLOADS",
          "--entry", "UPLOADS|OLD.TXT|1996-05-06|Old notes",
          "--entry", "UPLOADS|GAME.ZIP|1996-05-08|A game|" + (root_ / "desc.txt").string(),
          "--entry", "UPLOADS|ABC.TXT|1996-05-07|First by name",
          "--entry", "UPLOADS|NEW.TXT|2003-01-02|From this century"});
  }
};

TEST_F(BbstoolFileListingTest, ListsNewestFirstWithExpandedDescriptions) {
  const RunResult r = OnBbs("files", {"UPLOADS"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  // Entries with no file on disk show size 0. Extended description lines follow their entry,
  // indented by four spaces.
  EXPECT_EQ(Lines(r), (std::vector<std::string>{
                          "UPLOADS: 4 entries in " + DosPath(bbs_ / "FILES" / "UPLOADS") +
                              ", newest first",
                          "NEW.TXT               0  2003-01-02  From this century",
                          "GAME.ZIP            896  1996-05-08  A game",
                          "    The game",
                          "    that everyone plays",
                          "ABC.TXT               0  1996-05-07  First by name",
                          "OLD.TXT               0  1996-05-06  Old notes",
                      }));
  ExpectClean();
}

TEST_F(BbstoolFileListingTest, ListsByName) {
  const RunResult r = OnBbs("files", {"UPLOADS", "--by-name"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  std::vector<std::string> names;
  for (const std::string& line : Lines(r)) {
    // Keeps just the entry lines: extended descriptions start with a space and the heading holds a
    // colon. A fixture description with a colon in it would make its entry vanish from the names.
    if (!line.starts_with(" ") && line.find(':') == std::string::npos) {
      names.push_back(line.substr(0, line.find(' ')));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ABC.TXT", "GAME.ZIP", "NEW.TXT", "OLD.TXT"}));
}

// The one entry given by hand is expected first, so the 3000 generated ones must all be older than
// 1999-12-31. The heading counts both kinds, 3001 in all.
TEST_F(BbstoolTest, GeneratedEntriesMakeALargeSoundDirectory) {
  Init({"--file-area", "BIG", "--entries", "BIG=3000", "--entry",
        "BIG|README.TXT|1999-12-31|The newest"});
  const RunResult r = OnBbs("files", {"BIG"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const std::vector<std::string> lines = Lines(r);
  // Stops the test before lines[0] and lines[1] are read from a listing too short to have them.
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[0], "BIG: 3001 entries in " + DosPath(bbs_ / "FILES" / "BIG") + ", newest first");
  EXPECT_TRUE(lines[1].starts_with("README.TXT")) << lines[1];
  size_t entries = 0, described = 0;
  for (const std::string& line : lines) {
    // Generated names end in .ZIP and README.TXT does not, so this counts the generated entries
    // alone. The second line of a description is counted apart; one entry in eight has it, which
    // makes 3000 / 8 = 375.
    entries += line.ends_with(".ZIP") || line.find(".ZIP ") != std::string::npos;
    described += line == "    the second line of it";
  }
  EXPECT_EQ(entries, 3000u);
  EXPECT_EQ(described, 3000u / 8);
  ExpectClean();
}

// The conventions of the command line: help and version on standard output with
// exit code 0, a usage error or a failure on standard error with 2 and nothing on
// standard output, and a word of what was done.
TEST_F(BbstoolTest, AnswersAsCommandLineToolsDo) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // what standard output starts with; "" for nothing at all
    std::string err;  // what standard error holds; "" for nothing at all
  };
  const std::string dir = bbs_.string();
  // The cases run in order on one directory. The files case comes before any BBS exists there, so
  // its error is about the missing AREA; the init case then makes the BBS that the areas case is
  // pointed at.
  const Case cases[] = {
      {{"--help"}, 0, "usage: bbstool init DIR", ""},
      {{"-h"}, 0, "usage: bbstool init DIR", ""},
      {{"--version"}, 0, "bbstool (Zandrel) ", ""},
      {{}, 2, "", "usage: bbstool init DIR"},
      {{"chek", dir}, 2, "", "bbstool: unknown command chek"},
      {{"files", dir}, 2, "", "bbstool: files takes"},
      {{"init", dir, "--file-area", "UPLOADS", "--subboard", "GENERAL"}, 0,
       "Made a BBS in " + dir + ": CONFIG.SL2, DataDir ", ""},
      {{"areas", dir, "--verbose"}, 2, "", "bbstool: unknown option --verbose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = Tool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.errors;
    // An empty expectation is compared for equality, because every string starts with and contains
    // the empty string and the looser checks would then pass on any output.
    if (c.out.empty()) {
      EXPECT_EQ(r.console, "");
    } else {
      EXPECT_TRUE(r.console.starts_with(c.out)) << r.console;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.errors, "");
    } else {
      EXPECT_TRUE(Contains(r.errors, c.err));
    }
  }
  // A second home beside the first, to check the counts at the end of init's report.
  EXPECT_TRUE(Contains(Tool({"init", root_ / "two", "--file-area", "A", "--subboard", "B"}).console,
                       ", 1 file areas, 1 subboards"));
}

// A BBS a command cannot find (no CONFIG.SL2; a drive map under which its DataDir
// or its areas' files are elsewhere) is a failure that names the path it tried, never
// an empty listing or a clean check. An area whose own files alone are missing is
// damage check reports.
TEST_F(BbstoolTest, ABbsNotFoundIsAFailureNamingWhereItLooked) {
  Init({"--file-area", "UPLOADS", "--subboard", "GENERAL"});
  // Drive C is mapped here later. The path expected in the error is built with relative_path(),
  // which drops the leading slash; joining an absolute path would replace drive_c instead of
  // extending it. The result has the form /tmp/bbtXXXXXX/drive_c/tmp/bbtXXXXXX/bbs/DATA.
  const fs::path elsewhere = root_ / "drive_c";
  fs::create_directories(elsewhere);
  // DataDir C:\tmp\...\DATA\ as the BBS's nodes see it, looked for under drive_c.
  const std::string data_dir_tried = (elsewhere / bbs_.relative_path() / "DATA").string();
  // Each row is a command and what follows DIR, complete enough that the missing BBS is the error
  // reported and not the usage. The text file for post is written below for the same reason.
  const std::vector<std::vector<std::string>> commands = {
      {"check"}, {"areas"}, {"files", "UPLOADS"}, {"messages", "GENERAL"},
      {"export", "--html", (root_ / "index.html").string(), "--area", "UPLOADS"},
      {"repair"}, {"rebalance", "--bbs-is-quiet", "--all"},
      {"post", "GENERAL", "--file", (root_ / "text.txt").string()},
  };
  zandrel::testing::WriteFile(root_ / "text.txt", "hello\r\n");
  fs::create_directories(root_ / "empty");
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> rest(command.begin() + 1, command.end());
    // CONFIG.SL2 is still found, since DIR is a host path; only the DOS path inside it now leads
    // to the empty drive_c.
    env_ = {"ZANDREL_DRIVE_C=" + elsewhere.string()};
    RunResult r = OnBbs(command[0], rest);
    EXPECT_EQ(r.exit_code, 2) << r.console;
    EXPECT_EQ(r.console, "");
    EXPECT_TRUE(Contains(r.errors, "no BBS found: CONFIG.SL2's DataDir "));
    EXPECT_TRUE(Contains(r.errors, data_dir_tried));
    // The second run must fail for lack of CONFIG.SL2 alone, so the drive map has to go. The
    // checks after the loop also depend on the normal mapping.
    env_.clear();
    // Built by hand because OnBbs puts bbs_ in as DIR, and this run needs the empty directory.
    r = Tool([&] {
      std::vector<std::string> args = {command[0], (root_ / "empty").string()};
      args.insert(args.end(), rest.begin(), rest.end());
      return args;
    }());
    EXPECT_EQ(r.exit_code, 2) << r.console;
    EXPECT_TRUE(Contains(r.errors, "no BBS here: no "));
    EXPECT_TRUE(Contains(r.errors, (root_ / "empty" / "CONFIG.SL2").string()));
  }
  // Neither failed export may leave an output file behind.
  EXPECT_FALSE(fs::exists(root_ / "index.html"));

  // Every area's files gone: no BBS; one area's: damage.
  KeepSound();
  // GENERAL.HDR is still there, so one of the two areas counts as present and the missing file is
  // damage, status 1.
  fs::remove(Data("UPLOADS.SL2"));
  RunResult r = OnBbs("check");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.console, Data("UPLOADS.SL2").string() + ": missing, but its area is defined"));
  // Now neither area has its main file, the .SL2 of a file area or the .HDR of a subboard. That
  // turns the result into status 2, although UPLOADS.EDF, GENERAL.MSG and GENERAL.MBR remain.
  fs::remove(Data("GENERAL.HDR"));
  r = OnBbs("check");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(Contains(r.errors, "none of the 2 areas the definitions name has its files"));
}

TEST_F(BbstoolTest, RefusesWhatTheBbsCannotHold) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::string long_dir = (root_ / std::string(40, 'd')).string();
  // The two --data-dir rows test different limits. The first is 3 + 44 + 1 = 48 characters, over
  // the 45 of CONFIG.SL2. The second is 3 + 38 + 1 = 42, which fits there but not in the 40 of an
  // area's definition, hence its --subboard. Area names A and a clash because case is ignored, and
  // 1996-02-30 is refused though 1996 is a leap year.
  for (const Case& c : std::vector<Case>{
           {{"--file-area", "A=" + long_dir}, "the BBS keeps 38"},
           {{"--data-dir", "C:\\" + std::string(44, 'x') + "\\"}, "CONFIG.SL2 keeps 45"},
           {{"--data-dir", "C:\\" + std::string(38, 'x') + "\\", "--subboard", "A"},
            "an area's definition keeps 40"},
           {{"--file-area", "..\\X"}, "is no area name"},
           {{"--file-area", "TOOLONGNAME"}, "is no area name"},
           {{"--subboard", "A", "--subboard", "a"}, "given twice"},
           {{"--file-area", "A", "--entry", "B|X.ZIP|1996-01-01|x"}, "which is no --file-area"},
           {{"--file-area", "A", "--entry", "A|X.ZIP|1996-02-30|x"}, "is no date"},
           {{"--file-area", "A", "--entry", "A|..\\X.ZIP|1996-02-03|x"}, "is no DOS file name"},
           // DOS reads "GAME." as GAME: the entry would name another file.
           {{"--file-area", "A", "--entry", "A|GAME.|1996-02-03|x"}, "nothing after the dot"},
           {{"--file-area", "A", "--entry", "A|X.ZIP|1996-02-03|x", "--entry",
             "A|X.ZIP|1996-02-04|y"},
            "entered twice"},
           {{"--record-size", "100"}, "--record-size must be"},
           {{"--bogus"}, "unknown option"},
       }) {
    const RunResult r = OnBbs("init", c.options);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_TRUE(Contains(r.errors, c.message));
  }
}

// Texts of the BBS's files are code page 437: files and messages show them in the
// character set the locale names, and under the C locale as the files hold them. The
// files keep their bytes.
TEST_F(BbstoolTest, ListsCodePage437InTheTerminalsCharacterSet) {
  // The literal is split after \x9A because a hex escape takes in every hex digit that follows,
  // and the b and e of "ber" are such digits.
  const std::string cp437 = "\xC9\xCD\xBB \x9A" "ber";  // box corner, line, corner, U-umlaut
  zandrel::testing::WriteFile(root_ / "art.txt", cp437 + "\r\n");
  Init({"--file-area", "UPLOADS", "--subboard", "GENERAL",
        "--entry", "UPLOADS|ART.ZIP|1996-05-08|" + cp437 + "|" + (root_ / "art.txt").string()});
  ASSERT_EQ(OnBbs("post", {"GENERAL", "--subject", cp437, "--file", (root_ / "art.txt").string()})
                .exit_code, 0);
  // Taken after the post, so that the comparison at the end shows whether listing alone changed a
  // byte.
  const std::string entry_file = zandrel::testing::ReadFile(Data("UPLOADS.SL2"));
  const std::string message_file = zandrel::testing::ReadFile(Data("GENERAL.HDR"));
  struct Case {
    std::string locale;
    std::string shown;
  };
  // Latin-1 has no box-drawing characters, so that row looks only for the word: U-umlaut is 9A in
  // code page 437 and DC in Latin-1. Under the C and POSIX locales the original bytes are
  // expected.
  const Case cases[] = {
      {"LC_ALL=C.UTF-8", "\u2554\u2550\u2557 \u00DC" "ber"},
      {"LANG=C.UTF-8", "\u2554\u2550\u2557 \u00DC" "ber"},
      // Named but not installed: the set is read from the name.
      {"LANG=de_DE.ISO-8859-1", "\xDC" "ber"},
      {"LANG=C", cp437},
      {"LC_ALL=POSIX", cp437},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // Replaces the previous case's setting, so no two locales are in force from this table at
    // once.
    env_ = {c.locale};
    const RunResult files = OnBbs("files", {"UPLOADS"});
    EXPECT_EQ(files.exit_code, 0) << files.errors;
    const RunResult messages = OnBbs("messages", {"GENERAL"});
    EXPECT_EQ(messages.exit_code, 0) << messages.errors;
    for (const std::string& listing : {files.console, messages.console}) {
      // In the entry's description and extended description; the subject and the text.
      const size_t first = listing.find(c.shown);
      ASSERT_NE(first, std::string::npos) << listing;
      // Searching from first + 1 demands a second occurrence, so a listing that converts one of
      // its two places and not the other fails.
      EXPECT_NE(listing.find(c.shown, first + 1), std::string::npos) << listing;
    }
  }
  EXPECT_EQ(zandrel::testing::ReadFile(Data("UPLOADS.SL2")), entry_file);
  EXPECT_EQ(zandrel::testing::ReadFile(Data("GENERAL.HDR")), message_file);
}

// A BBS with a plain and a compressed subboard and one member, Alice, to whom the messages are
// addressed in differing case.
class BbstoolMessageTest : public BbstoolTest {
 protected:
  void SetUp() override {
    BbstoolTest::SetUp();
    Init({"--subboard", "GENERAL", "--subboard", "PACKED:compressed", "--member", "Alice"});
  }

  // Writes the text to a file and posts it with a fixed date and time, which lets the listing be
  // compared exactly. Each call overwrites text.txt, and the caller's options go last.
  RunResult Post(const std::string& sub, const std::string& text,
                 const std::vector<std::string>& options) {
    const fs::path file = root_ / "text.txt";
    zandrel::testing::WriteFile(file, text);
    std::vector<std::string> args = {sub, "--file", file.string(), "--date", "2025-03-15",
                                     "--time", "14:37"};
    args.insert(args.end(), options.begin(), options.end());
    return OnBbs("post", args);
  }
};

TEST_F(BbstoolMessageTest, PostsAndListsInBaseWideOrder) {
  const RunResult first = Post("GENERAL", "Hello there\r\nsecond line\r\n",
                               {"--from", "Bob", "--to", "alice", "--subject", "Hi"});
  ASSERT_EQ(first.exit_code, 0) << first.console;
  EXPECT_TRUE(Contains(first.console, "Posted message 1 (record 1, id "));
  // The thread lines checked below show that --reply-to -1 made message 1 the parent.
  const RunResult second = Post("GENERAL", "A reply\r\n", {"--reply-to", "-1", "--to", "ALICE"});
  ASSERT_EQ(second.exit_code, 0) << second.console;
  EXPECT_TRUE(Contains(second.console, "Posted message 2 (record 2, id "));

  const RunResult r = OnBbs("messages", {"GENERAL"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const std::vector<std::string> lines = Lines(r);
  ASSERT_EQ(lines.size(), 1 + 2 * 9 + 3u) << r.console;
  EXPECT_EQ(lines[0], "GENERAL: 2 messages, high 2, head 1, tail 2, plain text");
  EXPECT_TRUE(lines[1].starts_with("Message 1  record 1  id ")) << lines[1];
  EXPECT_EQ(lines[2], "  From: Bob");
  EXPECT_EQ(lines[3], "  To: alice");
  EXPECT_EQ(lines[4], "  Subject: Hi");
  EXPECT_EQ(lines[5], "  Date: 2025-03-15 14:37");
  // Links name a message number with its record in brackets, and 0 means there is none.
  EXPECT_EQ(lines[6], "  Base-wide: prev 0, next 2 (record 2)");
  // The two messages are linked although one is to alice and the other to ALICE: addressees are
  // matched without regard to case, while the To lines keep the spelling given.
  EXPECT_EQ(lines[8], "  Addressee: prev 0, next 2 (record 2)");
  EXPECT_EQ(lines[9], "  Text:");
  EXPECT_EQ(lines[10], "    Hello there");
  EXPECT_EQ(lines[11], "    second line");
  EXPECT_TRUE(lines[12].starts_with("Message 2  record 2  id ")) << lines[12];
  EXPECT_EQ(lines[14], "  To: ALICE");
  // A reply posted without --subject has an empty one; nothing is taken over from its parent.
  EXPECT_EQ(lines[15], "  Subject: ");
  EXPECT_EQ(lines[17], "  Base-wide: prev 1, next 0 (record 0)");
  EXPECT_EQ(lines[19], "  Addressee: prev 1, next 0 (record 0)");
  EXPECT_EQ(lines[21], "    A reply");
  // The reply hangs under the first message in its thread.
  const std::string id1 = lines[1].substr(lines[1].rfind(' ') + 1);
  // Thread links use message ids, not numbers. The ids are not known beforehand, so they are taken
  // from the end of each heading, after its last space.
  const std::string id2 = lines[12].substr(lines[12].rfind(' ') + 1);
  EXPECT_EQ(lines[7], "  Thread: root " + id1 + ", parent 0, prev 0, next " + id2 +
                          ", last reply " + id2 + ", replies 1");
  // Both messages give the same root and last reply, but the count of replies is 1 at the parent
  // and 0 here.
  EXPECT_EQ(lines[18], "  Thread: root " + id1 + ", parent " + id1 + ", prev " + id1 +
                           ", next 0, last reply " + id2 + ", replies 0");
  ExpectClean();
}

TEST_F(BbstoolMessageTest, CompressedTextIsListedExpanded) {
  // Begins with "the" so that the first three bytes of stored text can tell plain from compressed.
  const std::string text = "the end of the thing\r\n----------\r\nsinging and dancing\r\n";
  ASSERT_EQ(Post("PACKED", text, {}).exit_code, 0);
  const RunResult r = OnBbs("messages", {"PACKED"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const std::vector<std::string> lines = Lines(r);
  // Guards the iterator arithmetic below, which steps back three lines from the end.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"    the end of the thing", "    ----------",
                                      "    singing and dancing"}));
  // Stored compressed: the .MSG block does not hold the plain text.
  EXPECT_EQ(ReadBytes(Data("PACKED.MSG"), 140 + 2, 3).find("the"), std::string::npos);
  // check has to accept the compressed text as well.
  ExpectClean();
}

TEST_F(BbstoolMessageTest, PostRefusesWhatItCannotPost) {
  // GEN is the start of an existing name, so a match by prefix would wrongly accept it. The third
  // row names a real subboard, which leaves the empty text as the one reason to refuse.
  for (const auto& [sub, text, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"NOSUCH", "x\r\n", "no subboard NOSUCH"},
           {"GEN", "x\r\n", "no subboard GEN"},
           {"GENERAL", "", "nothing posted"},
       }) {
    const RunResult r = Post(sub, text, {});
    EXPECT_EQ(r.exit_code, 2) << message;
    EXPECT_TRUE(Contains(r.errors, message));
  }
}

}  // namespace
}  // namespace zandrel::bbstool::testing
