// Checks of a text file (.MSG or .EDF) through the chains its owners name: every
// chain valid (text_chain.h), no block in more chains than its RefCount allows, and
// no live block in no chain.
#ifndef ZANDREL_TEXTSTORE_CHECK_TEXT_FILE_H_
#define ZANDREL_TEXTSTORE_CHECK_TEXT_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/check_record_file.h"

namespace zandrel {

class TextFileCheck {
 public:
  // `file` must be usable; its free chain is checked here.
  explicit TextFileCheck(CheckedFile& file);
  // Follows the chain from `first`, which `owner` names (e.g. "UPLOADS.SL2 record 3").
  void Follow(int32_t first, const std::string& owner);
  // Blocks shared beyond their RefCount, and blocks no chain reached.
  void Finish();

 private:
  static constexpr uint8_t kInChain = CheckedFile::kOwnerUse;
  CheckedFile& file_;
  std::vector<uint16_t> chains_;  // chains met per block, saturating
};

}  // namespace zandrel

#endif  // ZANDREL_TEXTSTORE_CHECK_TEXT_FILE_H_
