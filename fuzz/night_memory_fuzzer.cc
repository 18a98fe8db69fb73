// What one run leaves the next, read back whatever its bytes: lastrun.dat and the
// journal. A lastrun.dat that reads must come out of writing it again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/night/journal.h"
#include "app/night/night.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::RunToEnd([&] {
    LastRun last;
    if (ParseLastRun(bytes, last)) {
      LastRun again;
      if (!ParseLastRun(EncodeLastRun(last), again) || !(again == last)) std::abort();
    }
    const JournalContents journal = JournalContents::Parse(bytes, size % 2 == 1);
    if (journal.ParsedSize() > bytes.size()) std::abort();
  });
  return 0;
}
