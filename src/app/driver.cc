#include "app/driver.h"

#include <algorithm>
#include <new>

#include "app/activity_log.h"
#include "app/dry_run.h"
#include "app/journal.h"
#include "text/text.h"
#include "app/upload.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "engine/idle.h"
#include "engine/shared_access.h"
#include "filedir/file_directory.h"
#include "msgbase/message_base.h"

namespace zandrel {

std::string HomeDir;
std::string TempDir;
bool NoDelete = false;
RunStamp LastRunStamp;

namespace {

constexpr std::string_view kNoDeleteSwitch = "/NODELETE";

// One field of a ZANDREL.CFG line: everything up to and including the first blank,
// upper-cased and trimmed; the rest of the line, trimmed, stays in `line`.
std::string TakeField(std::string& line) {
  const size_t blank = line.find(' ');
  const size_t count = blank == std::string::npos ? 0 : blank + 1;
  std::string field = UpperCase(std::string_view(line).substr(0, count));
  Trim(field);
  line.erase(0, count);
  Trim(line);
  return field;
}

RunStamp ReadLastRunStamp() {
  const std::string path = InHomeDir("timedate.dat");
  if (!FileExists(path)) return RunStamp{};
  return ReadFileStamp(path);
}

// timedate.dat, created empty: its modification time marks the end of this run.
void StampThisRun() {
  dos::File stamp;
  stamp.path = InHomeDir("timedate.dat");
  CheckDos(dos::CreateFile(stamp), "can't create " + stamp.path);
  CheckDos(dos::CloseFile(stamp), "can't close " + stamp.path);
}

void ChangeDirectory(const std::string& directory) {
  // "C:" alone would name the drive's current directory, not its root.
  const std::string target = directory.ends_with(':') ? directory + "\\" : directory;
  CheckDos(dos::ChangeDirectory(target), "can't change to directory " + target);
}

}  // namespace

ConfigLine SplitConfigLine(std::string line) {
  ConfigLine fields;
  Trim(line);
  fields.AreaName = TakeField(line);
  fields.UploadListPath = TakeField(line);
  fields.SubboardName = std::move(line);
  return fields;
}

std::string NormalizeHomeDir(std::string directory) {
  if (directory.ends_with('\\')) directory.pop_back();
  return directory;
}

std::string InHomeDir(std::string_view name) { return HomeDir + "\\" + std::string(name); }
std::string InTempDir(std::string_view name) { return TempDir + "\\" + std::string(name); }

RunStamp UnpackFileTime(uint16_t date, uint16_t time) {
  RunStamp stamp;
  stamp.Year = static_cast<uint16_t>(1980 + (date >> 9));
  stamp.Month = (date >> 5) & 0x0F;
  stamp.Day = date & 0x1F;
  stamp.Hour = time >> 11;
  stamp.Minute = (time >> 5) & 0x3F;
  stamp.Second = static_cast<uint16_t>((time & 0x1F) * 2);
  return stamp;
}

uint16_t ReadFileTime(const std::string& path, uint8_t mode, RunStamp& stamp,
                      std::string_view& step) {
  dos::File file;
  file.path = path;
  step = "open";
  if (const uint16_t code = dos::OpenFile(file, mode)) return code;
  uint16_t date = 0;
  uint16_t time = 0;
  const uint16_t code = dos::GetFileTime(file, date, time);
  const uint16_t close_code = dos::CloseFile(file);
  if (code != dos::kOk) {
    step = "read the time of";
    return code;
  }
  if (close_code != dos::kOk) {
    step = "close";
    return close_code;
  }
  stamp = UnpackFileTime(date, time);
  return dos::kOk;
}

RunStamp ReadFileStamp(const std::string& path) {
  RunStamp stamp;
  std::string_view step;
  const uint16_t code = ReadFileTime(path, dos::FileMode, stamp, step);
  CheckDos(code, "can't " + std::string(step) + " " + path);
  return stamp;
}

bool FileExists(const std::string& path) {
  dos::FindData found;
  return dos::FindFirst(path, dos::kAttrAny, found) == dos::kOk;
}

bool IsFile(const std::string& path) {
  constexpr uint8_t kFileAttributes =
      dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;
  dos::FindData found;
  return dos::FindFirst(path, kFileAttributes, found) == dos::kOk &&
         (found.attr & (dos::kAttrDirectory | dos::kAttrVolume)) == 0;
}

void DeleteFile(const std::string& path) { CheckDos(dos::DeleteFile(path), "can't delete " + path); }

void CheckDos(uint16_t code, std::string_view what) {
  if (code != dos::kOk) dos::RunError(code, what);
}

void RunMainSequence(const std::vector<std::string>& args) {
  dos::ConsoleWriteLine(kBanner);

  HomeDir = NormalizeHomeDir(dos::CurrentDirectory());
  if (DryRun) {
    StartDryRun();
  } else {
    TempDir = InHomeDir("temp");
    if (!FileExists(TempDir)) CheckDos(dos::MakeDirectory(TempDir), "can't make directory " + TempDir);
  }

  const std::string config_path = InHomeDir("zandrel.cfg");
  if (!FileExists(config_path)) {
    dos::ConsoleWriteLine("ERROR:  Can't find ZANDREL.CFG file!");
    dos::Halt(1);
  }

  NoDelete = std::any_of(args.begin(), args.end(),
                         [](const std::string& arg) { return UpperCase(arg) == kNoDeleteSwitch; });

  ChangeDirectory(TempDir);
  WriteLog(false, "");
  WriteLog(false, "----- " + std::string(kBanner));

  if (!OpenBbsConfig(kConfigFile)) {
    dos::ConsoleWriteLine("ERROR: Can't open CONFIG file!");
    dos::Halt(1);
  }
  // From here on stamped log lines can be written: the reason of every early end
  // goes to the log as well, so that a sysop reading it after a cron run sees why
  // the run stopped.
  dos::SetEndObserver(
      [](std::string_view line) { WriteLog(true, "ERROR: " + std::string(line)); });
  LastRunStamp = ReadLastRunStamp();
  ShowLastRunPreview();
  OpenJournal();

  dos::TextFile config;
  config.OpenRead(config_path);
  std::string line;
  while (config.ReadLine(line)) {
    const ConfigLine job = SplitConfigLine(line);
    ProcessArea(job.AreaName, job.UploadListPath, job.SubboardName);
  }
  config.Close();
  CloseBbsConfig();

  if (!DryRun) {
    StampThisRun();
    DeleteJournal();
  }
  ChangeDirectory(HomeDir);
}

int RunZandrel(const std::vector<std::string>& args) {
  int code = 0;
  try {
    DetectMultitasker();
    EngineStartup();
    BbsConfigStartup();
    MessageBaseStartup();
    FileDirectoryStartup();
    RunMainSequence(args);
  } catch (const dos::ProgramExit& exit) {
    code = exit.code;
  } catch (const std::bad_alloc&) {
    dos::ReportEnd("Runtime error 203: out of memory");
    code = dos::kOutOfMemory;
  }
  dos::RunExitHandlers();
  dos::SetEndObserver(nullptr);
  return code;
}

}  // namespace zandrel
