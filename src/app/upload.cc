#include "app/upload.h"

#include "app/activity_log.h"
#include "app/announce.h"
#include "app/driver.h"
#include "app/extract.h"
#include "app/journal.h"
#include "text/text.h"
#include "bbs/area_list.h"
#include "dos/dos.h"
#include "filedir/file_directory.h"

namespace zandrel {

std::string UploadFileName;

namespace {

constexpr std::string_view kNoDescription = "<no description available>";
constexpr std::string_view kNoAnnouncement = "*";
constexpr std::string_view kArchiveExtension = "ZIP";

void LogUpload(const UploadLine& upload) {
  WriteLog(true, "FILE: " + upload.FileName);
  WriteLog(true, "DESC: " + upload.Description);
}

// Handles one list line; answers whether it named a new upload.
bool ProcessListLine(const std::string& line, const std::string& subboard_name,
                     const std::string& area_name) {
  const UploadLine upload = SplitUploadLine(line);
  // A name that could reach outside the area's directory, or match several files,
  // names no upload of the area.
  const bool exists = IsPlainFileName(upload.FileName) && FileExists(UploadPath(upload.FileName));
  if (!exists) {
    LogUpload(upload);
    WriteLog(true, "ERROR: File not found!");
    return false;
  }
  if (!IsNewFile(UploadPath(upload.FileName))) return false;
  LogUpload(upload);
  const UploadMark mark = MarkUpload(area_name, upload.FileName);
  const UploadProgress progress = InterruptedProgress(mark);
  if (progress == UploadProgress::kDone) {
    WriteLog(true, "Entered by the interrupted run.  Nothing changed.");
    return true;
  }
  JournalStarted(mark);
  ProcessUpload(upload.FileName, upload.Description, subboard_name, area_name,
                progress == UploadProgress::kStarted ? &InterruptedRunStart() : nullptr);
  JournalDone(mark);
  return true;
}

}  // namespace

std::string UploadPath(std::string_view file_name) {
  return TheFileDirectory.Header.FilePath() + "\\" + std::string(file_name);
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

void ProcessArea(const std::string& area_name, const std::string& upload_list_path,
                 const std::string& subboard_name) {
  bool found = false;
  WriteLog(true, "AREA: " + area_name);
  LoadAreaList(kFileDirectories);
  if (!OpenFileDirectory(area_name, TheFileDirectory)) {
    WriteLog(true, "ERROR: Can't Open SL File Directory!");
    return;
  }
  // The directory stays open: the next OpenFileDirectory or the exit handler closes it.
  if (!FileExists(upload_list_path)) {
    WriteLog(true, "No Files To Process");
    return;
  }

  dos::TextFile list;
  list.OpenRead(upload_list_path);
  std::string line;
  while (list.ReadLine(line)) {
    if (ProcessListLine(line, subboard_name, area_name)) found = true;
  }
  list.Close();
  CloseFileDirectory(TheFileDirectory);

  if (!NoDelete) DeleteFile(upload_list_path);
  if (!found) WriteLog(true, "No New Files To Process.");
}

bool IsNewFile(const std::string& path) {
  return ReadFileStamp(path, true) > LastRunStamp;
}

void ProcessUpload(const std::string& file_name, const std::string& description,
                   const std::string& subboard_name, const std::string& area_name,
                   const RunStamp* announced_since) {
  UploadFileName = file_name;

  FileEntry old_entry;
  int32_t old_record = 0;
  FindFileEntry(file_name, old_entry, old_record);
  if (old_record != 0) {
    RemoveFileEntry(file_name);
    WriteLog(true, "File exists.  File updated.");
  }

  FileEntry entry;
  entry.FileName = file_name.substr(0, file_entry::kFileNameMax);
  entry.Description = description.substr(0, file_entry::kDescriptionMax);
  entry.Size = FileSizeOf(UploadPath(file_name)) / 128;
  entry.UploadDate = GetPackedDate();
  entry.ExtDescBlock = 0;

  std::string description_file;
  if (FileExtension(file_name) == kArchiveExtension &&
      ExtractDescription(file_name, description_file)) {
    entry.ExtDescBlock = StoreExtendedDescription(DescriptionLines);
    FreeTextList(DescriptionLines);
  }

  int32_t record = 0;
  AddFileEntry(entry, record);

  if (subboard_name != kNoAnnouncement) {
    ComposeAnnouncement(entry, subboard_name, description_file, area_name, announced_since);
  }
  // The bare name resolves in the current directory, TempDir.
  if (!description_file.empty()) DeleteFile(description_file);
}

}  // namespace zandrel
