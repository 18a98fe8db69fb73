#include "app/extract.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/activity_log.h"
#include "dos/dos.h"

namespace zandrel {

namespace {

constexpr std::string_view kExtractorName = "PKUNZIP.EXE";
constexpr std::string_view kFileIdName = "FILE_ID.DIZ";
constexpr std::string_view kDescSdiName = "DESC.SDI";

// An extractor still running after this many seconds is taken to hang (on a damaged
// or hostile archive) and is stopped; ZANDREL_EXTRACTOR_TIMEOUT may set another.
constexpr int kExtractorSeconds = 60;

int ExtractorTimeLimit() {
  const std::string value = dos::GetEnv("ZANDREL_EXTRACTOR_TIMEOUT");
  int seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9' || seconds > 100000) return kExtractorSeconds;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds > 0 ? seconds : kExtractorSeconds;
}

// Removes any entry of the name, a dangling link included, without following it:
// a find would not see a link that leads nowhere.
void RemoveLeftover(const RunContext& run, std::string_view member) {
  const std::string path = run.InTempDir(member);
  const uint16_t code = dos::DeleteFile(path);
  if (code != dos::kFileNotFound) CheckDos(code, "can't delete " + dos::DescribePath(path));
}

enum class Extraction { kWritten, kNotWritten, kStopped };

// PKUNZIP's exit code for an archive that holds none of the members asked for.
constexpr int kNoneFound = 11;
// A refusal's line is cut to this.
constexpr size_t kMaxRefusal = 200;

// Asks the extractor for the members of the archive, the first it holds; only
// whether a member now lies in TempDir says it was extracted. When none does and
// the extractor refused (any exit code but 0 and 11, PKUNZIP's "no such member"),
// `refusal` gets the first line it wrote to its standard error, if any.
Extraction Extract(const RunContext& run, const std::string& extractor, const std::string& archive,
                   const std::vector<std::string_view>& members, int time_limit,
                   std::string& refusal) {
  std::string tail = archive;
  for (std::string_view member : members) tail.append(" ").append(member);
  int exit_code = 0;
  std::string error_text;
  // Its lines ("Extracting: ...", a member it does not find) are for --verbose: a
  // quiet night prints nothing, and a missing description file is logged anyway.
  if (dos::Exec(extractor, tail, exit_code, time_limit, run.Verbose || run.DryRun, &error_text) ==
      dos::kTimedOut) {
    // What it wrote before it was stopped may be cut short.
    for (std::string_view member : members) RemoveLeftover(run, member);
    return Extraction::kStopped;
  }
  for (std::string_view member : members) {
    if (FileExists(run.InTempDir(member))) return Extraction::kWritten;
  }
  if (exit_code != 0 && exit_code != kNoneFound && refusal.empty()) {
    refusal = error_text.substr(0, std::min(error_text.find_first_of("\r\n"), kMaxRefusal));
    for (char& c : refusal) {
      if (static_cast<unsigned char>(c) < ' ') c = ' ';
    }
  }
  return Extraction::kNotWritten;
}

// Logs the description file found in TempDir and reads its lines.
void ReadDescriptionFile(const RunContext& run, const std::string& description_file,
                         TextListVar& lines) {
  WriteLog(run, true, "DESCRIPTION FILE: " + description_file);
  ClearTextList(lines);
  AddTextFileLines(lines, run.InTempDir(description_file));
}

}  // namespace

std::string FindExtractor() {
  if (IsFile(std::string(kExtractorName))) return std::string(kExtractorName);
  const std::string path = dos::GetEnv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start);
    start = end + 1;
    if (candidate.empty()) continue;
    if (!candidate.ends_with(':') && !candidate.ends_with('\\')) candidate += '\\';
    candidate += kExtractorName;
    if (IsFile(candidate)) return candidate;
  }
  // Our own extractor: beside the program, as a build leaves it, or in the
  // ..\lib\zandrel folder an installation puts it in.
  const std::string program = dos::ProgramPath();
  const size_t last = program.rfind('\\');
  if (last == std::string::npos) return std::string();
  const std::string program_dir = program.substr(0, last + 1);
  for (const std::string& dir : {program_dir, program_dir + "..\\lib\\zandrel\\"}) {
    const std::string candidate = dos::FullPath(dir + std::string(kExtractorName));
    if (IsFile(candidate)) return candidate;
  }
  return std::string();
}

bool ExtractArchiveDescription(const RunContext& run, Night& night, const std::string& upload_path,
                               std::string& description_file, TextListVar& lines) {
  // A description file of an earlier, interrupted run would pass for this archive's.
  RemoveLeftover(run, kFileIdName);
  RemoveLeftover(run, kDescSdiName);

  const std::string extractor = FindExtractor();
  if (extractor.empty()) {
    night.Error("PKUNZIP.EXE not found in path!");
  } else {
    const std::string program = dos::FullPath(extractor);
    // Made whole here: the extractor resolves it against its own current drive,
    // which in a dry run is the scratch directory's.
    const std::string archive = dos::FullPath(upload_path);
    const int time_limit = ExtractorTimeLimit();
    // A .ZIP is asked for one member at a time, as PKUNZIP.EXE always was; any other
    // archive for both in one run, which writes the first it holds.
    const bool zip =
        FileExtension(upload_path.substr(upload_path.find_last_of("\\:") + 1)) == "ZIP";
    std::string refusal;
    Extraction e =
        zip ? Extract(run, program, archive, {kFileIdName}, time_limit, refusal)
            : Extract(run, program, archive, {kFileIdName, kDescSdiName}, time_limit, refusal);
    if (e == Extraction::kWritten) {
      description_file = FileExists(run.InTempDir(kFileIdName)) ? kFileIdName : kDescSdiName;
    } else if (e == Extraction::kNotWritten && zip) {
      e = Extract(run, program, archive, {kDescSdiName}, time_limit, refusal);
      if (e == Extraction::kWritten) description_file = kDescSdiName;
    }
    // A member that is there but was refused is not taken for one that is not.
    if (e == Extraction::kNotWritten && !refusal.empty()) {
      WriteLog(run, true, "Description refused: " + refusal);
    }
    if (e == Extraction::kStopped) {
      night.Error("PKUNZIP.EXE ran longer than " + std::to_string(time_limit) + " seconds and was stopped");
    }
  }
  if (description_file.empty()) return false;
  ReadDescriptionFile(run, description_file, lines);
  return true;
}

bool ExtractDescription(const RunContext& run, Night& night, const std::string& upload_path,
                        std::string& description_file, TextListVar& lines) {
  if (ExtractArchiveDescription(run, night, upload_path, description_file, lines)) return true;
  WriteLog(run, true, "No Extended Description File.");
  return false;
}

ArchiveKind UploadArchiveKind(const std::string& upload_path) {
  dos::File f;
  f.path = upload_path;
  if (dos::OpenFile(f, dos::kOpenRead) != dos::kOk) return ArchiveKind::kNone;
  int64_t size = 0;
  std::string head;
  if (dos::FileSize(f, size) == dos::kOk && size > 0) {
    head.resize(static_cast<size_t>(std::min<int64_t>(size, kSniffSize)));
    if (dos::ReadAt(f, head.data(), 0, static_cast<uint32_t>(head.size())) != dos::kOk) {
      head.clear();
    }
  }
  dos::CloseFile(f);
  return SniffArchive(head);
}

void TakeListedDescription(const RunContext& run, const ListedFile& listed,
                           std::string_view list_name, std::string& description_file,
                           TextListVar& lines) {
  RemoveLeftover(run, list_name);
  const std::string path = run.InTempDir(list_name);
  dos::File f;
  f.path = path;
  CheckDos(dos::CreateNewFile(f), "can't create " + path);
  std::string text;
  for (const std::string& line : listed.Lines) text += line + "\r\n";
  const uint16_t code =
      text.empty() ? uint16_t{dos::kOk}
                   : dos::WriteAt(f, text.data(), 0, static_cast<uint32_t>(text.size()));
  dos::CloseFile(f);
  CheckDos(code, "can't write " + path);
  description_file = list_name;
  ReadDescriptionFile(run, description_file, lines);
}

}  // namespace zandrel
