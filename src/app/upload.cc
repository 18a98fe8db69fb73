#include "app/upload.h"

#include "app/activity_log.h"
#include "app/announce.h"
#include "app/dry_run.h"
#include "app/descriptions.h"
#include "app/journal.h"
#include "bbs/area_list.h"
#include "dos/dos.h"
#include "filedir/file_directory.h"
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

// An upload this run could not screen: not entered tonight, and looked at again by
// the next run. The reason is logged by whoever keeps it.
void KeepForNextNight(const UploadMark& upload) { (void)upload; }

void LogSkippedUpload(const RunContext& run, const UploadLine& upload, std::string_view error) {
  LogUpload(run, upload);
  WriteLog(run, true, error);
}

// Handles one list line; answers whether it named a new upload. A name that could
// reach outside the area's directory or match several files, or that is no file
// there (a directory, a FIFO), names no upload of the area; nor does one that is no
// DOS name, which the entry could not hold.
bool ProcessListLine(const RunContext& run, const std::string& line, const std::string& subboard_name,
                     const std::string& area_name, Screening* screening,
                     const AreaDescriptions& descriptions) {
  const UploadLine upload = SplitUploadLine(line);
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
  // DOS names have no case: the entry, its lookup and the announcement use the
  // upper-case name, the log shows the name as listed.
  const std::string file_name = UpperCase(upload.FileName);
  const std::string path = UploadPath(file_name);
  if (!IsFile(path)) {
    ShowPreview(run, upload.FileName + ": not found");
    LogSkippedUpload(run, upload, kNotFound);
    return false;
  }
  // Opened for reading only: zandrel never writes an upload.
  RunStamp stamp;
  std::string_view step;
  if (const uint16_t code = ReadFileTime(path, dos::kOpenRead, stamp, step)) {
    ShowPreview(run, upload.FileName + ": not readable");
    LogSkippedUpload(run, upload, "ERROR: Can't " + std::string(step) + " upload " + file_name + ": " +
                                 std::string(dos::ErrorText(code)) + " (DOS error " +
                                 std::to_string(code) + ")!");
    return false;
  }
  if (stamp <= run.LastRunStamp) {
    ShowPreview(run, upload.FileName + ": not new");
    return false;
  }
  ShowPreview(run, upload.FileName + ": new");
  LogUpload(run, upload);
  const UploadMark mark = MarkUpload(area_name, file_name);
  const UploadProgress progress = InterruptedProgress(mark);
  if (progress == UploadProgress::kDone) {
    WriteLog(run, true, "Entered by the interrupted run.  Nothing changed.");
    return true;
  }
  const Screened screened = screening != nullptr && screening->Active()
                                ? screening->Screen(run, area_name, file_name)
                                : Screened::kEnter;
  if (screened == Screened::kSkip) return true;
  if (screened == Screened::kKeep) {
    KeepForNextNight(mark);
    return true;
  }
  JournalStarted(run, mark);
  ProcessUpload(run, file_name, upload.Description,
                screened == Screened::kEnterUnannounced ? std::string(kNoAnnouncement) : subboard_name,
                area_name, progress == UploadProgress::kStarted ? &InterruptedRunStart() : nullptr,
                &descriptions);
  if (screening != nullptr) screening->Entered(area_name, file_name);
  JournalDone(run, mark);
  return true;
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

void ProcessArea(const RunContext& run, const std::string& area_name, const std::string& upload_list_path,
                 const std::string& subboard_name, Screening* screening,
                 const Settings& settings) {
  bool found = false;
  WriteLog(run, true, "AREA: " + area_name);
  LoadAreaList(kFileDirectories);
  if (!OpenFileDirectory(area_name, TheFileDirectory)) {
    WriteLog(run, true, "ERROR: Can't Open SL File Directory!");
    return;
  }
  // The directory stays open: the next OpenFileDirectory or the exit handler closes it.
  // Only a file is a list: a directory or a FIFO is none.
  if (!IsFile(upload_list_path)) {
    WriteLog(run, true, "No Files To Process");
    return;
  }

  AreaDescriptions descriptions;
  descriptions.Load(run, SourcesForArea(run, settings, area_name), upload_list_path);
  dos::TextFile list;
  list.OpenRead(upload_list_path);
  std::string line;
  std::vector<std::string> lines;
  while (list.ReadLine(line)) lines.push_back(line);
  list.Close();
  // A FILES.BBS or DESCRIPT.ION as the job's list: its entries are the uploads, their
  // continuation lines no uploads of their own.
  FileListForm form;
  if (FileListFormOf(upload_list_path, form) &&
      (form == FileListForm::kFilesBbs ? descriptions.Sources().FilesBbs
                                       : descriptions.Sources().DescriptIon)) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    lines.clear();
    for (const ListedFile& entry : ParseFileList(text, form)) {
      lines.push_back(entry.Name + " " + entry.Lines[0]);
    }
  }
  for (const std::string& l : lines) {
    if (ProcessListLine(run, l, subboard_name, area_name, screening, descriptions)) found = true;
  }
  CloseFileDirectory(TheFileDirectory);

  if (!run.DryRun) {
    // The list goes only once what it brought is on disk, and its going is on disk
    // before the run's end says the night is done.
    CommitJournal(run);
    if (!run.NoDelete) {
      DeleteFile(upload_list_path);
      CheckDos(dos::CommitDirectoryOf(upload_list_path), "can't commit the deletion of " + upload_list_path);
    }
  }
  ShowPreview(run, upload_list_path + (run.NoDelete ? " would stay (/NODELETE)" : " would be deleted"));
  if (!found) WriteLog(run, true, "No New Files To Process.");
}

void ProcessUpload(const RunContext& run, const std::string& file_name,
                   const std::string& description, const std::string& subboard_name,
                   const std::string& area_name, const RunStamp* announced_since,
                   const AreaDescriptions* descriptions) {
  FileEntry old_entry;
  int32_t old_record = 0;
  FindFileEntry(file_name, old_entry, old_record);
  if (old_record != 0) {
    ShowPreview(run, "would replace " + DescribeEntry(old_entry));
    // The old description is being thrown away: damage in it costs at most a leak.
    if (!run.DryRun && RemoveFileEntry(file_name) == Removal::kDescriptionDamaged) {
      WriteLog(run, true, "ERROR: Damaged old description left in " +
                         TheFileDirectory.DescFile.File.path + "!");
    }
    WriteLog(run, true, "File exists.  File updated.");
  }

  FileEntry entry;
  entry.FileName = file_name.substr(0, file_entry::kFileNameMax);
  entry.Size = SizeInUnits(FileSizeOf(UploadPath(file_name)), 128);
  entry.UploadDate = GetPackedDate();
  entry.ExtDescBlock = 0;

  std::string description_file;
  TextListVar description_lines;
  std::string short_description = description;
  const bool described = FindDescription(run, file_name, descriptions, short_description,
                                         description_file, description_lines);
  entry.Description = short_description.substr(0, file_entry::kDescriptionMax);
  if (described) {
    ShowPreviewText(run, description_lines);
    if (!run.DryRun) entry.ExtDescBlock = StoreExtendedDescription(description_lines);
    FreeTextList(description_lines);
  }

  int32_t record = 0;
  ShowPreview(run, "would add " + DescribeEntry(entry));
  if (!run.DryRun) AddFileEntry(entry, record);

  if (subboard_name != kNoAnnouncement) {
    ComposeAnnouncement(run, file_name, entry, subboard_name, description_file, area_name, announced_since);
  }
  // The bare name resolves in the current directory, TempDir.
  if (!description_file.empty()) DeleteFile(description_file);
}

}  // namespace zandrel
