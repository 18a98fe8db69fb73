// The static-Huffman LZ77 coding that LHA's -lh4- to -lh7- methods and ARJ's
// methods 1 to 3 share, decoded in the extractor's own process: a small member of
// those kinds costs no outside program. Blocks of a 16-bit count, then three code
// tables (the code lengths' code, the literal and length code, the distance code),
// then that many codes; read most significant bit first.
#ifndef ZANDREL_TOOLS_PKUNZIP_LZH_DECODER_H_
#define ZANDREL_TOOLS_PKUNZIP_LZH_DECODER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel {

// The variants: how many distance codes there are and how many bits count them.
struct LzhVariant {
  int distance_codes;  // 14 for -lh4- and -lh5-, 16 for -lh6-, 17 for -lh7- and ARJ
  int distance_bits;   // 4 for -lh4- and -lh5-, 5 for the others
};

// Decodes `packed` into `out`, which gets exactly `size` bytes. False when the
// codes are not a valid stream of the variant or give another amount, or refer
// to bytes before the start.
bool DecodeLzh(std::string_view packed, LzhVariant variant, size_t size, std::string& out);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_LZH_DECODER_H_
