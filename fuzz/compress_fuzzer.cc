// Line compression both ways: any line of up to 255 bytes compresses to no more than
// it was, and any stored form expands without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "textstore/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string line = bytes.substr(0, 255);
  const size_t before = line.size();
  zandrel::CompressLine(line);
  if (line.size() > before) abort();
  zandrel::ExpandLine(line);
  zandrel::ExpandLine(bytes.substr(0, 255));
  return 0;
}
