// The BBS's compressed line form: dictionary codes, runs and folded blanks, with a
// leading flag byte. Read back by the BBS's own readers, so the bytes are exact.
#ifndef ZANDREL_TEXTSTORE_COMPRESS_H_
#define ZANDREL_TEXTSTORE_COMPRESS_H_

#include <string>

namespace zandrel {

// Compresses a line of at most 255 bytes in place; the result is never longer.
// Steps, in order: dictionary codes 3..31 (skipped when the line holds a byte of
// 3..12, 14..25 or 27..31), runs of four or more equal bytes as 1, length, byte
// (skipped for a run of four that ends the line), blanks folded into the byte after
// them (skipped when the line holds a byte of 128 or more). A leading flag byte
// tells which of the first and last steps acted: 4 dictionary, 2 blanks, 6 both.
// A byte 2 of the line stays where it is.
void CompressLine(std::string& line);

// The inverse, for our own tools only; the program never expands text. Some stored
// forms cannot be told apart, and are read this way:
// - A first byte 2, 4 or 6 is always the flag, so a line that got no flag and
//   starts with such a byte loses it and is read under that flag.
// - Every byte 1 followed by two more bytes (after unfolding) starts a run, so a
//   byte 1 of the line itself is misread; one near the end stays as it is.
// - Under flag 2 every byte of 128 or more is a folded blank, so a run of 128 or
//   more equal bytes in such a line reads as a run of 32.
std::string ExpandLine(const std::string& stored);

}  // namespace zandrel

#endif  // ZANDREL_TEXTSTORE_COMPRESS_H_
