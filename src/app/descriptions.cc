/*
 * Gathers upload descriptions from archives and from file lists. Load reads the lists of one area
 * through Add into a map keyed by upper-case name, and Find and DescriptionOf answer from that
 * map. FindDescription settles the one-line description first, then tries the archive, and falls
 * back on the list entry. Add keeps the entry already present for a name, so the order of the Add
 * calls in Load decides which list wins.
 */
#include "app/descriptions.h"

#include "app/dry_run.h"
#include "app/extract.h"
#include "dos/dos.h"
#include "filedir/file_directory.h"
#include "text/text.h"

namespace zandrel {
namespace {

// A list larger than this is no list of one area's files.
constexpr int64_t kLargestList = 16 << 20;

constexpr std::string_view kZipExtension = "ZIP";
constexpr std::string_view kNoDescription = "<no description available>";
// Both names must stay upper case: Load compares them with upper-cased upload names.
constexpr std::string_view kFilesBbsName = "FILES.BBS";
constexpr std::string_view kDescriptIonName = "DESCRIPT.ION";

// A missing key and an unknown value both leave the source on. "No" is upper-cased and turns it
// off; "maybe" keeps it on and is reported only when there is a report.
bool SourceOn(const Settings& settings, std::string_view area, std::string_view key,
              Night* report) {
  const std::string* value = settings.ForArea(area, kDescriptionsSection, key);
  if (value == nullptr) return true;
  const std::string v = UpperCase(*value);
  if (v == "NO" || v == "OFF" || v == "FALSE" || v == "0") return false;
  if (report != nullptr && v != "YES" && v != "ON" && v != "TRUE" && v != "1") {
    report->Error(std::string(kSettingsName) + ": " + std::string(key) + " = " + *value +
                  " is neither yes nor no; it stays on!");
  }
  return true;
}

}  // namespace

DescriptionSources SourcesForArea(const Settings& settings, std::string_view area,
                                  Night* report) {
  DescriptionSources s;
  s.OtherArchives = SourceOn(settings, area, kOtherArchivesKey, report);
  s.FilesBbs = SourceOn(settings, area, kFilesBbsKey, report);
  s.DescriptIon = SourceOn(settings, area, kDescriptIonKey, report);
  return s;
}

void AreaDescriptions::Load(Night* night, FileDirectory& dir_open,
                            const DescriptionSources& sources, const std::string& upload_list_path,
                            const std::vector<std::string>& listed) {
  sources_ = sources;
  // Entries of an earlier Load would otherwise win over this area's, since Add never replaces a
  // name.
  by_name_.clear();
  auto on = [&](FileListForm form) {
    return form == FileListForm::kFilesBbs ? sources.FilesBbs : sources.DescriptIon;
  };
  FileListForm form;
  // The job's list is added first so that its entries win. The form is read only after
  // FileListFormOf has succeeded.
  if (FileListFormOf(upload_list_path, form) && on(form)) Add(night, upload_list_path, form);
  // True when the name is neither among the job's uploads, in any letter case, nor entered in the
  // area; record 0 counts as not entered.
  const auto sysops = [&](std::string_view name) {
    for (const std::string& l : listed) {
      if (UpperCase(l) == name) return false;
    }
    FileEntry entry;
    int32_t record = 0;
    FindFileEntry(dir_open, std::string(name), entry, record);
    return record == 0;
  };
  if (sources.FilesBbs && sysops(kFilesBbsName)) {
    Add(night, UploadPath(dir_open, kFilesBbsName), FileListForm::kFilesBbs);
  }
  if (sources.DescriptIon && sysops(kDescriptIonName)) {
    Add(night, UploadPath(dir_open, kDescriptIonName), FileListForm::kDescriptIon);
  }
}

std::string AreaDescriptions::DescriptionOf(std::string_view file_name,
                                            const std::string& description) const {
  // Only the exact placeholder is replaced; any other text stays, even an empty one. An entry
  // whose first line is empty leaves the placeholder standing.
  if (description != kNoDescription) return description;
  std::string list_name;
  const ListedFile* listed = Find(file_name, list_name);
  return listed != nullptr && !listed->Lines[0].empty() ? listed->Lines[0] : description;
}

void AreaDescriptions::Add(Night* night, const std::string& path, FileListForm form) {
  if (!IsFile(path)) return;
  std::string text;
  if (const uint16_t code = ReadWholeFile(path, kLargestList, text)) {
    if (night != nullptr) night->Error("Can't read " + path + ": " + dos::ErrorWithNumber(code) + "!");
    return;
  }
  const std::string list_name(form == FileListForm::kFilesBbs ? kFilesBbsName : kDescriptIonName);
  for (ListedFile& entry : ParseFileList(text, form)) {
    // The first entry of a name holds, in the first list that has it.
    std::string name = UpperCase(entry.Name);
    // The key is built in its own statement because argument evaluation order is not fixed: the
    // entry's name could already have been moved away.
    by_name_.try_emplace(std::move(name), Found{std::move(entry), list_name});
  }
}

// The pointer leads into the map, so the next Load invalidates it. When nothing is found,
// list_name is left untouched.
const ListedFile* AreaDescriptions::Find(std::string_view file_name,
                                         std::string& list_name) const {
  const auto it = by_name_.find(UpperCase(file_name));
  if (it == by_name_.end()) return nullptr;
  list_name = it->second.list_name;
  return &it->second.entry;
}

// The one-line description may have been replaced even when this returns false.
bool FindDescription(const RunContext& run, Night& night, const UploadMark& upload,
                     const AreaDescriptions* area, std::string& description,
                     std::string& description_file, TextListVar& lines) {
  const std::string& file_name = upload.Listed;
  const bool zip = FileExtension(file_name) == kZipExtension;
  std::string list_name;
  const ListedFile* listed = area != nullptr ? area->Find(file_name, list_name) : nullptr;
  // This must precede the list_adds test, which compares the updated text. With the placeholder
  // and a one-line entry "A game", the description becomes "A game" and the list adds nothing
  // more; a line longer than kDescriptionMax still counts.
  if (area != nullptr) description = area->DescriptionOf(file_name, description);
  // A one-line entry that the entry's description holds whole adds nothing.
  const bool list_adds =
      listed != nullptr &&
      !(listed->Lines.size() == 1 && listed->Lines[0] == description &&
        description.size() <= file_entry::kDescriptionMax);
  ArchiveKind kind = zip ? ArchiveKind::kZip : ArchiveKind::kNone;
  // A .ZIP is known by its extension and tried even with other archives turned off; other files
  // are examined only when that source is on or no area is given.
  if (!zip && (area == nullptr || area->Sources().OtherArchives)) {
    kind = UploadArchiveKind(upload.Path);
  }
  // The choice of extractor depends on whether a list entry can step in should the archive yield
  // nothing.
  if (kind != ArchiveKind::kNone &&
      (list_adds ? ExtractArchiveDescription(run, night, upload.Path, description_file, lines)
                 : ExtractDescription(run, night, upload.Path, description_file, lines))) {
    ShowPreview(run, "description from " + description_file + " in the " +
                         std::string(ArchiveKindName(kind)) + " archive");
    return true;
  }
  // Past this point listed is not null, because list_adds requires it.
  if (!list_adds) return false;
  TakeListedDescription(run, *listed, list_name, description_file, lines);
  ShowPreview(run, "description from the entry for " + listed->Name + " in " + list_name);
  return true;
}

}  // namespace zandrel
