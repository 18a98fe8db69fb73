// What screening reads: the hash index as a damaged file may hold it, zandrel.ini,
// a scanner's command setting and a scanner's output. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/hash_index.h"
#include "app/screening.h"
#include "app/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  if (size == 0) return 0;
  fuzz::Setup();
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::RunToEnd([&] {
    switch (data[0] % 3) {
      case 0: {
        // Whatever decodes encodes back to the same bytes but for the order of records.
        HashIndex index;
        if (index.Decode(bytes) && index.Encode().size() != bytes.size()) std::abort();
        break;
      }
      case 1: {
        std::vector<Settings::Problem> problems;
        const Settings settings = Settings::Parse(bytes, problems);
        settings.ForArea("FILES", "screening", "duplicates");
        settings.AreaValues("duplicates");
        break;
      }
      default: {
        std::vector<std::string> words;
        SplitCommand(bytes, words);
        FoundSignature(bytes);
      }
    }
  });
  return 0;
}
