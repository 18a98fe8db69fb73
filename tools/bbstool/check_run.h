// The files one `bbstool check` covers: CONFIG.SL2 under a BBS home directory, the
// definition files in its DataDir and the files of every area they define; or the
// files named, each with the files it belongs with. Each file, file directory and
// message base is checked once however often it is named. The maintenance commands
// walk the same files through a CheckRun of their own.
#ifndef ZANDREL_TOOLS_BBSTOOL_CHECK_RUN_H_
#define ZANDREL_TOOLS_BBSTOOL_CHECK_RUN_H_

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bbs/area_definitions.h"
#include "engine/damage_report.h"

namespace zandrel::bbstool {

// The files of one area, checked together: a file directory (.SL2, .EDF) or a
// message base (.HDR, .MSG, .MBR).
enum class AreaFiles { kFileDirectory, kMessageBase };

// Checks the files of one area; `stem` is their DOS path without the extension.
void CheckArea(AreaFiles kind, const std::string& stem, DamageReport& report);

class CheckRun {
 public:
  explicit CheckRun(DamageReport& report) : report_(report) {}
  virtual ~CheckRun() = default;
  CheckRun(const CheckRun&) = delete;
  CheckRun& operator=(const CheckRun&) = delete;

  // The command line's DIR or FILE...: one host directory is a BBS home directory,
  // anything else names files. Fails on a path no drive maps or a file of no known kind.
  void Targets(const std::vector<std::string>& hosts);

 protected:
  // Checks one area's files into report_; an override may take locks around the
  // check or look at the area's findings on their own.
  virtual void Area(AreaFiles kind, const std::string& stem) { CheckArea(kind, stem, report_); }

  DamageReport& report_;

 private:
  void Bbs(const std::string& home_dos);
  void NamedFile(const std::string& path);
  std::string Config(const std::string& path);
  std::vector<AreaDefinition> Definitions(const std::string& path, bool file_directories);
  void AreaOnce(AreaFiles kind, const std::string& stem);
  // DOS names ignore case, so paths are compared upper-cased.
  bool Once(const std::string& kind, const std::string& path);

  std::set<std::pair<std::string, std::string>> checked_;
};

}  // namespace zandrel::bbstool

#endif  // ZANDREL_TOOLS_BBSTOOL_CHECK_RUN_H_
