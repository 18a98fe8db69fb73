// Loading the list of subboards or file directories from a damaged definition file,
// and looking names up in it. Input: a byte choosing the kind, a name to look up,
// then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bbs/area_list.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  const AreaKind kind = input.Byte() & 1 ? kFileDirectories : kSubboards;
  const std::string name = input.Part();
  fuzz::WriteAreaDefinition(kind == kSubboards ? kFileDirectories : kSubboards);
  fuzz::WriteFile(kind == kSubboards ? "SUBBOARD.SL2" : "FILEDIR.SL2", input.Rest());
  fuzz::RunToEnd([&] {
    LoadAreaList(kind);
    FindArea(name);
    FindArea("FUZZ");
  });
  return 0;
}
