/*
 * Turns a chain of TextBlocks back into text and lines, and releases the text of a change taken
 * back. ReadTextChain joins the blocks' text and reports damage on the way. TextLines splits only
 * the joined text, since a line may run on from one block into the next.
 */
#include "textstore/text_chain.h"

#include <utility>

#include "textstore/compress.h"
#include "textstore/text_store.h"
#include "util/coding.h"

namespace zandrel {

namespace {

constexpr char kCarriageReturn = 13;

}  // namespace

TextChain ReadTextChain(RecordReader& r, int32_t first, const DamageSink& damage) {
  TextChain chain;
  size_t last_length = 0;
  bool broken = false;  // the walk stopped at damage: the text's end is unknown
  const DamageSink note_break = [&](int32_t holder, Finding finding) {
    broken = true;
    damage(holder, std::move(finding));
  };
  WalkChain(r, first, text_block::kNextBlock, WalkOver::kLiveRecords,
            [&](int32_t n, const uint8_t* block) {
              // Only the arrival of another block shows that the previous one was not the last, so
              // each length is judged one step late.
              if (!chain.Blocks.empty() && last_length != text_block::kTextMax) {
                damage(chain.Blocks.back(),
                       {DamageKind::kShortBlockBeforeLast, static_cast<int64_t>(last_length)});
              }
              if (block[text_block::kRefCount] == 0) damage(n, {DamageKind::kBlockRefCountZero});
              const std::string text = DecodeShortString(block + text_block::kText, text_block::kTextMax);
              chain.Blocks.push_back(n);
              chain.Text += text;
              last_length = text.size();
              return true;
            },
            note_break);
  if (!broken && !chain.Blocks.empty()) {
    // Has to come before the look at the last character: a single empty block leaves Text empty,
    // and back() on an empty string is undefined.
    if (last_length == 0) {
      damage(chain.Blocks.back(), {DamageKind::kLastBlockEmpty});
    } else if (chain.Text.back() != kCarriageReturn) {
      damage(chain.Blocks.back(), {DamageKind::kTextWithoutFinalReturn});
    }
  }
  return chain;
}

std::vector<std::string> TextLines(const std::string& text, bool compressed) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "ab", return, "c", return gives "ab" and "c"; `start` then equals the size, so no empty line
  // is added.
  for (size_t cr; (cr = text.find(kCarriageReturn, start)) != std::string::npos; start = cr + 1) {
    lines.push_back(text.substr(start, cr - start));
  }
  // A damaged text may lack its last carriage return; its tail is still a line.
  if (start < text.size()) lines.push_back(text.substr(start));
  // Expansion follows the split because each stored line carries its own flag byte.
  if (compressed) {
    for (std::string& line : lines) line = ExpandLine(line);
  }
  return lines;
}

void ReleaseTakenBackText(RecordFile* text, int32_t first) {
  if (text == nullptr || first <= 0 || first > RecordCount(*text)) return;
  // kNotAllFreed is accepted, as a block shared with another owner rightly stays allocated.
  if (ReleaseTextChain(*text, first) == ChainRelease::kDamaged) {
    throw UpkeepError{ShownPath(text->File.path) + ": the text of a taken-back change is damaged"};
  }
}

}  // namespace zandrel
