#include "util/hash.h"

#include <string>

#include <gtest/gtest.h>

namespace zandrel {
namespace {

struct Known {
  std::string input;
  const char* sha256;
  const char* crc32;
};

// Published values, and lengths at the edges of SHA-256's 64-byte blocks and its
// 8-byte length field (55 bytes still fit one block, 56 need a second).
const Known kKnown[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "00000000"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "352441c2"},
    {"123456789", "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225",
     "cbf43926"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
     "aadfe34e"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
     "79790d37"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
     "89b46555"},
    {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3",
     "9a38da03"},
};

TEST(HashTest, KnownValuesWholeAndInEveryTwoPieces) {
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.input.size());
    // The file reader hands the bytes over in pieces of whatever size a read gives.
    for (size_t split = 0; split <= k.input.size(); split += k.input.size() > 100 ? 37 : 1) {
      Sha256 sha;
      Crc32 crc;
      sha.Update(k.input.data(), split);
      sha.Update(k.input.data() + split, k.input.size() - split);
      crc.Update(k.input.data(), split);
      crc.Update(k.input.data() + split, k.input.size() - split);
      EXPECT_EQ(HexDigest(sha.Finish()), k.sha256) << "split at " << split;
      EXPECT_EQ(HexCrc32(crc.Value()), k.crc32) << "split at " << split;
    }
  }
}

}  // namespace
}  // namespace zandrel
