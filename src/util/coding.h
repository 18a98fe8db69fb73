// Byte-by-byte little-endian encoders and decoders for the BBS's on-disk records,
// and the length-prefixed short strings those records hold. Nothing here casts a
// struct over a buffer: every field is read and written at its named offset.
#ifndef ZANDREL_UTIL_CODING_H_
#define ZANDREL_UTIL_CODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zandrel {

inline void EncodeFixed16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void EncodeFixed32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t DecodeFixed16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void EncodeSigned16(uint8_t* p, int16_t v) { EncodeFixed16(p, static_cast<uint16_t>(v)); }
inline void EncodeSigned32(uint8_t* p, int32_t v) { EncodeFixed32(p, static_cast<uint32_t>(v)); }
inline int16_t DecodeSigned16(const uint8_t* p) { return static_cast<int16_t>(DecodeFixed16(p)); }
inline int32_t DecodeSigned32(const uint8_t* p) { return static_cast<int32_t>(DecodeFixed32(p)); }

// A string field declared with maximum length `max` takes max + 1 bytes: a length
// byte and the characters. A damaged length byte above `max` is cut to `max`, so a
// read never reaches into the neighbouring field. The view is the characters in
// place, for comparing without a copy.
inline std::string_view ShortStringView(const uint8_t* p, size_t max) {
  size_t len = p[0];
  if (len > max) len = max;
  return std::string_view(reinterpret_cast<const char*>(p + 1), len);
}

inline std::string DecodeShortString(const uint8_t* p, size_t max) {
  return std::string(ShortStringView(p, max));
}

// Stores `s` cut to `max` characters. Bytes of the field after the stored characters
// are left as they were, so bytes nobody interprets survive a rewrite.
inline void EncodeShortString(uint8_t* p, size_t max, std::string_view s) {
  size_t len = s.size() < max ? s.size() : max;
  p[0] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < len; ++i) p[1 + i] = static_cast<uint8_t>(s[i]);
}

}  // namespace zandrel

#endif  // ZANDREL_UTIL_CODING_H_
