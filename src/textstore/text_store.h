// Long texts as chains of 256-byte TextBlocks in a text file (.MSG or .EDF). Every
// line is followed by one carriage return; lines run on across blocks.
#ifndef ZANDREL_TEXTSTORE_TEXT_STORE_H_
#define ZANDREL_TEXTSTORE_TEXT_STORE_H_

#include <cstdint>
#include <string_view>

#include "engine/record_file.h"
#include "text/text.h"

namespace zandrel {

namespace text_block {
constexpr int kRefCount = 0;   // byte; 255 marks a free record
constexpr int kText = 1;       // string[250]
constexpr int kTextMax = 250;
constexpr int kNextBlock = 252;  // int32, 0 ends the chain
constexpr int kSize = 256;
// The reserved bytes before the blocks of a new text file (.EDF or .MSG): its data
// offset is 140.
constexpr int32_t kReservedSize = 128;
}  // namespace text_block

// Stores the list as a new chain under the file's lock; answers its first block, 0
// when nothing was stored (empty list or refused lock). With compress, the list's
// lines are compressed in place. With progress, a "." goes to the console for the
// 1st, 4th, 7th, ... full block and one for a partial last block. Every record the
// chain will take from the free chain is checked before the first block is written,
// so a damaged free chain ends the run with nothing stored.
int32_t StoreMessageText(RecordFile& file, TextListVar& text, bool compress, bool progress);

// What ReleaseTextChain did.
enum class ChainRelease : uint8_t {
  kAllFreed,
  // Some block only lost one owner, or a refused lock left the rest allocated.
  kNotAllFreed,
  // The walk met damage (a link outside the file, a walk longer than the file, a
  // block already free) and stopped there: the chain is being thrown away, so the
  // damaged rest is left as it was, and the caller reports it.
  kDamaged,
};
// Releases one owner's share of the chain: a block with more owners loses one, the
// others are freed. Each block is changed under the file's lock.
ChainRelease ReleaseTextChain(RecordFile& file, int32_t first);
// True when one of the lines of the chain from `first` is `stored_line`, compared in
// the form the file keeps (compressed for a file that compresses). Reads without a
// lock of its own. The text ends at a block that is free, a link outside the file or
// a walk longer than the file: a damaged chain is only not looked at further.
bool TextChainHoldsLine(RecordFile& file, int32_t first, std::string_view stored_line);

}  // namespace zandrel

#endif  // ZANDREL_TEXTSTORE_TEXT_STORE_H_
