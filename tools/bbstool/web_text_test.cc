// The web forms of the BBS's texts, on their own.
#include "web_text.h"

#include <string>

#include <gtest/gtest.h>

namespace zandrel::bbstool {
namespace {

TEST(WebTextTest, ShowsCodePage437AsTheScreenDid) {
  struct Case {
    std::string cp437;
    std::string shown;
  };
  const Case cases[] = {
      {"\xC9\xCD\xBB\xBA\xC8\xBC", "╔═╗║╚╝"},
      {"\xB0\xB1\xB2\xDB\xDC\xDF", "░▒▓█▄▀"},
      {"caf\x82 \x80 \x9B \xE1 \xE3 \xF8 \xFA \xFB", "café Ç ¢ ß π ° · √"},
      {"a\xFF" "b", "a\u00A0b"},  // the last byte is a no-break space, not a control
      {"\x1B[1;33mGOLD\x1B[0m", "GOLD"},
      {"\x1B[2J\x1B[10;20Hhere", "here"},
      {"\x1B[1;3", ""},            // broken off at the end
      {"\x1B[1;3\x01x", "x"},      // broken off by a control character
      {"\x1Bx", "x"},              // an ESC without "[" is only itself
      {"bell\x07 nul\x01\x1F del\x7F.", "bell nul del."},
      {"\tA\tBC\t.", "        A       BC      ."},
      {"\xCD\t.", "═       ."},      // a box character takes one column
      {"plain <b> & \"q\"", "plain <b> & \"q\""},
  };
  for (const Case& c : cases) EXPECT_EQ(WebText(c.cp437), c.shown) << c.cp437;
}

TEST(WebTextTest, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(Escaped("<script>alert(\"x\" + 'y')</script> & &amp;"),
            "&lt;script&gt;alert(&quot;x&quot; + &#39;y&#39;)&lt;/script&gt; &amp; &amp;amp;");
}

TEST(WebTextTest, HexedKeepsOnlyLettersDigitsDotsAndDashes) {
  EXPECT_EQ(Hexed("GAME.ZIP", '_'), "GAME.ZIP");
  EXPECT_EQ(Hexed("R&D'S-1.TXT", '_'), "R_26D_27S-1.TXT");
  EXPECT_EQ(Hexed("A_26", '_'), "A_5F26");  // never the same as "A&"
  EXPECT_EQ(Hexed("a b/\x82", '%'), "a%20b%2F%82");
}

}  // namespace
}  // namespace zandrel::bbstool
