#include "app/driver.h"

#include <algorithm>

#include "app/activity_log.h"
#include "app/config_check.h"
#include "app/dry_run.h"
#include "app/file_echo.h"
#include "app/night/night.h"
#include "app/screening.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/upload.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "engine/redo_log.h"
#include "text/text.h"

namespace zandrel {

namespace {

constexpr std::string_view kNoDeleteSwitch = "/NODELETE";

RunStamp ReadLastRunStamp(const RunContext& run) {
  const std::string path = run.InHomeDir("timedate.dat");
  if (!FileExists(path)) return RunStamp{};
  return ReadFileStamp(path);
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
void TakeRunLock(const RunContext& run, Night& night) {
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
    night.Error("Zandrel not started: " + line + ".");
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

// Up to the BBS's configuration: the banner, HomeDir and its run lock, TempDir,
// /NODELETE and the opening log lines. Answers the path of ZANDREL.CFG.
std::string StartRun(const std::vector<std::string>& args, RunContext& run, Night& night) {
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
  TakeRunLock(run, night);
  if (run.DryRun || run.CheckOnly) {
    StartDryRun(run);
  } else {
    run.TempDir = run.InHomeDir("temp");
    if (!FileExists(run.TempDir)) {
      CheckDos(dos::MakeDirectory(run.TempDir), "can't make directory " + dos::DescribePath(run.TempDir));
    }
  }
  run.NoDelete = std::any_of(args.begin(), args.end(),
                             [](const std::string& arg) { return UpperCase(arg) == kNoDeleteSwitch; });
  ChangeDirectory(run.TempDir);
  if (!run.CheckOnly) {
    WriteLog(run, false, "");
    WriteLog(run, false, "----- " + std::string(kBanner));
  }
  return config_path;
}

// The configuration check of --check, which ends the program, and of a dry run,
// which shows its findings and goes on.
void CheckRun(const RunContext& run, Night& night, const std::string& config_path, FileDirectory& dir) {
  ConfigCheck check = CheckConfiguration(run, config_path, dir);
  std::vector<std::string>& findings = check.Findings;
  if (const uint16_t code = dos::CheckFolderWritable(run.HomeDir)) {
    findings.push_back("HomeDir " + dos::DescribePath(run.HomeDir) + " can't be written by this user: " +
                       dos::ErrorWithNumber(code) + " (the run would stop at once, at zandrel.lck)");
  }
  // zandrel.ini as the run will read it, and the screening it sets up tried out.
  std::vector<Settings::Problem> problems;
  const Settings settings = ReadSettings(run, problems);
  for (const Settings::Problem& p : problems) {
    findings.push_back(std::string(kSettingsName) + (p.line > 0 ? " line " + std::to_string(p.line) : "") +
                       ": " + p.text + " (the run logs it as an ERROR)");
  }
  Screening screening(night);
  std::vector<std::string> screening_problems;
  screening.Configure(run, settings, screening_problems);
  findings.insert(findings.end(), screening_problems.begin(), screening_problems.end());
  screening.Check(run, findings);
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
  if (!run.CheckOnly) return;
  dos::ConsoleWriteLine(findings.empty()       ? "No findings."
                        : findings.size() == 1 ? "1 finding."
                                               : std::to_string(findings.size()) + " findings.");
  CloseBbsConfig();
  ChangeDirectory(run.HomeDir);
  dos::Halt(findings.empty() ? 0 : 1);
}

// The run's first step on the BBS's files: a group of changes that a writer cut off
// (bbstool repair or rebalance) committed to the BBS's redo log is finished before
// anything reads them. A group that can't be finished leaves its files to the
// sysop: nothing of this night changes them. A log that can't be opened stops the
// run: what it holds may belong to any of the files.
void FinishRedoLog(const RunContext& run, Night& night) {
  const std::string path = RedoLogPath();
  if (!FileExists(path)) return;
  RedoLog log;
  if (const uint16_t code = log.Open(path)) {
    dos::HaltWithReport(1, "Can't open the redo log " + dos::DescribePath(path) + ": " +
                               (code == dos::kLockViolation ? std::string("bbstool has it open")
                                                            : dos::ErrorWithNumber(code)) +
                               "; nothing was done");
  }
  if (run.DryRun) {
    if (log.HasWaitingGroup()) {
      ShowPreview(run, "would first finish the group of changes an interrupted writer committed to " + path);
    }
    return;
  }
  const Recovery recovery = log.Recover();
  switch (recovery.Result) {
    case Recovery::Outcome::kNothing:
      break;
    case Recovery::Outcome::kApplied:
      WriteLog(run, true, "Redo log: " + recovery.Line);
      break;
    case Recovery::Outcome::kLeft:
    case Recovery::Outcome::kLocked:
      night.Error(recovery.Line + "; the areas of these files are left alone tonight");
      night.LeaveForSysop(recovery.Files);
      break;
  }
}

// zandrel.ini, each of its problems an ERROR line.
Settings LoadSettings(const RunContext& run, Night& night) {
  std::vector<Settings::Problem> problems;
  Settings settings = ReadSettings(run, problems);
  for (const Settings::Problem& p : problems) {
    const std::string where = p.line > 0 ? " line " + std::to_string(p.line) : "";
    night.Error(std::string(kSettingsName) + where + ": " + p.text + "!");
  }
  return settings;
}

// The opened night: one ProcessArea per ZANDREL.CFG line, screened as zandrel.ini
// says, then its end and its summary. Answers the uploads it found infected.
std::vector<std::string> RunNight(const RunContext& run, Night& night, FileDirectory& dir,
                                  const std::string& config_path) {
  if (dos::AdministratorInOthersFolder(run.HomeDir)) {
    WriteLog(run, true, "WARNING: running as root in another user's HomeDir: the files and "
                        "folders this run makes (quarantine, zandrel.log, temp) are root's, and "
                        "that user may not be able to change them.");
  }
  const Settings settings = LoadSettings(run, night);
  Screening screening(night);
  screening.Setup(run, settings);
  std::vector<std::string> echo_problems;
  const FileEchoSettings echoes = ReadFileEchoSettings(run, settings, echo_problems);
  for (const std::string& problem : echo_problems) night.Error(std::string(kSettingsName) + ": " + problem + "!");
  FileEchoCounts echo_counts;
  // Until the summary is written, also when a stop ends the night early.
  night.SetSummaryPart([&] {
    std::string part = screening.SummaryText();
    if (echoes.On()) part += (part.empty() ? "" : "; ") + FileEchoSummary(echo_counts);
    return part;
  });
  struct PartGuard {
    Night& night;
    ~PartGuard() { night.SetSummaryPart(nullptr); }
  } part_guard{night};
  screening.StartNight(run);
  dos::TextFile config;
  config.OpenRead(config_path);
  std::string line;
  while (config.ReadLine(line)) ProcessArea(run, night, dir, SplitConfigLine(line), &screening, settings);
  config.Close();
  ProcessInbound(run, night, dir, echoes, settings, &screening, echo_counts);
  screening.EndNight(run);
  CloseBbsConfig();
  night.Close();
  night.WriteSummary();
  return screening.InfectedUploads();
}

}  // namespace

void RunMainSequence(const std::vector<std::string>& args, RunContext& run, Night& night,
                     FileDirectory& dir) {
  const std::string config_path = StartRun(args, run, night);
  if (!OpenBbsConfig(kConfigFile)) {
    dos::ConsoleWriteLine("ERROR: Can't open CONFIG file!");
    dos::ConsoleWriteLine(ConfigFailure(run));
    dos::Halt(1);
  }
  // From here on stamped log lines can be written: the reason of every early end
  // goes to the log as well, so that a sysop reading it after a cron run sees why
  // the run stopped, followed by the summary of what it did until then.
  dos::SetEndObserver([&run, &night](std::string_view line) {
    night.Error(line);
    if (!run.CheckOnly) night.WriteSummary();
  });
  run.LastRunStamp = ReadLastRunStamp(run);
  if (run.CheckOnly || run.DryRun) CheckRun(run, night, config_path, dir);
  FinishRedoLog(run, night);
  night.Open();
  const std::vector<std::string> infected = RunNight(run, night, dir, config_path);
  ChangeDirectory(run.HomeDir);
  // A night with errors says so on the console, which cron mails; a clean one is quiet.
  if (!run.DryRun && night.Errors() > 0) {
    dos::ConsoleWriteLine(std::to_string(night.Errors()) +
                          (night.Errors() == 1 ? " ERROR line written to " : " ERROR lines written to ") +
                          dos::DescribePath(run.InHomeDir("zandrel.log")));
  }
  // So is a caller's virus, clean night or not.
  run.InfectedUploads = static_cast<int>(infected.size());
  if (!run.DryRun && !infected.empty()) {
    std::string names;
    for (const std::string& upload : infected) names += (names.empty() ? "" : ", ") + upload;
    dos::ConsoleWriteLine(std::to_string(infected.size()) +
                          (infected.size() == 1 ? " upload quarantined: " : " uploads quarantined: ") +
                          names);
  }
}

int RunZandrel(const std::vector<std::string>& args, RunContext& run) {
  dos::SurviveClosedConsole();
  // Both outlive the exit handlers, which close the directory and may still report
  // an end to the night's log.
  Night night(run);
  FileDirectory dir;
  return dos::RunProgram([&] {
    StartSubsystems();
    CloseAtExit(dir);
    RunMainSequence(args, run, night, dir);
    if (!run.ErrorStatus || run.DryRun) return 0;
    if (run.InfectedUploads > 0) return kInfectedStatus;
    return night.Errors() > 0 ? kErrorLinesStatus : 0;
  });
}

}  // namespace zandrel
