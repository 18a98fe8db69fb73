// Text files, buffered in blocks.
#include <algorithm>
#include <string>

#include "dos/dos.h"

namespace zandrel::dos {

namespace {

constexpr size_t kBlockSize = 4096;
constexpr char kCtrlZ = 26;
// The last bytes of a file that OpenAppend looks through for a Ctrl-Z to write over.
constexpr int64_t kAppendScan = 128;

[[noreturn]] void Fail(uint16_t code, std::string_view what, const std::string& path) {
  RunError(code, std::string(what) + " " + DescribePath(path));
}

}  // namespace

TextFile::~TextFile() {
  if (file_.handle == kNoHandle) return;
  // Unwinding (a halt, a failure elsewhere): keep what was written, report nothing.
  if (!reading_ && !buffer_.empty()) {
    WriteAt(file_, buffer_.data(), position_, static_cast<uint32_t>(buffer_.size()));
  }
  CloseFile(file_);
}

void TextFile::OpenRead(const std::string& path) {
  Close();
  file_.path = path;
  if (uint16_t code = OpenFile(file_, kOpenRead)) Fail(code, "open", path);
  if (uint16_t code = FileSize(file_, size_)) Fail(code, "open", path);
  reading_ = true;
  ended_ = false;
  position_ = 0;
  buffer_.clear();
  next_ = 0;
}

void TextFile::OpenRewrite(const std::string& path) {
  Close();
  file_.path = path;
  if (uint16_t code = CreateFile(file_)) Fail(code, "create", path);
  reading_ = false;
  position_ = 0;
  buffer_.clear();
}

void TextFile::OpenAppend(const std::string& path) {
  Close();
  file_.path = path;
  uint16_t code = OpenFile(file_, kOpenReadWrite);
  // A missing file is started, so the first line of a log needs no special case.
  if (code == kFileNotFound) code = CreateFile(file_);
  if (code != kOk) Fail(code, "open", path);
  int64_t size = 0;
  if (uint16_t size_code = FileSize(file_, size)) Fail(size_code, "open", path);
  reading_ = false;
  buffer_.clear();
  position_ = size;
  // As DOS programs do, new lines go over a Ctrl-Z that ends the file, so readers
  // that stop at it see them.
  int64_t tail_start = std::max<int64_t>(0, size - kAppendScan);
  std::string tail(static_cast<size_t>(size - tail_start), '\0');
  if (!tail.empty()) {
    if (uint16_t read_code = ReadAt(file_, tail.data(), tail_start, static_cast<uint32_t>(tail.size()))) {
      Fail(read_code, "read", path);
    }
    size_t ctrl_z = tail.find(kCtrlZ);
    if (ctrl_z != std::string::npos) position_ = tail_start + static_cast<int64_t>(ctrl_z);
  }
}

void TextFile::Require(bool reading, std::string_view what) {
  if (file_.handle == kNoHandle) Fail(kInvalidHandle, what, file_.path);
  if (reading_ != reading) Fail(kAccessDenied, what, file_.path);
}

void TextFile::Fill() {
  buffer_.clear();
  next_ = 0;
  int64_t left = size_ - position_;
  if (left <= 0) return;
  buffer_.resize(static_cast<size_t>(std::min<int64_t>(left, kBlockSize)));
  if (uint16_t code = ReadAt(file_, buffer_.data(), position_, static_cast<uint32_t>(buffer_.size()))) {
    Fail(code, "read", file_.path);
  }
  position_ += static_cast<int64_t>(buffer_.size());
}

bool TextFile::AtEnd() {
  Require(true, "read");
  if (ended_) return true;
  if (next_ == buffer_.size()) Fill();
  if (buffer_.empty() || buffer_[next_] == kCtrlZ) ended_ = true;
  return ended_;
}

bool TextFile::ReadLine(std::string& line, size_t max) {
  line.clear();
  if (AtEnd()) return false;
  for (;;) {
    if (next_ == buffer_.size()) Fill();
    if (buffer_.empty()) return true;  // a last line without line end
    char c = buffer_[next_];
    if (c == kCtrlZ) {
      ended_ = true;
      return true;
    }
    ++next_;
    if (c == '\n') return true;
    if (c == '\r') {
      if (next_ == buffer_.size()) Fill();
      if (!buffer_.empty() && buffer_[next_] == '\n') ++next_;
      return true;
    }
    if (line.size() < max) line += c;
  }
}

void TextFile::WriteLine(std::string_view line) {
  Require(false, "write");
  buffer_.append(line);
  buffer_.append("\r\n");
  if (buffer_.size() >= kBlockSize) Flush();
}

void TextFile::Flush() {
  if (buffer_.empty()) return;
  if (uint16_t code = WriteAt(file_, buffer_.data(), position_, static_cast<uint32_t>(buffer_.size()))) {
    Fail(code, "write", file_.path);
  }
  position_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
}

void TextFile::Close() {
  if (file_.handle == kNoHandle) return;
  if (!reading_) Flush();
  if (uint16_t code = CloseFile(file_)) Fail(code, "close", file_.path);
  buffer_.clear();
  next_ = 0;
}

}  // namespace zandrel::dos
