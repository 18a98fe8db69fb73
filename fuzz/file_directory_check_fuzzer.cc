// A file area's checks over a damaged entry file and description file, and the file
// directory's take-backs: when the damage is only leaks and changes a killed writer
// left half done, they are taken back and the area must check clean. Input: the
// .SL2's bytes as a part, then the .EDF's bytes.
#include <cstddef>
#include <cstdint>

#include "filedir/check_file_directory.h"
#include "filedir/take_back.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  fuzz::WriteFile("FUZZ.SL2", input.Part());
  fuzz::WriteFile("FUZZ.EDF", input.Rest());
  const std::string sl2 = fuzz::DosPath("FUZZ.SL2"), edf = fuzz::DosPath("FUZZ.EDF");
  fuzz::RunToEnd([&] {
    fuzz::CheckTakeBackAndRecheck(
        {sl2, edf}, [&](DamageReport& report) { CheckFileDirectory(sl2, edf, report); },
        FindFileDirectoryHalfDone, TakeBackInFileDirectory);
  });
  return 0;
}
