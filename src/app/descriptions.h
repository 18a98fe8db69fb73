// Where an area's uploads get their descriptions, beyond a .ZIP's FILE_ID.DIZ and
// DESC.SDI: the same files in archives of every other kind (told by their bytes),
// and the FILES.BBS and DESCRIPT.ION lists that lie beside the area's files or are
// the job's upload list. Each source is on unless zandrel.ini turns it off, for
// every area in [descriptions] or for one in [area NAME]:
//   other-archives = no     files-bbs = no     descript-ion = no
// The precedence: the archive's FILE_ID.DIZ, then its DESC.SDI, then the lists'
// own lines (the job's list, then FILES.BBS, then DESCRIPT.ION beside the files).
#ifndef ZANDREL_APP_DESCRIPTIONS_H_
#define ZANDREL_APP_DESCRIPTIONS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/night/night.h"
#include "app/run_context.h"
#include "app/settings.h"
#include "text/file_lists.h"
#include "text/text.h"

namespace zandrel {

inline constexpr std::string_view kDescriptionsSection = "descriptions";
inline constexpr std::string_view kOtherArchivesKey = "other-archives";
inline constexpr std::string_view kFilesBbsKey = "files-bbs";
inline constexpr std::string_view kDescriptIonKey = "descript-ion";

struct DescriptionSources {
  bool OtherArchives = true;
  bool FilesBbs = true;
  bool DescriptIon = true;
};

// The sources zandrel.ini sets for `area`; a value other than yes/no, on/off,
// true/false or 1/0 leaves the source on and, with `report`, is an ERROR line of it.
DescriptionSources SourcesForArea(const Settings& settings, std::string_view area,
                                  Night* report = nullptr);

// One area's file lists, read once per job.
class AreaDescriptions {
 public:
  // Reads FILES.BBS and DESCRIPT.ION in the FilePath of the area open in `dir` and
  // the job's upload list when it is named FILES.BBS or DESCRIPT.ION, as far as the
  // sources allow. A list that is missing gives nothing; one that cannot be read is
  // an ERROR line of `night` (without one, as in the check, only passed over). The
  // area's folder is where callers' files land: a FILES.BBS or DESCRIPT.ION there
  // that is itself an upload (`listed` by the job, or entered as a file of the area)
  // is a caller's, never the sysop's list.
  void Load(Night* night, FileDirectory& dir, const DescriptionSources& sources,
            const std::string& upload_list_path, const std::vector<std::string>& listed = {});

  const DescriptionSources& Sources() const { return sources_; }

  // The one-line description of the upload `file_name` as listed with `description`:
  // that, or, when it is "<no description available>", the first line of the
  // upload's entry in a list that has one.
  std::string DescriptionOf(std::string_view file_name, const std::string& description) const;

  // The entry for the upload `file_name` (upper case) of the first list that has
  // one, and in `list_name` that list's name (FILES.BBS or DESCRIPT.ION); nullptr
  // when none has.
  const ListedFile* Find(std::string_view file_name, std::string& list_name) const;

 private:
  struct Found {
    ListedFile entry;
    std::string list_name;
  };
  void Add(Night* night, const std::string& path, FileListForm form);

  DescriptionSources sources_;
  std::map<std::string, Found, std::less<>> by_name_;  // upper-case names
};

// Gives the upload its extended description by the precedence above: true when one
// was found, with the file it lies in (in TempDir) in `description_file` and its
// lines in `lines`. A .ZIP goes to the extractor as it always has. `description` is
// the upload list's; when that is "<no description available>" and a list has the
// file, the list's first line takes its place. The dry run shows where the
// description came from. Without `area` only archives count.
bool FindDescription(const RunContext& run, Night& night, const UploadMark& upload,
                     const AreaDescriptions* area, std::string& description,
                     std::string& description_file, TextListVar& lines);

}  // namespace zandrel

#endif  // ZANDREL_APP_DESCRIPTIONS_H_
