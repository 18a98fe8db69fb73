// The extractor's own reading of the member headers of ARJ, LHA, ARC, ZOO and RAR
// archives, which come from hostile uploads: it answers, never crashes, never loops,
// and every refusal is one line. Input: one byte choosing the kind, then the archive.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/pkunzip/archive_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  if (size == 0) return 0;
  constexpr ArchiveKind kKinds[] = {ArchiveKind::kArj, ArchiveKind::kLha, ArchiveKind::kArc,
                                    ArchiveKind::kZoo, ArchiveKind::kRar};
  const ArchiveKind kind = kKinds[data[0] % 5];
  ArchiveBytesInMemory bytes(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::vector<ListedMember> members;
  std::string reason;
  if (!ListArchiveHeaders(kind, bytes, 0, members, reason) &&
      (reason.empty() || reason.find_first_of("\r\n") != std::string::npos)) {
    __builtin_trap();
  }
  return 0;
}
