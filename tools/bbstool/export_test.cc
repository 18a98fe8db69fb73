// bbstool export, run as the real binary: the page and the feed against their golden
// files, the feed against the Atom schema, the page through an HTML5 parser and a real
// browser, which entries go out, refusals, replacing in place, locks and damage.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef ZANDREL_HAVE_PNG
#include <png.h>
#endif

#include "bbstool_testing.h"

namespace zandrel::bbstool::testing {
namespace {

const fs::path kTestData = ZANDREL_BBSTOOL_TESTDATA;
constexpr const char* kUrl = "https://bbs.example.org/new/index.html";
constexpr const char* kToday = "2026-12-22";

// Set to rewrite the golden files from what the export writes now (then look at the
// difference before committing it).
bool UpdatingGoldenFiles() { return std::getenv("ZANDREL_UPDATE_GOLDEN") != nullptr; }

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The page's entries in page order, from their row ids.
std::vector<std::string> RowIds(const std::string& page) {
  std::vector<std::string> ids;
  const std::string marker = "<tr id=\"";
  for (size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    ids.push_back(page.substr(start, page.find('"', start) - start));
  }
  return ids;
}

// Two file areas: ART&DEMO and UPLOADS. GAME.ZIP carries box-drawing art with ANSI
// colours, R&D'S.TXT markup, "&", control characters in its description and every
// byte a line can hold in its extended description.
class BbstoolExportTest : public BbstoolTest {
 protected:
  void SetUp() override {
    BbstoolTest::SetUp();
    fs::create_directories(bbs_ / "FILES" / "UPLOADS");
    zandrel::testing::WriteFile(bbs_ / "FILES" / "UPLOADS" / "GAME.ZIP", std::string(150000, 'x'));
    zandrel::testing::WriteFile(
        root_ / "art.txt",
        "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
        "\xBA \x1B[1;33mSPACE\x1B[0m    \xBA\r\n"
        "\xBA \xB0\xB1\xB2\xDB caf\x82\xBA\r\n"
        "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r\n"
        "\r\n"
        "Name\tSize\r\n");
    std::string every_byte;
    for (int b = 1; b < 256; ++b) {
      if (b != '\r' && b != '\n' && b != 0x1A) every_byte += static_cast<char>(b);
    }
    zandrel::testing::WriteFile(root_ / "all.txt", "Every byte:\r\n" + every_byte + "\r\n");
    Init(FixtureOptions());
    fs::create_directories(Web());
    // Export runs in zandrel's HomeDir, whose jobs announce both areas.
    zandrel::testing::WriteFile(root_ / "zandrel.cfg",
                                "ART&DEMO C:\\UP\\ART.LST GENERAL\r\n"
                                "UPLOADS C:\\UP\\UPLOADS.LST GENERAL\r\n");
  }

  std::vector<std::string> FixtureOptions() const {
    return {"--file-area", "UPLOADS", "--file-area", "ART&DEMO",
            "--entry", "UPLOADS|OLD.TXT|2026-11-01|Last month",
            "--entry", "UPLOADS|GAME.ZIP|2026-12-20|Space game|" + (root_ / "art.txt").string(),
            "--entry", "UPLOADS|R&D'S.TXT|2026-12-19|<script>alert(\"&\")</script>\x07\x01 \x1B[5m'q'|" +
                           (root_ / "all.txt").string(),
            "--entry", "ART&DEMO|OLDER.ZIP|2025-06-30|Older",
            "--entry", "ART&DEMO|DEMO.ZIP|2026-12-21|A demo"};
  }

  fs::path Web() const { return root_ / "www"; }
  fs::path PagePath() const { return Web() / "index.html"; }
  fs::path FeedPath() const { return Web() / "new.xml"; }
  // The names in the web folder, sorted: no temporary file may stay behind.
  std::vector<std::string> WebFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Web())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  RunResult Export(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--html", PagePath().string(), "--today", kToday};
    args.insert(args.end(), options.begin(), options.end());
    return OnBbs("export", args);
  }

  // The export of the golden files: every area, page and feed.
  void ExportBoth() {
    const RunResult r = Export({"--atom", FeedPath().string(), "--url", kUrl, "--title",
                                "Night Owl's BBS & Friends"});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(r.console, "Exported 5 uploads of 2 file areas to " + PagePath().string() +
                             " and " + FeedPath().string() + "\n");
  }

  // Runs a host tool (never through a shell) in the test's directory.
  RunResult HostTool(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> env = zandrel::testing::InheritedEnvironment();
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + root_.string());
    return zandrel::testing::RunProgram(program, args, root_, env);
  }

  void ExpectGolden(const fs::path& written, const std::string& golden) {
    const std::string bytes = zandrel::testing::ReadFile(written);
    if (UpdatingGoldenFiles()) zandrel::testing::WriteFile(kTestData / golden, bytes);
    EXPECT_EQ(bytes, zandrel::testing::ReadFile(kTestData / golden)) << golden;
  }
};

TEST_F(BbstoolExportTest, PageAndFeedAreTheGoldenOnes) {
  ExportBoth();
  ExpectGolden(PagePath(), "export.html");
  ExpectGolden(FeedPath(), "export.xml");
}

TEST_F(BbstoolExportTest, FeedIsValidAtom) {
  ExportBoth();
  if (!IsExecutable("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint missing (libxml2-utils)";
  const RunResult parsed = HostTool("/usr/bin/xmllint", {"--noout", FeedPath().string()});
  EXPECT_EQ(parsed.exit_code, 0) << parsed.console;
  if (!IsExecutable("/usr/bin/jing")) GTEST_SKIP() << "jing missing";
  // jing writes what is wrong to standard output, and warnings of its own start-up.
  const RunResult valid =
      HostTool("/usr/bin/jing", {"-c", (kTestData / "atom.rnc").string(), FeedPath().string()});
  EXPECT_EQ(valid.exit_code, 0) << valid.console;
}

// html5lib (Debian's python3-html5lib) in strict mode stops at the first parse error.
// The page must also hold no element the texts could have smuggled in.
TEST_F(BbstoolExportTest, PageIsValidHtml5WithNothingInjected) {
  ExportBoth();
  const std::string python = "/usr/bin/python3";
  if (!IsExecutable(python) || HostTool(python, {"-c", "import html5lib"}).exit_code != 0) {
    GTEST_SKIP() << "python3-html5lib missing";
  }
  const RunResult r = HostTool(python, {"-c", R"(
import sys, html5lib
with open(sys.argv[1], 'rb') as page:
    tree = html5lib.HTMLParser(strict=True).parse(page.read())
tags = sorted({e.tag.split('}')[1] for e in tree.iter()})
print(' '.join(tags))
)", PagePath().string()});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(r.console,
            "body h1 h2 head html link meta p pre section style table tbody td th thead title tr\n");
}

// Headless Chromium renders the page; the screenshot stays in the build folder for a
// person to look at. Skipped where Chromium is missing or cannot run.
TEST_F(BbstoolExportTest, BrowserRendersThePage) {
#ifndef ZANDREL_HAVE_PNG
  GTEST_SKIP() << "built without libpng (libpng-dev), which reads the screenshot";
#else
  ExportBoth();
  const std::string chromium = "/usr/bin/chromium";
  if (!IsExecutable(chromium)) GTEST_SKIP() << "chromium missing";
  const fs::path png = fs::path(ZANDREL_BUILD_DIR) / "export_page.png";
  fs::remove(png);
  std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   "--user-data-dir=" + (root_ / "chromium").string(),
                                   "--window-size=1024,768", "--log-level=3",
                                   "--screenshot=" + png.string()};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // its sandbox refuses root
  args.push_back("file://" + PagePath().string());
  const RunResult r = HostTool(chromium, args);
  if (r.exit_code != 0 || !fs::exists(png)) {
    GTEST_SKIP() << "chromium cannot run here (exit code " << r.exit_code << "):\n" << r.console;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(image.width, 1024u);
  EXPECT_EQ(image.height, 768u);
  size_t inked = 0, black = 0;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    inked += pixels[i] != 255 || pixels[i + 1] != 255 || pixels[i + 2] != 255;
    black += pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0;
  }
  const size_t all = pixels.size() / 3;
  // Text on the white page, and the black blocks the stylesheet gives the art.
  EXPECT_GT(inked, all / 50) << png;
  EXPECT_GT(black, all / 100) << png;
#endif
}

TEST_F(BbstoolExportTest, ChoosesTheNewestEntriesOfTheAreas) {
  const std::string game = "UPLOADS/GAME.ZIP/2026-12-20", rd = "UPLOADS/R_26D_27S.TXT/2026-12-19",
                    old = "UPLOADS/OLD.TXT/2026-11-01", demo = "ART_26DEMO/DEMO.ZIP/2026-12-21",
                    older = "ART_26DEMO/OLDER.ZIP/2025-06-30";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {{}, {demo, older, game, rd, old}},
      {{"--count", "1"}, {demo, game}},
      {{"--days", "1"}, {}},  // only today's
      {{"--days", "2"}, {demo}},
      {{"--days", "3"}, {demo, game}},
      {{"--days", "30"}, {demo, game, rd}},
      {{"--area", "UPLOADS"}, {game, rd, old}},
      {{"--area", "UPLOADS", "--area", "ART&DEMO"}, {game, rd, old, demo, older}},
      {{"--area", "UPLOADS", "--count", "2"}, {game, rd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const RunResult r = Export(c.options);
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_EQ(RowIds(zandrel::testing::ReadFile(PagePath())), c.rows);
  }
}

// Without --area only what zandrel.cfg announces is published: an area whose jobs
// all enter without announcing ("*") stays off the page, and with no zandrel.cfg, or
// one that announces nothing, nothing is written at all.
TEST_F(BbstoolExportTest, PublishesOnlyTheAnnouncedAreasByDefault) {
  const std::string game = "UPLOADS/GAME.ZIP/2026-12-20", rd = "UPLOADS/R_26D_27S.TXT/2026-12-19",
                    old = "UPLOADS/OLD.TXT/2026-11-01", demo = "ART_26DEMO/DEMO.ZIP/2026-12-21",
                    older = "ART_26DEMO/OLDER.ZIP/2025-06-30";
  const fs::path other = root_ / "other.cfg";
  zandrel::testing::WriteFile(other, "UPLOADS C:\\UP\\U.LST Game Announcements\r\n");
  struct Case {
    std::string config;  // zandrel.cfg in the directory export runs in; "-" for none
    std::vector<std::string> options;
    std::vector<std::string> rows;  // empty: refused, nothing written
    std::string refusal;
  };
  const Case cases[] = {
      {"UPLOADS C:\\UP\\U.LST GENERAL\r\nART&DEMO C:\\UP\\A.LST *\r\n", {}, {game, rd, old}, ""},
      // zandrel opens the area FindArea gives for the job's name, and so does export.
      {"UPL C:\\UP\\U.LST GENERAL\r\n", {}, {game, rd, old}, ""},
      {"ART&DEMO C:\\UP\\A.LST *\r\n", {"--area", "ART&DEMO"}, {demo, older}, ""},
      {"-", {"--area", "UPLOADS"}, {game, rd, old}, ""},
      {"-", {"--config", other.string()}, {game, rd, old}, ""},
      {"-", {}, {}, "no zandrel.cfg to tell the announced areas"},
      {"ART&DEMO C:\\UP\\A.LST *\r\n", {}, {}, "announces no file area"},
      {"NOSUCH C:\\UP\\N.LST GENERAL\r\n", {}, {}, "no file area NOSUCH, which zandrel.cfg announces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config + ::testing::PrintToString(c.options));
    fs::remove(root_ / "zandrel.cfg");
    if (c.config != "-") zandrel::testing::WriteFile(root_ / "zandrel.cfg", c.config);
    zandrel::testing::WriteFile(PagePath(), "yesterday's page");
    const RunResult r = Export(c.options);
    if (c.rows.empty()) {
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_TRUE(Contains(r.errors, c.refusal));
      EXPECT_EQ(zandrel::testing::ReadFile(PagePath()), "yesterday's page");
    } else {
      ASSERT_EQ(r.exit_code, 0) << r.errors;
      EXPECT_EQ(RowIds(zandrel::testing::ReadFile(PagePath())), c.rows);
    }
  }
}

// A feed beside the page is linked from the page and names its own address; one
// elsewhere has no address the export could know.
TEST_F(BbstoolExportTest, FeedBesideThePageIsLinked) {
  struct Case {
    std::string url;
    fs::path feed;
    std::string self;  // "" for none
  };
  const Case cases[] = {
      {"https://bbs.example.org", FeedPath(), "https://bbs.example.org/new.xml"},
      {"http://bbs.example.org/", FeedPath(), "http://bbs.example.org/new.xml"},
      {"https://bbs.example.org/a/b?x=/y&z", FeedPath(), "https://bbs.example.org/a/new.xml"},
      {"https://bbs.example.org/", root_ / "new.xml", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const RunResult r = Export({"--atom", c.feed.string(), "--url", c.url});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    const std::string feed = zandrel::testing::ReadFile(c.feed);
    const std::string page = zandrel::testing::ReadFile(PagePath());
    if (c.self.empty()) {
      EXPECT_EQ(feed.find("rel=\"self\""), std::string::npos);
      EXPECT_EQ(page.find("application/atom+xml"), std::string::npos);
    } else {
      EXPECT_TRUE(Contains(feed, "<link rel=\"self\" type=\"application/atom+xml\" href=\"" +
                                     c.self + "\"/>"));
      EXPECT_TRUE(Contains(page, "type=\"application/atom+xml\" title=\"New files\" href=\"new.xml\">"));
    }
  }
}

TEST_F(BbstoolExportTest, RefusesBadOptionsAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;  // after DIR
    std::string message;
  };
  const std::string page = PagePath().string(), feed = FeedPath().string();
  const Case cases[] = {
      {{"--atom", feed, "--url", kUrl}, "export takes:"},
      {{"--html", page, "--days", "2", "--count", "3"}, "--days and --count exclude each other"},
      {{"--html", page, "--days", "0"}, "--days must be a number from 1"},
      {{"--html", page, "--atom", feed}, "--atom needs --url"},
      {{"--html", page, "--atom", feed, "--url", "ftp://bbs.example.org/"}, "--url must be"},
      {{"--html", page, "--atom", feed, "--url", std::string(kUrl) + "#top"}, "--url must be"},
      {{"--html", page, "--atom", (Web() / "INDEX.HTML").string(), "--url", kUrl},
       "--html and --atom name the same file"},
      {{"--html", page, "--area", "UPLOAD"}, "no file area UPLOAD"},
      {{"--html", page, "--area", "UPLOADS", "--area", "UPLOADS"}, "file area UPLOADS given twice"},
      {{"--html", page, "--today", "2026-02-30"}, "--today 2026-02-30 is no date"},
      {{"--html", page, "--title", ""}, "--title needs a text"},
      {{"--html", page, "--title", "BBS\x07"}, "--title needs a text"},
      {{"--html", page, "--atom", feed, "--url", "https://b\x01bs/"}, "--url must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = OnBbs("export", c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(Contains(r.errors, "bbstool: " + c.message));
    EXPECT_TRUE(fs::is_empty(Web()));
  }
}

TEST_F(BbstoolExportTest, ReplacesThePageWholeOrNotAtAll) {
  zandrel::testing::WriteFile(PagePath(), "yesterday's page");
  // A feed that cannot be written stops both: the page stays as it was.
  const RunResult refused = Export({"--atom", (root_ / "nowhere" / "new.xml").string(), "--url", kUrl});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(Contains(refused.errors, "can't create"));
  EXPECT_EQ(zandrel::testing::ReadFile(PagePath()), "yesterday's page");
  EXPECT_EQ(WebFiles(), std::vector<std::string>{"index.html"});

  const RunResult r = Export({"--atom", FeedPath().string(), "--url", kUrl});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(zandrel::testing::ReadFile(PagePath()).starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(zandrel::testing::ReadFile(FeedPath()).starts_with("<?xml"));
  EXPECT_EQ(WebFiles(), (std::vector<std::string>{"index.html", "new.xml"}));
}

TEST_F(BbstoolExportTest, DamageLeavesThePageAsItWas) {
  zandrel::testing::WriteFile(PagePath(), "yesterday's page");
  // GAME.ZIP is the second entry made: its extended description now leads outside.
  const fs::path sl2 = Data("UPLOADS.SL2");
  WriteInt32(sl2, RecordOffset(sl2, 2) + 215, 999);
  const RunResult r = Export({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.console, "GAME.ZIP's ExtDescBlock links to record 999")) << r.console;
  EXPECT_TRUE(Contains(r.errors, "left as it was"));
  EXPECT_EQ(zandrel::testing::ReadFile(PagePath()), "yesterday's page");
}

TEST_F(BbstoolExportTest, AnEntryWithoutACalendarDateStaysOutOfTheFeed) {
  // OLD.TXT is the first entry made; month 13.
  const fs::path sl2 = Data("UPLOADS.SL2");
  WriteBytes(sl2, RecordOffset(sl2, 1) + 204 + 1, "\x0D");
  const RunResult r = Export({"--atom", FeedPath().string(), "--url", kUrl});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const std::string feed = zandrel::testing::ReadFile(FeedPath());
  EXPECT_TRUE(Contains(feed, "GAME.ZIP"));
  EXPECT_EQ(feed.find("OLD.TXT"), std::string::npos);
  EXPECT_TRUE(Contains(zandrel::testing::ReadFile(PagePath()), "UPLOADS/OLD.TXT/2026-13-01"));
}

// Sizes are kept in 128-byte units: the bytes they stand for pass 2^31 from 2^24
// units on, and the page still shows them whole.
TEST_F(BbstoolExportTest, SizesAreShownWholeFromTheSmallestToPast2GiB) {
  struct Case {
    int32_t units;
    const char* shown;
  } cases[] = {
      {0, "0k"},
      {1, "1k"},                    // 128 bytes: something, never shown as 0k
      {7, "1k"},
      {8, "1k"},
      {9, "1k"},
      {16, "2k"},
      {(1 << 24) - 1, "2097151k"},  // 2^31 - 128 bytes
      {1 << 24, "2097152k"},        // 2^31 bytes
      {3 << 23, "3145728k"},        // 3 GiB
      {INT32_MAX, "268435455k"},
  };
  const fs::path sl2 = Data("UPLOADS.SL2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto u = static_cast<uint32_t>(c.units);
    // OLD.TXT is the first entry made.
    WriteBytes(sl2, RecordOffset(sl2, 1) + 194,
               std::string{static_cast<char>(u), static_cast<char>(u >> 8),
                           static_cast<char>(u >> 16), static_cast<char>(u >> 24)});
    const RunResult r = Export({});
    ASSERT_EQ(r.exit_code, 0) << r.console;
    EXPECT_TRUE(Contains(zandrel::testing::ReadFile(PagePath()),
                         std::string("OLD.TXT</td><td class=\"size\">") + c.shown + "</td>"));
  }
}

// A one-line description is the first 40 characters of what the uploader wrote: where
// the extended description begins with the whole of it, the page shows it once.
TEST_F(BbstoolTest, ACutDescriptionAboveItsFullTextIsShownOnce) {
  const std::string full = "A long description that goes past the forty characters";
  const std::string cut = full.substr(0, 40);
  const std::string other = "Forty characters that stand on their own";
  ASSERT_EQ(other.size(), 40u);
  zandrel::testing::WriteFile(root_ / "full.txt", full + "\r\nand more\r\n");
  zandrel::testing::WriteFile(root_ / "else.txt", "Something else\r\n");
  Init({"--file-area", "UPLOADS", "--entry", "UPLOADS|CUT.TXT|2026-12-20|" + cut + "|" +
                                                 (root_ / "full.txt").string(),
        "--entry", "UPLOADS|OWN.TXT|2026-12-20|" + other + "|" + (root_ / "else.txt").string()});
  const fs::path page = root_ / "index.html";
  const RunResult r =
      OnBbs("export", {"--html", page.string(), "--today", "2026-12-21", "--area", "UPLOADS"});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const std::string html = zandrel::testing::ReadFile(page);
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = html.find(text); at != std::string::npos; at = html.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(cut), 1u) << html;
  EXPECT_EQ(count(full), 1u) << html;
  EXPECT_EQ(count(other), 1u) << html;
  EXPECT_EQ(count("Something else"), 1u) << html;
}

// On a multinode BBS the export reads an area only where no other node holds the
// area's entry or description file's lock: while one does, it waits. (That it holds
// both locks itself across its walk cannot be seen from another process: the walk
// waits for nothing.)
TEST_F(BbstoolExportTest, WaitsWhileAnotherNodeHoldsTheAreasFiles) {
  std::vector<std::string> multinode = FixtureOptions();
  multinode.insert(multinode.end(), {"--nodes", "2"});
  fs::remove_all(bbs_);
  Init(multinode);
  for (const std::string file : {"UPLOADS.SL2", "UPLOADS.EDF"}) {
    SCOPED_TRACE(file);
    fs::remove(PagePath());
    // Not inherited: a copy in the export itself would hold the lock as long as it runs.
    const int fd = open(Data(file).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock header{};
    header.l_type = F_WRLCK;
    header.l_whence = SEEK_SET;
    header.l_start = 0;
    header.l_len = 12;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &header), 0);
    bool written_while_locked = true;
    std::thread other_node([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      written_while_locked = fs::exists(PagePath());
      close(fd);
    });
    const RunResult r = Export({"--area", "UPLOADS", "--count", "1"});
    other_node.join();
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_FALSE(written_while_locked);
    EXPECT_EQ(RowIds(zandrel::testing::ReadFile(PagePath())),
              std::vector<std::string>{"UPLOADS/GAME.ZIP/2026-12-20"});
  }
}

}  // namespace
}  // namespace zandrel::bbstool::testing
