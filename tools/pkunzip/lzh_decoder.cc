#include "lzh_decoder.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zandrel {
namespace {

constexpr int kLiterals = 256;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
// Literal and length codes: the 256 bytes, then a match of 3 to 256 bytes.
constexpr int kCodes = kLiterals + kMaxMatch + 2 - kMinMatch;  // 510
constexpr int kCodeCountBits = 9;
// The code lengths' own code.
constexpr int kLengthCodes = 19;
constexpr int kLengthCountBits = 5;
constexpr int kMaxCodeLength = 16;
constexpr int kCodeTableBits = 12;
constexpr int kSmallTableBits = 8;
constexpr int kMaxTableSymbols = kCodes;

class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}
  // The next 16 bits, zeros past the end.
  uint32_t Peek16() {
    while (count_ < 16) {
      const uint32_t byte = at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_]) : 0;
      ++at_;
      buffer_ |= byte << (24 - count_);
      count_ += 8;
    }
    return buffer_ >> 16;
  }
  void Skip(int n) {
    Peek16();
    buffer_ <<= n;
    count_ -= n;
  }
  uint32_t Bits(int n) {
    if (n == 0) return 0;
    const uint32_t value = Peek16() >> (16 - n);
    Skip(n);
    return value;
  }
  // True when more was read than there is, beyond the last byte's padding.
  bool Overrun() const { return at_ > bytes_.size() + 4; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  uint32_t buffer_ = 0;  // the next bits, top-aligned
  int count_ = 0;
};

// A canonical Huffman code: a table indexed by the next `table_bits` bits and, for
// longer codes, a tree below its entries.
class HuffmanTable {
 public:
  // False when the lengths do not make a complete prefix code.
  bool Build(const uint8_t* lengths, int symbols, int table_bits) {
    symbols_ = symbols;
    table_bits_ = table_bits;
    table_.assign(size_t{1} << table_bits, 0);
    left_.assign(2 * kMaxTableSymbols, 0);
    right_.assign(2 * kMaxTableSymbols, 0);
    std::array<uint32_t, kMaxCodeLength + 2> count{}, start{}, weight{};
    for (int i = 0; i < symbols; ++i) {
      if (lengths[i] > kMaxCodeLength) return false;
      ++count[lengths[i]];
    }
    start[1] = 0;
    for (int i = 1; i <= kMaxCodeLength; ++i) start[i + 1] = start[i] + (count[i] << (16 - i));
    if (start[kMaxCodeLength + 1] != (1u << 16)) return false;
    const int jut = 16 - table_bits;
    for (int i = 1; i <= table_bits; ++i) {
      start[i] >>= jut;
      weight[i] = 1u << (table_bits - i);
    }
    for (int i = table_bits + 1; i <= kMaxCodeLength; ++i) weight[i] = 1u << (16 - i);
    int avail = symbols;
    const uint32_t mask = 1u << (15 - table_bits);
    for (int symbol = 0; symbol < symbols; ++symbol) {
      const int length = lengths[symbol];
      if (length == 0) continue;
      const uint32_t next = start[length] + weight[length];
      if (length <= table_bits) {
        for (uint32_t i = start[length]; i < next; ++i) table_[i] = static_cast<uint16_t>(symbol);
      } else {
        uint32_t code = start[length];
        uint16_t* node = &table_[code >> jut];
        for (int i = length - table_bits; i > 0; --i) {
          if (*node == 0) {
            if (avail >= 2 * kMaxTableSymbols) return false;
            left_[avail] = right_[avail] = 0;
            *node = static_cast<uint16_t>(avail++);
          }
          if (*node < symbols) return false;
          node = (code & mask) ? &right_[*node] : &left_[*node];
          code <<= 1;
        }
        *node = static_cast<uint16_t>(symbol);
      }
      start[length] = next;
    }
    return true;
  }
  // Every code is this one symbol, of no bits.
  void Single(int symbol, int symbols, int table_bits) {
    symbols_ = symbols;
    table_bits_ = table_bits;
    table_.assign(size_t{1} << table_bits, static_cast<uint16_t>(symbol));
  }
  // The next symbol; its bits are not yet skipped (the lengths say how many).
  int Decode(BitReader& in) const {
    const uint32_t bits = in.Peek16();
    int symbol = table_[bits >> (16 - table_bits_)];
    uint32_t mask = 1u << (15 - table_bits_);
    while (symbol >= symbols_) {
      symbol = (bits & mask) ? right_[symbol] : left_[symbol];
      mask >>= 1;
      if (mask == 0 && symbol >= symbols_) return -1;
    }
    return symbol;
  }

 private:
  int symbols_ = 0;
  int table_bits_ = 0;
  std::vector<uint16_t> table_, left_, right_;
};

class Decoder {
 public:
  Decoder(std::string_view packed, LzhVariant variant) : in_(packed), variant_(variant) {}

  bool Run(size_t size, std::string& out) {
    out.clear();
    out.reserve(size);
    uint32_t block_left = 0;
    while (out.size() < size) {
      if (block_left == 0) {
        block_left = in_.Bits(16);
        if (block_left == 0 || !ReadSmallLengths(kLengthCodes, kLengthCountBits, 3, length_lengths_,
                                                 length_code_) ||
            !ReadCodeLengths() ||
            !ReadSmallLengths(variant_.distance_codes, variant_.distance_bits, -1,
                              distance_lengths_, distance_code_)) {
          return false;
        }
      }
      --block_left;
      const int code = code_.Decode(in_);
      if (code < 0) return false;
      in_.Skip(code_lengths_[code]);
      if (code < kLiterals) {
        out.push_back(static_cast<char>(code));
      } else {
        const size_t length = static_cast<size_t>(code - kLiterals + kMinMatch);
        const int slot = distance_code_.Decode(in_);
        if (slot < 0) return false;
        in_.Skip(distance_lengths_[slot]);
        const size_t distance =
            (slot == 0 ? 0 : (size_t{1} << (slot - 1)) + in_.Bits(slot - 1)) + 1;
        if (distance > out.size() || out.size() + length > size) return false;
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
      }
      if (in_.Overrun()) return false;
    }
    return true;
  }

 private:
  // A code's count of lengths, in `count_bits`, with `lengths` cleared. A count of 0
  // is followed by the one symbol every code of it stands for: `table` is then built
  // for that symbol and 0 returned. -1 when the count or the symbol is out of range.
  template <size_t N>
  int ReadLengthCount(int symbols, int count_bits, int table_bits, std::array<uint8_t, N>& lengths,
                      HuffmanTable& table) {
    const int n = static_cast<int>(in_.Bits(count_bits));
    lengths.fill(0);
    if (n == 0) {
      const int symbol = static_cast<int>(in_.Bits(count_bits));
      if (symbol >= symbols) return -1;
      table.Single(symbol, symbols, table_bits);
      return 0;
    }
    return n > symbols ? -1 : n;
  }

  // The lengths of a small code (the lengths' code, the distance code): a count,
  // then each length in 3 bits, 7 and up in unary beyond; after the `special`-th,
  // 2 bits of zeros to skip.
  bool ReadSmallLengths(int symbols, int count_bits, int special, std::array<uint8_t, 32>& lengths,
                        HuffmanTable& table) {
    const int n = ReadLengthCount(symbols, count_bits, kSmallTableBits, lengths, table);
    if (n <= 0) return n == 0;
    for (int i = 0; i < n;) {
      int length = static_cast<int>(in_.Peek16() >> 13);
      if (length == 7) {
        uint32_t mask = 1u << 12;
        while (in_.Peek16() & mask) {
          mask >>= 1;
          if (++length > kMaxCodeLength) return false;
        }
      }
      in_.Skip(length < 7 ? 3 : length - 3);
      lengths[i++] = static_cast<uint8_t>(length);
      if (i == special) {
        for (int zeros = static_cast<int>(in_.Bits(2)); zeros > 0 && i < n; --zeros) lengths[i++] = 0;
      }
    }
    return table.Build(lengths.data(), symbols, kSmallTableBits);
  }

  // The literal and length code's lengths, coded with the lengths' code: 0 one
  // zero, 1 three to 18 zeros, 2 twenty to 531 zeros, n a length of n - 2.
  bool ReadCodeLengths() {
    const int n = ReadLengthCount(kCodes, kCodeCountBits, kCodeTableBits, code_lengths_, code_);
    if (n <= 0) return n == 0;
    for (int i = 0; i < n;) {
      const int c = length_code_.Decode(in_);
      if (c < 0) return false;
      in_.Skip(length_lengths_[c]);
      if (c <= 2) {
        int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(in_.Bits(4)) + 3
                                         : static_cast<int>(in_.Bits(kCodeCountBits)) + 20;
        if (i + zeros > n) return false;
        while (zeros-- > 0) code_lengths_[i++] = 0;
      } else {
        code_lengths_[i++] = static_cast<uint8_t>(c - 2);
      }
    }
    return code_.Build(code_lengths_.data(), kCodes, kCodeTableBits);
  }

  BitReader in_;
  LzhVariant variant_;
  std::array<uint8_t, 32> length_lengths_{}, distance_lengths_{};
  std::array<uint8_t, kCodes> code_lengths_{};
  HuffmanTable length_code_, distance_code_, code_;
};

}  // namespace

bool DecodeLzh(std::string_view packed, LzhVariant variant, size_t size, std::string& out) {
  Decoder decoder(packed, variant);
  if (decoder.Run(size, out)) return true;
  out.clear();
  return false;
}

}  // namespace zandrel
