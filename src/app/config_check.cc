/*
 * Tells a sysop what a night's run would stumble over, without changing anything.
 * CheckConfiguration first looks for the BBS's data files, then reads zandrel.cfg line by line and
 * hands each job to a JobCheck of its own, and last checks the file echoes. A JobCheck goes from
 * the file area to the upload list, its lines and the subboard, and adds findings or notes to the
 * one ConfigCheck that is returned. Two things are shared and make order matter: the loaded area
 * list, which is loaded anew before names are looked up in it, and the caller's FileDirectory,
 * which each job must close before the next opens it.
 */
#include "app/config_check.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "app/descriptions.h"
#include "app/file_echo.h"
#include "app/settings.h"
#include "app/upload.h"
#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "filedir/file_directory.h"
#include "text/text.h"

namespace zandrel {

namespace {

constexpr uint8_t kFileAttributes = dos::kAttrReadOnly | dos::kAttrArchive;

// Letters to insert, delete or change to turn `a` into `b`, letter case ignored.
size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the edit distance table is enough: after round i, row[j] is the cost of turning the
  // first i letters of x into the first j of y. The starting row is the cost of inserting j
  // letters into an empty string, so "GEN" against "GENERAL" ends at 4, the four letters to
  // insert.
  const std::string x = UpperCase(a), y = UpperCase(b);
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    // The value up and to the left is overwritten before it is needed, so it is carried along in
    // `diagonal`; row[j] still holds the previous round's value when the minimum is taken.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// Gives the names of whichever list LoadAreaList loaded last, file areas or subboards. A caller
// must have loaded the kind it is reporting on, or the suggestions come from the wrong list.
std::vector<std::string> AreaNames() {
  std::vector<std::string> names;
  for (const auto& node : AreaList) names.push_back(node->Name);
  return names;
}

std::string Nearest(std::string_view name) {
  const std::vector<std::string> names = AreaNames();
  return names.empty() ? "the BBS defines none" : "nearest: " + NearestNames(name, names);
}

// Where each upload of an area was listed so far: "AREA NAME" -> "LIST line N".
using ListedAt = std::map<std::string, std::string>;

// One job's findings; `where` is "zandrel.cfg line N".
class JobCheck {
 public:
  JobCheck(const RunContext& run, const Settings& settings, FileDirectory& dir, std::string where,
           ConfigCheck& check, ListedAt& listed)
      : run_(run), settings_(settings), dir_(dir), where_(std::move(where)), check_(check), listed_(listed) {}

  void Check(const ConfigLine& job) {
    // Set before anything else, because CheckListedOnce builds its key from it.
    area_ = job.AreaName;
    const bool area_open = CheckArea(job.AreaName);
    CheckList(job.UploadListPath, area_open, job.AreaName);
    // The list's lines need the open directory, so it is closed only after them, and before the
    // next job opens its own area in the same object. The subboard is checked even when the area
    // or the list failed, so one pass shows all three kinds of mistake.
    if (area_open) CloseFileDirectory(dir_);
    CheckSubboard(job.SubboardName);
  }

 private:
  void Finding(const std::string& what) { check_.Findings.push_back(where_ + ": " + what); }
  // What a night only logs as a matter of course: a finding when asked (--strict).
  void Note(const std::string& what) {
    (run_.Strict ? check_.Findings : check_.Notes).push_back(where_ + ": " + what);
  }

  // Answers whether the area's file directory is open (for the list's names).
  bool CheckArea(const std::string& name) {
    LoadAreaList(kFileDirectories);
    const AreaNode* node = FindArea(name);
    if (node == nullptr) {
      Finding("no file area " + name + " (the run logs \"ERROR: Can't Open SL File Directory!\"); " +
              Nearest(name));
      return false;
    }
    // FindArea also accepts a name that only begins with or holds the given one: FIL finds FILES.
    // The job would work, but perhaps on another area than the one meant, so this is reported and
    // the check goes on.
    if (node->Name != name) {
      Finding("file area " + name + " is taken as " + node->Name +
              ", the first whose name begins with or holds it");
    }
    if (!OpenFileDirectory(name, dir_)) {
      Finding("the files of file area " + node->Name + " in " + dos::DescribePath(node->DataPath) +
              " do not open (the run logs \"ERROR: Can't Open SL File Directory!\")");
      return false;
    }
    const std::string folder = dir_.Header.FilePath();
    const uint16_t code = dos::CheckDirectory(folder);
    if (code == dos::kPathNotFound || code == dos::kInvalidDrive) {
      Finding("the uploads of file area " + node->Name + " lie in " + dos::DescribePath(folder) +
              ", which does not exist: map the drive as the BBS's nodes see it");
    } else if (code != dos::kOk) {
      Finding("the uploads of file area " + node->Name + " lie in " + dos::DescribePath(folder) +
              ", which this user can't read: " + std::string(dos::ErrorText(code)) +
              " (the run keeps the job for the next run)");
    }
    // A missing or unreadable uploads folder is reported but still counts as open, since the
    // area's directory did open and CheckList can go on with the list's lines.
    return true;
  }

  void CheckList(const std::string& path, bool area_open, const std::string& area) {
    if (path.empty()) {
      Finding("names no upload list: a line is AREA, UPLOAD-LIST and SUBBOARD, separated by blanks");
      return;
    }
    if (!FileExists(path)) {
      Note("upload list " + dos::DescribePath(path) + " not found (the run logs \"No Files To Process\")");
      return;
    }
    if (!IsFile(path)) {
      Finding("upload list " + dos::DescribePath(path) + " is no file");
      return;
    }
    dos::File file;
    file.path = path;
    // Opened only to learn whether this user can read it; any code but zero is a failure.
    // CheckListLines opens the list again afterwards and relies on this test having passed.
    if (const uint16_t code = dos::OpenFile(file, dos::kOpenRead)) {
      Finding("upload list " + dos::DescribePath(path) + " can't be read: " +
              std::string(dos::ErrorText(code)) + " (the run would stop with a run-time error)");
      return;
    }
    dos::CloseFile(file);
    if (!run_.NoDelete) {
      if (const uint16_t code = dos::CheckDeletable(path)) {
        Finding("upload list " + dos::DescribePath(path) + " can't be deleted by this user: " +
                std::string(dos::ErrorText(code)) +
                " (the run logs \"ERROR: Can't delete upload list\" after the job and goes on; "
                "/NODELETE spares it)");
      }
    }
    CheckListLines(path, area_open, area);
  }

  void CheckListLines(const std::string& path, bool area_open, const std::string& area) {
    dos::TextFile list;
    list.OpenRead(path);
    std::vector<std::string> lines;
    for (std::string line; list.ReadLine(line);) lines.push_back(line);
    list.Close();
    const DescriptionSources sources = SourcesForArea(settings_, area);
    const bool file_list = ReadAsFileList(path, sources);
    // From here on `lines` holds one line for each upload of the file list instead of the file's
    // own lines, so an index no longer tells a line number. That is why `at` is then the bare
    // path.
    if (file_list) lines = FileListUploadLines(path, lines);
    // The descriptions the run finds in the area's lists, as the run reads them.
    AreaDescriptions descriptions;
    if (area_open) {
      std::vector<std::string> listed;
      for (const std::string& line : lines) listed.push_back(SplitUploadLine(line).FileName);
      descriptions.Load(nullptr, dir_, sources, path, listed);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // The run takes a file list's entries as the uploads, each with its own lines.
      const std::string at = file_list ? path : path + " line " + std::to_string(i + 1);
      const UploadLine upload = SplitUploadLine(line);
      // The empty line is asked for first so that it gets its own wording and not the one for a
      // missing file name. Both cases pass an empty name on to CheckInArea, which returns at once.
      if (line.empty()) {
        Finding(at + " is empty (the run logs \"ERROR: File not found!\" for it)");
      } else if (upload.FileName.empty()) {
        Finding(at + " has no file name before a blank (the run logs \"ERROR: File not found!\")");
      } else if (!file_list && descriptions.DescriptionOf(upload.FileName, upload.Description) ==
                                   "<no description available>") {
        Finding(at + ": " + upload.FileName + " has no description (it is entered as " +
                upload.Description + ")");
      }
      if (!upload.FileName.empty()) CheckListedOnce(at, upload.FileName);
      CheckInArea(at, upload.FileName, area_open);
    }
  }

  void CheckListedOnce(const std::string& at, const std::string& name) {
    // The key is the area and the name in upper case, such as "FILES GAME.TXT", so game.txt and
    // GAME.TXT count as one upload. try_emplace leaves an existing entry alone, so a third listing
    // is still reported against the first.
    const auto [first, fresh] = listed_.try_emplace(area_ + " " + UpperCase(name), at);
    if (fresh) return;
    const std::string& before = first->second;
    // "LIST line 77" after "LIST line 78" reads "(line 77)"; another list is named whole.
    const size_t common = before.rfind(" line ");
    const std::string earlier = common != std::string::npos && at.starts_with(before.substr(0, common + 1))
                                    ? before.substr(common + 1)
                                    : before;
    Finding(at + ": " + name + " is listed again (" + earlier +
            "); the run takes it up once and logs that it is listed again");
  }

  void CheckInArea(const std::string& at, const std::string& name, bool area_open) {
    // `dir_` may be used only while the area is open, and only a plain file name can be joined to
    // its folder.
    if (!area_open || name.empty() || !IsPlainFileName(name)) return;
    const std::string path = UploadPath(dir_, name);
    if (!IsUploadFile(path)) {
      Finding(at + ": " + name + " is not in " + dos::DescribePath(dir_.Header.FilePath()) +
              " (the run logs \"ERROR: File not found!\")");
    } else if (const std::string twins = CaseTwins(path, name); !twins.empty()) {
      Finding(at + ": " + name + " names " + twins + " in " + dos::DescribePath(dir_.Header.FilePath()) +
              ", which differ only in letter case, and none is spelled as listed (the run keeps it "
              "for the next run)");
    }
  }

  void CheckSubboard(const std::string& name) {
    if (name == "*") return;
    LoadAreaList(kSubboards);
    if (FindExactArea(name) != nullptr) return;
    // "Game Announcements" has 18 characters and can't match at all, so the length is given as the
    // reason; a name of up to 8 gets the hint about exact spelling.
    std::string why = name.size() > static_cast<size_t>(area_record::kNameMax)
                          ? ", and a subboard name has at most 8 characters"
                          : "; names match exactly, letter case included";
    Finding("no subboard \"" + name + "\"" + why +
            " (the run logs \"ERROR: Subboard " + name +
            " Not Found!\"; uploads are entered and kept for the next run, which announces "
            "them once the name matches); " + Nearest(name));
  }

  const RunContext& run_;
  const Settings& settings_;
  FileDirectory& dir_;
  std::string where_;
  ConfigCheck& check_;
  // Belongs to CheckConfiguration and outlives each JobCheck, so an upload listed in two jobs'
  // lists for the same area is found too.
  ListedAt& listed_;
  std::string area_;
};

// The file echoes' settings, and what they name: the inbound folder, each echo's
// file area and subboard.
void CheckFileEchoes(const RunContext& run, const Settings& settings,
                     std::vector<std::string>& findings) {
  std::vector<std::string> problems;
  const FileEchoSettings echoes = ReadFileEchoSettings(run, settings, problems);
  for (const std::string& problem : problems) {
    findings.push_back(std::string(kSettingsName) + ": " + problem);
  }
  if (!echoes.On()) return;
  dos::FindData found;
  // A search with the directory attribute also matches ordinary files, so the attribute found is
  // tested as well.
  if (dos::FindFirst(echoes.Inbound, dos::kAttrDirectory, found) != dos::kOk ||
      (found.attr & dos::kAttrDirectory) == 0) {
    findings.push_back(std::string(kSettingsName) + ": [tic] inbound " + dos::DescribePath(echoes.Inbound) +
                       " is no folder (the run logs an ERROR and takes no TIC)");
  }
  for (const FileEcho& echo : echoes.Echoes) {
    const std::string where = std::string(kSettingsName) + ": [echo " + echo.Tag + "]";
    if (!echo.Area.empty()) {
      // Loaded again for each echo, because the subboard check below replaces the list.
      LoadAreaList(kFileDirectories);
      FileDirectory dir;
      if (FindExactArea(echo.Area) == nullptr) {
        findings.push_back(where + ": no file area " + echo.Area + " (its TICs are kept); " + Nearest(echo.Area));
      } else if (OpenFileDirectory(echo.Area, dir)) {
        const std::string clash = EchoFolderClash(echoes, dir);
        CloseFileDirectory(dir);
        if (!clash.empty()) {
          findings.push_back(where + ": the folder " + clash + " of file area " + echo.Area +
                             " is the inbound or the refused folder (its TICs are kept)");
        }
      }
    }
    if (echo.Subboard != "*") {
      LoadAreaList(kSubboards);
      if (FindExactArea(echo.Subboard) == nullptr) {
        findings.push_back(where + ": no subboard \"" + echo.Subboard +
                           "\"; names match exactly, letter case included (its files are entered, not announced); " +
                           Nearest(echo.Subboard));
      }
    }
  }
}

}  // namespace

// Ranks by edit distance; the stable sort leaves equally near names in the order given. For
// "General", GENERAL is 0 away, GENERIC 2, GAMES 5 and SYSOP 7, so the answer is "GENERAL,
// GENERIC, GAMES". Without names the text is empty, which Nearest words differently.
std::string NearestNames(std::string_view name, const std::vector<std::string>& names) {
  std::vector<std::pair<size_t, std::string>> ranked;
  for (const std::string& n : names) ranked.emplace_back(EditDistance(name, n), n);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (size_t i = 0; i < ranked.size() && i < 3; ++i) text += (i > 0 ? ", " : "") + ranked[i].second;
  return text;
}

ConfigCheck CheckConfiguration(const RunContext& run, const std::string& config_path, FileDirectory& dir) {
  ConfigCheck check;
  std::vector<std::string>& findings = check.Findings;
  ListedAt listed;
  const std::string data_dir = ConfigDataDir();
  dos::FindData found;
  // Either file is enough to show that the drive map leads to the BBS's data; only when both
  // searches fail is it reported, and the jobs are checked all the same.
  if (dos::FindFirst(data_dir + "FILEDIR.SL2", kFileAttributes, found) != dos::kOk &&
      dos::FindFirst(data_dir + "SUBBOARD.SL2", kFileAttributes, found) != dos::kOk) {
    findings.push_back("CONFIG.SL2's DataDir " + dos::DescribePath(data_dir) +
                       " holds neither FILEDIR.SL2 nor SUBBOARD.SL2: map the drives as the BBS's "
                       "nodes see them (ZANDREL_DRIVE_A..Z)");
  }
  // The run logs what zandrel.ini holds amiss; here it says which lists are read how.
  std::vector<Settings::Problem> problems;
  const Settings settings = ReadSettings(run, problems);
  dos::TextFile config;
  config.OpenRead(config_path);
  std::string line;
  for (int number = 1; config.ReadLine(line); ++number) {
    const std::string where = "zandrel.cfg line " + std::to_string(number);
    // Trimmed only to recognize a line of nothing but blanks; the job is split from the line as
    // read. Skipped lines are still counted, so the numbers match the file.
    std::string trimmed = line;
    Trim(trimmed);
    if (trimmed.empty()) {
      findings.push_back(where + " is empty (the run takes it for a job without area or list)");
      continue;
    }
    JobCheck(run, settings, dir, where, check, listed).Check(SplitConfigLine(line));
  }
  config.Close();
  CheckFileEchoes(run, settings, findings);
  return check;
}

}  // namespace zandrel
