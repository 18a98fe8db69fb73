// The extractor's archive reading over damaged and hostile archives: a member is
// extracted, refused with a one-line reason or handed over, never a crash. Each of
// the extractor's two programs links its own reader, so each has its harness: the
// one that includes this with the reader it is linked with. Input: the archive.
#ifndef ZANDREL_FUZZ_EXTRACTOR_HARNESS_H_
#define ZANDREL_FUZZ_EXTRACTOR_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/pkunzip/extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::WriteFile("FUZZ.ZIP", std::string(reinterpret_cast<const char*>(data), size));
  std::string member, reason;
  size_t which = 0;
  const ExtractOutcome outcome =
      ExtractMember(fuzz::DosPath("FUZZ.ZIP"), {"FILE_ID.DIZ", "DESC.SDI"}, which, member, reason);
  if (outcome == ExtractOutcome::kRefused &&
      (reason.empty() || reason.find_first_of("\r\n") != std::string::npos)) {
    __builtin_trap();  // a refusal says why, in one line
  }
  if (outcome == ExtractOutcome::kExtracted && (member.size() > kMaxMemberSize || which > 1)) {
    __builtin_trap();
  }
  return 0;
}

#endif  // ZANDREL_FUZZ_EXTRACTOR_HARNESS_H_
