#include "app/driver.h"

#include <algorithm>

#include "app/activity_log.h"
#include "app/dry_run.h"
#include "app/journal.h"
#include "app/night.h"
#include "app/screening.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/upload.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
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
  // On disk, time and name, before the journal goes.
  CheckDos(dos::CommitFile(stamp), "can't commit " + stamp.path);
  CheckDos(dos::CloseFile(stamp), "can't close " + stamp.path);
  CheckDos(dos::CommitDirectoryOf(stamp.path), "can't commit " + stamp.path);
}

constexpr std::string_view kRunLockName = "zandrel.lck";

// One run per HomeDir: a second one touches nothing and says who runs. The lock
// stays with this process until it ends, however it ends. A dry run takes none; it
// tells of a run going on.
void TakeRunLock(const RunContext& run) {
  dos::File lock;
  lock.path = run.InHomeDir(kRunLockName);
  int64_t holder = 0;
  uint16_t code = run.DryRun ? dos::RunLockHolder(lock.path, holder) : dos::TakeRunLock(lock, holder);
  if (code == dos::kLockViolation || (run.DryRun && code == dos::kOk && holder != 0)) {
    const std::string line = "a run is already going in this HomeDir (" + run.HomeDir + "), process " +
                             std::to_string(holder);
    if (run.DryRun) {
      ShowPreview(run, line + ": this dry run shows what a run would do once it has ended");
      return;
    }
    dos::ConsoleWriteLine("ERROR: Zandrel not started: " + line + ".");
    dos::Halt(1);
  }
  CheckDos(code, "can't lock " + lock.path);
  if (lock.handle != dos::kNoHandle) {
    dos::AddExitHandler([lock]() mutable { dos::CloseFile(lock); });
  }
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
    TakeRunLock(run);
  } else {
    TakeRunLock(run);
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
  dos::SetEndObserver([&run](std::string_view line) {
    WriteLog(run, true, "ERROR: " + std::string(line));
    WriteNightSummary(run);
  });
  run.LastRunStamp = ReadLastRunStamp(run);
  OpenNight(run);
  OpenJournal(run);
  const Settings settings = LoadSettings(run);
  Screening screening;
  screening.Setup(run, settings);
  screening.StartNight(run);

  dos::TextFile config;
  config.OpenRead(config_path);
  std::string line;
  while (config.ReadLine(line)) {
    const ConfigLine job = SplitConfigLine(line);
    ProcessArea(run, job.AreaName, job.UploadListPath, job.SubboardName, &screening, settings);
  }
  config.Close();
  screening.EndNight(run);
  if (const std::string summary = screening.SummaryText(); !summary.empty()) {
    WriteLog(run, true, "Screening: " + summary + ".");
  }
  CloseBbsConfig();

  // timedate.dat first, then what the next run goes by, and only then the journal
  // goes: a run killed between them leaves a journal the next run takes up.
  if (!run.DryRun) {
    CommitJournal(run);
    StampThisRun(run);
  }
  CloseNight(run);
  if (!run.DryRun) DeleteJournal(run);
  WriteNightSummary(run);
  ChangeDirectory(run.HomeDir);
}

int RunZandrel(const std::vector<std::string>& args, RunContext& run) {
  return dos::RunProgram([&] {
    StartSubsystems();
    RunMainSequence(args, run);
    return 0;
  });
}

}  // namespace zandrel
