/*
 * Checks CompressLine and ExpandLine against a table of exact byte forms used in both directions,
 * then on forms that do not read back, and last on 20000 generated lines. For each generated line,
 * Observe recovers what the steps before blank folding did. From that the last test predicts the
 * flag byte and whether ExpandLine must give the line back or must fail to. The generator gets a
 * constant seed, so a failure can be repeated with the same standard library.
 */
#include "textstore/compress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zandrel {
namespace {

// The length comes from the list, not from a terminator, so a byte 0 is kept, such as the coded
// length of a run of thirteen.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Strings are compared in this form so that a failure shows control and high bytes. The cast
// matters where char is signed: a byte of 128 or more would otherwise give a negative index.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

struct CompressCase {
  const char* what;
  std::string line;
  std::string stored;
};

// Serves both directions, so a line belongs here only if its stored form reads back to it. As an
// example, "the end" first becomes 1C, blank, 16, 'd' through codes 28 ("the") and 22 ("en"). The
// blank then folds into 16, giving 96, and both steps together put flag 6 in front.
std::vector<CompressCase> StoredForms() {
  return {
      // The format's own examples.
      {"the end", "the end", Bytes({0x06, 0x1C, 0x96, 0x64})},
      {"Hello world", "Hello world",
       Bytes({0x06, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0xF7, 0x0B, 0x6C, 0x64})},
      {"singing", "singing", Bytes({0x04, 0x73, 0x1F, 0x1F})},
      {"hyphens and blanks", "- - -", Bytes({0x02, 0x2D, 0xAD, 0xAD})},
      {"ten hyphens", std::string(10, '-'), Bytes({0x01, 0x0A, 0x2D})},
      {"run of four inside", "xaaaay", Bytes({0x78, 0x01, 0x04, 0x61, 0x79})},
      {"run of four at the end", "aaaa", "aaaa"},
      {"run of thirteen", std::string(13, '='), Bytes({0x01, 0x00, 0x3D})},
      {"run of blanks", "a    b", Bytes({0x02, 0x61, 0x01, 0x04, 0xE2})},
      {"run of 32", "x" + std::string(32, '-') + "y", Bytes({0x02, 0x78, 0x01, 0xAD, 0x79})},
      {"TAB", "one\ttwo", "one\ttwo"},
      {"high byte", "caf\xE9 ole", Bytes({0x04, 0x63, 0x61, 0x66, 0xE9, 0x20, 0x6F, 0x0E})},
      // Edge cases.
      {"empty", "", ""},
      {"final blank", "ab ", "ab "},
      {"leading blank", " ab", Bytes({0x02, 0xE1, 0x62})},
      {"case-sensitive", "The theme", Bytes({0x06, 0x54, 0x04, 0x9C, 0x6D, 0x65})},
      {"full line run", std::string(255, 'x'), Bytes({0x01, 0xFF, 0x78})},
      {"run of five at the end", "aaaaa", Bytes({0x01, 0x05, 0x61})},
      {"escape: runs and blanks only", "\x1B[0m the xxxxx",
       Bytes({0x02, 0x1B, 0x5B, 0x30, 0x6D, 0xF4, 0x68, 0x65, 0x81, 0x05, 0x78})},
      {"high byte: dictionary and runs only", "\xE9the----- x",
       Bytes({0x04, 0xE9, 0x1C, 0x01, 0x05, 0x2D, 0x20, 0x78})},
      {"CR and Ctrl-Z", "the\rend\x1A", Bytes({0x04, 0x1C, 0x0D, 0x16, 0x64, 0x1A})},
      {"CR as text", "CR\r", Bytes({0x04, 0x0F, 0x0D})},
      {"run of carriage returns", "\r\r\r\r\r", Bytes({0x01, 0x05, 0x0D})},
      {"run of codes", "ththththth", Bytes({0x04, 0x01, 0x05, 0x03})},
      {"three-letter texts first", "and you", Bytes({0x06, 0x1E, 0x9D})},
      {"blank before blank", "a   b", Bytes({0x02, 0x61, 0xA0, 0xE2})},
      {"run of 32 blanks", std::string("x") + std::string(32, ' ') + "y",
       Bytes({0x02, 0x78, 0x01, 0xA0, 0x79})},
      {"run of 200", std::string("x") + std::string(200, '-'), Bytes({0x78, 0x01, 0xC8, 0x2D})},
      {"byte 2 stays", "a\x02 b", Bytes({0x02, 0x61, 0x02, 0xE2})},
  };
}

TEST(CompressLineTest, StoredFormsAreExact) {
  for (const CompressCase& c : StoredForms()) {
    std::string line = c.line;
    CompressLine(line);
    EXPECT_EQ(Hex(line), Hex(c.stored)) << c.what;
  }
}

TEST(ExpandLineTest, ReadsTheStoredFormsBack) {
  for (const CompressCase& c : StoredForms()) {
    EXPECT_EQ(Hex(ExpandLine(c.stored)), Hex(c.line)) << c.what;
  }
}

// Stored forms that cannot be told apart from others, and how they are read.
TEST(ExpandLineTest, AmbiguousStoredForms) {
  // `read` is what ExpandLine makes of the stored form, which differs from `line` in four of the
  // cases. In the last one the run is coded 01 82 78 and the blank before it folds into the 01.
  // Unfolding turns 82 into a blank and a 2, so the marker is followed by length 32 and byte 2,
  // and the 'x' is left over.
  const struct {
    const char* what;
    std::string line;
    std::string read;
  } cases[] = {
      {"unflagged first byte 4 is taken for the flag", "\x04" "abc", "abc"},
      {"unflagged first byte 2 is taken for the flag", "\x02" "a\xE9", "a \x69"},
      {"a flag in front keeps a first byte 6", "\x06 ab", "\x06 ab"},
      {"a byte 1 of the line starts a run", "a\x01" "bc", "a" + std::string(98, 'c')},
      {"a byte 1 near the end stays", "ab\x01", "ab\x01"},
      {"a long run under flag 2 reads as 32", "a " + std::string(130, 'x') + "b",
       "a " + std::string(32, '\x02') + "xb"},
  };
  for (const auto& c : cases) {
    std::string stored = c.line;
    CompressLine(stored);
    EXPECT_EQ(Hex(ExpandLine(stored)), Hex(c.read)) << c.what;
  }
}

// What CompressLine does before its blank step: the same line behind a byte 255,
// which switches the blank step off and changes nothing else (no dictionary text
// holds it, and it never joins a run of a line without high bytes).
struct EarlySteps {
  bool dictionary = false;
  std::string runs;  // meaningful for lines without high bytes
};

EarlySteps Observe(const std::string& line) {
  std::string shielded = "\xFF" + line;
  CompressLine(shielded);
  EarlySteps steps;
  // With folding off, the only possible flag is 4. Without a flag the first byte is the 255
  // itself, so either two bytes or one must be cut off to reach the line.
  steps.dictionary = shielded[0] == 4;
  steps.runs = shielded.substr(steps.dictionary ? 2 : 1);
  return steps;
}

bool HasHighByte(const std::string& s) {
  for (const char c : s) {
    if (static_cast<uint8_t>(c) >= 128) return true;
  }
  return false;
}

// Lines are built from pieces rich in what each step acts on. No byte 1: a line's
// own byte 1 is never told from a run (see AmbiguousStoredForms).
class LineGenerator {
 public:
  explicit LineGenerator(uint32_t seed) : random_(seed) {}

  std::string Next() {
    // Drawn once per line rather than per piece, so that many lines hold no high byte at all and
    // can still be folded. Bytes 4 and 6 can turn up even without `control`, through the last case
    // of Piece.
    const bool high = Chance(3);
    const bool control = Chance(3);
    const size_t target = Below(256);
    std::string line;
    while (line.size() < target) line += Piece(high, control);
    // The last piece may overshoot the target, and CompressLine takes at most 255 bytes. A target
    // of 0 gives the empty line.
    return line.substr(0, 255);
  }

 private:
  std::string Piece(bool high, bool control) {
    static const char* const kTexts[] = {"th", "he", "in", "es", "re", "an", "te", "er", "or",
                                         "to", "le", "CR", "se", "ou", "at", "is", "nd", "il",
                                         "en", "co", "ed", "ti", "it", "the", "you", "and",
                                         "ing", "The", "Hello", "sing", "cr"};
    static const char kRunBytes[] = {' ', '-', '=', 'x', 'e', '\t', '\r', '\x02', '\0'};
    switch (Below(10)) {
      case 0:
      case 1:
        return kTexts[Below(std::size(kTexts))];
      case 2:
      case 3:
        return std::string(1 + Below(3), ' ');
      case 4:
        return std::string(1, static_cast<char>('a' + Below(26)));
      case 5: {
        const char b = high && Chance(4) ? '\xB0' : kRunBytes[Below(std::size(kRunBytes))];
        // Usually 2 to 41, on both sides of the shortest coded run and including the special
        // lengths 13 and 32. One time in sixteen it is 120 to 219, on both sides of 128, where a
        // length byte starts to look like a folded blank.
        const size_t length = Chance(16) ? 120 + Below(100) : 2 + Below(40);
        return std::string(length, b);
      }
      case 6: {
        static const char kOthers[] = {'\r', '\x1A', '\0', '\x02', '.', '5'};
        return std::string(1, kOthers[Below(std::size(kOthers))]);
      }
      case 7: {
        static const char kControls[] = {'\t', '\x1B', '\x04', '\x06', '\x03', '\x1F'};
        return control ? std::string(1, kControls[Below(std::size(kControls))]) : "w";
      }
      case 8: {
        static const char kHigh[] = {'\xE9', '\x84', '\xFF', '\x80'};
        return high ? std::string(1, kHigh[Below(std::size(kHigh))]) : "o";
      }
      default: {
        // A line's first byte may be one of the flag values.
        static const char kFlagValues[] = {'\x02', '\x04', '\x06'};
        return std::string(1, kFlagValues[Below(std::size(kFlagValues))]);
      }
    }
  }

  // The distribution includes both bounds, hence n - 1; n must be at least 1.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool Chance(size_t one_in) { return Below(one_in) == 0; }

  std::mt19937 random_;
};

// Expects run-coded text before folding. Because the generator makes no byte 1, each 1 found here
// is a run marker with its length right after it.
bool HasLongRun(const std::string& runs) {
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    if (runs[i] != 1) continue;
    if (static_cast<uint8_t>(runs[i + 1]) >= 128) return true;
    // Together with the loop's own step this passes the marker, the length and the run byte.
    i += 2;
  }
  return false;
}

TEST(ExpandLineTest, RoundTripReadsBackEveryUnambiguousLine) {
  LineGenerator generator(20240611);
  int unflagged_first = 0, long_runs = 0, read_back = 0;
  for (int n = 0; n < 20000; ++n) {
    const std::string line = generator.Next();
    std::string stored = line;
    CompressLine(stored);
    ASSERT_LE(stored.size(), line.size()) << Hex(line);

    const EarlySteps steps = Observe(line);
    const size_t last = steps.runs.empty() ? 0 : steps.runs.size() - 1;
    // A blank folds only if a byte follows it, so "ab " with its blank at index 2, the last, stays
    // unfolded. The search runs on the coded form because a length byte of 32 counts as a blank
    // too.
    const bool folded = !HasHighByte(line) && steps.runs.find(' ') < last;
    const uint8_t flag = (steps.dictionary ? 4 : 0) | (folded ? 2 : 0);
    // Without a flag nothing can be asserted here, as the line's own first byte may be 2, 4 or 6.
    if (flag != 0) {
      ASSERT_EQ(static_cast<uint8_t>(stored[0]), flag) << Hex(line);
    }

    const bool first_taken_for_flag =
        flag == 0 && !stored.empty() && (stored[0] == 2 || stored[0] == 4 || stored[0] == 6);
    const bool long_run_unfolded = folded && HasLongRun(steps.runs);
    unflagged_first += first_taken_for_flag;
    long_runs += long_run_unfolded;

    const bool ambiguous = first_taken_for_flag || long_run_unfolded;
    const bool same = ExpandLine(stored) == line;
    read_back += same;
    // Works both ways: a line predicted to be ambiguous must really fail to read back, so the
    // prediction itself is tested too.
    ASSERT_EQ(same, !ambiguous) << Hex(line) << "\nstored " << Hex(stored);
  }
  // Every kind of ambiguity was met, and most lines are not ambiguous.
  EXPECT_GT(unflagged_first, 100);
  // Guards against a generator that no longer produces such lines, which would let the loop pass
  // without testing them.
  EXPECT_GT(long_runs, 100);
  EXPECT_GT(read_back, 16000);
}

}  // namespace
}  // namespace zandrel
