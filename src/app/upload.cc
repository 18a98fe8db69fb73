#include "app/upload.h"

#include "app/activity_log.h"
#include "app/announce.h"
#include "app/dry_run.h"
#include "app/extract.h"
#include "app/journal.h"
#include "bbs/area_list.h"
#include "dos/dos.h"
#include "filedir/file_directory.h"
#include "text/text.h"

namespace zandrel {

namespace {

constexpr std::string_view kNoDescription = "<no description available>";
constexpr std::string_view kNoAnnouncement = "*";
constexpr std::string_view kArchiveExtension = "ZIP";
constexpr std::string_view kNotFound = "ERROR: File not found!";
// Besides the blank and control characters, DOS allows none of these in a name
// (the dot only once, before the extension).
constexpr char kRefusedCharacters[] = "\"*+,/:;<=>?[\\]|";

void LogUpload(const RunContext& run, const UploadLine& upload) {
  WriteLog(run, true, "FILE: " + upload.FileName);
  WriteLog(run, true, "DESC: " + upload.Description);
}

void LogSkippedUpload(const RunContext& run, const UploadLine& upload, std::string_view error) {
  LogUpload(run, upload);
  WriteLog(run, true, error);
}

// Handles one list line; answers whether it named a new upload. A name that could
// reach outside the area's directory or match several files, or that is no file
// there (a directory, a FIFO), names no upload of the area; nor does one that is no
// DOS name, which the entry could not hold.
bool ProcessListLine(const RunContext& run, const std::string& line, const std::string& subboard_name,
                     const std::string& area_name) {
  const UploadLine upload = SplitUploadLine(line);
  if (!IsPlainFileName(upload.FileName)) {
    ShowPreview(run, upload.FileName + ": name refused");
    LogSkippedUpload(run, upload, kNotFound);
    return false;
  }
  if (const std::string problem = DosNameProblem(upload.FileName); !problem.empty()) {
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
  JournalStarted(run, mark);
  ProcessUpload(run, file_name, upload.Description, subboard_name, area_name,
                progress == UploadProgress::kStarted ? &InterruptedRunStart() : nullptr);
  JournalDone(run, mark);
  return true;
}

}  // namespace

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
                 const std::string& subboard_name) {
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

  dos::TextFile list;
  list.OpenRead(upload_list_path);
  std::string line;
  while (list.ReadLine(line)) {
    if (ProcessListLine(run, line, subboard_name, area_name)) found = true;
  }
  list.Close();
  CloseFileDirectory(TheFileDirectory);

  if (!run.NoDelete && !run.DryRun) DeleteFile(upload_list_path);
  ShowPreview(run, upload_list_path + (run.NoDelete ? " would stay (/NODELETE)" : " would be deleted"));
  if (!found) WriteLog(run, true, "No New Files To Process.");
}

std::string DosNameProblem(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (const char c : name) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20) return "control character " + std::to_string(code) + " is not allowed";
    if (std::string_view(kRefusedCharacters).find(c) != std::string_view::npos) {
      return std::string("character \"") + c + "\" is not allowed";
    }
  }
  if (extension.find('.') != std::string_view::npos) return "more than one dot";
  if (base.empty()) return "nothing before the dot";
  if (base.size() > 8) return "more than 8 characters in the name";
  if (dot != std::string_view::npos && extension.empty()) return "nothing after the dot";
  if (extension.size() > 3) return "more than 3 characters in the extension";
  return std::string();
}

void ProcessUpload(const RunContext& run, const std::string& file_name,
                   const std::string& description, const std::string& subboard_name,
                   const std::string& area_name, const RunStamp* announced_since) {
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
  entry.Description = description.substr(0, file_entry::kDescriptionMax);
  entry.Size = SizeInUnits(FileSizeOf(UploadPath(file_name)), 128);
  entry.UploadDate = GetPackedDate();
  entry.ExtDescBlock = 0;

  std::string description_file;
  TextListVar description_lines;
  if (FileExtension(file_name) == kArchiveExtension &&
      ExtractDescription(run, file_name, description_file, description_lines)) {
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
