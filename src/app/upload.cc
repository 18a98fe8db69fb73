#include "app/upload.h"

#include <algorithm>
#include <vector>

#include "app/activity_log.h"
#include "app/announce.h"
#include "app/dry_run.h"
#include "app/descriptions.h"
#include "app/journal.h"
#include "app/night.h"
#include "bbs/area_list.h"
#include "dos/dos.h"
#include "engine/shared_access.h"
#include "filedir/check_file_directory.h"
#include "filedir/file_directory.h"
#include "msgbase/check_message_base.h"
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
constexpr std::string_view kNoAnnouncement = "*";
constexpr std::string_view kNotFound = "ERROR: File not found!";

void LogUpload(const RunContext& run, const UploadLine& upload) {
  WriteLog(run, true, "FILE: " + upload.FileName);
  WriteLog(run, true, "DESC: " + upload.Description);
}

void LogSkippedUpload(const RunContext& run, const UploadLine& upload, std::string_view error) {
  LogUpload(run, upload);
  WriteLog(run, true, error);
}

std::string DosErrorText(uint16_t code) {
  return std::string(dos::ErrorText(code)) + " (DOS error " + std::to_string(code) + ")";
}

// The name under which the listed upload is looked up in the area's directory: the
// listed one, which the DOS layer matches in any case. Where the host holds several
// names that differ only in case (GAME.ZIP beside game.zip), only the one spelled
// exactly as listed is taken; without it the upload is kept, naming them.
bool HasOneSpelling(const RunContext& run, const std::string& area_name, const UploadLine& upload) {
  // The name spelled as listed settles it in one look; only another spelling needs
  // the directory read.
  dos::FindData found;
  if (dos::FindFirst(UploadPath(upload.FileName), dos::kAttrAny, found) != dos::kOk ||
      found.name == upload.FileName) {
    return true;
  }
  std::vector<std::string> names;
  dos::FindCaseVariants(UploadPath(upload.FileName), names);
  if (names.size() <= 1 || std::find(names.begin(), names.end(), upload.FileName) != names.end()) {
    return true;
  }
  ShowPreview(run, upload.FileName + ": several files of that name in other cases");
  LogUpload(run, upload);
  std::string candidates;
  for (const std::string& name : names) candidates += (candidates.empty() ? "" : ", ") + name;
  KeepForNextRun(run, area_name, upload.FileName,
                 "the area holds " + candidates + ", which differ only in letter case, and none is spelled as listed");
  return false;
}

// The upload's modification time and size, opened for reading only: zandrel never
// writes an upload. Answers 0 or the DOS code; `step` names the step that failed.
uint16_t ReadUploadTime(const std::string& path, dos::Instant& modified, int64_t& size,
                        std::string_view& step) {
  dos::File file;
  file.path = path;
  step = "open";
  if (const uint16_t code = dos::OpenFile(file, dos::kOpenRead)) return code;
  step = "read the time of";
  uint16_t code = dos::GetFileInstant(file, modified);
  if (code == dos::kOk) code = dos::FileSize(file, size);
  const uint16_t close_code = dos::CloseFile(file);
  if (code == dos::kOk && close_code != dos::kOk) {
    step = "close";
    code = close_code;
  }
  return code;
}

// With a clock set back, whether the open area holds an entry of the upload of this
// size already: then it is in.
bool AreaHolds(const std::string& file_name, int64_t size) {
  FileEntry entry;
  int32_t record = 0;
  FindFileEntry(file_name, entry, record);
  return record != 0 && entry.Size == SizeInUnits(size, 128);
}

// Why a listed upload is not new, and since when its job's uploads count.
std::string NotNewReason(const std::string& area_name, const std::string& list_path) {
  const dos::Instant since = NewSinceFor(area_name, list_path);
  if (since > NightStarted()) return "the area holds its entry (the clock is wrong)";
  return "uploads count when modified after " + UtcText(since);
}

// Handles one list line; answers whether it named a new upload. A name that could
// reach outside the area's directory or match several files, or that is no file
// there (a directory, a FIFO), names no upload of the area; nor does one that is no
// DOS name, which the entry could not hold.
bool ProcessListLine(const RunContext& run, const std::string& line, const std::string& subboard_name,
                     const std::string& area_name, const std::string& list_path,
                     Screening* screening, const AreaDescriptions& descriptions) {
  UploadLine upload = SplitUploadLine(line);
  if (!IsPlainFileName(upload.FileName)) {
    ShowPreview(run, upload.FileName + ": name refused");
    LogSkippedUpload(run, upload, kNotFound);
    return false;
  }
  if (const std::string problem = dos::FileNameProblem(upload.FileName); !problem.empty()) {
    ShowPreview(run, upload.FileName + ": name refused");
    LogSkippedUpload(run, upload, "ERROR: Not a DOS file name: " + problem + "!");
    return false;
  }
  // One upload, one entry and one announcement a night, however often it is listed.
  if (ListedAgain(area_name, upload.FileName)) {
    ShowPreview(run, upload.FileName + ": listed again");
    WriteLog(run, true, upload.FileName + " is listed again: taken up once this night");
    return false;
  }
  if (!HasOneSpelling(run, area_name, upload)) return false;
  // DOS names have no case: the entry, its lookup and the announcement use the
  // upper-case name, the log shows the name as listed, and the file is found by it.
  const std::string file_name = UpperCase(upload.FileName);
  const std::string path = UploadPath(upload.FileName);
  if (!IsUploadFile(path)) {
    ShowPreview(run, upload.FileName + ": not found");
    LogSkippedUpload(run, upload, kNotFound);
    return false;
  }
  dos::Instant modified;
  int64_t size = 0;
  std::string_view step;
  if (const uint16_t code = ReadUploadTime(path, modified, size, step)) {
    ShowPreview(run, upload.FileName + ": not readable");
    LogSkippedUpload(run, upload, "ERROR: Can't " + std::string(step) + " upload " + file_name + ": " +
                                      DosErrorText(code) + "!");
    return false;
  }
  // A copy still being written is modified after the run's start, not after now.
  if (const dos::Instant now = dos::Now(); modified > now) {
    WriteLog(run, true, "ERROR: " + file_name + " is modified " + UtcText(modified) + ", after now (" +
                            UtcText(now) +
                            "): a clock runs ahead; it counts as entered while its time and size stay!");
  }
  Newness newness = UploadNewness(area_name, list_path, file_name, modified, size);
  if (newness == Newness::kUnsure) newness = AreaHolds(file_name, size) ? Newness::kNotNew : Newness::kNew;
  switch (newness) {
    case Newness::kNotNew:
      ShowPreview(run, upload.FileName + ": not new");
      WriteLog(run, true, upload.FileName + " is not new: " + NotNewReason(area_name, list_path));
      return false;
    case Newness::kEnteredLastRun:
      ShowPreview(run, upload.FileName + ": not new (entered by the last run)");
      WriteLog(run, true, upload.FileName + " is not new: entered by the last run with this time and size");
      return false;
    case Newness::kKept:
      ShowPreview(run, upload.FileName + ": kept from an earlier run");
      break;
    case Newness::kNew:
    case Newness::kUnsure:  // settled above
      ShowPreview(run, upload.FileName + ": new");
      break;
  }
  upload.Description = descriptions.DescriptionOf(upload.FileName, upload.Description);
  LogUpload(run, upload);
  const UploadMark mark = MarkUpload(area_name, upload.FileName);
  const UploadProgress progress = InterruptedProgress(mark);
  if (progress == UploadProgress::kDone) {
    WriteLog(run, true, "Entered by the interrupted run.  Nothing changed.");
    return true;
  }
  const Screened screened = screening != nullptr && screening->Active()
                                ? screening->Screen(run, area_name, file_name, path)
                                : Screened::kEnter;
  if (screened == Screened::kSkip) return true;
  if (screened == Screened::kKeep) {
    RememberKept(area_name, upload.FileName);
    return true;
  }
  JournalStarted(run, mark);
  const UploadOutcome outcome =
      ProcessUpload(run, upload.FileName, upload.Description,
                    screened == Screened::kEnterUnannounced ? std::string(kNoAnnouncement) : subboard_name,
                    area_name, progress == UploadProgress::kStarted ? &InterruptedRunStart() : nullptr,
                    &descriptions);
  if (outcome != UploadOutcome::kKept) {
    CountEntered(area_name, file_name, modified, size);
    if (screening != nullptr) screening->Entered(area_name, file_name, outcome == UploadOutcome::kDone);
  }
  if (outcome == UploadOutcome::kDone) JournalDone(run, mark);
  return true;
}

// Takes the old entry out, stores the description and puts the new entry in, with
// both files' locks taken first and held throughout: a node holding either past the
// retries leaves the directory as it was, and the upload is kept. (The old entry goes
// before the new description is stored: a damaged old chain that reaches a free
// block must never reach the new one's.)
UploadOutcome EnterUpload(const RunContext& run, const std::string& area_name,
                          const std::string& listed_name, bool replaces, FileEntry& entry,
                          TextListVar& lines) {
  RecordFile& entries = TheFileDirectory.EntryFile;
  RecordFile& descriptions = TheFileDirectory.DescFile;
  const bool has_lines = lines && !lines->Lines.empty();
  const bool uses_descriptions = descriptions.Open && (replaces || has_lines);
  if (!LockRecordFile(entries)) {
    KeepForNextRun(run, area_name, listed_name,
                   entries.File.path + " is locked by another node; nothing was changed");
    return UploadOutcome::kKept;
  }
  if (has_lines && !descriptions.Open) {
    // Locked by a node when the area was opened, or damaged: the description would be lost.
    UnlockRecordFile(entries);
    KeepForNextRun(run, area_name, listed_name,
                   descriptions.File.path + " can't be opened (locked by another node, or damaged); nothing was changed");
    return UploadOutcome::kKept;
  }
  if (uses_descriptions && !LockRecordFile(descriptions)) {
    UnlockRecordFile(entries);
    KeepForNextRun(run, area_name, listed_name,
                   descriptions.File.path + " is locked by another node; nothing was changed");
    return UploadOutcome::kKept;
  }
  // Inside the locks held here, the operations' own locks cannot be refused.
  if (replaces && !run.DryRun && RemoveFileEntry(entry.FileName) == Removal::kDescriptionDamaged) {
    // The old description is being thrown away: damage in it costs at most a leak.
    WriteLog(run, true, "ERROR: Damaged old description left in " + descriptions.File.path + "!");
  }
  if (!run.DryRun && has_lines) entry.ExtDescBlock = StoreExtendedDescription(lines);
  const int32_t block = entry.ExtDescBlock;
  ShowPreview(run, "would add " + DescribeEntry(entry));
  int32_t record = run.DryRun ? 1 : 0;
  if (!run.DryRun) AddFileEntry(entry, record);
  if (record <= 0) ReleaseExtendedDescription(block);
  if (uses_descriptions) UnlockRecordFile(descriptions);
  UnlockRecordFile(entries);
  if (record <= 0) {
    KeepForNextRun(run, area_name, listed_name, "its entry could not be added to " + entries.File.path);
    return UploadOutcome::kKept;
  }
  return UploadOutcome::kDone;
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
void KeepListedUploads(const RunContext& run, const std::string& area_name,
                       const std::string& list_path, const std::string& reason) {
  if (list_path.empty()) return;  // a job without a list has nothing to keep
  KeepJobForNextRun(run, area_name, list_path, reason);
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
      dos::Instant modified;
      int64_t size = 0;
      std::string_view step;
      if (!IsUploadFile(path) || ReadUploadTime(path, modified, size, step) != dos::kOk) continue;
      const Newness newness =
          UploadNewness(area_name, list_path, UpperCase(upload.FileName), modified, size, false);
      if (newness == Newness::kNotNew || newness == Newness::kEnteredLastRun) continue;
    }
    NoteKept(run, upload.FileName, reason);
  }
  list.Close();
}

// Why the area's folder `folder` cannot serve, in words ("its folder C:\UP (host
// /srv/up) does not exist"); empty when it can be read.
std::string FolderProblem(const std::string& folder) {
  const uint16_t code = dos::CheckDirectory(folder);
  if (code == dos::kOk) return std::string();
  const std::string where = "its folder " + dos::DescribePath(folder);
  if (code == dos::kPathNotFound || code == dos::kInvalidDrive) return where + " does not exist";
  return where + ": " + DosErrorText(code);
}

// Whether the list is a FILES.BBS or DESCRIPT.ION of a file area's own folder: the
// sysop's, however the job reads it.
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

namespace {

// A power cut can leave some of a file's changes on disk and not others (a tree link
// written, its neighbour not), which the interrupted run's rerun cannot see by what
// it does. So a run that takes one up looks the area and subboard over once it is
// done with them, and names damage in an ERROR line: `bbstool repair` mends it.
// Records nothing reaches, as any interruption may leave, are a leak, not damage.
void ReportDamageLeft(const RunContext& run, const std::string& entry_path,
                      const std::string& desc_path, const std::string& subboard_name) {
  DamageReport report(DamageReport::Output::kHeld);
  CheckFileDirectory(entry_path, desc_path, report);
  if (subboard_name != kNoAnnouncement) {
    LoadAreaList(kSubboards);
    const AreaNode* node = FindArea(subboard_name);
    if (node != nullptr && node->Name == subboard_name) CheckMessageBase(node->DataPath + node->Name, report);
  }
  std::vector<std::string> damage;
  for (const Finding& f : report.Findings()) {
    if (!IsUnreached(f.Kind)) damage.push_back(FindingLine(f));
  }
  if (damage.empty()) return;
  WriteLog(run, true, "ERROR: The interrupted run left damage, " + std::to_string(damage.size()) +
                          " findings (bbstool repair mends it), the first: " + damage[0]);
}

}  // namespace

void ProcessArea(const RunContext& run, const std::string& area_name, const std::string& upload_list_path,
                 const std::string& subboard_name, Screening* screening,
                 const Settings& settings) {
  bool found = false;
  WriteLog(run, true, "AREA: " + area_name);
  StartJob(area_name, upload_list_path);
  LoadAreaList(kFileDirectories);
  if (!OpenFileDirectory(area_name, TheFileDirectory)) {
    WriteLog(run, true, "ERROR: Can't Open SL File Directory!");
    KeepListedUploads(run, area_name, upload_list_path, "file area " + area_name + " can't be opened");
    return;
  }
  // The directory stays open: the next OpenFileDirectory or the exit handler closes it.
  // Only a file is a list: a directory or a FIFO is none.
  if (!IsFile(upload_list_path)) {
    WriteLog(run, true, "No Files To Process");
    WaitForList(area_name, upload_list_path);
    return;
  }
  // The list is outside input: one this user may not read costs its job, not the night.
  dos::File probe;
  probe.path = upload_list_path;
  if (const uint16_t code = dos::OpenFile(probe, dos::kOpenRead)) {
    KeepJobForNextRun(run, area_name, upload_list_path, "can't read it: " + DosErrorText(code));
    CloseFileDirectory(TheFileDirectory);
    return;
  }
  dos::CloseFile(probe);
  // A folder that is not there (an unmounted share) or cannot be read holds the
  // uploads all the same: the job waits for it, as for an area that does not open.
  if (const std::string problem = FolderProblem(TheFileDirectory.Header.FilePath()); !problem.empty()) {
    KeepJobForNextRun(run, area_name, upload_list_path, "file area " + area_name + " can't be read: " + problem);
    CloseFileDirectory(TheFileDirectory);
    return;
  }
  const bool areas_own_list = IsAreasOwnList(upload_list_path);

  const DescriptionSources sources = SourcesForArea(run, settings, area_name);
  dos::TextFile list;
  list.OpenRead(upload_list_path);
  std::string line;
  std::vector<std::string> lines;
  while (list.ReadLine(line)) lines.push_back(line);
  list.Close();
  if (ReadAsFileList(upload_list_path, sources)) lines = FileListUploadLines(upload_list_path, lines);
  std::vector<std::string> listed;
  for (const std::string& l : lines) listed.push_back(SplitUploadLine(l).FileName);
  AreaDescriptions descriptions;
  descriptions.Load(run, sources, upload_list_path, listed);
  for (const std::string& l : lines) {
    if (ProcessListLine(run, l, subboard_name, area_name, upload_list_path, screening, descriptions)) {
      found = true;
    }
  }
  CloseFileDirectory(TheFileDirectory);
  if (!run.DryRun && TakingUpInterruptedRun()) {
    ReportDamageLeft(run, TheFileDirectory.EntryFile.File.path, TheFileDirectory.DescFile.File.path,
                     subboard_name);
  }

  // The list goes only once what it brought is on disk, and its going is on disk
  // before the run's end says the night is done.
  if (!run.DryRun) CommitJournal(run);
  if (areas_own_list) {
    // The sysop's description list of an area, read as the job's list: never ours to delete.
    WriteLog(run, true, "Upload list " + upload_list_path + " stays: it is the area's own list");
    ShowPreview(run, upload_list_path + " would stay (the area's own list)");
  } else if (KeptOfArea(area_name)) {
    // The kept uploads' lines are read again next time.
    WriteLog(run, true, "Upload list " + upload_list_path + " stays: it names uploads kept for the next run");
    ShowPreview(run, upload_list_path + " would stay (uploads kept for the next run)");
  } else if (run.NoDelete) {
    ShowPreview(run, upload_list_path + " would stay (/NODELETE)");
  } else if (run.DryRun) {
    ShowPreview(run, upload_list_path + " would be deleted");
  } else if (const uint16_t code = dos::DeleteFile(upload_list_path)) {
    // What it lists was entered before this run's start, or is remembered as entered:
    // the next run enters none of it again.
    WriteLog(run, true, "ERROR: Can't delete upload list " + upload_list_path + ": " +
                            DosErrorText(code) + "!");
  } else {
    CheckDos(dos::CommitDirectoryOf(upload_list_path), "can't commit the deletion of " + upload_list_path);
  }
  if (!found) WriteLog(run, true, "No New Files To Process.");
}

UploadOutcome ProcessUpload(const RunContext& run, const std::string& listed_name,
                            const std::string& description, const std::string& subboard_name,
                            const std::string& area_name, const RunStamp* announced_since,
                            const AreaDescriptions* descriptions) {
  const std::string file_name = UpperCase(listed_name);
  FileEntry old_entry;
  int32_t old_record = 0;
  FindFileEntry(file_name, old_entry, old_record);
  if (old_record != 0) {
    ShowPreview(run, "would replace " + DescribeEntry(old_entry));
    WriteLog(run, true, "File exists.  File updated.");
  }

  FileEntry entry;
  entry.FileName = file_name.substr(0, file_entry::kFileNameMax);
  entry.Size = SizeInUnits(FileSizeOf(UploadPath(listed_name)), 128);
  entry.UploadDate = GetPackedDate();
  entry.ExtDescBlock = 0;

  std::string description_file;
  TextListVar description_lines;
  std::string short_description = description;
  const bool described = FindDescription(run, listed_name, descriptions, short_description,
                                         description_file, description_lines);
  entry.Description = short_description.substr(0, file_entry::kDescriptionMax);
  if (described) {
    ShowPreviewText(run, description_lines);
  }
  const UploadOutcome outcome =
      EnterUpload(run, area_name, listed_name, old_record != 0, entry, description_lines);
  FreeTextList(description_lines);

  UploadOutcome result = outcome;
  if (outcome == UploadOutcome::kDone && subboard_name != kNoAnnouncement) {
    const Announced announced = ComposeAnnouncement(run, listed_name, entry, subboard_name,
                                                    description_file, area_name, announced_since);
    // One the interrupted run posted is no announcement of this run.
    if (announced == Announced::kPosted) CountAnnounced();
    if (announced == Announced::kNotPosted) {
      KeepForNextRun(run, area_name, listed_name, "its announcement is not on " + subboard_name);
      result = UploadOutcome::kEnteredNotAnnounced;
    }
  }
  // The bare name resolves in the current directory, TempDir.
  if (!description_file.empty()) DeleteFile(description_file);
  return result;
}

}  // namespace zandrel
