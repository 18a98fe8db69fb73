/*
 * Turns the bytes of a description list into entries in one pass. ParseFileList cuts the text at
 * the first Ctrl-Z, then sorts each line by how it starts: blank, continuation, remark or entry.
 * SplitEntry takes an entry line apart, and a continuation goes onto the last entry pushed, so the
 * order of the lines matters. FileListFormOf finds, from a list's name, the form that steers both.
 */
#include "text/file_lists.h"

#include "text/text.h"

namespace zandrel {
namespace {

constexpr char kContinuation = '|';
constexpr char kFourDosData = '\x04';  // Ctrl-D: 4DOS's own data follows
constexpr char kEndOfText = '\x1a';    // Ctrl-Z ends a DOS text file

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimmedLeft(std::string_view s) {
  while (!s.empty() && IsBlankOrTab(s.front())) s.remove_prefix(1);
  return s;
}

std::string TrimmedRight(std::string_view s) {
  while (!s.empty() && (IsBlankOrTab(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Splits "NAME rest" or, for DESCRIPT.ION, "\"long name\" rest"; false when the
// line names nothing.
bool SplitEntry(std::string_view line, FileListForm form, ListedFile& entry) {
  std::string_view rest;
  if (form == FileListForm::kDescriptIon && line.starts_with('"')) {
    const size_t close = line.find('"', 1);
    // An unclosed quote and a pair of quotes with nothing between them both name no file.
    if (close == std::string_view::npos || close == 1) return false;
    entry.Name = std::string(line.substr(1, close - 1));
    rest = line.substr(close + 1);
  } else {
    size_t end = 0;
    while (end < line.size() && !IsBlankOrTab(line[end])) ++end;
    entry.Name = std::string(line.substr(0, end));
    rest = line.substr(end);
  }
  if (form == FileListForm::kDescriptIon) rest = rest.substr(0, rest.find(kFourDosData));
  // Lines gets one element even when the description is empty, so continuations start at the
  // second.
  entry.Lines = {TrimmedRight(TrimmedLeft(rest))};
  return !entry.Name.empty();
}

}  // namespace

std::vector<ListedFile> ParseFileList(std::string_view text, FileListForm form) {
  text = text.substr(0, text.find(kEndOfText));
  std::vector<ListedFile> entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Without the npos test, end + 1 would wrap to 0 and the last line would be read forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view left = TrimmedLeft(line);
    if (TrimmedRight(left).empty()) continue;
    const bool continues = left.starts_with(kContinuation) || IsBlankOrTab(line.front());
    // Tested before the remark signs, so an indented ";" or "-" still continues the entry above.
    if (continues) {
      if (form == FileListForm::kFilesBbs && !entries.empty()) {
        std::string_view more = left.starts_with(kContinuation) ? left.substr(1) : left;
        // After a bar one blank goes and the rest stays, so "|   art" keeps two blanks of indent;
        // without a bar the whole indent goes.
        if (left.starts_with(kContinuation) && more.starts_with(' ')) more.remove_prefix(1);
        entries.back().Lines.push_back(TrimmedRight(more));
      }
      continue;
    }
    if (line.starts_with(';') || line.starts_with('-')) continue;
    ListedFile entry;
    if (SplitEntry(line, form, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

bool FileListFormOf(std::string_view path, FileListForm& form) {
  // A colon ends the path part too, so "D:FILES.BBS" is recognised.
  const size_t slash = path.find_last_of("\\:");
  const std::string name = UpperCase(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name == "FILES.BBS") {
    form = FileListForm::kFilesBbs;
  } else if (name == "DESCRIPT.ION") {
    form = FileListForm::kDescriptIon;
  } else {
    return false;
  }
  return true;
}

}  // namespace zandrel
