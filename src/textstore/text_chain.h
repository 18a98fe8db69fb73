// TextBlock chains of a .MSG or .EDF file read back: the blocks in order, the text
// they hold and its lines, expanded when the file stores them compressed.
#ifndef ZANDREL_TEXTSTORE_TEXT_CHAIN_H_
#define ZANDREL_TEXTSTORE_TEXT_CHAIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/damage_report.h"
#include "engine/record_file.h"
#include "engine/record_walk.h"

namespace zandrel {

struct TextChain {
  std::vector<int32_t> Blocks;  // in chain order, as far as the chain could be followed
  std::string Text;             // the blocks' text fields, concatenated
};

// Reads the chain from `first` (a reader over TextBlocks). Damage goes to `damage`:
// that of the walk (bad link, loop, free block), a RefCount of 0, a block before the
// last that holds fewer than 250 characters, an empty last block, and a text that does
// not end with the carriage return of its last line.
TextChain ReadTextChain(RecordReader& r, int32_t first, const DamageSink& damage);

// The lines of a stored text: split at every carriage return (the one after the last
// line ends it) and, when `compressed`, expanded.
std::vector<std::string> TextLines(const std::string& text, bool compressed);

// Releases the text of a change repair takes back, under the lock the caller holds on
// `text`; nothing when `text` is null or `first` no block of it. A damaged chain is an
// UpkeepError: the check that found the change had found its text sound.
void ReleaseTakenBackText(RecordFile* text, int32_t first);

}  // namespace zandrel

#endif  // ZANDREL_TEXTSTORE_TEXT_CHAIN_H_
