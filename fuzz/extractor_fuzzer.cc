// The extractor's archive reading over damaged and hostile archives: a member is
// extracted or refused with a reason, never by a crash. Input: the archive's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/pkunzip/extractor.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::WriteFile("FUZZ.ZIP", std::string(reinterpret_cast<const char*>(data), size));
  std::string member, reason;
  for (const char* name : {"FILE_ID.DIZ", "DESC.SDI"}) {
    if (!ExtractMember(fuzz::HostPath("FUZZ.ZIP"), name, member, reason) && reason.empty()) {
      __builtin_trap();  // a refusal always says why
    }
  }
  return 0;
}
