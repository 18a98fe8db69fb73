// Damage found in the BBS's files, one console line each: "FILE: record N: what" for
// a record, "FILE: what" for the file's header areas. Listings, checks and repairs
// share it.
#ifndef ZANDREL_ENGINE_DAMAGE_REPORT_H_
#define ZANDREL_ENGINE_DAMAGE_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
// the walk's first link (held by a header, a table or another file's record).
using DamageSink = std::function<void(int32_t holder, const std::string& what)>;

// A record in use that no index, chain or text chain of its file's owner reaches.
struct UnreachedRecord {
  std::string Path;  // the file's DOS path
  int32_t Record;
  std::string Line;  // as reported
};

// One line of damage as found: the file as shown, the record (0 for the file's header
// areas) and what is wrong.
struct Damage {
  std::string File;
  int32_t Record;
  std::string What;
};

class DamageReport {
 public:
  // Where the lines go: to the console as they are found, or kept (Lines()).
  enum class Output : uint8_t { kConsole, kHeld };
  explicit DamageReport(Output output = Output::kConsole) : output_(output) {}

  void Record(const std::string& file, int32_t n, const std::string& what);
  void File(const std::string& file, const std::string& what);
  // Reported as Record is, and kept in Unreached(); `dos_path` is the file's.
  void Unreached(const std::string& file, const std::string& dos_path, int32_t n,
                 const std::string& what);
  // A sink that reports into `file`; damage at the first link is said of `start`
  // (e.g. "IndexHeader root", "record 7's ExtDescBlock").
  DamageSink SinkFor(const std::string& file, const std::string& start);
  int Count() const { return count_; }
  const std::vector<std::string>& Lines() const { return held_; }
  // The held lines as found, in the same order.
  const std::vector<Damage>& Damages() const { return damages_; }
  const std::vector<UnreachedRecord>& UnreachedRecords() const { return unreached_; }

 private:
  void Emit(const std::string& file, int32_t n, const std::string& what,
            const std::string& line);

  Output output_;
  int count_ = 0;
  std::vector<std::string> held_;
  std::vector<Damage> damages_;
  std::vector<UnreachedRecord> unreached_;
};

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_DAMAGE_REPORT_H_
