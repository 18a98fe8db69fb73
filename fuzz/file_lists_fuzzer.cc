// The FILES.BBS and DESCRIPT.ION lists that come with uploads and CD-ROMs: every
// input parses, and every entry has a name and a first line. Input: one byte
// choosing the form, then the list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/file_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  if (size == 0) return 0;
  const FileListForm form = data[0] % 2 == 0 ? FileListForm::kFilesBbs : FileListForm::kDescriptIon;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const ListedFile& entry : ParseFileList(text, form)) {
    if (entry.Name.empty() || entry.Lines.empty()) __builtin_trap();
  }
  return 0;
}
