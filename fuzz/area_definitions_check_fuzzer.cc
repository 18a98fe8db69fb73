// The checks of the BBS-wide files over damaged ones: CONFIG.SL2's size, Version and
// DataDir, and a definition file's header, free chain, name tree, area names and data
// paths. Input: a byte (bit 0: file directories), CONFIG.SL2's bytes as a part, then
// the definition file's bytes.
#include <cstddef>
#include <cstdint>

#include "bbs/check_definitions.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  const bool file_directories = (input.Byte() & 1) != 0;
  fuzz::WriteFile("CONFIG.SL2", input.Part());
  fuzz::WriteFile("AREAS.SL2", input.Rest());
  fuzz::RunToEnd([&] {
    DamageReport report(DamageReport::Output::kHeld);
    CheckConfig(fuzz::DosPath("CONFIG.SL2"), report);
    CheckAreaDefinitions(fuzz::DosPath("AREAS.SL2"), file_directories, report);
    report.Lines();
  });
  return 0;
}
