// What every fuzz harness shares: a scratch drive C: that the harness writes the BBS
// files of one input to, the program's start-up steps, inputs split into the parts a
// harness needs, and a run in which the program's own ending (a damaged-index stop, a
// run-time error) is an answer, not a crash.
//
// A harness defines LLVMFuzzerTestOneInput. Built with -DZANDREL_FUZZ=ON it is a
// libFuzzer target; otherwise regression_main.cc feeds it the kept inputs.
#ifndef ZANDREL_FUZZ_FUZZ_SUPPORT_H_
#define ZANDREL_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/area_list.h"
#include "engine/damage_report.h"
#include "engine/record_file.h"
#include "engine/repair.h"

namespace zandrel::fuzz {

// Takes parts from the front of an input; what the input lacks reads as 0 or empty.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t Byte();
  // A little-endian 16-bit number.
  uint16_t Word();
  // A part of its own: a 16-bit length, then that many bytes (fewer at the end).
  std::string Part();
  std::string Rest();

 private:
  const uint8_t* data_;
  size_t size_;
};

// Once per process: maps C: to a fresh scratch directory and enters it, silences the
// console, runs the program's start-up steps and keeps host tools off the PATH.
void Setup();
// The DOS path C:\name and its host path, and writing the bytes there (a fresh file).
std::string DosPath(const std::string& name);
std::string HostPath(const std::string& name);
void WriteFile(const std::string& name, const std::string& bytes);
// Makes the scratch drive's CONFIG.SL2 name C:\ as the BBS's data directory and
// writes there the definition file (FILEDIR.SL2 or SUBBOARD.SL2) of the one area
// FUZZ, whose files lie in C:\ too.
void WriteAreaDefinition(AreaKind kind);

// A record file of the harness's own (the program's exit handlers know only the
// program's), closed however the run ends.
struct ScopedRecordFile {
  explicit ScopedRecordFile(const std::string& name);
  ~ScopedRecordFile() { CloseRecordFile(file); }
  ScopedRecordFile(const ScopedRecordFile&) = delete;
  ScopedRecordFile& operator=(const ScopedRecordFile&) = delete;
  RecordFile file = ClosedRecordFile;
};

// An area's take-backs, as repair makes them on a quiet BBS: the area's check reports
// its files into a held report. When all of its damage is records nothing reaches in
// the files repair changes and changes the area accepts as half done, those files are
// opened and locked, each change is taken back, the leaks are freed, and the area
// must then check clean: anything still found ends the process as a crash would.
// Every finding's text is made on the way.
void CheckTakeBackAndRecheck(const RepairedArea& area);

// Runs `call` as the program would: a halt ends it as the program's end would. Then
// closes what the program's exit handlers close.
void RunToEnd(void (*call)(void*), void* context);
template <typename Call>
void RunToEnd(Call call) {
  RunToEnd([](void* c) { (*static_cast<Call*>(c))(); }, &call);
}

}  // namespace zandrel::fuzz

#endif  // ZANDREL_FUZZ_FUZZ_SUPPORT_H_
