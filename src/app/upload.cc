#include "app/upload.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/activity_log.h"
#include "app/announce.h"
#include "app/dry_run.h"
#include "app/descriptions.h"
#include "app/extract.h"
#include "app/night/night.h"
#include "bbs/area_list.h"
#include "dos/dos.h"
#include "engine/shared_access.h"
#include "filedir/file_directory.h"
#include "filedir/take_back.h"
#include "msgbase/take_back.h"
#include "text/text.h"

namespace zandrel {

namespace {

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


constexpr std::string_view kNoDescription = "<no description available>";
// Where the lines an upload brings along are laid in TempDir, as an extractor's are.
constexpr std::string_view kGivenDescriptionName = "TICDESC.TXT";
constexpr std::string_view kNoAnnouncement = "*";
constexpr std::string_view kNotFound = "File not found!";

void LogUpload(const RunContext& run, const UploadLine& upload) {
  WriteLog(run, true, "FILE: " + upload.FileName);
  WriteLog(run, true, "DESC: " + upload.Description);
}

// The name under which the listed upload is looked up in the area's directory: the
// listed one, which the DOS layer matches in any case. Where the host holds several
// names that differ only in case (GAME.ZIP beside game.zip), only the one spelled
// exactly as listed is taken; without it the upload is kept, naming them.
std::optional<UploadOutcome> SpellingProblem(const RunContext& run, const std::string& path,
                                             const UploadLine& upload) {
  const std::string candidates = CaseTwins(path, upload.FileName);
  if (candidates.empty()) return std::nullopt;
  ShowPreview(run, upload.FileName + ": several files of that name in other cases");
  LogUpload(run, upload);
  return UploadOutcome::Kept(upload.FileName, "the area holds " + candidates +
                                                  ", which differ only in letter case, and none is spelled as listed");
}

}  // namespace

std::string CaseTwins(const std::string& path, const std::string& listed) {
  // The name spelled as listed settles it in one look; only another spelling needs
  // the directory read.
  dos::FindData found;
  if (dos::FindFirst(path, dos::kAttrAny, found) != dos::kOk || found.name == listed) return "";
  std::vector<std::string> names;
  dos::FindCaseVariants(path, names);
  if (names.size() <= 1 || std::find(names.begin(), names.end(), listed) != names.end()) return "";
  std::string candidates;
  for (const std::string& name : names) candidates += (candidates.empty() ? "" : ", ") + name;
  return candidates;
}

namespace {

// The upload a list line names, read into `mark`; or what became of a line that names
// none. A name that could reach outside the area's directory or match several files,
// or that is no file there (a directory, a FIFO), names no upload of the area; nor
// does one that is no DOS name, which the entry could not hold.
std::optional<UploadOutcome> ReadListedUpload(const RunContext& run, Night& night, const FileDirectory& dir,
                                              const UploadLine& upload, UploadMark& mark) {
  const auto skipped = [&](std::string_view preview, std::string error) {
    ShowPreview(run, upload.FileName + ": " + std::string(preview));
    LogUpload(run, upload);
    return UploadOutcome::Skipped(std::move(error));
  };
  if (!IsPlainFileName(upload.FileName)) return skipped("name refused", std::string(kNotFound));
  if (const std::string problem = dos::FileNameProblem(upload.FileName); !problem.empty()) {
    return skipped("name refused", "Not a DOS file name: " + problem + "!");
  }
  // One upload, one entry and one announcement a night, however often it is listed.
  if (night.ListedAgain(mark)) {
    ShowPreview(run, upload.FileName + ": listed again");
    WriteLog(run, true, upload.FileName + " is listed again: taken up once this night");
    return UploadOutcome::Skipped();
  }
  // DOS names have no case: the entry, its lookup and the announcement use the
  // upper-case name, the log shows the name as listed, and the file is found by it.
  const std::string path = UploadPath(dir, upload.FileName);
  if (std::optional<UploadOutcome> kept = SpellingProblem(run, path, upload)) return kept;
  if (!IsUploadFile(path)) return skipped("not found", std::string(kNotFound));
  std::string_view step;
  if (const uint16_t code = MarkUpload(mark.Area, upload.FileName, path, mark, step)) {
    return skipped("not readable", "Can't " + std::string(step) + " upload " + mark.EntryName + ": " +
                                       dos::ErrorWithNumber(code) + "!");
  }
  return std::nullopt;
}

// With a clock set back, whether the open area holds an entry of the upload of its
// size already: then it is in.
bool AreaHolds(FileDirectory& dir, const UploadMark& upload) {
  FileEntry entry;
  int32_t record = 0;
  FindFileEntry(dir, upload.EntryName, entry, record);
  return record != 0 && entry.Size == SizeInUnits(upload.Size, 128);
}

// Why a listed upload is not new, and since when its job's uploads count.
std::string NotNewReason(const Night& night, const std::string& area, const std::string& list_path) {
  const dos::Instant since = night.NewSinceFor(area, list_path);
  if (since > night.Started()) return "the area holds its entry (a clock is wrong)";
  return "uploads count when modified after " + UtcText(since);
}

// One job of ZANDREL.CFG as its lines see it.
struct Job {
  const ConfigLine& line;
  Screening* screening;
  const AreaDescriptions& descriptions;
};

// What one list line came to.
struct ListedUpload {
  UploadMark mark;  // Area and Listed always, the rest once the file was read
  bool is_new = false;
  std::optional<UploadOutcome> outcome;  // none: nothing for the night to record
};

// Handles one list line, up to the outcome its caller records.
ListedUpload ProcessListLine(const RunContext& run, Night& night, FileDirectory& dir, const Job& job,
                             const std::string& line) {
  const UploadLine upload = SplitUploadLine(line);
  ListedUpload listed;
  UploadMark& mark = listed.mark;
  mark.Area = job.line.AreaName;
  mark.Listed = upload.FileName;
  if ((listed.outcome = ReadListedUpload(run, night, dir, upload, mark))) return listed;
  const std::string& list_path = job.line.UploadListPath;
  // A copy still being written is modified after the run's start, not after now.
  if (const dos::Instant now = dos::Now(); mark.Modified > now) {
    night.Error(mark.EntryName + " is modified " + UtcText(mark.Modified) + ", after now (" + UtcText(now) +
                "): a clock runs ahead; it counts as entered while its time and size stay!");
  }
  Standing standing = night.Stand(mark, list_path);
  if (standing == Standing::kUnsure) standing = AreaHolds(dir, mark) ? Standing::kNotNew : Standing::kNew;
  if (standing == Standing::kNotNew || standing == Standing::kEnteredLastRun) {
    ShowPreview(run, upload.FileName + (standing == Standing::kNotNew
                                            ? ": not new"
                                            : ": not new (entered by the last run)"));
    WriteLog(run, true, upload.FileName + " is not new: " +
                            (standing == Standing::kEnteredLastRun
                                 ? std::string("entered by the last run with this time and size")
                                 : NotNewReason(night, mark.Area, list_path)));
    return listed;
  }
  ShowPreview(run, upload.FileName +
                       (night.KeptBefore(mark, list_path) ? ": kept from an earlier run" : ": new"));
  listed.is_new = true;
  UploadLine logged = upload;
  logged.Description = job.descriptions.DescriptionOf(upload.FileName, upload.Description);
  LogUpload(run, logged);
  if (standing == Standing::kDoneBefore) {
    WriteLog(run, true, "Entered by the interrupted run.  Nothing changed.");
    listed.outcome = UploadOutcome::Done();
    return listed;
  }
  Screening* screening = job.screening != nullptr && job.screening->Active() ? job.screening : nullptr;
  std::string kept_why;
  const Screened screened = screening != nullptr ? screening->Screen(run, dir, mark, kept_why) : Screened::kEnter;
  if (screened == Screened::kSkip) {
    listed.outcome = UploadOutcome::Skipped();
  } else if (screened == Screened::kKeep) {
    listed.outcome = UploadOutcome::KeptWith(kept_why);
  } else {
    night.Starting(mark);
    listed.outcome = ProcessUpload(
        run, night, dir, mark, upload.Description,
        screened == Screened::kEnterUnannounced ? std::string(kNoAnnouncement) : job.line.SubboardName,
        night.AnnouncedSince(mark), &job.descriptions);
    if (screening != nullptr && listed.outcome->entered) {
      screening->Entered(mark.Area, mark.EntryName, listed.outcome->fate == UploadOutcome::Fate::kDone);
    }
  }
  return listed;
}

// Takes the old entry out, stores the description and puts the new entry in, with
// both files' locks taken first and held throughout: a node holding either past the
// retries leaves the directory as it was, and the upload is kept. (The old entry goes
// before the new description is stored: a damaged old chain that reaches a free
// block must never reach the new one's.)
UploadOutcome EnterUpload(const RunContext& run, Night& night, FileDirectory& dir,
                          const UploadMark& upload, bool replaces, FileEntry& entry, TextListVar& lines) {
  RecordFile& entries = dir.EntryFile;
  RecordFile& descriptions = dir.DescFile;
  const bool has_lines = lines && !lines->Lines.empty();
  const bool uses_descriptions = descriptions.Open && (replaces || has_lines);
  if (!LockRecordFile(entries)) {
    return UploadOutcome::Kept(upload.Listed, entries.File.path + " is locked by another node; nothing was changed");
  }
  if (has_lines && !descriptions.Open) {
    // Locked by a node when the area was opened, or damaged: the description would be lost.
    UnlockRecordFile(entries);
    return UploadOutcome::Kept(upload.Listed, descriptions.File.path +
                                                  " can't be opened (locked by another node, or damaged); nothing was changed");
  }
  if (uses_descriptions && !LockRecordFile(descriptions)) {
    UnlockRecordFile(entries);
    return UploadOutcome::Kept(upload.Listed, descriptions.File.path + " is locked by another node; nothing was changed");
  }
  // Inside the locks held here, the operations' own locks cannot be refused.
  if (replaces && !run.DryRun && RemoveFileEntry(dir, entry.FileName) == Removal::kDescriptionDamaged) {
    // The old description is being thrown away: damage in it costs at most a leak.
    night.Error("Damaged old description left in " + descriptions.File.path + "!");
  }
  if (!run.DryRun && has_lines) entry.ExtDescBlock = StoreExtendedDescription(dir, lines);
  const int32_t block = entry.ExtDescBlock;
  ShowPreview(run, "would add " + DescribeEntry(entry));
  int32_t record = run.DryRun ? 1 : 0;
  if (!run.DryRun) AddFileEntry(dir, entry, record);
  if (record <= 0) ReleaseExtendedDescription(dir, block);
  if (uses_descriptions) UnlockRecordFile(descriptions);
  UnlockRecordFile(entries);
  if (record <= 0) {
    return UploadOutcome::Kept(upload.Listed, "its entry could not be added to " + entries.File.path);
  }
  UploadOutcome entered = UploadOutcome::Done();
  entered.entered = true;
  return entered;
}

}  // namespace

bool ReadAsFileList(const std::string& list_path, const DescriptionSources& sources) {
  FileListForm form;
  return FileListFormOf(list_path, form) &&
         (form == FileListForm::kFilesBbs ? sources.FilesBbs : sources.DescriptIon);
}

std::vector<std::string> FileListUploadLines(const std::string& list_path,
                                             const std::vector<std::string>& lines) {
  FileListForm form;
  FileListFormOf(list_path, form);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  std::vector<std::string> uploads;
  for (const ListedFile& entry : ParseFileList(text, form)) {
    uploads.push_back(entry.Name + " " + entry.Lines[0]);
  }
  return uploads;
}

namespace {

// The job's uploads when the area cannot be opened: the list stays, and every
// upload it names that the area's definition shows to be new (or, without one,
// every upload it names) gets its ERROR line.
void KeepListedUploads(Night& night, const std::string& area_name, const std::string& list_path,
                       const std::string& reason) {
  if (list_path.empty()) return;  // a job without a list has nothing to keep
  night.KeepJob(area_name, list_path, reason);
  dos::File probe;
  probe.path = list_path;
  if (!IsFile(list_path) || dos::OpenFile(probe, dos::kOpenRead) != dos::kOk) return;
  dos::CloseFile(probe);
  const AreaNode* node = FindArea(area_name);
  dos::TextFile list;
  list.OpenRead(list_path);
  std::string line;
  while (list.ReadLine(line)) {
    const UploadLine upload = SplitUploadLine(line);
    if (!IsPlainFileName(upload.FileName) || !dos::FileNameProblem(upload.FileName).empty()) continue;
    if (node != nullptr) {
      const std::string& dir = node->FilePath;
      const std::string path = dir + (dir.ends_with('\\') ? "" : "\\") + upload.FileName;
      UploadMark mark;
      std::string_view step;
      if (!IsUploadFile(path) || MarkUpload(area_name, upload.FileName, path, mark, step) != dos::kOk) continue;
      const Standing standing = night.Stand(mark, list_path, false);
      if (standing == Standing::kNotNew || standing == Standing::kEnteredLastRun) continue;
    }
    night.NoteKept(upload.FileName, reason);
  }
  list.Close();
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

UploadLine SplitUploadLine(std::string_view line) {
  UploadLine upload;
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) {
    upload.Description = line;
  } else {
    upload.FileName = line.substr(0, blank);
    upload.Description = line.substr(blank);
  }
  Trim(upload.Description);
  if (upload.Description.empty()) upload.Description = kNoDescription;
  return upload;
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:*?") == std::string_view::npos;
}

// A power cut can leave some of a file's changes on disk and not others (a tree link
// written, its neighbour not), which the interrupted run's rerun cannot see by what
// it does. So a run that takes one up looks the area and subboard over once it is
// done with them, and names damage in an ERROR line, saying whether `bbstool repair`
// mends it: it mends half-done changes alone, nothing else. Records nothing reaches,
// as any interruption may leave, are a leak, not damage.
struct DamageLeft {
  std::vector<std::string> lines;
  bool mended = true;  // by bbstool repair
};

void LookOver(const RepairedArea& area, DamageLeft& left) {
  DamageReport report(DamageReport::Output::kHeld);
  area.Check(report);
  std::vector<Finding> damage;
  for (const Finding& f : report.Findings()) {
    if (!IsUnreached(f.Kind)) damage.push_back(f);
  }
  if (damage.empty()) return;
  for (const Finding& f : damage) left.lines.push_back(FindingLine(f));
  RecordFile main;
  AssignRecordFile(main, area.Files[0]);
  const bool looked = OpenRecordFile(main) && LockRecordFile(main);
  left.mended = left.mended && looked && area.FindHalfDone(main, damage).has_value();
  CloseRecordFile(main);
}

void ReportDamageLeft(Night& night, const FileDirectory& dir, const std::string& subboard_name) {
  DamageLeft left;
  const std::string& entries = dir.EntryFile.File.path;
  LookOver(RepairedFileDirectory(entries.substr(0, entries.size() - 4)), left);
  if (subboard_name != kNoAnnouncement) {
    LoadAreaList(kSubboards);
    if (const AreaNode* node = FindExactArea(subboard_name)) LookOver(RepairedMessageBase(node->DataPath + node->Name), left);
  }
  if (left.lines.empty()) return;
  night.Error("The interrupted run left damage, " + std::to_string(left.lines.size()) + " findings (" +
              (left.mended ? "bbstool repair mends it" : "which bbstool repair can't mend") +
              "), the first: " + left.lines[0]);
}

namespace {

// The job's upload lines: the list's own, or a FILES.BBS's or DESCRIPT.ION's entries.
std::vector<std::string> ReadUploadLines(const std::string& list_path, const DescriptionSources& sources) {
  dos::TextFile list;
  list.OpenRead(list_path);
  std::string line;
  std::vector<std::string> lines;
  while (list.ReadLine(line)) lines.push_back(line);
  list.Close();
  return ReadAsFileList(list_path, sources) ? FileListUploadLines(list_path, lines) : lines;
}

// Why the area's folder `folder` cannot serve, in words ("its folder C:\UP (host
// /srv/up) does not exist"); empty when it can be read.
std::string FolderProblem(const std::string& folder) {
  const uint16_t code = dos::CheckDirectory(folder);
  if (code == dos::kOk) return std::string();
  const std::string where = "its folder " + dos::DescribePath(folder);
  if (code == dos::kPathNotFound || code == dos::kInvalidDrive) return where + " does not exist";
  return where + ": " + dos::ErrorWithNumber(code);
}

// Whether the list is a FILES.BBS or DESCRIPT.ION of a file area's own folder (the
// area list holds the file areas): the sysop's, however the job reads it.
bool IsAreasOwnList(const std::string& list_path) {
  FileListForm form;
  if (!FileListFormOf(list_path, form)) return false;
  const size_t slash = list_path.find_last_of("\\:");
  if (slash == std::string::npos) return false;
  const std::string folder = UpperCase(dos::FullPath(list_path.substr(0, slash + 1) + "X"));
  for (const auto& node : AreaList) {
    std::string dir = node->FilePath;
    if (!dir.ends_with('\\')) dir += '\\';
    if (UpperCase(dos::FullPath(dir + "X")) == folder) return true;
  }
  return false;
}

// After the job: the list goes only once what it brought is on disk (the caller
// committed), and its going is on disk before the run's end says the night is done.
void SettleList(const RunContext& run, Night& night, const ConfigLine& job, bool areas_own_list) {
  const std::string& list_path = job.UploadListPath;
  if (areas_own_list) {
    // The sysop's description list of an area, read as the job's list: never ours to delete.
    WriteLog(run, true, "Upload list " + list_path + " stays: it is the area's own list");
    ShowPreview(run, list_path + " would stay (the area's own list)");
  } else if (night.KeptOfArea(job.AreaName)) {
    // The kept uploads' lines are read again next time.
    WriteLog(run, true, "Upload list " + list_path + " stays: it names uploads kept for the next run");
    ShowPreview(run, list_path + " would stay (uploads kept for the next run)");
  } else if (run.NoDelete) {
    ShowPreview(run, list_path + " would stay (/NODELETE)");
  } else if (run.DryRun) {
    ShowPreview(run, list_path + " would be deleted");
  } else if (const uint16_t code = dos::DeleteFile(list_path)) {
    // What it lists was entered before this run's start, or is remembered as entered:
    // the next run enters none of it again.
    night.Error("Can't delete upload list " + list_path + ": " + dos::ErrorWithNumber(code) + "!");
  } else {
    CheckDos(dos::CommitDirectoryOf(list_path), "can't commit the deletion of " + list_path);
  }
}

}  // namespace

void ProcessArea(const RunContext& run, Night& night, FileDirectory& dir, const ConfigLine& job,
                 Screening* screening, const Settings& settings) {
  const std::string& area_name = job.AreaName;
  const std::string& list_path = job.UploadListPath;
  WriteLog(run, true, "AREA: " + area_name);
  night.StartJob(area_name, list_path);
  struct JobEnd {
    Night& night;
    ~JobEnd() { night.EndJob(); }
  } job_end{night};
  LoadAreaList(kFileDirectories);
  if (!OpenFileDirectory(area_name, dir)) {
    night.Error("Can't Open SL File Directory!");
    KeepListedUploads(night, area_name, list_path, "file area " + area_name + " can't be opened");
    return;
  }
  if (night.LeftForSysop(dir.EntryFile.File.path) || night.LeftForSysop(dir.DescFile.File.path)) {
    CloseFileDirectory(dir);
    KeepListedUploads(night, area_name, list_path,
                      "file area " + area_name + " holds changes the redo log could not finish");
    return;
  }
  // The directory stays open: the next OpenFileDirectory or the exit handler closes it.
  // Only a file is a list: a directory or a FIFO is none.
  if (!IsFile(list_path)) {
    WriteLog(run, true, "No Files To Process");
    night.WaitForList(area_name, list_path);
    return;
  }
  // The list is outside input: one this user may not read costs its job, not the night.
  dos::File probe;
  probe.path = list_path;
  if (const uint16_t code = dos::OpenFile(probe, dos::kOpenRead)) {
    night.KeepJob(area_name, list_path, "can't read it: " + dos::ErrorWithNumber(code));
    CloseFileDirectory(dir);
    return;
  }
  dos::CloseFile(probe);
  // A folder that is not there (an unmounted share) or cannot be read holds the
  // uploads all the same: the job waits for it, as for an area that does not open.
  if (const std::string problem = FolderProblem(dir.Header.FilePath()); !problem.empty()) {
    night.KeepJob(area_name, list_path, "file area " + area_name + " can't be read: " + problem);
    CloseFileDirectory(dir);
    return;
  }
  const bool areas_own_list = IsAreasOwnList(list_path);

  const DescriptionSources sources = SourcesForArea(settings, area_name, &night);
  const std::vector<std::string> lines = ReadUploadLines(list_path, sources);
  std::vector<std::string> listed_names;
  for (const std::string& line : lines) listed_names.push_back(SplitUploadLine(line).FileName);
  AreaDescriptions descriptions;
  descriptions.Load(&night, dir, sources, list_path, listed_names);
  const Job this_job{job, screening, descriptions};
  bool found = false;
  for (const std::string& line : lines) {
    const ListedUpload listed = ProcessListLine(run, night, dir, this_job, line);
    found = found || listed.is_new;
    if (listed.outcome) night.Record(listed.mark, *listed.outcome);
  }
  CloseFileDirectory(dir);
  if (!run.DryRun && night.TakingUpInterruptedRun()) ReportDamageLeft(night, dir, job.SubboardName);
  if (!run.DryRun) night.CommitArea();
  SettleList(run, night, job, areas_own_list);
  if (!found) WriteLog(run, true, "No New Files To Process.");
}

UploadOutcome ProcessUpload(const RunContext& run, Night& night, FileDirectory& dir,
                            const UploadMark& upload, const std::string& description,
                            const std::string& subboard_name, const RunStamp* announced_since,
                            const AreaDescriptions* descriptions, const EchoOrigin* echo,
                            const std::vector<std::string>* given_lines) {
  FileEntry old_entry;
  int32_t old_record = 0;
  FindFileEntry(dir, upload.EntryName, old_entry, old_record);
  if (old_record != 0) {
    ShowPreview(run, "would replace " + DescribeEntry(old_entry));
    WriteLog(run, true, "File exists.  File updated.");
  }

  FileEntry entry;
  entry.FileName = upload.EntryName.substr(0, file_entry::kFileNameMax);
  entry.Size = SizeInUnits(upload.Size, 128);
  entry.UploadDate = GetPackedDate();
  entry.ExtDescBlock = 0;

  std::string description_file;
  TextListVar description_lines;
  std::string short_description = description;
  bool described = false;
  if (given_lines != nullptr && !given_lines->empty()) {
    TakeListedDescription(run, ListedFile{upload.EntryName, *given_lines}, kGivenDescriptionName,
                          description_file, description_lines);
    ShowPreview(run, "description from the TIC's Ldesc lines");
    described = true;
  } else {
    described = FindDescription(run, night, upload, descriptions, short_description, description_file,
                                description_lines);
  }
  entry.Description = short_description.substr(0, file_entry::kDescriptionMax);
  if (described) ShowPreviewText(run, description_lines);
  UploadOutcome outcome = EnterUpload(run, night, dir, upload, old_record != 0, entry, description_lines);
  FreeTextList(description_lines);

  if (outcome.entered && subboard_name != kNoAnnouncement) {
    const Announced announced = ComposeAnnouncement(run, night, upload, entry, subboard_name,
                                                    description_file, announced_since, echo);
    if (announced != Announced::kNotPosted) {
      outcome.announced = true;
      outcome.posted_before = announced == Announced::kPostedBefore;
    } else {
      outcome = UploadOutcome::Kept(upload.Listed, "its announcement is not on " + subboard_name);
      outcome.entered = true;
    }
  }
  // The bare name resolves in the current directory, TempDir.
  if (!description_file.empty()) DeleteFile(description_file);
  return outcome;
}

}  // namespace zandrel
