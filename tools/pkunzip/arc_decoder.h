// The codings of ARC and PAK members that are decoded in the extractor's own
// process: packed (runs), squeezed (Huffman, then runs), crunched (LZW of 9 to 12
// bits, then runs) and squashed (LZW of 9 to 13 bits). Crushed and distilled (PAK),
// and the old crunching of ARC 4, are left to the outside readers.
#ifndef ZANDREL_TOOLS_PKUNZIP_ARC_DECODER_H_
#define ZANDREL_TOOLS_PKUNZIP_ARC_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zandrel {

// True when ARC method `method` is one DecodeArc takes.
bool ArcMethodDecodedHere(uint8_t method);

// Decodes `packed`, a member coded with ARC method `method`, into `out`, which gets
// at most `limit` bytes. False when the data is no valid stream of the method or
// gives more.
bool DecodeArc(uint8_t method, std::string_view packed, size_t limit, std::string& out);

}  // namespace zandrel

#endif  // ZANDREL_TOOLS_PKUNZIP_ARC_DECODER_H_
