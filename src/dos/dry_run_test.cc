/*
 * Checks the dry run's fence by trying changes on both sides of it and comparing each result code
 * with the expected one. Codes alone could hide a change that was refused but still made, so the
 * files on the host are looked at afterwards, and then the exit handlers are run to see that the
 * scratch directory goes away. The cases share one directory and one open handle, so they depend
 * on their order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "dos/dos.h"
#include "dos/scratch_dir_testing.h"

namespace zandrel::dos {
namespace {

using test::ScratchDir;
namespace fs = std::filesystem;

// Every change the program could make, tried after StartDryRun outside and inside
// the scratch directory. Runs in a child process, since the fence stays for the rest
// of a process; answers the number of cases that went wrong, each told on stderr.
int TryChangesBehindTheFence(const ScratchDir& dir) {
  // Opened before the fence goes up, so its handle is not among the new files and writes through
  // it must be refused even though it was opened for writing.
  test::WriteHostFile(dir.Host("kept.txt"), {'o', 'l', 'd'});
  File kept;
  kept.path = dir.Dos() + "kept.txt";
  if (OpenFile(kept, kOpenReadWrite) != kOk) return 100;
  uint16_t date = 0, time = 0;
  GetFileTime(kept, date, time);

  // StartDryRun makes its directory under TMPDIR. Placing it in the test's own directory lets the
  // last loop see whether it was removed.
  setenv("TMPDIR", dir.host().c_str(), 1);
  std::string scratch;
  // The scratch directory goes by the name of NONE next to kept.txt, so "..\\escaped.txt" from
  // inside it names a file in the outside directory. Results 100 and 101 mark a failed setup
  // rather than a count.
  if (StartDryRun(dir.Dos() + "NONE", scratch) != kOk) return 101;
  const std::string outside = dir.Dos();
  const std::string inside = scratch + "\\";

  struct Case {
    const char* what;
    std::function<uint16_t()> change;
    uint16_t code;
  };
  auto create = [](std::string path) {
    return [path] {
      File f;
      f.path = path;
      const uint16_t code = CreateFile(f);
      if (code == kOk) CloseFile(f);
      return code;
    };
  };
  // Makes inside/made.txt with `make`, then writes it.
  auto write_made = [&](uint16_t (*make)(File&)) {
    return [&, make] {
      File f;
      f.path = inside + "made.txt";
      uint16_t code = make(f);
      if (code == kOk) code = WriteAt(f, "new", 0, 3);
      CloseFile(f);
      return code;
    };
  };
  // Order matters: "delete inside" removes the new.txt that "create inside" made, and the second
  // write_made case needs the made.txt left by the first.
  const Case cases[] = {
      {"create outside", create(outside + "new.txt"), kAccessDenied},
      {"create inside", create(inside + "new.txt"), kOk},
      {"create through .. out of the scratch", create(inside + "..\\escaped.txt"), kAccessDenied},
      {"delete outside", [&] { return DeleteFile(outside + "kept.txt"); }, kAccessDenied},
      {"delete inside", [&] { return DeleteFile(inside + "new.txt"); }, kOk},
      {"make a directory outside", [&] { return MakeDirectory(outside + "SUB"); }, kAccessDenied},
      {"make a directory inside", [&] { return MakeDirectory(inside + "SUB"); }, kOk},
      {"write through a handle", [&] { return WriteAt(kept, "new", 0, 3); }, kAccessDenied},
      {"write a file made new inside", write_made(CreateNewFile), kOk},
      {"write a file created inside over an old one", write_made(CreateFile), kAccessDenied},
      {"cut through a handle", [&] { return SetFileSize(kept, 0); }, kAccessDenied},
      {"rename outside", [&] { return RenameFile(outside + "kept.txt", outside + "moved.txt"); },
       kAccessDenied},
      {"rename out of the scratch", [&] {
         // Makes the source first, so that the refusal comes from the target lying outside.
         create(inside + "out.txt")();
         return RenameFile(inside + "out.txt", outside + "out.txt");
       }, kAccessDenied},
      {"set another time", [&] { return SetFileTime(kept, date, time ^ 1); }, kAccessDenied},
      {"set the same time", [&] { return SetFileTime(kept, date, time); }, kOk},
      {"read", [&] {
         char bytes[3];
         return ReadAt(kept, bytes, 0, 3);
       }, kOk},
      {"lock", [&] { return LockBytes(kept.handle, 0, 0, 1); }, kOk},
  };
  int wrong = 0;
  for (const Case& c : cases) {
    const uint16_t code = c.change();
    if (code != c.code) {
      std::fprintf(stderr, "%s: code %u, wanted %u\n", c.what, code, c.code);
      ++wrong;
    }
  }
  if (test::ReadHostFile(dir.Host("kept.txt")) != std::vector<uint8_t>{'o', 'l', 'd'}) {
    std::fprintf(stderr, "kept.txt changed\n");
    ++wrong;
  }
  for (const char* name : {"new.txt", "escaped.txt", "SUB", "moved.txt", "out.txt"}) {
    if (fs::exists(dir.Host(name))) {
      std::fprintf(stderr, "%s made outside\n", name);
      ++wrong;
    }
  }
  CloseFile(kept);
  // Runs the removal that StartDryRun registered; after it only kept.txt may be left.
  RunExitHandlers();
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.host())) {
    if (entry.path().filename() != "kept.txt") {
      std::fprintf(stderr, "%s stays after the exit handlers\n", entry.path().c_str());
      ++wrong;
    }
  }
  return wrong;
}

TEST(DryRunFenceTest, RefusesEveryChangeOutsideTheScratchDirectory) {
  ScratchDir dir;
  // The count of wrong cases becomes the child's exit status, so 0 means that all held.
  EXPECT_EXIT(std::exit(TryChangesBehindTheFence(dir)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zandrel::dos
