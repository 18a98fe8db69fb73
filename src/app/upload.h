// Upload list processing: one ZANDREL.CFG job. Every listed file of the area's
// directory that is newer than the last run is entered into the area's file
// directory (replacing an entry of the same name), given the extended description
// of its archive and announced on the job's subboard; the list is deleted afterwards
// unless NoDelete. Everything is reported through the activity log.
#ifndef ZANDREL_APP_UPLOAD_H_
#define ZANDREL_APP_UPLOAD_H_

#include <string>
#include <string_view>
#include <vector>

#include "app/announce.h"
#include "app/descriptions.h"
#include "app/night/night.h"
#include "app/run_context.h"
#include "app/screening.h"

namespace zandrel {

// The three fields of one ZANDREL.CFG line.
struct ConfigLine {
  std::string AreaName;        // upper case
  std::string UploadListPath;  // upper case
  std::string SubboardName;    // the rest of the line, trimmed, as written
};

// Splits a line at its first two blanks (runs of blanks count as one). A field
// without a blank after it comes out empty and its text moves on to the next:
// "A B" gives A, "", B.
ConfigLine SplitConfigLine(std::string line);

// One line of an upload list: the name before the first blank and the trimmed rest.
struct UploadLine {
  std::string FileName;     // empty when the line holds no blank or starts with one
  std::string Description;  // "<no description available>" when nothing is left
};
UploadLine SplitUploadLine(std::string_view line);

// True when `name` can only name a file inside the area's directory: not empty, not
// "." or "..", no "\", "/" or ":" and no wildcard "*" or "?".
bool IsPlainFileName(std::string_view name);

// The host names, "GAME.ZIP, game.zip", where the folder of `path` holds several that
// differ from its last component `listed` only in letter case and none spelled as
// listed: the run then cannot tell which is meant. Empty otherwise.
std::string CaseTwins(const std::string& path, const std::string& listed);

// Whether the job's list is a FILES.BBS or DESCRIPT.ION read as one, `sources`
// allowing: its entries are the uploads, their continuation lines no uploads of
// their own.
bool ReadAsFileList(const std::string& list_path, const DescriptionSources& sources);
// The upload lines of such a list's `lines`: "NAME DESCRIPTION" for each entry.
std::vector<std::string> FileListUploadLines(const std::string& list_path,
                                             const std::vector<std::string>& lines);

// Processes one ZANDREL.CFG job in `dir`, reporting what became of each upload to
// `night`. A SubboardName of "*" enters without announcing. An upload that cannot be
// opened (it is opened for reading only) is logged and skipped; the job goes on.
// With `screening`, every new upload is screened before it is entered. `settings`
// say which description sources the area uses.
void ProcessArea(const RunContext& run, Night& night, FileDirectory& dir, const ConfigLine& job,
                 Screening* screening, const Settings& settings);

// In a run that takes up an interrupted one, after the area's uploads: an ERROR line
// when the closed file directory `dir` or the subboard (unless "*") holds damage the
// interruption left, which the rerun cannot mend by itself.
void ReportDamageLeft(Night& night, const FileDirectory& dir, const std::string& subboard_name);

// Enters one new upload into the area open in `dir` and has it announced on
// `subboard_name` ("*": nowhere); the entry and the announcement carry its upper-case
// name. With `announced_since` (an interrupted run's start) the announcement is
// posted only when the subboard holds none of this upload posted since then.
// `descriptions` are the area's description sources and lists; without them only
// archives give descriptions. An upload from a file echo has `echo`, and
// `given_lines` when its TIC brings the extended description, which then takes the
// place of every other source. Answers what became of it, for the caller to record:
// done (entered and announced), or kept with the reason, entered or not.
UploadOutcome ProcessUpload(const RunContext& run, Night& night, FileDirectory& dir,
                            const UploadMark& upload, const std::string& description,
                            const std::string& subboard_name, const RunStamp* announced_since = nullptr,
                            const AreaDescriptions* descriptions = nullptr,
                            const EchoOrigin* echo = nullptr,
                            const std::vector<std::string>* given_lines = nullptr);

}  // namespace zandrel

#endif  // ZANDREL_APP_UPLOAD_H_
