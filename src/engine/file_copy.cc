/*
 * Copies whole files in pieces of at most 32 KiB, each read and written at the same offset.
 * CopyToNewFile creates its target and leaves the transfer to CopyOver, which flushes once after
 * the last piece.
 */
#include "engine/file_copy.h"

#include <algorithm>
#include <vector>

#include "engine/damage_report.h"
#include "engine/shared_access.h"

namespace zandrel {

namespace {

constexpr int64_t kChunk = 32 * 1024;

}  // namespace

// `path` must not be empty, as back() needs a last character.
std::string CopyPath(const std::string& path, char mark) {
  std::string copy = path;
  copy.back() = mark;
  return copy;
}

void CopyOver(const dos::File& from, const dos::File& to) {
  const int64_t size = SizeOfFile(from);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(size, kChunk)));
  for (int64_t at = 0; at < size; at += kChunk) {
    // A file of 40000 bytes goes as 32768 and then 7232.
    const uint32_t count = static_cast<uint32_t>(std::min(size - at, kChunk));
    ReadBytes(from, buffer.data(), at, count);
    WriteBytes(to, buffer.data(), at, count);
  }
  FlushFile(to);
}

void CopyToNewFile(const dos::File& from, const std::string& to) {
  dos::File copy;
  copy.path = to;
  if (dos::CreateFile(copy) != dos::kOk) throw UpkeepError{"can't make the copy " + ShownPath(to)};
  CopyOver(from, copy);
  dos::CloseFile(copy);
}

}  // namespace zandrel
