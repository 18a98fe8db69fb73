// Text chains in a damaged text file: storing a text as a new chain and releasing
// chains from any block. Input: a byte of flags (compress, which first), a block
// number, the lines to store as a part (split at line feeds), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/record_file.h"
#include "fuzz/fuzz_support.h"
#include "text/text.h"
#include "textstore/text_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  const uint8_t flags = input.Byte();
  const int32_t block = input.Word();
  const std::string text = input.Part();
  fuzz::WriteFile("FUZZ.MSG", input.Rest());
  fuzz::RunToEnd([&] {
    fuzz::ScopedRecordFile scoped("FUZZ.MSG");
    RecordFile& f = scoped.file;
    if (!OpenRecordFile(f)) return;
    // Only files of text blocks are ever stored into.
    if (f.RecordSize == text_block::kSize) {
      TextListVar list;
      ClearTextList(list);
      std::string_view rest = text;
      while (!rest.empty()) {
        const size_t end = rest.find('\n');
        AddLine(list, rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
      if (flags & 2) ReleaseTextChain(f, block);
      const int32_t first = StoreMessageText(f, list, flags & 1, false);
      FreeTextList(list);
      if (first != 0) ReleaseTextChain(f, first);
      if (!(flags & 2) && block != 0) ReleaseTextChain(f, block);
    }
  });
  return 0;
}
