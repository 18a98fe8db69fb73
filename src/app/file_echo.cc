#include "app/file_echo.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/activity_log.h"
#include "app/announce.h"
#include "app/descriptions.h"
#include "app/dry_run.h"
#include "app/night/night.h"
#include "app/upload.h"
#include "bbs/area_list.h"
#include "dos/dos.h"
#include "engine/damage_report.h"
#include "filedir/file_directory.h"
#include "filedir/file_listing.h"
#include "text/text.h"
#include "util/hash.h"

namespace zandrel {
namespace {

constexpr std::string_view kTicSection = "tic";
constexpr std::string_view kNoAnnouncement = "*";
constexpr std::string_view kNoDescription = "<no description available>";
// A TIC is a few hundred bytes; one far larger is no TIC.
constexpr int64_t kLargestTic = 64 * 1024;
constexpr int kMostWaitHours = 24 * 366;
constexpr uint32_t kCopyChunk = 64 * 1024;
// The copy of a file that must cross drives, in the area's folder until it is whole.
constexpr std::string_view kCopyName = "ZANDTIC.$$$";

bool ParseYesNo(std::string_view text, bool& value) {
  const std::string lower = UpperCase(text);
  if (lower == "YES" || lower == "ON" || lower == "TRUE" || lower == "1") {
    value = true;
  } else if (lower == "NO" || lower == "OFF" || lower == "FALSE" || lower == "0") {
    value = false;
  } else {
    return false;
  }
  return true;
}

// A folder setting as a full DOS path without a trailing "\" (a drive's root keeps it).
std::string FolderPath(const std::string& value) {
  std::string path = dos::FullPath(value);
  if (path.size() > 3 && path.ends_with('\\')) path.pop_back();
  return path;
}

}  // namespace

std::string EchoFolderClash(const FileEchoSettings& echoes, FileDirectory& dir) {
  const std::string folder = FolderPath(UploadPath(dir, ""));
  const bool clash = UpperCase(folder) == UpperCase(echoes.Inbound) || UpperCase(folder) == UpperCase(echoes.Refused);
  return clash ? folder : std::string();
}

namespace {

std::string InFolder(const std::string& folder, std::string_view name) {
  return folder + (folder.ends_with('\\') ? "" : "\\") + std::string(name);
}

// A name that stays in the folder it is looked up in, and that DOS can hold.
bool IsDosName(std::string_view name) {
  return IsPlainFileName(name) && dos::FileNameProblem(name).empty();
}

// A long name only describes: it must not be a path, nothing else.
bool IsPlainLongName(std::string_view name) {
  return IsPlainFileName(name) &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A Replaces pattern: a DOS name but for its wildcards.
bool IsNamePattern(std::string name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return false;
  std::replace(name.begin(), name.end(), '*', 'A');
  std::replace(name.begin(), name.end(), '?', 'A');
  return dos::FileNameProblem(name).empty();
}

// One TIC of the inbound and how far its checks came.
struct Pair {
  std::string TicName;  // as the host spells it
  std::string TicPath;
  TicFile Tic;
  const FileEcho* Echo = nullptr;
  std::string FileName;     // upper case: the entry's name
  std::string InboundPath;  // the file as the TIC names it, in the inbound
  bool Named = false;       // counted in Inbound::named_
};

class Inbound {
 public:
  Inbound(const RunContext& run, Night& night, FileDirectory& dir, const FileEchoSettings& echoes,
          const Settings& settings, Screening* screening, FileEchoCounts& counts)
      : run_(run), night_(night), dir_(dir), echoes_(echoes), settings_(settings), screening_(screening),
        counts_(counts) {}

  void Run();

 private:
  // The checks that need no file: false when the pair is refused (or left alone).
  bool Check(Pair& pair);
  // The checks of the file's bytes and the pair's way into the open directory's area.
  void TakeInArea(Pair& pair);
  bool MoveIntoArea(const Pair& pair, const std::string& to);
  bool CopyAcross(const Pair& pair, const std::string& to);
  void Replace(const Pair& pair);
  void Refuse(const Pair& pair, const std::string& reason, bool file_too);
  std::string RefusedName(std::string_view name) const;
  // The TIC is done with: it goes once what it brought is on disk.
  void Done(const Pair& pair);
  void KeepArea(const std::vector<Pair*>& pairs, const std::string& reason);

  const RunContext& run_;
  Night& night_;
  FileDirectory& dir_;
  const FileEchoSettings& echoes_;
  const Settings& settings_;
  Screening* screening_;
  FileEchoCounts& counts_;
  const AreaDescriptions* descriptions_ = nullptr;  // the open area's lists
  std::set<std::string> area_names_;  // what its folder holds, upper case, as listed

  std::vector<std::string> done_tics_;    // to delete after the journal's commit
  std::vector<UploadMark> done_marks_;    // their DONE lines, after the folders' commits
  std::set<std::string> folders_changed_;  // to commit before those lines
  std::set<std::string> entered_;          // "AREA NAME SIZE CRC" entered tonight
  bool made_refused_ = false;
  // Upper-cased File -> tonight's TICs that name it, but those refused: a file another
  // TIC names (a newer one the mailer put over it) stays for that TIC.
  std::map<std::string, int> named_;
};

bool Inbound::Check(Pair& pair) {
  const TicFile& tic = pair.Tic;
  const auto refuse = [&](const std::string& reason) {
    // Only a name that stays in the inbound may be moved with its TIC.
    Refuse(pair, reason, IsDosName(tic.File) && !dos::IsHostLink(pair.InboundPath));
    return false;
  };
  if (tic.File.empty()) return refuse("it names no File");
  if (!IsPlainFileName(tic.File)) return refuse("File \"" + tic.File + "\" is no plain name of the inbound folder");
  if (const std::string problem = dos::FileNameProblem(tic.File); !problem.empty()) {
    return refuse("File \"" + tic.File + "\" is no DOS file name: " + problem);
  }
  // Another pair's TIC is never one's file: taking it would leave that pair without one.
  if (UpperCase(tic.File).ends_with(".TIC")) {
    Refuse(pair, "File " + tic.File + " is a TIC itself", false);
    return false;
  }
  pair.FileName = UpperCase(tic.File);
  pair.InboundPath = InFolder(echoes_.Inbound, tic.File);
  if (!tic.LongName.empty() && !IsPlainLongName(tic.LongName)) {
    return refuse("Lfile \"" + tic.LongName + "\" is no plain file name");
  }
  for (const std::string& pattern : tic.Replaces) {
    if (!IsNamePattern(pattern)) return refuse("Replaces \"" + pattern + "\" is no file name pattern");
  }
  if (tic.Area.empty()) return refuse("it names no Area");
  const std::string tag = UpperCase(tic.Area);
  for (const FileEcho& echo : echoes_.Echoes) {
    if (echo.Tag == tag) pair.Echo = &echo;
  }
  if (pair.Echo == nullptr) return refuse("Area " + tic.Area + " is no echo of zandrel.ini");
  if (pair.Echo->Area.empty()) return refuse("echo " + tag + " names no file area in zandrel.ini");
  FtnAddress from;
  if (tic.From.empty()) return refuse("it names no From");
  if (!ParseFtnAddress(tic.From, from)) return refuse("From \"" + tic.From + "\" is no address");
  const Uplink* uplink = nullptr;
  for (const Uplink& u : echoes_.Uplinks) {
    if (u.Address == from) uplink = &u;
  }
  if (uplink == nullptr) return refuse("From " + tic.From + " is no uplink of zandrel.ini");
  if (uplink->Password.empty()) return refuse("uplink " + FtnAddressText(from) + " has no password in zandrel.ini");
  if (!tic.Pw.has_value()) return refuse("it has no Pw for uplink " + FtnAddressText(from));
  if (UpperCase(*tic.Pw) != UpperCase(uplink->Password)) {
    return refuse("its Pw is not uplink " + FtnAddressText(from) + "'s password");
  }
  if (!tic.Crc.has_value()) return refuse("it has no Crc");
  if (dos::IsHostLink(pair.InboundPath)) return refuse("its file is a link, which may lead anywhere");
  return true;
}

// The name a refused file gets in the refused folder: its own, or when that is taken,
// its stem with a number for an extension.
std::string Inbound::RefusedName(std::string_view name) const {
  std::string stem(name.substr(0, name.find('.')));
  if (!FileExists(InFolder(echoes_.Refused, name))) return std::string(name);
  for (int n = 1; n < 1000; ++n) {
    std::string number = std::to_string(n);
    number.insert(0, 3 - number.size(), '0');
    const std::string candidate = stem + "." + number;
    if (!FileExists(InFolder(echoes_.Refused, candidate))) return candidate;
  }
  return "";
}

void Inbound::Refuse(const Pair& pair, const std::string& reason, bool file_too) {
  ++counts_.Refused;
  const std::string file = pair.Tic.File.empty() ? "none" : pair.Tic.File;
  const std::string line = "TIC " + pair.TicPath + " (file " + file + ") refused: " + reason;
  if (run_.DryRun) {
    ShowPreview(run_, pair.TicName + ": refused: " + reason + "; would be moved to " + echoes_.Refused);
    night_.Error("" + line + "!");
    return;
  }
  if (!made_refused_ && !FileExists(echoes_.Refused)) {
    if (const uint16_t code = dos::MakeDirectory(echoes_.Refused)) {
      night_.Error("" + line + "; the refused folder " + echoes_.Refused +
                               " can't be made: " + dos::ErrorWithNumber(code) + ", so both stay!");
      return;
    }
  }
  made_refused_ = true;
  std::string where;
  bool named_by_another = false;
  if (pair.Named) named_by_another = --named_[UpperCase(pair.Tic.File)] > 0;
  if (file_too && named_by_another) where = "; its file stays for another TIC that names it";
  // The file first: a TIC left behind alone only waits, a file left alone is lost.
  if (file_too && !named_by_another && IsFile(pair.InboundPath)) {
    const std::string name = RefusedName(pair.Tic.File);
    const uint16_t code = name.empty() ? uint16_t{dos::kFileExists}
                                       : dos::RenameFile(pair.InboundPath, InFolder(echoes_.Refused, name));
    if (code != dos::kOk) {
      night_.Error("" + line + "; its file can't be moved to " + echoes_.Refused + ": " +
                               dos::ErrorWithNumber(code) + ", so both stay!");
      return;
    }
    where = " and " + name;
  }
  const std::string name = RefusedName(pair.TicName);
  const uint16_t code =
      name.empty() ? uint16_t{dos::kFileExists} : dos::RenameFile(pair.TicPath, InFolder(echoes_.Refused, name));
  if (code != dos::kOk) {
    night_.Error("" + line + "; the TIC can't be moved to " + echoes_.Refused + ": " +
                             dos::ErrorWithNumber(code) + "!");
    return;
  }
  folders_changed_.insert(echoes_.Refused);
  folders_changed_.insert(echoes_.Inbound);
  night_.Error("" + line + "; moved to " + echoes_.Refused + " as " + name + where + "!");
}

void Inbound::Done(const Pair& pair) {
  ++counts_.Taken;
  done_tics_.push_back(pair.TicPath);
}

void Inbound::KeepArea(const std::vector<Pair*>& pairs, const std::string& reason) {
  for (const Pair* pair : pairs) {
    ++counts_.Waiting;
    night_.Error("TIC " + pair->TicPath + " (file " + pair->FileName +
                             ") kept for the next run: " + reason + "!");
  }
}

// Whether the file at `path` has the TIC's size and CRC; `why` says how it differs.
bool MatchesTic(const TicFile& tic, const std::string& path, std::string& why) {
  FileHash hash;
  uint16_t code = 0;
  if (!HashFile(path, hash, code, nullptr, /*sha256=*/false)) {
    why = "its file can't be read: " + dos::ErrorWithNumber(code);
    return false;
  }
  if (tic.Size.has_value() && *tic.Size != hash.Size) {
    why = "its Size is " + std::to_string(*tic.Size) + ", the file has " + std::to_string(hash.Size) + " bytes";
    return false;
  }
  if (*tic.Crc != hash.Crc32) {
    why = "its Crc is " + UpperCase(HexCrc32(*tic.Crc)) + ", the file's is " + UpperCase(HexCrc32(hash.Crc32));
    return false;
  }
  return true;
}

// A copy across drives: whole into the area's folder, committed and read back, and
// only then in the file's place there; the inbound's file goes last.
bool Inbound::CopyAcross(const Pair& pair, const std::string& to) {
  const std::string copy = InFolder(to.substr(0, to.find_last_of('\\')), kCopyName);
  dos::File from, out;
  from.path = pair.InboundPath;
  out.path = copy;
  uint16_t code = dos::OpenFile(from, dos::kOpenRead);
  std::string_view step = "read";
  int64_t size = 0;
  uint16_t date = 0, time = 0;
  if (code == dos::kOk) code = dos::FileSize(from, size);
  if (code == dos::kOk) code = dos::GetFileTime(from, date, time);
  if (code == dos::kOk) {
    step = "create";
    code = dos::CreateFile(out);
  }
  std::string buffer(kCopyChunk, '\0');
  for (int64_t at = 0; code == dos::kOk && at < size;) {
    const auto count = static_cast<uint32_t>(std::min<int64_t>(kCopyChunk, size - at));
    step = "read";
    code = dos::ReadAt(from, buffer.data(), at, count);
    if (code == dos::kOk) {
      step = "write";
      code = dos::WriteAt(out, buffer.data(), at, count);
    }
    at += count;
  }
  // The copy keeps the file's time: the journal and the hash index know it by it.
  if (code == dos::kOk) code = dos::SetFileTime(out, date, time);
  if (code == dos::kOk) {
    step = "commit";
    code = dos::CommitFile(out);
  }
  if (from.handle != dos::kNoHandle) dos::CloseFile(from);
  if (out.handle != dos::kNoHandle) dos::CloseFile(out);
  std::string why;
  if (code == dos::kOk && !MatchesTic(pair.Tic, copy, why)) {
    night_.Error("The copy " + copy + " of " + pair.InboundPath + " differs: " + why + "!");
    dos::DeleteFile(copy);
    return false;
  }
  if (code == dos::kOk) {
    step = "rename";
    code = dos::RenameFile(copy, to);
  }
  if (code != dos::kOk) {
    night_.Error("Can't " + std::string(step) + " the copy " + copy + " of " +
                             pair.InboundPath + ": " + dos::ErrorWithNumber(code) + "!");
    if (FileExists(copy)) dos::DeleteFile(copy);
    return false;
  }
  // The copy's name is on disk before the original goes.
  CheckDos(dos::CommitDirectoryOf(to), "can't commit " + dos::DescribePath(to));
  CheckDos(dos::DeleteFile(pair.InboundPath), "can't delete " + dos::DescribePath(pair.InboundPath));
  return true;
}

bool Inbound::MoveIntoArea(const Pair& pair, const std::string& to) {
  if (run_.DryRun) {
    ShowPreview(run_, "would move " + pair.InboundPath + " to " + to);
    return true;
  }
  // A name the area's folder did not hold when it was listed needs no second look.
  const std::string name = UpperCase(to.substr(to.find_last_of('\\') + 1));
  uint16_t code = area_names_.contains(name) ? uint16_t{dos::kFileExists}
                                             : dos::RenameToNewName(pair.InboundPath, to);
  if (code == dos::kFileExists) code = dos::RenameFile(pair.InboundPath, to);
  area_names_.insert(name);
  if (code == dos::kNotSameDevice) {
    if (!CopyAcross(pair, to)) return false;
  } else if (code != dos::kOk) {
    night_.Error("Can't move " + pair.InboundPath + " to " + to + ": " +
                             dos::ErrorWithNumber(code) + "!");
    return false;
  }
  folders_changed_.insert(echoes_.Inbound);
  folders_changed_.insert(to.substr(0, to.find_last_of('\\')));
  return true;
}

// The TIC's Replaces: the area's entries whose names match, and their files, go.
void Inbound::Replace(const Pair& pair) {
  if (pair.Tic.Replaces.empty()) return;
  if (!pair.Echo->Replaces) {
    for (const std::string& pattern : pair.Tic.Replaces) {
      WriteLog(run_, true, "Replaces " + pattern + " not honoured: echo " + pair.Echo->Tag +
                               " does not allow it.");
    }
    return;
  }
  std::vector<std::string> names;
  {
    DamageReport report(DamageReport::Output::kHeld);
    FileListing listing(dir_, report);
    listing.Walk(ListingOrder::kByName, [&](const FileEntry& e) {
      for (const std::string& pattern : pair.Tic.Replaces) {
        if (e.FileName != pair.FileName && dos::MatchesPattern(e.FileName, pattern)) {
          names.push_back(e.FileName);
          break;
        }
      }
      return true;
    });
  }
  for (const std::string& name : names) {
    if (night_.Owed(pair.Echo->Area, name)) {
      WriteLog(run_, true, "Replaces: " + name + " left: an upload of that name is kept for the next run.");
      continue;
    }
    ShowPreview(run_, "would take out " + name + " (Replaces)");
    if (run_.DryRun) continue;
    const Removal removal = RemoveFileEntry(dir_, name);
    if (removal == Removal::kDescriptionDamaged) {
      night_.Error("Damaged old description left in " + dir_.DescFile.File.path + "!");
    } else if (removal != Removal::kRemoved) {
      night_.Error("Replaces: the entry " + name + " can't be taken out!");
      continue;
    }
    // Only a name that stays in the area's folder is deleted there.
    const std::string path = UploadPath(dir_, name);
    std::string gone = "its entry";
    if (IsDosName(name) && IsUploadFile(path)) {
      if (const uint16_t code = dos::DeleteFile(path)) {
        night_.Error("Replaces: can't delete " + path + ": " + dos::ErrorWithNumber(code) + "!");
      } else {
        gone += " and its file";
        folders_changed_.insert(path.substr(0, path.find_last_of('\\')));
      }
    }
    WriteLog(run_, true, "Replaces: " + name + " taken out, " + gone + ".");
  }
}

void Inbound::TakeInArea(Pair& pair) {
  const TicFile& tic = pair.Tic;
  const std::string& area = pair.Echo->Area;
  const std::string area_path = UploadPath(dir_, pair.FileName);
  const std::string key = area + " " + pair.FileName + " " + std::to_string(tic.Size.value_or(-1)) +
                          " " + std::to_string(*tic.Crc);
  // One look finds the file and the time and size the journal knows it by.
  dos::FindData found;
  const bool in_inbound = FindFile(pair.InboundPath, found);
  std::string why;
  bool in_area = false;
  if (in_inbound) {
    if (!MatchesTic(tic, pair.InboundPath, why)) return Refuse(pair, why, true);
  } else if (IsUploadFile(area_path) && MatchesTic(tic, area_path, why)) {
    in_area = true;  // moved by a run that did not get to delete the TIC
  } else {
    // Its arrival, for how long it has waited: the TIC's time is read only here.
    dos::Instant arrived = dos::Now();
    dos::File file;
    file.path = pair.TicPath;
    if (dos::OpenFile(file, dos::kOpenRead) == dos::kOk) {
      dos::GetFileInstant(file, arrived);
      dos::CloseFile(file);
    }
    const int64_t age = dos::Now().seconds - arrived.seconds;
    if (age < int64_t{echoes_.WaitHours} * 3600) {
      ++counts_.Waiting;
      WriteLog(run_, true, "TIC " + pair.TicPath + " waits for its file " + tic.File + ".");
      ShowPreview(run_, pair.TicName + ": waits for its file " + tic.File);
      return;
    }
    return Refuse(pair, "its file " + tic.File + " is not in the inbound folder" +
                            (echoes_.WaitHours > 0 ? " after " + std::to_string(echoes_.WaitHours) + " hours" : ""),
                  false);
  }

  WriteLog(run_, true, "TIC: " + pair.TicName + " echo " + pair.Echo->Tag + " from " + tic.From +
                           (tic.Origin.empty() ? "" : ", origin " + tic.Origin));
  WriteLog(run_, true, "FILE: " + pair.FileName);
  const std::string description = tic.Desc.empty() ? std::string(kNoDescription) : tic.Desc;
  WriteLog(run_, true, "DESC: " + description);
  // The area's file of that name is an upload the night still owes: it is not
  // overwritten, and the pair waits until that upload is done with.
  if (in_inbound && night_.Owed(area, pair.FileName)) {
    ++counts_.Waiting;
    night_.Error("TIC " + pair.TicPath + " (file " + pair.FileName + ") kept for the next run: an upload of that name in area " +
                 area + " is kept for the next run!");
    ShowPreview(run_, pair.TicName + ": waits for the upload " + pair.FileName + " kept for the next run");
    return;
  }
  if (!tic.LongName.empty() && UpperCase(tic.LongName) != pair.FileName) {
    WriteLog(run_, true, "Long name " + tic.LongName + " entered as " + pair.FileName + ".");
  }

  // The mark names the file as the area will hold it: a rename keeps its time and size.
  UploadMark mark;
  mark.Area = area;
  mark.Listed = pair.FileName;
  mark.EntryName = pair.FileName;
  mark.Path = area_path;
  if (in_inbound || FindFile(area_path, found)) {
    mark.Date = found.date;
    mark.Time = found.time;
    mark.Size = found.size;
  }
  // New by its arrival, whatever its time (which also tells the night a kept one was met).
  const Standing standing = night_.StandArrived(mark);
  const auto drop_inbound_copy = [&] {
    if (!in_inbound || run_.DryRun) return;
    CheckDos(dos::DeleteFile(pair.InboundPath), "can't delete " + dos::DescribePath(pair.InboundPath));
    folders_changed_.insert(echoes_.Inbound);
  };
  if (standing == Standing::kDoneBefore) {
    WriteLog(run_, true, "Entered by the interrupted run.  Nothing changed.");
    drop_inbound_copy();
    return Done(pair);
  }
  if (entered_.contains(key)) {
    WriteLog(run_, true, "Entered already tonight by another TIC.  Nothing changed.");
    ShowPreview(run_, pair.TicName + ": entered already tonight");
    drop_inbound_copy();
    return Done(pair);
  }
  // A run taking up an interrupted one trusts only its DONE lines: the interrupted
  // run may have entered the file and not announced it.
  const bool resumed = standing == Standing::kStartedBefore || night_.TakingUpInterruptedRun();
  if (standing == Standing::kNew && !resumed) {
    FileEntry entry;
    int32_t record = 0;
    FindFileEntry(dir_, pair.FileName, entry, record);
    std::string differs;
    if (record != 0 && (in_area || (IsUploadFile(area_path) &&
                                    MatchesTic(tic, area_path, differs)))) {
      WriteLog(run_, true, "The area holds this file already, entered.  Nothing changed.");
      ShowPreview(run_, pair.TicName + ": " + pair.FileName + " is in area " + area + " already");
      drop_inbound_copy();
      return Done(pair);
    }
  }

  ShowPreview(run_, pair.TicName + ": " + pair.FileName + " for area " + area + " (echo " +
                        pair.Echo->Tag + " from " + tic.From + ")");
  if (!run_.DryRun) night_.Starting(mark);
  if (in_inbound && !MoveIntoArea(pair, area_path)) {
    ++counts_.Waiting;
    return;
  }
  // A dry run leaves the file in the inbound and screens, describes and shows it there,
  // as the run does in the area.
  if (run_.DryRun && in_inbound) mark.Path = pair.InboundPath;

  // Its time as the area holds it, which the next run's newness goes by.
  dos::File file;
  file.path = mark.Path;
  if (dos::OpenFile(file, dos::kOpenRead) == dos::kOk) {
    dos::GetFileInstant(file, mark.Modified);
    dos::CloseFile(file);
  }
  std::string kept_why;
  const Screened screened = screening_ != nullptr && screening_->Active()
                                ? screening_->Screen(run_, dir_, mark, kept_why)
                                : Screened::kEnter;
  if (screened == Screened::kSkip) {
    done_marks_.push_back(mark);
    return Done(pair);
  }
  if (screened == Screened::kKeep) {
    night_.RecordPending(mark, UploadOutcome::KeptWith(kept_why));
    ++counts_.Waiting;
    return;
  }
  const EchoOrigin origin{pair.Echo->Tag, tic.Origin};
  const UploadOutcome outcome = ProcessUpload(
      run_, night_, dir_, mark, description,
      screened == Screened::kEnterUnannounced ? std::string(kNoAnnouncement) : pair.Echo->Subboard,
      resumed ? &night_.InterruptedRunStart() : night_.AnnouncedSince(mark), descriptions_,
      &origin, &tic.Ldesc);
  // Its DONE line waits for the folders' commits below.
  night_.RecordPending(mark, outcome);
  if (outcome.entered) {
    if (screening_ != nullptr) {
      screening_->Entered(area, pair.FileName, outcome.fate == UploadOutcome::Fate::kDone);
    }
    Replace(pair);
    entered_.insert(key);
  }
  if (outcome.fate != UploadOutcome::Fate::kDone) {
    ++counts_.Waiting;
    return;
  }
  done_marks_.push_back(mark);
  Done(pair);
}

void Inbound::Run() {
  std::vector<dos::FindData> found;
  const uint16_t code = dos::FindAll(InFolder(echoes_.Inbound, "*.TIC"), 0, found);
  if (code == dos::kPathNotFound) {
    night_.Error("The inbound folder " + dos::DescribePath(echoes_.Inbound) + " does not exist!");
    return;
  }
  if (found.empty()) return;
  WriteLog(run_, true, "INBOUND: " + echoes_.Inbound);
  std::vector<Pair> parsed;
  std::vector<Pair> pairs;
  for (const dos::FindData& f : found) {
    Pair pair;
    pair.TicName = f.name;
    pair.TicPath = InFolder(echoes_.Inbound, f.name);
    // A host name DOS cannot hold may even step out of the folder ("..\x.tic").
    if (!IsDosName(f.name)) {
      ++counts_.Waiting;
      night_.Error("TIC " + f.name + " in " + echoes_.Inbound +
                               " is no DOS file name; it stays where it is!");
      continue;
    }
    if (dos::IsHostLink(pair.TicPath)) {
      Refuse(pair, "the TIC is a link, which may lead anywhere", false);
      continue;
    }
    std::string text;
    const uint16_t read = ReadWholeFile(pair.TicPath, kLargestTic, text);
    if (read == dos::kInvalidFormat) {
      Refuse(pair, "larger than " + std::to_string(kLargestTic) + " bytes", false);
      continue;
    }
    if (read != dos::kOk) {
      ++counts_.Waiting;
      night_.Error("Can't read TIC " + pair.TicPath + ": " + dos::ErrorWithNumber(read) + "!");
      continue;
    }
    std::string problem;
    if (!ParseTic(text, pair.Tic, problem)) {
      // What it names is not to be trusted: its file, if any, stays.
      Refuse(pair, problem, false);
      continue;
    }
    pair.Named = true;
    ++named_[UpperCase(pair.Tic.File)];
    parsed.push_back(std::move(pair));
  }
  for (Pair& pair : parsed) {
    if (Check(pair)) pairs.push_back(std::move(pair));
  }

  // One area at a time, each opened once.
  std::map<std::string, std::vector<Pair*>> by_area;
  for (Pair& pair : pairs) by_area[pair.Echo->Area].push_back(&pair);
  for (auto& [area, area_pairs] : by_area) {
    WriteLog(run_, true, "AREA: " + area);
    LoadAreaList(kFileDirectories);
    if (!OpenFileDirectory(area, dir_)) {
      night_.Error("Can't Open SL File Directory!");
      KeepArea(area_pairs, "file area " + area + " can't be opened");
      continue;
    }
    const std::string clash = EchoFolderClash(echoes_, dir_);
    if (!clash.empty()) {
      KeepArea(area_pairs, "the area's folder " + clash + " is the inbound or the refused folder");
      CloseFileDirectory(dir_);
      continue;
    }
    // The area's lists once, for all its pairs, as for a job's uploads.
    AreaDescriptions descriptions;
    descriptions.Load(&night_, dir_, SourcesForArea(settings_, area, &night_), "");
    descriptions_ = &descriptions;
    area_names_.clear();
    std::vector<dos::FindData> held;
    dos::FindAll(InFolder(FolderPath(UploadPath(dir_, "")), "*.*"), dos::kAttrAny, held);
    for (const dos::FindData& f : held) area_names_.insert(UpperCase(f.name));
    std::set<std::string> subboards;
    for (Pair* pair : area_pairs) {
      TakeInArea(*pair);
      subboards.insert(pair->Echo->Subboard);
    }
    descriptions_ = nullptr;
    CloseFileDirectory(dir_);
    if (!run_.DryRun && night_.TakingUpInterruptedRun()) {
      for (const std::string& subboard : subboards) ReportDamageLeft(night_, dir_, subboard);
    }
  }
  if (run_.DryRun) {
    for (const std::string& tic : done_tics_) ShowPreview(run_, tic + " would be deleted");
    return;
  }
  // The files' new names before the DONE lines that say they are entered, and those
  // before the TICs go.
  for (const std::string& folder : folders_changed_) {
    CheckDos(dos::CommitDirectoryOf(InFolder(folder, "X")), "can't commit " + dos::DescribePath(folder));
  }
  for (const UploadMark& mark : done_marks_) night_.Finished(mark);
  night_.CommitArea();
  for (const std::string& tic : done_tics_) {
    if (const uint16_t gone = dos::DeleteFile(tic)) {
      night_.Error("Can't delete TIC " + tic + ": " + dos::ErrorWithNumber(gone) + "!");
    }
  }
  if (!done_tics_.empty()) {
    CheckDos(dos::CommitDirectoryOf(InFolder(echoes_.Inbound, "X")),
             "can't commit " + dos::DescribePath(echoes_.Inbound));
  }
}

}  // namespace

FileEchoSettings ReadFileEchoSettings(const RunContext& run, const Settings& settings,
                                      std::vector<std::string>& problems) {
  FileEchoSettings echoes;
  const std::string* inbound = settings.Find(kTicSection, "inbound");
  const std::vector<std::string> uplinks = settings.SectionsOf("uplink");
  const std::vector<std::string> tags = settings.SectionsOf("echo");
  if (inbound == nullptr || inbound->empty()) {
    if (!uplinks.empty() || !tags.empty() || settings.Find(kTicSection, "refused") != nullptr) {
      problems.push_back("[tic] names no inbound folder: no TIC is taken");
    }
    return echoes;
  }
  echoes.Inbound = FolderPath(*inbound);
  const std::string* refused = settings.Find(kTicSection, "refused");
  echoes.Refused = FolderPath(refused != nullptr && !refused->empty() ? *refused : run.InHomeDir("refused"));
  if (UpperCase(echoes.Refused) == UpperCase(echoes.Inbound)) {
    problems.push_back("[tic] refused is the inbound folder: no TIC is taken");
    echoes.Inbound.clear();
    return echoes;
  }
  if (const std::string* wait = settings.Find(kTicSection, "wait-hours")) {
    const bool digits = !wait->empty() && wait->size() <= 4 &&
                        wait->find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoi(*wait) <= kMostWaitHours) {
      echoes.WaitHours = std::stoi(*wait);
    } else {
      problems.push_back("[tic] wait-hours = " + *wait + " is no number of hours up to " +
                         std::to_string(kMostWaitHours) + "; " + std::to_string(echoes.WaitHours) + " holds");
    }
  }
  for (const std::string& address : uplinks) {
    Uplink uplink;
    ParseFtnAddress(address, uplink.Address);
    const std::string section = "uplink " + address;
    if (const std::string* password = settings.Find(section, "password")) uplink.Password = *password;
    if (uplink.Password.empty()) {
      problems.push_back("[" + section + "] has no password: nothing is taken from it");
    }
    echoes.Uplinks.push_back(uplink);
  }
  for (const std::string& tag : tags) {
    FileEcho echo;
    echo.Tag = tag;
    const std::string section = "echo " + tag;
    if (const std::string* area = settings.Find(section, "area")) echo.Area = UpperCase(*area);
    if (echo.Area.empty()) problems.push_back("[" + section + "] names no area: nothing is taken for it");
    const std::string* subboard = settings.Find(section, "subboard");
    echo.Subboard = subboard != nullptr && !subboard->empty() ? *subboard : std::string(kNoAnnouncement);
    if (subboard == nullptr || subboard->empty()) {
      problems.push_back("[" + section + "] names no subboard: its files are not announced");
    }
    if (const std::string* replaces = settings.Find(section, "replaces")) {
      if (!ParseYesNo(*replaces, echo.Replaces)) {
        problems.push_back("[" + section + "] replaces = " + *replaces + " is neither yes nor no; no holds");
      }
    }
    echoes.Echoes.push_back(echo);
  }
  if (echoes.Uplinks.empty()) problems.push_back("[tic] is set, but no [uplink]: no TIC is taken");
  if (echoes.Echoes.empty()) problems.push_back("[tic] is set, but no [echo]: no TIC is taken");
  return echoes;
}

void ProcessInbound(const RunContext& run, Night& night, FileDirectory& dir, const FileEchoSettings& echoes,
                    const Settings& settings, Screening* screening, FileEchoCounts& counts) {
  if (!echoes.On()) return;
  Inbound(run, night, dir, echoes, settings, screening, counts).Run();
}

std::string FileEchoSummary(const FileEchoCounts& counts) {
  return "tic: " + std::to_string(counts.Taken) + " taken, " + std::to_string(counts.Refused) +
         " refused, " + std::to_string(counts.Waiting) + " waiting";
}

}  // namespace zandrel
