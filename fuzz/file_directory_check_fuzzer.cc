// A file area's checks over a damaged entry file and description file, and the file
// directory's take-backs: when the damage is only leaks and changes a killed writer
// left half done, they are taken back and the area must check clean. Input: the
// .SL2's bytes as a part, then the .EDF's bytes.
#include <cstddef>
#include <cstdint>

#include "filedir/take_back.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  fuzz::WriteFile("FUZZ.SL2", input.Part());
  fuzz::WriteFile("FUZZ.EDF", input.Rest());
  fuzz::RunToEnd([&] { fuzz::CheckTakeBackAndRecheck(RepairedFileDirectory(fuzz::DosPath("FUZZ"))); });
  return 0;
}
