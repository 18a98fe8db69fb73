// Damage found in the BBS's files, one console line each: "FILE: record N: what" for
// a record, "FILE: what" for the file's header areas. Listings and checks share it.
#ifndef ZANDREL_TOOLS_BBSTOOL_DAMAGE_REPORT_H_
#define ZANDREL_TOOLS_BBSTOOL_DAMAGE_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>

namespace zandrel::bbstool {

// A damaged link or record met by a walk: the record that holds it, or 0 when it is
// the walk's first link (held by a header, a table or another file's record).
using DamageSink = std::function<void(int32_t holder, const std::string& what)>;

class DamageReport {
 public:
  void Record(const std::string& file, int32_t n, const std::string& what);
  void File(const std::string& file, const std::string& what);
  // A sink that reports into `file`; damage at the first link is said of `start`
  // (e.g. "IndexHeader root", "record 7's ExtDescBlock").
  DamageSink SinkFor(const std::string& file, const std::string& start);
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

}  // namespace zandrel::bbstool

#endif  // ZANDREL_TOOLS_BBSTOOL_DAMAGE_REPORT_H_
