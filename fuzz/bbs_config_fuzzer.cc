// Loading a damaged CONFIG.SL2, with NODES.SL2 and CHAT.SL2 when asked for. Input: a
// byte choosing the files, NODES.SL2's bytes as a part, then CONFIG.SL2's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bbs/bbs_config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  const uint8_t which = kConfigFile | (input.Byte() & (kNodesFile | kChatFile));
  fuzz::WriteFile("NODES.SL2", input.Part());
  fuzz::WriteFile("CONFIG.SL2", input.Rest());
  fuzz::RunToEnd([&] {
    BbsHomeDir.clear();
    if (OpenBbsConfig(which)) {
      ConfigDataDir();
      ConfigChatDir();
    }
  });
  return 0;
}
