#include "app/driver.h"

#include <algorithm>
#include <new>

#include "app/activity_log.h"
#include "app/dry_run.h"
#include "app/journal.h"
#include "app/upload.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "engine/idle.h"
#include "engine/shared_access.h"
#include "filedir/file_directory.h"
#include "msgbase/message_base.h"
#include "text/text.h"

namespace zandrel {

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

RunStamp ReadLastRunStamp(const RunContext& run) {
  const std::string path = run.InHomeDir("timedate.dat");
  if (!FileExists(path)) return RunStamp{};
  return ReadFileStamp(path);
}

// timedate.dat, created empty: its modification time marks the end of this run.
void StampThisRun(const RunContext& run) {
  dos::File stamp;
  stamp.path = run.InHomeDir("timedate.dat");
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

void RunMainSequence(const std::vector<std::string>& args, RunContext& run) {
  dos::ConsoleWriteLine(kBanner);

  run.HomeDir = NormalizeHomeDir(dos::CurrentDirectory());
  if (run.DryRun) {
    StartDryRun(run);
  } else {
    run.TempDir = run.InHomeDir("temp");
    if (!FileExists(run.TempDir)) {
      CheckDos(dos::MakeDirectory(run.TempDir), "can't make directory " + run.TempDir);
    }
  }

  const std::string config_path = run.InHomeDir("zandrel.cfg");
  if (!FileExists(config_path)) {
    dos::ConsoleWriteLine("ERROR:  Can't find ZANDREL.CFG file!");
    dos::Halt(1);
  }

  run.NoDelete = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return UpperCase(arg) == kNoDeleteSwitch;
  });

  ChangeDirectory(run.TempDir);
  WriteLog(run, false, "");
  WriteLog(run, false, "----- " + std::string(kBanner));

  if (!OpenBbsConfig(kConfigFile)) {
    dos::ConsoleWriteLine("ERROR: Can't open CONFIG file!");
    dos::Halt(1);
  }
  // From here on stamped log lines can be written: the reason of every early end
  // goes to the log as well, so that a sysop reading it after a cron run sees why
  // the run stopped.
  dos::SetEndObserver(
      [&run](std::string_view line) { WriteLog(run, true, "ERROR: " + std::string(line)); });
  run.LastRunStamp = ReadLastRunStamp(run);
  ShowLastRunPreview(run);
  OpenJournal(run);

  dos::TextFile config;
  config.OpenRead(config_path);
  std::string line;
  while (config.ReadLine(line)) {
    const ConfigLine job = SplitConfigLine(line);
    ProcessArea(run, job.AreaName, job.UploadListPath, job.SubboardName);
  }
  config.Close();
  CloseBbsConfig();

  if (!run.DryRun) {
    StampThisRun(run);
    DeleteJournal(run);
  }
  ChangeDirectory(run.HomeDir);
}

int RunZandrel(const std::vector<std::string>& args, RunContext& run) {
  int code = 0;
  try {
    DetectMultitasker();
    EngineStartup();
    BbsConfigStartup();
    MessageBaseStartup();
    FileDirectoryStartup();
    RunMainSequence(args, run);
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
