#include "textstore/compress.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace zandrel {
namespace {

constexpr uint8_t kRunMarker = 1;
constexpr uint8_t kFoldedFlag = 2;
constexpr uint8_t kDictionaryFlag = 4;
constexpr uint8_t kBlank = 32;
constexpr uint8_t kFoldBit = 128;
constexpr uint8_t kCarriageReturn = 13;
constexpr size_t kMinRun = 4;
constexpr size_t kMaxRun = 255;

// Indexed by code; codes 0..2, 13 (carriage return) and 26 (Ctrl-Z) stand for
// nothing, so those bytes keep their own meaning in stored text.
constexpr std::array<std::string_view, 32> kDictionary = {
    "",   "",   "",    "th",  "he",  "in",  "es", "re", "an", "te", "er",
    "or", "to", "",    "le",  "CR",  "se",  "ou", "at", "is", "nd", "il",
    "en", "co", "ed",  "ti",  "",    "it",  "the", "you", "and", "ing"};

bool IsDictionaryCode(uint8_t byte) { return byte < kDictionary.size() && !kDictionary[byte].empty(); }

uint8_t At(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

// Replaces every occurrence of each text by its code, longest codes (31 down) first
// so that "ing", "and", "you" and "the" win over the pairs inside them.
bool SubstituteDictionary(std::string& line) {
  bool replaced = false;
  for (size_t code = kDictionary.size() - 1; code > 0; --code) {
    const std::string_view text = kDictionary[code];
    if (text.empty()) continue;
    for (size_t at; (at = line.find(text)) != std::string::npos;) {
      line.replace(at, text.size(), 1, static_cast<char>(code));
      replaced = true;
    }
  }
  return replaced;
}

// Codes every run of four or more equal bytes that starts at least four bytes
// before the end of the line as 1, length, byte (length 13 as 0, so no length byte
// is a carriage return).
void CodeRuns(std::string& line) {
  for (size_t p = 0; p + kMinRun < line.size();) {
    const char b = line[p];
    size_t end = p + 1;
    while (end < line.size() && line[end] == b && end - p < kMaxRun) ++end;
    const size_t length = end - p;
    if (length < kMinRun) {
      ++p;
      continue;
    }
    const uint8_t coded = length == kCarriageReturn ? 0 : static_cast<uint8_t>(length);
    line.replace(p, length, {static_cast<char>(kRunMarker), static_cast<char>(coded), b});
    p += 3;
  }
}

// Folds each blank but a final one into the byte after it. Works on bytes, so run
// length and run bytes are folded like any other. A byte 2 stays where it is.
bool FoldBlanks(std::string& line) {
  bool folded = false;
  size_t out = 0;
  for (size_t in = 0; in < line.size(); ++in, ++out) {
    if (At(line, in) == kBlank && in + 1 < line.size()) {
      ++in;
      line[out] = static_cast<char>(At(line, in) + kFoldBit);
      folded = true;
    } else {
      line[out] = line[in];
    }
  }
  line.resize(out);
  return folded;
}

}  // namespace

void CompressLine(std::string& line) {
  bool high = false;
  bool control = false;
  for (const char c : line) {
    const uint8_t byte = static_cast<uint8_t>(c);
    high = high || byte >= kFoldBit;
    control = control || IsDictionaryCode(byte);
  }
  uint8_t flag = 0;
  if (!control && SubstituteDictionary(line)) flag |= kDictionaryFlag;
  CodeRuns(line);
  if (!high && FoldBlanks(line)) flag |= kFoldedFlag;
  if (flag != 0) line.insert(line.begin(), static_cast<char>(flag));
}

std::string ExpandLine(const std::string& stored) {
  uint8_t flag = 0;
  if (!stored.empty()) {
    const uint8_t first = At(stored, 0);
    if (first == kFoldedFlag || first == kDictionaryFlag || first == (kFoldedFlag | kDictionaryFlag)) {
      flag = first;
    }
  }
  // Undo the steps in reverse order: blanks, runs, dictionary.
  std::string unfolded;
  for (size_t i = flag == 0 ? 0 : 1; i < stored.size(); ++i) {
    const uint8_t byte = At(stored, i);
    if ((flag & kFoldedFlag) != 0 && byte >= kFoldBit) {
      unfolded += static_cast<char>(kBlank);
      unfolded += static_cast<char>(byte - kFoldBit);
    } else {
      unfolded += static_cast<char>(byte);
    }
  }
  std::string unrun;
  for (size_t i = 0; i < unfolded.size(); ++i) {
    if (At(unfolded, i) == kRunMarker && i + 2 < unfolded.size()) {
      const uint8_t length = At(unfolded, i + 1);
      unrun.append(length == 0 ? kCarriageReturn : length, unfolded[i + 2]);
      i += 2;
    } else {
      unrun += unfolded[i];
    }
  }
  if ((flag & kDictionaryFlag) == 0) return unrun;
  std::string line;
  for (const char c : unrun) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (IsDictionaryCode(byte)) {
      line += kDictionary[byte];
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace zandrel
