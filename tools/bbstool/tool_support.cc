/*
 * Shared steps of the bbstool commands. A failure that a command can't go on from ends in Fail,
 * which prints one line and halts, so callers of these helpers need not check for it; IsDirectory,
 * ParseDate and ParseTime answer false instead. OpenBbs sets the global BbsHomeDir, reads the
 * configuration found there and then checks the data directory it names. Host paths become DOS
 * paths through DosPathOf before the dos calls see them.
 */
#include "tool_support.h"

#include <string_view>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"

namespace zandrel::bbstool {

// The directory is static so that the returned reference outlives the call. A second call opens
// into the same object, so a caller can't hold two areas at once.
FileDirectory& OpenFileArea(const std::string& area) {
  static FileDirectory dir;
  // Registered before the open, so the directory is already down for closing when the next line
  // halts the program.
  CloseAtExit(dir);
  if (!OpenFileDirectory(area, dir)) Fail("can't open file area " + area);
  return dir;
}

void Fail(const std::string& what) {
  dos::ErrorWriteLine("bbstool: " + what);
  dos::Halt(kExitFailure);
}

int ExitCode(UpkeepOutcome outcome) {
  switch (outcome) {
    case UpkeepOutcome::kDone:
      return 0;
    case UpkeepOutcome::kDamaged:
      return kExitDamaged;
    case UpkeepOutcome::kFailed:
      // Leaves the switch for the last return, which also answers for a value outside the
      // enumeration.
      break;
  }
  return kExitFailure;
}

// With "--days" as a valued option, the arguments A --days 7 B give the positionals A, B and the
// option ("--days", "7"). A repeated option is kept each time, in order.
ParsedArguments ParseArguments(const std::vector<std::string>& args,
                               const std::set<std::string>& valued_options,
                               const std::set<std::string>& flags) {
  ParsedArguments parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A single "-" or "-x" counts as positional; a bare "--" goes on to the option lookups.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      parsed.positional.push_back(arg);
    } else if (flags.count(arg) != 0) {
      parsed.options.emplace_back(arg, "");
    } else if (valued_options.count(arg) != 0) {
      if (i + 1 == args.size()) Fail(arg + " needs a value");
      // Steps over the value so that the loop doesn't see it again; the value is taken as it
      // stands, even when it begins with "--".
      parsed.options.emplace_back(arg, args[++i]);
    } else {
      Fail("unknown option " + arg);
    }
  }
  return parsed;
}

int32_t ParseNumber(const std::string& text, const std::string& what, int32_t min, int32_t max) {
  int value = 0;
  if (!ParseDecimal(text, min, max, value)) {
    Fail(what + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) +
         ", not \"" + text + "\"");
  }
  return value;
}

std::string DosPathOf(const std::string& host) {
  std::string dos_path;
  if (dos::DosPathFromHost(host, dos_path) != dos::kOk) {
    Fail(host + " lies on no DOS drive (see ZANDREL_DRIVE_A .. ZANDREL_DRIVE_Z)");
  }
  return dos_path;
}

bool IsDirectory(const std::string& dos_path) {
  dos::FindData found;
  // A DOS search for directories returns plain files too, so the attribute of the entry found
  // decides.
  return dos::FindFirst(dos_path, dos::kAttrDirectory, found) == dos::kOk &&
         (found.attr & dos::kAttrDirectory) != 0;
}

// For C:\BBS\DATA the loop skips "C:" and makes C:\BBS; the last step makes the whole path.
// Results of MakeDirectory are not looked at on the way, because the final IsDirectory shows
// whether the path exists.
void MakeDirectories(const std::string& dos_path) {
  // Every prefix that ends before a "\" is a directory on the way; the drive's root
  // ("C:" before the first "\") exists already.
  for (size_t i = dos_path.find('\\'); i != std::string::npos; i = dos_path.find('\\', i + 1)) {
    const std::string prefix = dos_path.substr(0, i);
    if (!prefix.empty() && prefix.back() != ':' && !IsDirectory(prefix)) {
      dos::MakeDirectory(prefix);
    }
  }
  if (!IsDirectory(dos_path)) dos::MakeDirectory(dos_path);
  if (!IsDirectory(dos_path)) Fail("can't make the directory " + ShownPath(dos_path));
}

// The file name is appended directly, so `home` must already end in a backslash.
void RequireConfig(const std::string& home) {
  const std::string config = home + "CONFIG.SL2";
  dos::FindData found;
  if (dos::FindFirst(config, dos::kAttrReadOnly | dos::kAttrArchive, found) != dos::kOk) {
    Fail("no BBS here: no " + dos::DescribePath(config));
  }
}

void RequireAreaLists(const std::string& data_dir) {
  dos::FindData found;
  // One of the two lists is enough; the first one found ends the search.
  for (const char* name : {"SUBBOARD.SL2", "FILEDIR.SL2"}) {
    if (dos::FindFirst(data_dir + name, dos::kAttrReadOnly | dos::kAttrArchive, found) == dos::kOk) {
      return;
    }
  }
  Fail("no BBS found: CONFIG.SL2's DataDir " + dos::DescribePath(data_dir) +
       " holds neither SUBBOARD.SL2 nor FILEDIR.SL2; map the drive as the BBS's nodes see it "
       "(ZANDREL_DRIVE_" + std::string(1, dos::FullPath(data_dir)[0]) + ")");
}

void OpenBbs(const std::string& dir) {
  BbsHomeDir = DosPathOf(dir);
  AddBackslash(BbsHomeDir);
  // Checked before the open, so that a missing CONFIG.SL2 and one that can't be opened get
  // different messages.
  RequireConfig(BbsHomeDir);
  if (!OpenBbsConfig(kConfigFile)) {
    Fail("can't open " + dos::DescribePath(BbsHomeDir + "CONFIG.SL2") + ": it is not readable "
         "and writable for this user");
  }
  // Has to follow OpenBbsConfig, since the data directory comes from the configuration.
  RequireAreaLists(ConfigDataDir());
}

int OpenRedoLog(RedoLog& log, const std::string& path) {
  if (const uint16_t code = log.Open(path)) {
    Fail("can't open the redo log " + dos::DescribePath(path) + ": " +
         (code == dos::kLockViolation ? std::string("zandrel or another bbstool has it open")
                                      : std::string(dos::ErrorText(code))));
  }
  const Recovery recovery = log.Recover();
  // Only a locked group ends the command here; one that was left gives 1, so the command goes on
  // and reports it in its exit code.
  if (recovery.Result == Recovery::Outcome::kLocked) Fail(recovery.Line);
  if (recovery.Result != Recovery::Outcome::kNothing) dos::ConsoleWriteLine(recovery.Line);
  return recovery.Result == Recovery::Outcome::kLeft ? 1 : 0;
}

void RequireArea(const std::string& name, const std::string& kind) {
  if (FindExactArea(name) == nullptr) Fail("no " + kind + " " + name);
}

TextListVar ReadHostTextFile(const std::string& host) {
  TextListVar list;
  ClearTextList(list);
  AddTextFileLines(list, DosPathOf(host));
  return list;
}

std::string FormatDate(const PackedDate& date) {
  return std::to_string(FullYear(date.Year)) + "-" + TwoDigits(date.Month) + "-" + TwoDigits(date.Day);
}

std::string FormatTime(const PackedTime& time) {
  return TwoDigits(time.Hour) + ":" + TwoDigits(time.Minute);
}

bool ParseDate(const std::string& text, PackedDate& date) {
  int year = 0, month = 0, day = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const std::string_view view(text);
  // The order matters: the day's upper bound needs the year and month that the two calls before it
  // have filled in. `date` is written only after all three parts pass.
  if (!ParseDecimal(view.substr(0, 4), kFirstFullYear, kLastFullYear, year) ||
      !ParseDecimal(view.substr(5, 2), 1, 12, month) ||
      !ParseDecimal(view.substr(8, 2), 1, DaysOfMonth(year, month), day)) {
    return false;
  }
  date = PackedDate{YearByte(year), static_cast<uint8_t>(month),
                    static_cast<uint8_t>(day)};
  return true;
}

bool ParseTime(const std::string& text, PackedTime& time) {
  int hour = 0, minute = 0;
  // The fixed length makes both digits of each part compulsory: "09:05" passes, "9:05" doesn't.
  if (text.size() != 5 || text[2] != ':') return false;
  const std::string_view view(text);
  if (!ParseDecimal(view.substr(0, 2), 0, 23, hour) || !ParseDecimal(view.substr(3, 2), 0, 59, minute)) {
    return false;
  }
  time = PackedTime{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute)};
  return true;
}

}  // namespace zandrel::bbstool
