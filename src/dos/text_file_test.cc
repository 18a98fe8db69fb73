/*
 * Runs TextFile against a scratch drive and compares exact bytes, lines, transfer counts and
 * console text. The reading tests put raw bytes on the drive and take them back through ReadLine.
 * The writing tests go the other way and look at the bytes left on the drive. Hooks().fault is
 * shared by the whole DOS layer: a test installs a function there that counts calls or forces an
 * error code, and TearDown puts the plain hooks back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dos/dos.h"
#include "dos/test_drive.h"

namespace zandrel::dos {
namespace {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { drive_.Enter(""); }
  // The counting hook holds a pointer to this fixture, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override { Hooks() = TestHooks(); }

  std::vector<std::string> ReadAll(const std::string& bytes, size_t max = 255) {
    drive_.Write("IN.TXT", bytes);
    TextFile in;
    in.OpenRead("C:\\IN.TXT");
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(line, max)) lines.push_back(line);
    // The end is sticky: once ReadLine has answered false, ended_ stays set, even when bytes
    // follow the Ctrl-Z.
    EXPECT_TRUE(in.AtEnd());
    in.Close();
    return lines;
  }

  // Counts the layer's transfers of one kind in transfers_.
  void CountTransfers(FaultPoint counted) {
    Hooks().fault = [this, counted](FaultPoint point, Handle) -> uint16_t {
      // The comparison adds 1 or 0, and returning kOk lets the real transfer go ahead.
      transfers_ += point == counted;
      return kOk;
    };
  }

  // The run-time error that `action` ends with, and its console line.
  template <typename Action>
  std::pair<int, std::string> RunErrorOf(Action action) {
    // Capturing starts before the action and is read after the catch, so the text is collected
    // whether the action ends the program or returns. A code of -1 means that it returned.
    testing::internal::CaptureStdout();
    int code = -1;
    try {
      action();
    } catch (const ProgramExit& e) {
      code = e.code;
    }
    return {code, testing::internal::GetCapturedStdout()};
  }

  TestDrive drive_;
  int transfers_ = 0;
};

TEST_F(TextFileTest, LineEnds) {
  using Lines = std::vector<std::string>;
  const std::string long_line(300, 'x');
  // In the 4095-byte case the CR is byte 4096, the last of the first block, so ReadLine must
  // refill to find the LF that belongs to it. In the last case the Ctrl-Z is the first byte of the
  // second block. The "b" there is a separate literal because it is a hex digit and would
  // otherwise become part of the \x1a escape.
  const std::pair<std::string, Lines> cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\rtwo\r", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},  // no final line end
      {"one\r\n\r\n\ntwo\r\n", {"one", "", "", "two"}},
      {"one\n\rtwo", {"one", "", "two"}},  // LF CR is two line ends
      {"one\r\n\x1atwo\r\n", {"one"}},
      {"one\x1atwo", {"one"}},
      {"\x1a", {}},
      {"", {}},
      {"\r\n", {""}},
      {long_line + "\r\nnext\r\n", {std::string(255, 'x'), "next"}},
      {long_line, {std::string(255, 'x')}},
      {std::string(4095, 'a') + "\r\nb", {std::string(255, 'a'), "b"}},  // CR LF across blocks
      {std::string(4096, 'a') + "\x1a" + "b", {std::string(255, 'a')}},
  };
  for (const auto& [bytes, lines] : cases) {
    EXPECT_EQ(ReadAll(bytes), lines) << testing::PrintToString(bytes.substr(0, 40));
  }
  // With max 4, "efgh" is dropped up to the line end; it does not come back as a line of its own.
  EXPECT_EQ(ReadAll("abcdefgh\r\nij\r\n", 4), (Lines{"abcd", "ij"}));
}

TEST_F(TextFileTest, ReadsInBlocks) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += "line of the upload list\r\n";  // 5000 bytes
  drive_.Write("IN.TXT", bytes);
  CountTransfers(FaultPoint::kRead);
  TextFile in;
  in.OpenRead("IN.TXT");
  std::string line;
  int lines = 0;
  while (in.ReadLine(line)) ++lines;
  in.Close();
  EXPECT_EQ(lines, 200);
  // The 5000 bytes arrive as 4096 and then 904. At the end Fill sees that nothing is left and
  // returns without another read.
  EXPECT_EQ(transfers_, 2);
}

TEST_F(TextFileTest, WritesCrLfLinesInOneTransfer) {
  CountTransfers(FaultPoint::kWrite);
  TextFile out;
  out.OpenRewrite("Out.Txt");
  for (int i = 0; i < 20; ++i) out.WriteLine("line");
  out.WriteLine("");
  out.Close();
  // The buffer holds 20 * 6 + 2 = 122 bytes, far below the 4096 that make WriteLine flush, so the
  // single write happens in Close.
  EXPECT_EQ(transfers_, 1);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "line\r\n";
  EXPECT_EQ(drive_.Read("Out.Txt"), expected + "\r\n");

  out.OpenRewrite("OUT.TXT");  // the existing file, emptied
  out.WriteLine("again");
  out.Close();
  // OUT.TXT reaches the file made as Out.Txt, since DOS names match whatever their case.
  EXPECT_EQ(drive_.Read("Out.Txt"), "again\r\n");
}

TEST_F(TextFileTest, AppendAddsAtTheEnd) {
  // In the second case the Ctrl-Z is at offset 5 of 6 bytes, so writing starts at 5 and covers it.
  // The empty file has no tail to search, and writing starts at 0.
  const std::pair<std::string, std::string> cases[] = {
      {"old\r\n", "old\r\nnew\r\n"},
      {"old\r\n\x1a", "old\r\nnew\r\n"},  // over the Ctrl-Z that ends the file
      {"", "new\r\n"},
  };
  for (const auto& [before, after] : cases) {
    drive_.Write("ZANDREL.LOG", before);
    TextFile log;
    log.OpenAppend("zandrel.log");
    log.WriteLine("new");
    log.Close();
    EXPECT_EQ(drive_.Read("ZANDREL.LOG"), after);
  }
  TextFile log;
  log.OpenAppend("fresh.log");  // a missing file is started
  log.WriteLine("first");
  log.Close();
  EXPECT_EQ(drive_.Read("fresh.log"), "first\r\n");
}

// The line names the operation, the DOS path with its host path, and the reason.
TEST_F(TextFileTest, FailuresAreRunErrorsNamingTheFile) {
  const std::string host = drive_.root();
  TextFile f;
  auto [code, console] = RunErrorOf([&] { f.OpenRead("C:\\MISSING.CFG"); });
  EXPECT_EQ(code, kFileNotFound);
  EXPECT_EQ(console, "Runtime error 2: open C:\\MISSING.CFG (host " + host + "/MISSING.CFG): file not found\n");

  std::tie(code, console) = RunErrorOf([&] { f.OpenRewrite("C:\\NOWHERE\\X.TXT"); });
  EXPECT_EQ(code, kPathNotFound);
  EXPECT_EQ(console, "Runtime error 3: create C:\\NOWHERE\\X.TXT (host " + host + "/NOWHERE/X.TXT): path not found\n");

  drive_.Write("IN.TXT", "abc\r\n");
  f.OpenRead("IN.TXT");
  // This hook fails whatever call it is asked about, so it goes in only after OpenRead has
  // succeeded. The first block is read by ReadLine, which is where the fault shows.
  Hooks().fault = [](FaultPoint, Handle) -> uint16_t { return kReadFault; };
  std::string line;
  std::tie(code, console) = RunErrorOf([&] { f.ReadLine(line); });
  EXPECT_EQ(code, kReadFault);
  EXPECT_EQ(console, "Runtime error 30: read IN.TXT (host " + host + "/IN.TXT): read fault\n");
  Hooks() = TestHooks();
  f.Close();

  f.OpenRewrite("OUT.TXT");
  f.WriteLine("lost");
  // WriteLine has only buffered its 6 bytes, so the full disk is met when Close flushes, and the
  // message says "write" and not "close". The file is then still open with the line buffered; the
  // destructor of f tries the write once more and ignores the code.
  Hooks().fault = [](FaultPoint, Handle) -> uint16_t { return kDiskFull; };
  std::tie(code, console) = RunErrorOf([&] { f.Close(); });
  EXPECT_EQ(code, kDiskFull);
  EXPECT_EQ(console, "Runtime error 39: write OUT.TXT (host " + host + "/OUT.TXT): disk full\n");
}

}  // namespace
}  // namespace zandrel::dos
