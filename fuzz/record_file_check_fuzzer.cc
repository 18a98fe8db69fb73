// The checks every record file gets, over a damaged file: its header, free chain and
// tree, and the records nothing reaches; then the engine's take-backs (the leaks
// freed, a count one step behind its tree set right), after which the file must
// check clean. Input: a byte choosing the least record size, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/check_record_file.h"
#include "fuzz/fuzz_support.h"

namespace zandrel {
namespace {

constexpr int kKey = 17;  // a 4-byte key after the links

uint8_t CompareKeys(const uint8_t* key, const uint8_t* stored) {
  const int order = std::memcmp(key + kKey, stored + kKey, 4);
  return order == 0 ? 1 : order < 0 ? 0 : 2;
}

void Check(uint16_t min_size, DamageReport& report) {
  const RecordFileShape shape = {min_size, UINT16_MAX, 24};
  CheckedFile file(fuzz::DosPath("FUZZ.DAT"), shape, kKey + 4, report);
  if (!file.Usable()) return;
  file.CheckFreeChain();
  file.CheckTree(CompareKeys, CheckedFile::kOwnerUse, [](int32_t, const uint8_t*) { return true; });
  file.CheckEveryRecordAccounted(DamageKind::kUnreachedEntry);
}

// The one change of the engine's own that a killed writer leaves: the count.
std::optional<std::vector<HalfDone>> FindCount(RecordFile& f, const std::vector<Finding>& damage) {
  if (damage.size() != 1 || damage[0].Kind != DamageKind::kTreeCountWrong ||
      (damage[0].A - damage[0].B != 1 && damage[0].B - damage[0].A != 1)) {
    return std::nullopt;
  }
  return std::vector<HalfDone>{
      {HalfDoneKind::kCountOffByOne, static_cast<int32_t>(damage[0].B), 0, 0, ShownPath(f.File.path), ""}};
}

}  // namespace
}  // namespace zandrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  const uint16_t min_size = static_cast<uint16_t>(kKey + 4 + input.Byte() % 64);
  fuzz::WriteFile("FUZZ.DAT", input.Rest());
  fuzz::RunToEnd([&] {
    fuzz::CheckTakeBackAndRecheck(
        {{fuzz::DosPath("FUZZ.DAT")}, [&](DamageReport& report) { Check(min_size, report); },
         FindCount, [](const HalfDone& done, RecordFile& f, RecordFile*) { TakeBackCount(done, f); }});
  });
  return 0;
}
