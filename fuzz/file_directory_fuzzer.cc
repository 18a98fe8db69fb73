// A file area with a damaged entry file and description file: finding, adding and
// removing entries, storing and releasing extended descriptions, as uploads do. Input:
// a part of operations (what, name byte, date byte each), the .SL2's bytes as a part,
// then the .EDF's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filedir/file_directory.h"
#include "fuzz/fuzz_support.h"
#include "text/text.h"

namespace zandrel {
namespace {

void Run(FileDirectory& dir, const std::string& operations) {
  LoadAreaList(kFileDirectories);
  if (!OpenFileDirectory("FUZZ", dir)) return;
  for (size_t i = 0; i + 2 < operations.size(); i += 3) {
    const uint8_t what = static_cast<uint8_t>(operations[i]) % 4;
    const std::string name = "F" + std::to_string(static_cast<uint8_t>(operations[i + 1]) % 16);
    const uint8_t day = static_cast<uint8_t>(operations[i + 2]);
    FileEntry entry;
    int32_t n = 0;
    switch (what) {
      case 0:
        FindFileEntry(dir, name, entry, n);
        break;
      case 1: {
        // An upload: an older entry of the name goes, the new one comes with its description.
        RemoveFileEntry(dir, name);
        TextListVar lines;
        ClearTextList(lines);
        for (int line = 0; line < day % 8; ++line) AddLine(lines, name + " line " + std::to_string(line));
        entry.FileName = name;
        entry.Description = "fuzz";
        entry.UploadDate = PackedDate{static_cast<uint8_t>(day % 100), static_cast<uint8_t>(day % 12 + 1), 1};
        entry.ExtDescBlock = StoreExtendedDescription(dir, lines);
        FreeTextList(lines);
        AddFileEntry(dir, entry, n);
        if (n == 0) ReleaseExtendedDescription(dir, entry.ExtDescBlock);
        break;
      }
      case 2:
        RemoveFileEntry(dir, name);
        break;
      case 3:
        ReleaseExtendedDescription(dir, day);
        break;
    }
  }
}

}  // namespace
}  // namespace zandrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  const std::string operations = input.Part();
  fuzz::WriteAreaDefinition(kFileDirectories);
  fuzz::WriteFile("FUZZ.SL2", input.Part());
  fuzz::WriteFile("FUZZ.EDF", input.Rest());
  FileDirectory dir;
  fuzz::RunToEnd([&] { Run(dir, operations); });
  CloseFileDirectory(dir);
  return 0;
}
