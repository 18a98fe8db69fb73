#include "app/announce.h"

#include <algorithm>
#include <string>

#include "app/activity_log.h"
#include "app/dry_run.h"
#include "bbs/area_list.h"
#include "dos/dos.h"
#include "msgbase/message_base.h"
#include "msgbase/posting.h"
#include "msgbase/recent_posts.h"
#include "text/text.h"

namespace zandrel {

namespace {

constexpr std::string_view kAddressee = "ALL";
constexpr std::string_view kSubject = "File Announcement";

// Adds the lines of the sysop's template HomeDir\name; false when there is none.
bool AddTemplate(const RunContext& run, TextListVar& text, std::string_view name) {
  const std::string path = run.InHomeDir(name);
  if (!FileExists(path)) return false;
  AddTextFileLines(text, path);
  return true;
}

// The line that names the upload, its size and its area.
std::string FileNameLine(const UploadMark& upload, const FileEntry& entry) {
  const int32_t kilobytes = SizeInUnits(upload.Size, 1024);
  return "\\lbFILENAME    :\\no " + entry.FileName + " (" + IntToText(kilobytes) + "k) in area " +
         upload.Area;
}

// Adds the lines of the description file at `path`, at most `room` of them (at
// least 1). When the file has more, its last line in the room gives way to one line
// that says how many were left out.
void AddDescriptionLines(TextListVar& text, const std::string& path, size_t room) {
  room = std::max<size_t>(room, 1);
  const size_t first = text->Lines.size();
  size_t count = 0;
  dos::TextFile file;
  file.OpenRead(path);
  std::string line;
  while (file.ReadLine(line, kMaxLineLength)) {
    if (++count <= room) AddLine(text, line);
  }
  file.Close();
  if (count <= room) return;
  text->Lines.resize(first + room - 1);
  AddLine(text, "[... " + std::to_string(count - room + 1) +
                    " more lines of the description not shown]");
}

// The message text. Its lines are capped (kTextListCapacity): a long description is
// cut so that the lines around it, the footer and the tagline always stay.
TextListVar ComposeText(const RunContext& run, const UploadMark& upload,
                        const FileEntry& entry, const std::string& description_file,
                        const EchoOrigin* echo) {
  TextListVar footer;
  ClearTextList(footer);
  const bool has_footer = AddTemplate(run, footer, "footer.txt");

  TextListVar text;
  ClearTextList(text);
  AddTemplate(run, text, "header.txt");
  AddLine(text, "");
  AddLine(text, FileNameLine(upload, entry));
  AddLine(text, "\\lbDESCRIPTION :\\no " + entry.Description);
  if (echo != nullptr) {
    AddLine(text, "\\lbFILE ECHO   :\\no " + echo->Tag +
                      (echo->Origin.empty() ? "" : " from " + echo->Origin));
  }
  AddLine(text, "");
  if (!description_file.empty()) {
    // After the description: its empty line, the footer and its empty line, the tagline.
    const size_t after = 1 + (has_footer ? footer->Lines.size() + 1 : 0) + 1;
    const size_t used = text->Lines.size() + after;
    AddDescriptionLines(text, run.InTempDir(description_file),
                        used < kTextListCapacity ? kTextListCapacity - used : 0);
    AddLine(text, "");
  }
  if (has_footer) {
    for (const std::string& line : footer->Lines) AddLine(text, line);
    AddLine(text, "");
  }
  FreeTextList(footer);
  AddLine(text, "--- " + std::string(kBanner));
  return text;
}

bool Post(const RunContext& run, Night& night, TextListVar& text, const std::string& subboard_name) {
  MessageHeader header;
  header.From = kProgramName;
  header.To = kAddressee;
  header.Subject = kSubject;
  header.Date = GetPackedDate();
  header.Time = GetPackedTime();
  ShowPreview(run, "would post \"" + std::string(kSubject) + "\" from " + std::string(kProgramName) +
              " to " + std::string(kAddressee) + " on " + subboard_name + ":");
  ShowPreviewText(run, text);
  if (run.DryRun || PostMessage(TheMessageBase, text, header) != 0) {
    WriteLog(run, true, "Announcement Posted To " + subboard_name);
    return true;
  }
  night.Error("Can't Post Announcement To " + subboard_name + "!");
  return false;
}

// Whether the subboard already holds this upload's announcement, posted since `since`.
bool AlreadyPosted(const UploadMark& upload, const FileEntry& entry, const RunStamp& since) {
  const PostedAt at{{YearByte(since.year), static_cast<uint8_t>(since.month),
                     static_cast<uint8_t>(since.day)},
                    {static_cast<uint8_t>(since.hour), static_cast<uint8_t>(since.minute)}};
  return RecentPostHoldsLine(TheMessageBase, kProgramName, at, FileNameLine(upload, entry));
}

}  // namespace

Announced ComposeAnnouncement(const RunContext& run, Night& night, const UploadMark& upload,
                         const FileEntry& entry, const std::string& subboard_name,
                         const std::string& description_file, const RunStamp* announced_since,
                         const EchoOrigin* echo) {
  TextListVar text = ComposeText(run, upload, entry, description_file, echo);

  Announced posted = Announced::kNotPosted;
  LoadAreaList(kSubboards);
  if (FindExactArea(subboard_name) == nullptr) {
    night.Error("Subboard " + subboard_name + " Not Found!");
  } else if (!OpenMessageBase(subboard_name, TheMessageBase,
                              kHeaderFile | kTextFile | kMemberFile)) {
    night.Error("Can't Open Subboard " + subboard_name + "!");
  } else if (night.LeftForSysop(TheMessageBase.HeaderFile.File.path) ||
             night.LeftForSysop(TheMessageBase.TextFile.File.path)) {
    night.Error("Subboard " + subboard_name + " holds changes the redo log could not finish!");
  } else if (announced_since != nullptr &&
             AlreadyPosted(upload, entry, *announced_since)) {
    WriteLog(run, true, "Announcement Already Posted To " + subboard_name);
    posted = Announced::kPostedBefore;
  } else if (Post(run, night, text, subboard_name)) {
    posted = Announced::kPosted;
  }

  FreeTextList(text);
  CloseMessageBase(TheMessageBase);
  return posted;
}

}  // namespace zandrel
