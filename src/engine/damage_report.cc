/*
 * Takes findings from checks and either prints each one at once or holds it for later. File,
 * Unreached and the sinks all end in Add, so count_ covers every finding in both modes.
 */
#include "engine/damage_report.h"

#include <utility>

#include "dos/dos.h"

namespace zandrel {

std::string ShownPath(const std::string& dos_path) {
  std::string host;
  return dos::HostPath(dos_path, host) == dos::kOk ? host : dos_path;
}

void DamageReport::Add(Finding finding) {
  ++count_;
  if (output_ == Output::kHeld) {
    held_.push_back(std::move(finding));
  } else {
    dos::ConsoleWriteLine(FindingLine(finding));
  }
}

void DamageReport::File(const std::string& file, Finding finding) {
  finding.File = file;
  finding.Record = 0;
  Add(std::move(finding));
}

void DamageReport::Unreached(Finding finding, const std::string& dos_path) {
  // The line and index are taken before Add moves the finding away. With 3 findings held, this one
  // gets Index 3, the slot Add then fills.
  unreached_.push_back({dos_path, finding.Record, FindingLine(finding), held_.size()});
  Add(std::move(finding));
}

std::vector<std::string> DamageReport::Lines() const {
  std::vector<std::string> lines;
  for (const Finding& f : held_) lines.push_back(FindingLine(f));
  return lines;
}

DamageSink DamageReport::SinkFor(const std::string& file, const std::string& start) {
  // The strings are copied into the sink but the report is held by pointer, so the report must
  // outlive the sink.
  return [this, file, start](int32_t holder, Finding finding) {
    finding.File = file;
    finding.Record = holder;
    if (holder == 0) finding.Start = start;
    Add(std::move(finding));
  };
}

}  // namespace zandrel
