#include "app/driver.h"

#include <algorithm>

#include "app/activity_log.h"
#include "app/config_check.h"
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

RunStamp ReadLastRunStamp(const RunContext& run) {
  const std::string path = run.InHomeDir("timedate.dat");
  if (!FileExists(path)) return RunStamp{};
  return ReadFileStamp(path);
}

// timedate.dat, created empty: its modification time marks the end of this run.
void StampThisRun(const RunContext& run) {
  dos::File stamp;
  stamp.path = run.InHomeDir("timedate.dat");
  CheckDos(dos::CreateFile(stamp), "can't create " + dos::DescribePath(stamp.path));
  // On disk, time and name, before the journal goes.
  CheckDos(dos::CommitFile(stamp), "can't commit " + dos::DescribePath(stamp.path));
  CheckDos(dos::CloseFile(stamp), "can't close " + dos::DescribePath(stamp.path));
  CheckDos(dos::CommitDirectoryOf(stamp.path), "can't commit " + dos::DescribePath(stamp.path));
}

// The line after "ERROR: Can't open CONFIG file!": where CONFIG.SL2 was looked for
// and why it did not open, in words.
std::string ConfigFailure(const RunContext& run) {
  if (BbsHomeDir.empty()) {
    const std::string slbbs = dos::GetEnv("SLBBS");
    if (slbbs.empty()) {
      // A run looks in HomeDir\temp, where it works; a dry run in its stand-in for it.
      return "SLBBS is not set, and HomeDir\\temp " + dos::DescribePath(run.InHomeDir("temp")) +
             " holds no CONFIG.SL2: set SLBBS to the BBS's directory, the DOS path of the "
             "folder of CONFIG.SL2 (SLBBS=C:\\SLBBS)";
    }
    return "SLBBS=" + slbbs + " is longer than a BBS directory may be (60 characters)";
  }
  const std::string path = dos::FullPath(BbsHomeDir + "CONFIG.SL2");
  dos::FindData found;
  const uint16_t code = dos::FindFirst(path, dos::kAttrReadOnly | dos::kAttrArchive, found);
  std::string reason;
  if (code == dos::kPathNotFound) {
    reason = "its folder does not exist (SLBBS, or the drive map, names another)";
  } else if (code == dos::kInvalidDrive) {
    reason = "its drive is not mapped";
  } else if (code != dos::kOk) {
    reason = "no such file (SLBBS, or the drive map, names another folder)";
  } else {
    dos::File file;
    file.path = path;
    const uint16_t open = dos::OpenFile(file);
    if (open == dos::kOk) dos::CloseFile(file);
    reason = std::string(dos::ErrorText(open));
    if (open == dos::kAccessDenied) {
      reason += dos::FileMode == dos::kOpenRead ? ": this user may not read it"
                                                : ": this user may not read and write it";
    }
  }
  return "CONFIG.SL2 looked for as " + dos::DescribePath(path) + ": " + reason;
}

constexpr std::string_view kRunLockName = "zandrel.lck";

// One run per HomeDir: a second one touches nothing and says who runs. The lock
// stays with this process until it ends, however it ends. A dry run or a check takes
// none; the dry run tells of a run going on.
void TakeRunLock(const RunContext& run) {
  dos::File lock;
  lock.path = run.InHomeDir(kRunLockName);
  int64_t holder = 0;
  const bool only_looks = run.DryRun || run.CheckOnly;
  const uint16_t code =
      only_looks ? dos::RunLockHolder(lock.path, holder) : dos::TakeRunLock(lock, holder);
  if (code == dos::kLockViolation || (only_looks && code == dos::kOk && holder != 0)) {
    const std::string line = "a run is already going in this HomeDir (" + run.HomeDir + "), process " +
                             std::to_string(holder);
    if (only_looks) {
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
  CheckDos(dos::ChangeDirectory(target), "can't change to directory " + dos::DescribePath(target));
}

}  // namespace

void RunMainSequence(const std::vector<std::string>& args, RunContext& run) {
  // A quiet night prints nothing; the banner still heads whatever does reach the
  // console.
  if (run.Verbose || run.DryRun || run.CheckOnly) {
    dos::ConsoleWriteLine(kBanner);
  } else {
    dos::HoldConsoleHeading(kBanner);
  }

  run.HomeDir = NormalizeHomeDir(dos::CurrentDirectory());
  // Outside a HomeDir nothing is made: temp/ only once zandrel.cfg is found.
  const std::string config_path = run.InHomeDir("zandrel.cfg");
  if (!FileExists(config_path)) {
    dos::ConsoleWriteLine("ERROR:  Can't find ZANDREL.CFG file!");
    dos::Halt(1);
  }
  TakeRunLock(run);
  if (run.DryRun || run.CheckOnly) {
    StartDryRun(run);
  } else {
    run.TempDir = run.InHomeDir("temp");
    if (!FileExists(run.TempDir)) {
      CheckDos(dos::MakeDirectory(run.TempDir),
               "can't make directory " + dos::DescribePath(run.TempDir));
    }
  }

  run.NoDelete = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return UpperCase(arg) == kNoDeleteSwitch;
  });

  ChangeDirectory(run.TempDir);
  if (!run.CheckOnly) {
    WriteLog(run, false, "");
    WriteLog(run, false, "----- " + std::string(kBanner));
  }

  if (!OpenBbsConfig(kConfigFile)) {
    dos::ConsoleWriteLine("ERROR: Can't open CONFIG file!");
    dos::ConsoleWriteLine(ConfigFailure(run));
    dos::Halt(1);
  }
  // From here on stamped log lines can be written: the reason of every early end
  // goes to the log as well, so that a sysop reading it after a cron run sees why
  // the run stopped, followed by the summary of what it did until then.
  dos::SetEndObserver([&run](std::string_view line) {
    WriteLog(run, true, "ERROR: " + std::string(line));
    if (!run.CheckOnly) WriteNightSummary(run);
  });
  run.LastRunStamp = ReadLastRunStamp(run);
  if (run.CheckOnly || run.DryRun) {
    const ConfigCheck check = CheckConfiguration(run, config_path);
    const std::vector<std::string>& findings = check.Findings;
    std::vector<std::string> lines;
    for (const std::string& note : check.Notes) lines.push_back("note: " + note);
    lines.insert(lines.end(), findings.begin(), findings.end());
    for (const std::string& line : lines) {
      if (run.CheckOnly) {
        dos::ConsoleWriteLine(line);
      } else {
        ShowPreview(run, "check: " + line);
      }
    }
    if (run.CheckOnly) {
      dos::ConsoleWriteLine(findings.empty()       ? "No findings."
                            : findings.size() == 1 ? "1 finding."
                                                   : std::to_string(findings.size()) + " findings.");
      CloseBbsConfig();
      ChangeDirectory(run.HomeDir);
      dos::Halt(findings.empty() ? 0 : 1);
    }
  }
  OpenNight(run);
  OpenJournal(run);
  const Settings settings = LoadSettings(run);
  Screening screening;
  screening.Setup(run, settings);
  // Until the end of this sequence, also when a stop ends it early.
  SetSummaryPart([&screening] { return screening.SummaryText(); });
  struct PartGuard {
    ~PartGuard() { SetSummaryPart(nullptr); }
  } part_guard;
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
  // A night with errors says so on the console, which cron mails; a clean one is quiet.
  if (!run.DryRun && LoggedErrors() > 0) {
    dos::ConsoleWriteLine(std::to_string(LoggedErrors()) +
                          (LoggedErrors() == 1 ? " ERROR line written to " : " ERROR lines written to ") +
                          dos::DescribePath(run.InHomeDir("zandrel.log")));
  }
}

int RunZandrel(const std::vector<std::string>& args, RunContext& run) {
  dos::SurviveClosedConsole();
  return dos::RunProgram([&] {
    StartSubsystems();
    RunMainSequence(args, run);
    return run.ErrorStatus && !run.DryRun && LoggedErrors() > 0 ? kErrorLinesStatus : 0;
  });
}

}  // namespace zandrel
