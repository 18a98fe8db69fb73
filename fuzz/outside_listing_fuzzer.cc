// The listings of the outside archive readers (7z, lhasa, nomarch, lsar), which
// show names taken from hostile archives: each parser answers, never crashes, and
// every name it gives is one line. Input: one byte choosing the parser, then the
// listing.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/pkunzip/outside_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  if (size == 0) return 0;
  using Parser = bool (*)(std::string_view, std::vector<ListedMember>&);
  constexpr Parser kParsers[] = {ParseSevenZipListing, ParseLhasaListing, ParseNomarchListing,
                                 ParseUnarListing};
  const Parser parse = kParsers[data[0] % 4];
  const std::string_view listing(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<ListedMember> members;
  if (parse(listing, members)) {
    for (const ListedMember& m : members) {
      if (m.name.find('\n') != std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
