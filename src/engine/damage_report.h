// Damage found in the BBS's files, as findings (engine/finding.h) and one console line
// each. Listings, checks and repairs share it.
#ifndef ZANDREL_ENGINE_DAMAGE_REPORT_H_
#define ZANDREL_ENGINE_DAMAGE_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/finding.h"

namespace zandrel {

// The host path of a DOS path, as damage names files; the DOS path itself when no
// drive maps it.
std::string ShownPath(const std::string& dos_path);

// What stops a check or repair short of its end (a copy that can't be made, a change
// that moved meanwhile): the command says it and ends with its failure code.
struct UpkeepError {
  std::string What;
};

// How an upkeep operation on one area ended, and where it says what it did.
enum class UpkeepOutcome : uint8_t { kDone, kDamaged, kFailed };
using LineSink = std::function<void(const std::string& line)>;

// A damaged link or record met by a walk: the record that holds it, or 0 when it is
// the walk's first link (held by a header, a table or another file's record). The
// finding carries the kind and numbers; the sink gives it its file.
using DamageSink = std::function<void(int32_t holder, Finding finding)>;

// A record in use, or marked free off the free chain, that no index, chain or text
// chain of its file's owner reaches.
struct UnreachedRecord {
  std::string Path;  // the file's DOS path
  int32_t Record;
  std::string Line;  // as reported
  size_t Index;      // among the held Findings()
};

class DamageReport {
 public:
  // Where the lines go: to the console as they are found, or kept (Findings()).
  enum class Output : uint8_t { kConsole, kHeld };
  explicit DamageReport(Output output = Output::kConsole) : output_(output) {}

  void Add(Finding finding);
  // A finding of the header areas of `file` (as shown).
  void File(const std::string& file, Finding finding);
  // Reported as Add does, and kept in UnreachedRecords(); `dos_path` is the file's.
  void Unreached(Finding finding, const std::string& dos_path);
  // A sink that reports into `file`; damage at the first link is said of `start`
  // (e.g. "IndexHeader root", "record 7's ExtDescBlock").
  DamageSink SinkFor(const std::string& file, const std::string& start);
  int Count() const { return count_; }
  // The held findings as found, and their lines in the same order.
  const std::vector<Finding>& Findings() const { return held_; }
  std::vector<std::string> Lines() const;
  const std::vector<UnreachedRecord>& UnreachedRecords() const { return unreached_; }

 private:
  Output output_;
  int count_ = 0;
  std::vector<Finding> held_;
  std::vector<UnreachedRecord> unreached_;
};

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_DAMAGE_REPORT_H_
