#include "engine/damage_report.h"

#include "dos/dos.h"

namespace zandrel {

namespace {

std::string RecordLine(const std::string& file, int32_t n, const std::string& what) {
  return file + ": record " + std::to_string(n) + ": " + what;
}

}  // namespace

std::string ShownPath(const std::string& dos_path) {
  std::string host;
  return dos::HostPath(dos_path, host) == dos::kOk ? host : dos_path;
}

void DamageReport::Record(const std::string& file, int32_t n, const std::string& what) {
  Emit(file, n, what, RecordLine(file, n, what));
}

void DamageReport::File(const std::string& file, const std::string& what) {
  Emit(file, 0, what, file + ": " + what);
}

void DamageReport::Unreached(const std::string& file, const std::string& dos_path, int32_t n,
                             const std::string& what) {
  unreached_.push_back({dos_path, n, RecordLine(file, n, what)});
  Emit(file, n, what, unreached_.back().Line);
}

void DamageReport::Emit(const std::string& file, int32_t n, const std::string& what,
                        const std::string& line) {
  ++count_;
  if (output_ == Output::kHeld) {
    held_.push_back(line);
    damages_.push_back({file, n, what});
  } else {
    dos::ConsoleWriteLine(line);
  }
}

DamageSink DamageReport::SinkFor(const std::string& file, const std::string& start) {
  return [this, file, start](int32_t holder, const std::string& what) {
    if (holder == 0) {
      File(file, start + " " + what);
    } else {
      Record(file, holder, what);
    }
  };
}

}  // namespace zandrel
