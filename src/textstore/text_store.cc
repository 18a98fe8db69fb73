#include "textstore/text_store.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "dos/dos.h"
#include "engine/shared_access.h"
#include "textstore/compress.h"
#include "util/coding.h"

namespace zandrel {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr uint8_t kFreeBlock = free_slot::kFreeMarker;
// Every third full block, starting with the first, shows a progress dot.
constexpr int32_t kBlocksPerDot = 3;

// A record buffer that holds a whole record of the file even when its record size
// is not the 256 bytes of a TextBlock.
std::vector<uint8_t> BlockBuffer(const RecordFile& file) {
  return std::vector<uint8_t>(std::max<size_t>(file.RecordSize, text_block::kSize), 0);
}

// One store: fills 250-character blocks and writes each, already linked to the
// record the file will hand out next. Sound only while the file stays locked.
class ChainWriter {
 public:
  ChainWriter(RecordFile& file, bool progress)
      : file_(file), progress_(progress), block_(BlockBuffer(file)) {}

  void AddLine(const std::string& line) {
    for (size_t used = 0; used < line.size();) {
      const size_t n = std::min(line.size() - used, text_block::kTextMax - text_.size());
      text_.append(line, used, n);
      used += n;
      FlushFullBlock();
    }
    text_ += kCarriageReturn;
    FlushFullBlock();
  }

  // Writes the partial last block, or unlinks the look-ahead of a last full block.
  // Answers the first block, 0 when nothing was written.
  int32_t Finish() {
    if (!text_.empty()) {
      Take();
      WriteCurrent(0);
      if (progress_) dos::ConsoleWrite(".");
    } else if (current_ != 0) {
      ReadRecord(file_, current_, block_.data());
      EncodeSigned32(&block_[text_block::kNextBlock], 0);
      WriteRecord(file_, current_, block_.data());
    }
    return first_;
  }

 private:
  void FlushFullBlock() {
    if (text_.size() < text_block::kTextMax) return;
    Take();
    int32_t next = 0;
    NextFreeRecord(file_, next);
    WriteCurrent(next);
    if (progress_ && full_blocks_ % kBlocksPerDot == 0) dos::ConsoleWrite(".");
    ++full_blocks_;
    text_.clear();
  }

  void Take() {
    AllocateRecord(file_, current_);
    if (first_ == 0) first_ = current_;
  }

  void WriteCurrent(int32_t next) {
    std::fill(block_.begin(), block_.end(), 0);
    block_[text_block::kRefCount] = 1;
    EncodeShortString(&block_[text_block::kText], text_block::kTextMax, text_);
    EncodeSigned32(&block_[text_block::kNextBlock], next);
    WriteRecord(file_, current_, block_.data());
  }

  RecordFile& file_;
  const bool progress_;
  std::vector<uint8_t> block_;
  std::string text_;
  int32_t current_ = 0;
  int32_t first_ = 0;
  int32_t full_blocks_ = 0;
};

}  // namespace

int32_t StoreMessageText(RecordFile& file, TextListVar& text, bool compress, bool progress) {
  if (!text) return 0;
  // Taken even for an empty list: nothing is written then, and a busy file is
  // reported like any other.
  if (!LockRecordFile(file)) return 0;
  // Every line with its carriage return; every block but the last is full.
  size_t characters = 0;
  for (std::string& line : text->Lines) {
    if (compress) CompressLine(line);
    characters += line.size() + 1;
  }
  const size_t blocks = (characters + text_block::kTextMax - 1) / text_block::kTextMax;
  CheckFreeRecords(file, static_cast<int32_t>(blocks));
  ChainWriter writer(file, progress);
  for (const std::string& line : text->Lines) writer.AddLine(line);
  const int32_t first = writer.Finish();
  UnlockRecordFile(file);
  return first;
}

ChainRelease ReleaseTextChain(RecordFile& file, int32_t first) {
  ChainRelease outcome = ChainRelease::kAllFreed;
  std::vector<uint8_t> block = BlockBuffer(file);
  WalkGuard guard(file);
  // A block met again is a loop: one owner's share is released once.
  std::unordered_set<int32_t> met;
  for (int32_t n = first; n != 0;) {
    if (!guard.TryStep(n) || !met.insert(n).second) return ChainRelease::kDamaged;
    // Each block's owner count changes under the lock, so that two nodes releasing
    // owners of one shared block cannot lose a decrement. Without the lock the
    // rest of the chain stays allocated: leaked, never corrupted.
    if (!LockRecordFile(file)) return ChainRelease::kNotAllFreed;
    ReadRecord(file, n, block.data());
    const uint8_t owners = block[text_block::kRefCount];
    if (owners == kFreeBlock) {
      // A chain that runs into a free record is damaged (a cycle through a block
      // freed a moment ago, or a link into the free chain): a free block is never
      // released again.
      UnlockRecordFile(file);
      return ChainRelease::kDamaged;
    }
    if (owners > 1) {
      block[text_block::kRefCount] = owners - 1;
      WriteRecord(file, n, block.data());
      outcome = ChainRelease::kNotAllFreed;
    } else {
      FreeRecord(file, n);
    }
    UnlockRecordFile(file);
    n = DecodeSigned32(&block[text_block::kNextBlock]);
  }
  return outcome;
}

bool TextChainHoldsLine(RecordFile& file, int32_t first, std::string_view stored_line) {
  std::vector<uint8_t> block = BlockBuffer(file);
  const int32_t records = RecordCount(file);
  // The line being read; lines run on across blocks.
  std::string line;
  for (int32_t n = first, steps = 0; n != 0; ++steps) {
    if (n < 1 || n > records || steps >= records) return false;
    ReadRecord(file, n, block.data());
    if (block[text_block::kRefCount] == kFreeBlock) return false;
    for (const char c : DecodeShortString(&block[text_block::kText], text_block::kTextMax)) {
      if (c != kCarriageReturn) {
        // A line longer than the one looked for cannot match; it need not grow.
        if (line.size() <= stored_line.size()) line += c;
      } else if (line == stored_line) {
        return true;
      } else {
        line.clear();
      }
    }
    n = DecodeSigned32(&block[text_block::kNextBlock]);
  }
  return false;
}

}  // namespace zandrel
