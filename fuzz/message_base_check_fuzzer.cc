// A subboard's checks over damaged header, text and member files, and the message
// base's take-backs: when the damage is only leaks and posts a killed writer left
// half done, they are taken back and the base must check clean. Input: the .HDR's
// and .MBR's bytes as parts, then the .MSG's bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "msgbase/take_back.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  fuzz::WriteFile("FUZZ.HDR", input.Part());
  fuzz::WriteFile("FUZZ.MBR", input.Part());
  fuzz::WriteFile("FUZZ.MSG", input.Rest());
  fuzz::RunToEnd([&] {
    fuzz::CheckTakeBackAndRecheck(RepairedMessageBase(fuzz::DosPath("FUZZ")));
  });
  return 0;
}
