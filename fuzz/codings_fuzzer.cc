// The extractor's own decoders of the DOS archivers' codings (LHA and ARJ's, ARC's),
// which read member data from hostile uploads: each answers, never crashes, never
// gives more than asked. Input: one byte choosing the coding, then the packed data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/pkunzip/arc_decoder.h"
#include "tools/pkunzip/lzh_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  if (size == 0) return 0;
  constexpr size_t kSize = 65536;
  const std::string_view packed(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out;
  switch (data[0] % 7) {
    case 0:
      DecodeLzh(packed, {14, 4}, kSize, out);
      break;
    case 1:
      DecodeLzh(packed, {16, 5}, kSize, out);
      break;
    case 2:
      DecodeLzh(packed, {17, 5}, kSize, out);
      break;
    default: {
      constexpr uint8_t kMethods[] = {3, 4, 8, 9};
      DecodeArc(kMethods[data[0] % 7 - 3], packed, kSize, out);
      break;
    }
  }
  if (out.size() > kSize) __builtin_trap();
  return 0;
}
