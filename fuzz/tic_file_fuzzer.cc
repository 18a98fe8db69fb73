// The TIC files that come with a file echo's files from outside: every input parses
// or says why not, a parsed description holds no control character and no value a
// line end, and an address that parses reads back the same from its own spelling.
// Input: one byte choosing the reader (even: a TIC, odd: an address), then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/tic_file.h"

namespace {

bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool HasLineEnd(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 1) {
    FtnAddress address;
    if (ParseFtnAddress(text, address)) {
      FtnAddress again;
      if (!ParseFtnAddress(FtnAddressText(address), again) || again != address) __builtin_trap();
    }
    return 0;
  }
  TicFile tic;
  std::string problem;
  if (!ParseTic(text, tic, problem)) {
    if (problem.empty()) __builtin_trap();
    return 0;
  }
  if (HasControl(tic.Desc)) __builtin_trap();
  for (const std::string& line : tic.Ldesc) {
    if (HasControl(line)) __builtin_trap();
  }
  for (const std::string* value : {&tic.Area, &tic.From, &tic.File, &tic.LongName, &tic.Origin}) {
    if (HasLineEnd(*value)) __builtin_trap();
  }
  for (const std::string& pattern : tic.Replaces) {
    if (pattern.empty() || HasLineEnd(pattern)) __builtin_trap();
  }
  if (tic.Size.has_value() && *tic.Size < 0) __builtin_trap();
  return 0;
}
