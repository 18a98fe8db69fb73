/*
 * Computes SHA-256 and CRC-32 over data that may arrive in pieces, and writes both as lower-case
 * hex. The SHA-256 object gathers input into 64-byte blocks and mixes each full one into its
 * state; Finish pads through the same Update path and then reads the state out. Between calls the
 * buffer is never full, and the padding arithmetic depends on that. Finish does not reset the
 * state, so one object serves for one digest.
 */
#include "util/hash.h"

#include <algorithm>
#include <cstring>

namespace zandrel {
namespace {

constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                   0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                   0x1f83d9ab, 0x5be0cd19};

// `n` must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // The polynomial is in its reflected form, so bits leave at the low end. Entry 128 is shifted
    // seven times to 1, and the eighth step makes it 0xEDB88320 itself.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// The high half of each byte comes first, so 0x4f gives "4f", and a small byte keeps its leading
// zero.
std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

Sha256::Sha256() : state_(kInitialState) {}

void Sha256::Compress(const uint8_t* block) {
  std::array<uint32_t, 64> w;
  for (int i = 0; i < 16; ++i) {
    // SHA-256 reads its words high byte first, unlike the little-endian decoders used for the
    // records.
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25);
    const uint32_t choice = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
    const uint32_t s0 = Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    // The shift runs from h back to a, so each variable takes its neighbour's old value; e needs
    // the old d, and is set before d is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The result is added to the old state, not put in its place; this chains each block to those
  // before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::Update(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  total_ += size;
  // A part block left by an earlier call is filled first. With 60 bytes held and 10 given, 4
  // complete the block and the other 6 are kept for later.
  if (filled_ > 0) {
    const size_t take = std::min(size, block_.size() - filled_);
    std::memcpy(block_.data() + filled_, bytes, take);
    filled_ += take;
    bytes += take;
    size -= take;
    if (filled_ < block_.size()) return;
    Compress(block_.data());
    filled_ = 0;
  }
  // Whole blocks are mixed straight from the caller's data, without a copy through the buffer.
  for (; size >= block_.size(); bytes += block_.size(), size -= block_.size()) Compress(bytes);
  std::memcpy(block_.data(), bytes, size);
  filled_ = size;
}

Sha256Digest Sha256::Finish() {
  // Taken before the padding, because Update adds the padding bytes to total_ as well.
  const uint64_t bits = total_ * 8;
  static constexpr uint8_t kPad = 0x80;
  Update(&kPad, 1);
  static constexpr uint8_t kZeros[64] = {};
  // Zeros up to offset 56 leave room for the 8 length bytes. A 3-byte message holds 4 bytes here
  // and gets 52 zeros; a 60-byte one holds 61 and gets 59, running on into a second block. The
  // count is at most 63, so kZeros is long enough.
  Update(kZeros, (block_.size() + 56 - filled_) % block_.size());
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These 8 bytes complete the block, so this call mixes the last one and the state is final.
  Update(length, sizeof length);
  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  }
  return digest;
}

void Crc32::Update(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t c = register_;
  // The register carries over between calls, so data given in pieces yields the same value as in
  // one call.
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  register_ = c;
}

std::string HexDigest(const Sha256Digest& digest) { return Hex(digest.data(), digest.size()); }

std::string HexCrc32(uint32_t crc) {
  // High byte first, so the text reads like the number: 0x1 gives "00000001".
  const uint8_t bytes[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                            static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  return Hex(bytes, 4);
}

}  // namespace zandrel
