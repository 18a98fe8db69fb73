// Lines from outside: ZANDREL.CFG jobs and upload-list lines, split and checked as
// the driver and the upload list do, and a text file of any bytes read into a list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/driver.h"
#include "app/upload.h"
#include "fuzz/fuzz_support.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::RunToEnd([&] {
    SplitConfigLine(bytes);
    const UploadLine line = SplitUploadLine(bytes);
    IsPlainFileName(line.FileName);
    FileExtension(line.FileName);
    fuzz::WriteFile("LINES.TXT", bytes);
    TextListVar list;
    ClearTextList(list);
    AddTextFileLines(list, fuzz::DosPath("LINES.TXT"));
    FreeTextList(list);
  });
  return 0;
}
