// Content hashes of uploads: SHA-256, by which duplicates are told apart, and the
// CRC-32 (the ZIP and FidoNet one, reflected polynomial EDB88320h) that sysops'
// tools show beside a file. Both take the bytes in pieces, so a file is read once,
// front to back, through a buffer of any size.
#ifndef ZANDREL_UTIL_HASH_H_
#define ZANDREL_UTIL_HASH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zandrel {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // The digest of everything added; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  void Compress(const uint8_t* block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> block_{};
  size_t filled_ = 0;
  uint64_t total_ = 0;  // bytes added
};

class Crc32 {
 public:
  void Update(const void* data, size_t size);
  uint32_t Value() const { return ~register_; }

 private:
  uint32_t register_ = 0xFFFFFFFFu;
};

// Lower-case hexadecimal: the digest's 64 digits, the CRC's 8.
std::string HexDigest(const Sha256Digest& digest);
std::string HexCrc32(uint32_t crc);

}  // namespace zandrel

#endif  // ZANDREL_UTIL_HASH_H_
