/*
 * Feeds ParseTic whole TICs held in strings and checks the fields or the reason for refusal, then
 * does the same for FidoNet addresses. The first test sends one full TIC through the line endings
 * and the Ctrl-Z end; the second is a table of short texts that must parse or fail with a given
 * reason. The last two cover how absent, empty and repeated values differ, and the reading and
 * writing of addresses.
 */
#include "text/tic_file.h"

#include <gtest/gtest.h>

namespace zandrel {
namespace {

using Lines = std::vector<std::string>;

TEST(TicFileTest, ReadsTheKeywordsItUsesInAnyCaseAndLineEnd) {
  // Literals such as "\x81" "ber" are split because a hexadecimal escape takes every hex digit
  // that follows, and b and e would be read as part of it.
  const std::string body[] = {"Area GAMES", "origin 2:280/464", "FROM   2:280/464.1@fidonet",
                              "Pw SeCrEt", "File GAME.ZIP", "Lfile Game for DOS.zip",
                              "Size 150016", "Crc 0a2b3c4d", "Desc The sequel\tto the game",
                              "Ldesc first line", "LDESC", "Ldesc \x81" "ber \xc9\xcd\xbb",
                              "Replaces GAME*.ZIP", "Path 2:280/464 1700000000", "Seenby 2:280/1",
                              "Magic GAME"};
  struct Case {
    const char* name;
    const char* end;
    bool ctrl_z;
  };
  const Case cases[] = {
      {"CR LF", "\r\n", false}, {"LF", "\n", false}, {"CR", "\r", false}, {"Ctrl-Z, junk", "\r\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& line : body) text += line + c.end;
    // Were the text after the Ctrl-Z read, "Area OTHER" would contradict "Area GAMES" and the
    // parse would fail.
    if (c.ctrl_z) text += "\x1A" "Area OTHER\r\n";
    TicFile tic;
    std::string problem;
    ASSERT_TRUE(ParseTic(text, tic, problem)) << problem;
    EXPECT_EQ(tic.Area, "GAMES");
    EXPECT_EQ(tic.Origin, "2:280/464");
    EXPECT_EQ(tic.From, "2:280/464.1@fidonet");
    EXPECT_EQ(tic.Pw, "SeCrEt");
    EXPECT_EQ(tic.File, "GAME.ZIP");
    EXPECT_EQ(tic.LongName, "Game for DOS.zip");
    EXPECT_EQ(tic.Size, 150016);
    // The CRC is written in lower case in the text, so this also covers the letter digits a to d.
    EXPECT_EQ(tic.Crc, 0x0A2B3C4Du);
    EXPECT_EQ(tic.Desc, "The sequel to the game");
    // The bare "LDESC" line is kept as an empty line of the description, in its place between the
    // others, and the code page bytes come through unchanged.
    EXPECT_EQ(tic.Ldesc, (Lines{"first line", "", "\x81" "ber \xc9\xcd\xbb"}));
    EXPECT_EQ(tic.Replaces, Lines{"GAME*.ZIP"});
  }
}

TEST(TicFileTest, WhatEachKeywordMayHold) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    std::string problem_holds;
  };
  const Case cases[] = {
      {"empty: the checks find what is missing", "", true, ""},
      {"a line without a keyword", "Area GAMES\r\n2:280/464\r\n", false, "line 2 holds no keyword"},
      {"a Size that is no number", "Size 12k\r\n", false, "Size \"12k\""},
      {"a negative Size", "Size -1\r\n", false, "Size"},
      {"a Crc of nine digits", "Crc 123456789\r\n", false, "Crc \"123456789\""},
      {"a Crc that is not hexadecimal", "Crc 1234567G\r\n", false, "Crc"},
      {"an empty Crc", "Crc\r\n", false, "Crc"},
      {"a short Crc has its zeros back", "Crc 1f\r\n", true, ""},
      {"a Crc with 0x", "Crc 0xDEADBEEF\r\n", true, ""},
      {"Area twice, two values", "Area A\r\nArea B\r\n", false, "Area given twice"},
      {"File twice, same value", "File A.ZIP\r\nfile A.ZIP\r\n", true, ""},
      {"Lfile and Fullname differing", "Lfile a.zip\r\nFullname b.zip\r\n", false, "Lfile given twice"},
      {"Crc twice", "Crc 1\r\nCrc 2\r\n", false, "Crc given twice"},
      {"Pw twice", "Pw a\r\nPw b\r\n", false, "Pw given twice"},
      {"an unknown keyword is passed over", "Created by SomeTick 1.0\r\nApp X\r\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicFile tic;
    std::string problem;
    EXPECT_EQ(ParseTic(c.text, tic, problem), c.parses);
    // The reason is compared only for texts that must fail, and only in part, so the rest of the
    // wording may change.
    if (!c.parses) {
      EXPECT_NE(problem.find(c.problem_holds), std::string::npos) << problem;
    }
  }
}

TEST(TicFileTest, PasswordAndDescriptionsStandApart) {
  // One TicFile serves all the parses below, which also relies on ParseTic clearing it: otherwise
  // "two" and "three" would still stand before "long" further down.
  TicFile tic;
  std::string problem;
  ASSERT_TRUE(ParseTic("Area A\r\n", tic, problem));
  EXPECT_FALSE(tic.Pw.has_value());  // no Pw at all
  ASSERT_TRUE(ParseTic("Pw\r\n", tic, problem));
  // An absent password would compare unequal to "", so this also proves that the value is present.
  EXPECT_EQ(tic.Pw, "");  // a Pw line with nothing after it
  // Without Ldesc, the further Desc lines are the long description; with it, they go.
  ASSERT_TRUE(ParseTic("Desc one\r\nDesc two\r\nDesc three\r\n", tic, problem));
  EXPECT_EQ(tic.Desc, "one");
  EXPECT_EQ(tic.Ldesc, (Lines{"two", "three"}));
  ASSERT_TRUE(ParseTic("Desc one\r\nDesc two\r\nLdesc long\r\n", tic, problem));
  // Once an Ldesc line exists, the second Desc line is dropped and not joined to it.
  EXPECT_EQ(tic.Ldesc, Lines{"long"});
  ASSERT_TRUE(ParseTic("Replaces A*.ZIP\r\nReplaces\r\nreplaces B.TXT\r\n", tic, problem));
  // The middle Replaces has no value and leaves no empty entry behind.
  EXPECT_EQ(tic.Replaces, (Lines{"A*.ZIP", "B.TXT"}));
  ASSERT_TRUE(ParseTic("Desc \x1b[1mBold\x1b[0m\r\n", tic, problem));
  // Only the ESC becomes a blank; the rest of the sequence stays. The leading blank survives
  // because the value is stripped before its control characters are replaced.
  EXPECT_EQ(tic.Desc, " [1mBold [0m");
}

TEST(TicFileTest, Addresses) {
  struct Case {
    const char* text;
    bool parses;
    FtnAddress address;
  };
  // An explicit point 0 equals no point, and node 0 is valid while zone 0 is not. 65536 is one
  // above the limit, and a blank after the colon is no digit.
  const Case cases[] = {
      {"2:280/464", true, {2, 280, 464, 0}},
      {"2:280/464.0", true, {2, 280, 464, 0}},
      {"2:280/464.12@fidonet", true, {2, 280, 464, 12}},
      {"1:1/0", true, {1, 1, 0, 0}},
      {"0:280/464", false, {}},
      {"2:280", false, {}},
      {"280/464", false, {}},
      {"2/280:464", false, {}},
      {"2:280/464.", false, {}},
      {"2:280/464@", false, {}},
      {"2:280/4x4", false, {}},
      {"2:280/65536", false, {}},
      {"2: 280/464", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FtnAddress address;
    // Fatal, so the first address with the wrong outcome ends the test, and the fields are
    // compared only after a successful parse.
    ASSERT_EQ(ParseFtnAddress(c.text, address), c.parses);
    if (c.parses) {
      EXPECT_EQ(address, c.address);
    }
  }
  // Written back, a point of 0 disappears and any other follows a dot.
  EXPECT_EQ(FtnAddressText({2, 280, 464, 0}), "2:280/464");
  EXPECT_EQ(FtnAddressText({2, 280, 464, 1}), "2:280/464.1");
}

}  // namespace
}  // namespace zandrel
