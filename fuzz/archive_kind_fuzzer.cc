// Telling an upload's archive kind by its first bytes, which are anyone's: every
// input gets an answer, no read past what was given. Input: the file's first bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/archive_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  const ArchiveKind kind = SniffArchive(std::string_view(reinterpret_cast<const char*>(data), size));
  if (kind != ArchiveKind::kNone && ArchiveKindName(kind).empty()) __builtin_trap();
  return 0;
}
