/*
 * Counts for each block how many of the followed chains pass through it, then compares those
 * totals with the stored RefCounts. All calls of Follow must come before Finish, which judges by
 * the totals.
 */
#include "textstore/check_text_file.h"

#include "textstore/text_chain.h"
#include "textstore/text_store.h"

namespace zandrel {

TextFileCheck::TextFileCheck(CheckedFile& file)
    : file_(file), chains_(static_cast<size_t>(file.Reader().Count()) + 1, 0) {
  file_.CheckFreeChain();
}

void TextFileCheck::Follow(int32_t first, const std::string& owner) {
  const TextChain chain = ReadTextChain(file_.Reader(), first, file_.Sink(owner + "'s first block"));
  for (int32_t block : chain.Blocks) {
    file_.Mark(block, kInChain);
    // Stops at the type's maximum, since a wrapped count could look small enough for Finish to
    // pass.
    if (chains_[block] < UINT16_MAX) ++chains_[block];
  }
}

void TextFileCheck::Finish() {
  for (int32_t n = 1; n <= file_.Reader().Count(); ++n) {
    // One chain could exceed only a RefCount of 0, which ReadTextChain already reports.
    if (chains_[n] <= 1) continue;
    const uint8_t ref_count = file_.Reader().Read(n)[text_block::kRefCount];
    if (chains_[n] > ref_count) {
      file_.Violation(n, {DamageKind::kBlockSharedBeyondRefCount, chains_[n], ref_count});
    }
  }
  file_.CheckEveryRecordAccounted(DamageKind::kUnreachedTextBlock);
}

}  // namespace zandrel
