#include "textstore/text_chain.h"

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
  const DamageSink note_break = [&](int32_t holder, const std::string& what) {
    broken = true;
    damage(holder, what);
  };
  WalkChain(r, first, text_block::kNextBlock, WalkOver::kLiveRecords,
            [&](int32_t n, const uint8_t* block) {
              if (!chain.Blocks.empty() && last_length != text_block::kTextMax) {
                damage(chain.Blocks.back(),
                       "holds " + std::to_string(last_length) +
                           " characters, but only a chain's last block may hold fewer than 250");
              }
              if (block[text_block::kRefCount] == 0) damage(n, "a text block with RefCount 0");
              const std::string text = DecodeShortString(block + text_block::kText, text_block::kTextMax);
              chain.Blocks.push_back(n);
              chain.Text += text;
              last_length = text.size();
              return true;
            },
            note_break);
  if (!broken && !chain.Blocks.empty()) {
    if (last_length == 0) {
      damage(chain.Blocks.back(), "the last block of a text chain holds no text");
    } else if (chain.Text.back() != kCarriageReturn) {
      damage(chain.Blocks.back(), "the text does not end with a carriage return");
    }
  }
  return chain;
}

std::vector<std::string> TextLines(const std::string& text, bool compressed) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t cr; (cr = text.find(kCarriageReturn, start)) != std::string::npos; start = cr + 1) {
    lines.push_back(text.substr(start, cr - start));
  }
  // A damaged text may lack its last carriage return; its tail is still a line.
  if (start < text.size()) lines.push_back(text.substr(start));
  if (compressed) {
    for (std::string& line : lines) line = ExpandLine(line);
  }
  return lines;
}

void ReleaseTakenBackText(RecordFile* text, int32_t first) {
  if (text == nullptr || first <= 0 || first > RecordCount(*text)) return;
  if (ReleaseTextChain(*text, first) == ChainRelease::kDamaged) {
    throw UpkeepError{ShownPath(text->File.path) + ": the text of a taken-back change is damaged"};
  }
}

}  // namespace zandrel
