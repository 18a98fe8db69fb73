// bbstool repair against the leaks a killed run leaves (records taken from a free
// chain or unlinked, never given back): listed without a change, freed with --apply
// so that check is clean, a damaged area beside them left alone, a busy file waited
// for, and a chain that a node links (or stores) between the two looks kept; and
// against the changes a killed writer leaves half done, taken back only when they
// are all the damage of their area.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/kill_testing.h"
#include "bbstool_testing.h"

namespace zandrel::bbstool::testing {
namespace {

constexpr int64_t kFirstFree = 8;
constexpr int64_t kChainHead = 16, kCount = 20;
constexpr int kLeft = 1, kRight = 5, kPrevious = 9, kNext = 13, kExtDescBlock = 215;
constexpr int kNextFree = 2, kText = 1, kNextBlock = 252;
constexpr int64_t kMessageCount = 12 + 83, kHighNumber = 12 + 87, kTailNumber = 12 + 95;
constexpr int kNextNumber = 202, kThreadRoot = 214, kNextRecord = 236;

// A BBS with two file areas and a subboard:
//   UPLOADS.SL2  records 1 A.TXT (05-06), 2 B.ZIP (05-08, extended description in
//                .EDF block 1), 3 C.TXT (05-07); tree 1 -> 2 -> 3 to the right, date
//                chain 2, 3, 1; free records 4..
//   OLD.SL2      record 1 D.TXT with an extended description in OLD.EDF block 1
//   GENERAL.HDR  messages 1 and 2, text in .MSG blocks 1 and 2
class BbstoolRepairTest : public BbstoolTest {
 protected:
  void SetUp() override {
    BbstoolTest::SetUp();
    zandrel::testing::WriteFile(root_ / "desc.txt", "A game\r\n");
    const std::string desc = (root_ / "desc.txt").string();
    Init({"--file-area", "UPLOADS", "--file-area", "OLD", "--subboard", "GENERAL",
          "--entry", "UPLOADS|A.TXT|1996-05-06|a", "--entry", "UPLOADS|B.ZIP|1996-05-08|b|" + desc,
          "--entry", "UPLOADS|C.TXT|1996-05-07|c", "--entry", "OLD|D.TXT|1995-01-02|d|" + desc});
    zandrel::testing::WriteFile(root_ / "text.txt", "Hello\r\n");
    for (int i = 0; i < 2; ++i) {
      const RunResult r = OnBbs("post", {"GENERAL", "--file", (root_ / "text.txt").string()});
      ASSERT_EQ(r.exit_code, 0) << r.console;
    }
    ExpectClean();
    KeepSound();
  }

  // What AllocateRecord does, and a node killed before it linked the record: the
  // head of the free chain taken off it and marked in use. A text block gets one
  // line of text, as a stored chain has. Answers the record.
  static int32_t TakeFree(const fs::path& file) {
    const int32_t n = ReadInt32(file, kFirstFree);
    WriteInt32(file, kFirstFree, ReadInt32(file, At(file, n, kNextFree)));
    const bool text = file.extension() == ".EDF" || file.extension() == ".MSG";
    WriteBytes(file, At(file, n, 0), std::string(1, text ? '\x01' : '\x00'));
    if (text) {
      WriteBytes(file, At(file, n, kText), "\x03" "ab\r");
      WriteInt32(file, At(file, n, kNextBlock), 0);
    }
    return n;
  }

  // What GrowFile does, and a node killed before the header pointed at the batch:
  // `count` free records appended, linked to each other and then to the chain.
  // Answers the first of them.
  static int32_t GrowUnseen(const fs::path& file, int32_t count) {
    const int64_t record_size = RecordOffset(file, 2) - RecordOffset(file, 1);
    const int32_t first =
        static_cast<int32_t>((fs::file_size(file) - RecordOffset(file, 1)) / record_size) + 1;
    std::string batch(static_cast<size_t>(count * record_size), '\0');
    for (int32_t i = 0; i < count; ++i) {
      const int32_t next = i + 1 < count ? first + i + 1 : ReadInt32(file, kFirstFree);
      batch[i * record_size] = '\xff';
      for (int b = 0; b < 4; ++b) batch[i * record_size + kNextFree + b] = static_cast<char>(next >> (8 * b));
    }
    WriteBytes(file, static_cast<int64_t>(fs::file_size(file)), batch);
    return first;
  }

  // B.ZIP out of the name tree and the date chain and the count, as RemoveFileEntry
  // leaves it when killed before it frees the record and its extended description.
  void UnlinkB() {
    const fs::path sl2 = Data("UPLOADS.SL2");
    WriteInt32(sl2, At(sl2, 1, kRight), 3);
    WriteInt32(sl2, kChainHead, 3);
    WriteInt32(sl2, At(sl2, 3, kPrevious), 0);
    WriteInt32(sl2, kCount, 2);
  }

  // B.ZIP out of the name tree, still in the date chain: RemoveFileEntry killed
  // after its tree deletion (`counted`: after the count was written too).
  void BOutOfTree(bool counted) {
    const fs::path sl2 = Data("UPLOADS.SL2");
    WriteInt32(sl2, At(sl2, 1, kRight), 3);
    if (counted) WriteInt32(sl2, kCount, 2);
  }

  // The rerun's upload of B.ZIP, entered as AddFileEntry enters it: the record taken
  // from the free chain in the name tree under C.TXT, at the head of the date chain,
  // counted.
  void RerunEntersB() {
    const fs::path sl2 = Data("UPLOADS.SL2");
    const int32_t n = TakeFree(sl2);
    const int64_t size = RecordOffset(sl2, 2) - RecordOffset(sl2, 1);
    WriteBytes(sl2, At(sl2, n, 0), ReadBytes(sl2, At(sl2, 2, 0), size));
    WriteInt32(sl2, At(sl2, n, kLeft), 0);
    WriteInt32(sl2, At(sl2, n, kRight), 0);
    WriteInt32(sl2, At(sl2, n, kExtDescBlock), 0);
    WriteInt32(sl2, At(sl2, 3, kLeft), n);
    WriteInt32(sl2, At(sl2, n, kPrevious), 0);
    WriteInt32(sl2, At(sl2, n, kNext), ReadInt32(sl2, kChainHead));
    WriteInt32(sl2, At(sl2, ReadInt32(sl2, kChainHead), kPrevious), n);
    WriteInt32(sl2, kChainHead, n);
    WriteInt32(sl2, kCount, ReadInt32(sl2, kCount) + 1);
  }

  void Post() {
    ASSERT_EQ(OnBbs("post", {"GENERAL", "--file", (root_ / "text.txt").string()}).exit_code, 0);
  }

  // Posts killed before they linked themselves (a killed run and its killed rerun
  // leave one each): message 2 ends the chain and BaseInfo counts two, the headers
  // from the third on are in both tables.
  void HalfPosts(int count) {
    const fs::path hdr = Data("GENERAL.HDR");
    for (int i = 0; i < count; ++i) Post();
    WriteInt32(hdr, At(hdr, 2, kNextNumber), 0);
    WriteInt32(hdr, At(hdr, 2, kNextRecord), 0);
    for (int i = 0; i < count; ++i) WriteInt32(hdr, At(hdr, 3 + i, kThreadRoot), 0);
    WriteInt32(hdr, kMessageCount, 2);
    WriteInt32(hdr, kHighNumber, 2);
    WriteInt32(hdr, kTailNumber, 2);
  }

  std::vector<std::string> Env(int gap_seconds) {
    std::vector<std::string> env = zandrel::testing::InheritedEnvironment();
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("BBSTOOL_REPAIR_GAP=" + std::to_string(gap_seconds));
    return env;
  }

  RunResult Repair(const std::vector<std::string>& args, int gap_seconds = 0) {
    std::vector<std::string> all = {"repair"};
    all.insert(all.end(), args.begin(), args.end());
    return zandrel::testing::RunProgram(zandrel::testing::BinPath("bbstool"), all, root_,
                                        Env(gap_seconds));
  }
  RunResult Apply() { return Repair({"--apply", "--bbs-is-quiet", bbs_.string()}); }

  // Runs `bbstool repair --apply --bbs-is-quiet DIR` with a pause of `gap_seconds`
  // between its looks and calls `between` as soon as it says it looked once.
  RunResult ApplyWithNodeBetween(int gap_seconds, const std::function<void()>& between) {
    const std::string program = zandrel::testing::BinPath("bbstool");
    const std::vector<std::string> args = {program, "repair", "--apply", "--bbs-is-quiet",
                                           bbs_.string()};
    const std::vector<std::string> env = Env(gap_seconds);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv, envp;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    RunResult result;
    bool called = false;
    for (;;) {
      pollfd readable{out[0], POLLIN, 0};
      if (poll(&readable, 1, 30000) <= 0) {
        kill(pid, SIGKILL);
        break;
      }
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.console.append(buffer, static_cast<size_t>(n));
      if (!called && result.console.find("Looked once") != std::string::npos) {
        between();
        called = true;
      }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(called) << result.console;
    return result;
  }

  std::map<std::string, std::string> DataFiles() const {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(bbs_ / "DATA")) {
      files[e.path().filename().string()] = zandrel::testing::ReadFile(e.path());
    }
    return files;
  }

  std::string Line(const std::string& file, int32_t n, const std::string& what) {
    return Data(file).string() + ": record " + std::to_string(n) + ": " + what;
  }
  std::string EntryLeak(int32_t n) {
    return Line("UPLOADS.SL2", n, "an entry in neither the name tree nor the date chain");
  }
  std::string BlockLeak(const std::string& file, int32_t n) {
    return Line(file, n, "a text block in no text chain");
  }
  std::string Freed(const std::string& file, int count) {
    return Data(file).string() + ": " + std::to_string(count) + (count == 1 ? " record" : " records") + " freed";
  }
};

TEST_F(BbstoolRepairTest, ListsEachKindOfLeakThenFreesItUntilCheckIsClean) {
  struct Leak {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> lines;  // listed, in the order of the files
    std::vector<std::string> changed;  // the files --apply changes
  };
  const fs::path sl2 = Data("UPLOADS.SL2"), edf = Data("UPLOADS.EDF");
  const fs::path hdr = Data("GENERAL.HDR"), msg = Data("GENERAL.MSG");
  std::vector<std::string> grown;  // GENERAL.HDR's 16 records after its 16 of today
  for (int32_t n = 17; n <= 32; ++n) grown.push_back(Line("GENERAL.HDR", n, "marked free, but not on the free chain"));
  ASSERT_EQ(RecordOffset(hdr, 17), static_cast<int64_t>(fs::file_size(hdr)));
  const std::vector<Leak> leaks = {
      {"entry taken from the free chain", [&] { TakeFree(sl2); }, {EntryLeak(4)}, {"UPLOADS.SL2"}},
      {"entry unlinked with its description", [&] { UnlinkB(); },
       {EntryLeak(2), BlockLeak("UPLOADS.EDF", 1)}, {"UPLOADS.SL2", "UPLOADS.EDF"}},
      {"description stored, never linked", [&] { TakeFree(edf); },
       {BlockLeak("UPLOADS.EDF", 2)}, {"UPLOADS.EDF"}},
      {"two-block description stored, never linked",
       [&] {
         const int32_t first = TakeFree(edf);
         WriteInt32(edf, At(edf, first, kNextBlock), TakeFree(edf));
       },
       {BlockLeak("UPLOADS.EDF", 2), BlockLeak("UPLOADS.EDF", 3)}, {"UPLOADS.EDF"}},
      {"message text stored, never linked", [&] { TakeFree(msg); },
       {BlockLeak("GENERAL.MSG", 3)}, {"GENERAL.MSG"}},
      {"header taken from the free chain", [&] { TakeFree(hdr); },
       {Line("GENERAL.HDR", 3, "a header in neither table")}, {"GENERAL.HDR"}},
      {"grown batch the header never pointed at", [&] { GrowUnseen(hdr, 16); }, grown,
       {"GENERAL.HDR"}},
  };
  for (const Leak& leak : leaks) {
    SCOPED_TRACE(leak.name);
    Restore();
    leak.make();
    const std::map<std::string, std::string> leaky = DataFiles();
    const std::string listing = OnBbs("files", {"UPLOADS", "--by-name"}).console;

    const RunResult listed = Repair({bbs_.string()});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_EQ(Lines(listed), leak.lines);
    EXPECT_EQ(DataFiles(), leaky);

    const RunResult applied = Apply();
    EXPECT_EQ(applied.exit_code, 0) << applied.console;
    std::vector<std::string> expected = {"Looked once: " + std::to_string(leak.lines.size()) +
                                         (leak.lines.size() == 1 ? " record" : " records") +
                                         " that nothing reaches; looking again in 0 seconds"};
    expected.insert(expected.end(), leak.lines.begin(), leak.lines.end());
    for (const std::string& file : leak.changed) {
      int count = 0;
      for (const std::string& line : leak.lines) count += line.starts_with(Data(file).string());
      expected.push_back(Freed(file, count));
    }
    EXPECT_EQ(Lines(applied), expected);
    ExpectClean();
    // Only the files said changed, and the redo log they were changed through.
    std::map<std::string, std::string> after = DataFiles();
    EXPECT_EQ(after.erase("ZANDREL.RDO"), 1u);
    for (const std::string& file : leak.changed) {
      EXPECT_NE(after[file], leaky.at(file)) << file;
      after[file] = leaky.at(file);
    }
    EXPECT_EQ(after, leaky);
    EXPECT_EQ(OnBbs("files", {"UPLOADS", "--by-name"}).console, listing);
    // A second repair finds nothing left.
    const RunResult again = Repair({bbs_.string()});
    EXPECT_EQ(again.exit_code, 0) << again.console;
  }
}

TEST_F(BbstoolRepairTest, LeavesAnAreaWithOtherDamageAsItIs) {
  const fs::path old_sl2 = Data("OLD.SL2");
  TakeFree(Data("UPLOADS.SL2"));
  TakeFree(Data("GENERAL.MSG"));
  TakeFree(old_sl2);
  TakeFree(Data("OLD.EDF"));
  WriteInt32(old_sl2, kCount, 5);
  const std::string old_sl2_bytes = zandrel::testing::ReadFile(old_sl2);
  const std::string old_edf_bytes = zandrel::testing::ReadFile(Data("OLD.EDF"));
  const std::vector<std::string> old_damage = {
      old_sl2.string() + ": IndexHeader count 5, but the tree holds 1 records",
      Line("OLD.SL2", 2, "an entry in neither the name tree nor the date chain"),
      BlockLeak("OLD.EDF", 2)};

  const RunResult refused = Repair({"--apply", bbs_.string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(Contains(refused.errors, "--bbs-is-quiet"));
  EXPECT_EQ(zandrel::testing::ReadFile(old_sl2), old_sl2_bytes);

  const RunResult applied = Apply();
  EXPECT_EQ(applied.exit_code, 1) << applied.console;
  for (const std::string& line : old_damage) EXPECT_TRUE(Contains(applied.console, line));
  EXPECT_TRUE(Contains(applied.console, Freed("UPLOADS.SL2", 1)));
  EXPECT_TRUE(Contains(applied.console, Freed("GENERAL.MSG", 1)));
  EXPECT_EQ(zandrel::testing::ReadFile(old_sl2), old_sl2_bytes);
  EXPECT_EQ(zandrel::testing::ReadFile(Data("OLD.EDF")), old_edf_bytes);
  const RunResult checked = OnBbs("check");
  EXPECT_EQ(Lines(checked), old_damage);
}

TEST_F(BbstoolRepairTest, NamedFilesRepairOnlyTheirArea) {
  TakeFree(Data("UPLOADS.EDF"));
  TakeFree(Data("GENERAL.MSG"));
  const RunResult applied = Repair({"--apply", "--bbs-is-quiet", Data("UPLOADS.SL2").string()});
  EXPECT_EQ(applied.exit_code, 0) << applied.console;
  EXPECT_TRUE(Contains(applied.console, Freed("UPLOADS.EDF", 1)));
  EXPECT_EQ(Lines(OnBbs("check")), std::vector<std::string>{BlockLeak("GENERAL.MSG", 3)});
}

TEST_F(BbstoolRepairTest, WaitsWhileAnotherProcessHoldsAFileLock) {
  const fs::path sl2 = Data("UPLOADS.SL2"), edf = Data("UPLOADS.EDF");
  const int32_t entry = TakeFree(sl2);
  const int32_t block = TakeFree(edf);
  // A node holds the text file's lock, which repair takes second, for a while; until
  // it lets go neither file may change.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t node = fork();
  ASSERT_GE(node, 0);
  if (node == 0) {
    close(ready[0]);
    const int fd = open(edf.c_str(), O_RDWR);
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_len = 12;
    const bool locked = fd >= 0 && fcntl(fd, F_OFD_SETLK, &region) == 0;
    (void)!write(ready[1], locked ? "y" : "n", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const bool untouched = ReadBytes(sl2, At(sl2, entry, 0), 1)[0] == '\0' &&
                           ReadBytes(edf, At(edf, block, 0), 1)[0] == '\x01';
    _exit(locked && untouched ? 0 : 1);  // closing the handle releases the lock
  }
  close(ready[1]);
  char locked = 0;
  ASSERT_EQ(read(ready[0], &locked, 1), 1);
  close(ready[0]);
  ASSERT_EQ(locked, 'y');
  const RunResult applied = Apply();
  int status = 0;
  ASSERT_EQ(waitpid(node, &status, 0), node);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "changed under the node's lock";
  EXPECT_EQ(applied.exit_code, 0) << applied.console;
  EXPECT_TRUE(Contains(applied.console, Freed("UPLOADS.EDF", 1)));
  ExpectClean();
}

TEST_F(BbstoolRepairTest, KeepsAChainANodeLinksOrStoresBetweenTheLooks) {
  const fs::path sl2 = Data("UPLOADS.SL2"), edf = Data("UPLOADS.EDF");
  struct Node {
    std::string name;
    std::function<void()> before, between;
    std::vector<std::string> left;  // what check still finds afterwards
  };
  const std::vector<Node> nodes = {
      // Stored before the first look, linked (A.TXT gets it) before the second.
      {"linked", [&] { TakeFree(edf); }, [&] { WriteInt32(sl2, At(sl2, 1, kExtDescBlock), 2); },
       {"No damage found."}},
      // Stored between the looks and not linked yet when the second looks.
      {"stored", [] {}, [&] { TakeFree(edf); }, {BlockLeak("UPLOADS.EDF", 2)}},
  };
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.name);
    Restore();
    TakeFree(sl2);  // a leak both looks find, freed all the same
    node.before();
    const RunResult applied = ApplyWithNodeBetween(2, node.between);
    EXPECT_EQ(applied.exit_code, 0) << applied.console;
    EXPECT_TRUE(Contains(applied.console, Freed("UPLOADS.SL2", 1)));
    EXPECT_FALSE(Contains(applied.console, "UPLOADS.EDF"));
    EXPECT_EQ(ReadBytes(edf, At(edf, 2, 0), 1), "\x01");
    EXPECT_EQ(Lines(OnBbs("check")), node.left);
  }
}

TEST_F(BbstoolRepairTest, TakesBackWhatAKilledWriterLeftHalfDone) {
  const fs::path sl2 = Data("UPLOADS.SL2"), hdr = Data("GENERAL.HDR");
  const std::string in_chain_only = "a removal left half done, to be taken back (out of the "
                                    "date chain, freed with its extended description)";
  struct HalfDoneCase {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> lines;    // listed
    std::vector<std::string> changed;  // the files --apply changes
    std::function<void()> unrelated;   // one more damage of the same area
  };
  auto post = [&] { Post(); };
  auto half_posts = [&](int count) { HalfPosts(count); };
  auto half_post = [&] { half_posts(1); };
  const std::vector<HalfDoneCase> cases = {
      {"a post indexed but not linked", half_post,
       {hdr.string() + ": record 3: message 3: a post indexed but never linked, to be taken "
                       "back (out of its tables, freed with its text)"},
       {"GENERAL.HDR", "GENERAL.MSG"},
       // A second header with a fault of the same kinds.
       [&] { WriteInt32(hdr, At(hdr, 1, kThreadRoot), 0); }},
      // The rerun posts message 4 after message 2, past the half post's number.
      {"the same, passed by the rerun's post", [&] { half_post(); post(); },
       {hdr.string() + ": record 3: message 3: a post indexed but never linked, to be taken "
                       "back (out of its tables, freed with its text)"},
       {"GENERAL.HDR", "GENERAL.MSG"},
       [&] { WriteInt32(hdr, kMessageCount, 2); }},  // two short of its headers
      {"two posts indexed but not linked", [&] { half_posts(2); },
       {hdr.string() + ": record 3: message 3: a post indexed but never linked, to be taken "
                       "back (out of its tables, freed with its text)",
        hdr.string() + ": record 4: message 4: a post indexed but never linked, to be taken "
                       "back (out of its tables, freed with its text)"},
       {"GENERAL.HDR", "GENERAL.MSG"},
       [&] { WriteInt32(hdr, kMessageCount, 1); }},  // three short of its headers
      {"a tree count one above its tree", [&] { WriteInt32(sl2, kCount, 4); },
       {sl2.string() + ": IndexHeader count 4: one step behind its tree, to be set to the 3 "
                       "records it holds"},
       {"UPLOADS.SL2"},
       [&] { WriteInt32(sl2, At(sl2, 3, kPrevious), 1); }},
      {"a tree count one below its tree", [&] { WriteInt32(sl2, kCount, 2); },
       {sl2.string() + ": IndexHeader count 2: one step behind its tree, to be set to the 3 "
                       "records it holds"},
       {"UPLOADS.SL2"},
       [&] { WriteInt32(sl2, At(sl2, 3, kPrevious), 1); }},
      {"an entry removed from the name tree only, its name entered again",
       [&] { BOutOfTree(true); RerunEntersB(); },
       {sl2.string() + ": record 2: B.ZIP: " + in_chain_only},
       {"UPLOADS.SL2", "UPLOADS.EDF"},
       [&] { WriteInt32(sl2, At(sl2, 3, kPrevious), 1); }},
      {"the same, killed before its count", [&] { BOutOfTree(false); RerunEntersB(); },
       {sl2.string() + ": IndexHeader count 4: one step behind its tree, to be set to the 3 "
                       "records it holds",
        sl2.string() + ": record 2: B.ZIP: " + in_chain_only},
       {"UPLOADS.SL2", "UPLOADS.EDF"},
       [&] { WriteInt32(Data("UPLOADS.EDF"), At(Data("UPLOADS.EDF"), 1, kNextBlock), 99); }},
      // RemoveFileEntry killed between the date chain's two writes: the head moved on
      // to C.TXT, whose Previous link still names B.ZIP, which nothing reaches now.
      {"an entry removed from the date chain's head but for C.TXT's link back",
       [&] { BOutOfTree(true); WriteInt32(sl2, kChainHead, 3); },
       {sl2.string() + ": record 3: a removal left half done in the date chain, to be finished "
                       "(its Previous link 2 set to 0)",
        EntryLeak(2), BlockLeak("UPLOADS.EDF", 1)},
       {"UPLOADS.SL2", "UPLOADS.EDF"},
       [&] { WriteInt32(sl2, kCount, 5); }},
  };
  for (const HalfDoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    c.make();
    const std::map<std::string, std::string> half_done = DataFiles();

    const RunResult listed = Repair({bbs_.string()});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_EQ(Lines(listed), c.lines);
    EXPECT_TRUE(DataFiles() == half_done);

    const RunResult applied = Apply();
    EXPECT_EQ(applied.exit_code, 0) << applied.console;
    EXPECT_TRUE(Contains(applied.console, "half-done change")) << applied.console;
    for (std::string line : c.lines) {
      if (const size_t to_be = line.find("to be "); to_be != std::string::npos) line.replace(to_be, 6, "");
      EXPECT_TRUE(Contains(applied.console, line)) << applied.console;
    }
    ExpectClean();
    // Only the files said changed, and the redo log they were changed through.
    std::map<std::string, std::string> after = DataFiles();
    std::map<std::string, std::string> before = half_done;
    EXPECT_EQ(after.erase("ZANDREL.RDO"), 1u);
    before.erase("ZANDREL.RDO");
    for (const std::string& file : c.changed) {
      EXPECT_FALSE(after[file] == before.at(file)) << file;
      after[file] = before.at(file);
    }
    EXPECT_TRUE(after == before);

    // With one more damage beside it, the area is left as it is.
    Restore();
    c.make();
    c.unrelated();
    const std::string damaged_sl2 = zandrel::testing::ReadFile(sl2);
    const std::string damaged_hdr = zandrel::testing::ReadFile(hdr);
    const RunResult left = Apply();
    EXPECT_EQ(left.exit_code, 1) << left.console;
    EXPECT_FALSE(Contains(left.console, "half done")) << left.console;
    EXPECT_TRUE(zandrel::testing::ReadFile(sl2) == damaged_sl2);
    EXPECT_TRUE(zandrel::testing::ReadFile(hdr) == damaged_hdr);
  }
}

TEST_F(BbstoolRepairTest, TakesBackNothingThatOnlyTheSecondLookFindsHalfDone) {
  const fs::path sl2 = Data("UPLOADS.SL2");
  TakeFree(sl2);  // gives the first look something to find
  // A node between its tree link and its count write when the second look comes.
  const RunResult applied = ApplyWithNodeBetween(1, [&] { WriteInt32(sl2, kCount, 4); });
  EXPECT_EQ(applied.exit_code, 1) << applied.console;
  EXPECT_TRUE(Contains(applied.console, "IndexHeader count 4, but the tree holds 3 records"))
      << applied.console;
  EXPECT_FALSE(Contains(applied.console, "half done")) << applied.console;
  EXPECT_EQ(ReadInt32(sl2, kCount), 4);
}

// Damage repair must report and leave, however much it looks like a half-done change
// or a leak, while the sound areas beside it are repaired.
TEST_F(BbstoolRepairTest, LeavesDamageThatOnlyLooksHalfDone) {
  const fs::path sl2 = Data("UPLOADS.SL2");
  const std::string b_out_of_tree =
      Line("UPLOADS.SL2", 2, "B.ZIP is in the date chain but not in the name tree");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> left;  // what check still finds afterwards
  };
  // C.TXT's Previous link names record 4, which nothing reaches, as a removal stopped
  // between its two chain writes leaves it; but record 4 holds other links, or is free.
  const auto linked_back_to_4 = [&](int32_t previous, int32_t next, bool free) {
    TakeFree(sl2);
    WriteInt32(sl2, At(sl2, 4, kPrevious), previous);
    WriteInt32(sl2, At(sl2, 4, kNext), next);
    if (free) WriteBytes(sl2, At(sl2, 4, 0), "\xff");
    WriteInt32(sl2, At(sl2, 3, kPrevious), 4);
  };
  const std::string c_links_back_to_4 =
      Line("UPLOADS.SL2", 3, "Previous links to record 4, but the chain comes from record 2");
  const std::vector<Case> cases = {
      {"a link back to an entry that links back elsewhere", [&] { linked_back_to_4(0, 3, false); },
       {c_links_back_to_4, EntryLeak(4)}},
      {"a link back to an entry that never linked on to it", [&] { linked_back_to_4(2, 0, false); },
       {c_links_back_to_4, EntryLeak(4)}},
      {"a link back to a free record", [&] { linked_back_to_4(2, 3, true); },
       {c_links_back_to_4, Line("UPLOADS.SL2", 4, "marked free, but not on the free chain")}},
      // A good entry whose tree link was lost: no entry of its name is left in the
      // tree, so taking it back would lose B.ZIP.
      {"an entry cut off the tree", [&] { WriteInt32(sl2, At(sl2, 1, kRight), 3); WriteInt32(sl2, kCount, 2); },
       {b_out_of_tree}},
      {"the same, its count left", [&] { WriteInt32(sl2, At(sl2, 1, kRight), 3); },
       {sl2.string() + ": IndexHeader count 3, but the tree holds 2 records", b_out_of_tree}},
      // Files shorter than their header, in another area than the leak.
      {"an entry file shorter than its header", [&] { fs::resize_file(Data("OLD.SL2"), 5); },
       {Data("OLD.SL2").string() + ": a file of 5 bytes, shorter than its 12-byte header"}},
      {"a text file shorter than its header", [&] { fs::resize_file(Data("GENERAL.MSG"), 11); },
       {Data("GENERAL.MSG").string() + ": a file of 11 bytes, shorter than its 12-byte header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    c.make();
    // A leak in a sound area, which repair gives back all the same.
    TakeFree(Data("OLD.EDF"));
    if (c.name.find("shorter") != std::string::npos) TakeFree(Data("UPLOADS.EDF"));
    const std::map<std::string, std::string> damaged = DataFiles();
    const RunResult applied = Apply();
    EXPECT_EQ(applied.exit_code, 1) << applied.console;
    EXPECT_FALSE(Contains(applied.console, "half done")) << applied.console;
    EXPECT_FALSE(Contains(applied.console, "Error")) << applied.console;
    for (const std::string& line : c.left) EXPECT_TRUE(Contains(applied.console, line)) << line;
    EXPECT_EQ(Lines(OnBbs("check")), c.left);
    // Only the sound areas' files changed (through the redo log).
    std::map<std::string, std::string> after = DataFiles();
    std::map<std::string, std::string> before = damaged;
    after.erase("ZANDREL.RDO");
    before.erase("ZANDREL.RDO");
    for (const std::string file : {"OLD.EDF", "UPLOADS.EDF"}) after[file] = before.at(file);
    EXPECT_TRUE(after == before);
  }
}

// repair --apply stopped just before each of its writes, then run again: the rerun
// ends with every file checking clean and every entry and message a full repair keeps.
TEST_F(BbstoolRepairTest, ARepairKilledBeforeAnyWriteIsFinishedByTheNext) {
  const fs::path sl2 = Data("UPLOADS.SL2");
  // A half-done removal of a replaced entry with its extended description, leaks in
  // every file repair changes, a half-done post, a count one behind.
  BOutOfTree(true);
  RerunEntersB();
  TakeFree(sl2);
  TakeFree(Data("UPLOADS.EDF"));
  TakeFree(Data("GENERAL.MSG"));
  HalfPosts(1);
  WriteInt32(Data("OLD.SL2"), kCount, 2);
  const fs::path damaged = root_ / "damaged";
  fs::copy(bbs_, damaged, fs::copy_options::recursive);
  const std::vector<std::string> args = {"repair", "--apply", "--bbs-is-quiet", bbs_.string()};
  const std::string program = zandrel::testing::BinPath("bbstool");
  const auto kept = [&] {
    return OnBbs("files", {"UPLOADS"}).console + OnBbs("files", {"OLD"}).console +
           OnBbs("messages", {"GENERAL"}).console;
  };
  const int64_t writes = zandrel::testing::RunTraced(
      zandrel::testing::StartInGroup(program, args, root_.string(), Env(0), true), 0);
  if (writes < 0) GTEST_SKIP() << "no tracing here";
  ExpectClean();
  const std::string repaired = kept();
  ASSERT_GT(writes, 4);
  for (int64_t k = 1; k <= writes && !HasFailure(); ++k) {
    SCOPED_TRACE("killed before write " + std::to_string(k) + " of " + std::to_string(writes));
    fs::remove_all(bbs_);
    fs::copy(damaged, bbs_, fs::copy_options::recursive);
    zandrel::testing::RunTraced(
        zandrel::testing::StartInGroup(program, args, root_.string(), Env(0), true), k);
    const RunResult rerun = Apply();
    EXPECT_EQ(rerun.exit_code, 0) << rerun.console;
    ExpectClean();
    EXPECT_EQ(kept(), repaired);
  }
}

}  // namespace
}  // namespace zandrel::bbstool::testing
