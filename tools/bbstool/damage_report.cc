/*
 * Counts each finding as it prints it; Record and the sinks both end in File. A sink keeps a
 * pointer to its report, so the report must outlive it.
 */
#include "damage_report.h"

#include "dos/dos.h"

namespace zandrel::bbstool {

void DamageReport::Record(const std::string& file, int32_t n, const std::string& what) {
  File(file, "record " + std::to_string(n) + ": " + what);
}

void DamageReport::File(const std::string& file, const std::string& what) {
  ++count_;
  dos::ConsoleWriteLine(file + ": " + what);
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

}  // namespace zandrel::bbstool
