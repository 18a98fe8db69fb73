/*
 * Decides for each upload whether it is entered, entered without an announcement, skipped or kept
 * for the next run. Configure turns the settings into state and must come first; StartNight then
 * loads the hash index and brings it up to date with the areas' files. Screen runs the virus scan
 * and, if that lets the upload through, the duplicate check, which parks the upload's hash in
 * pending_. Entered moves that hash into the index once the entry is made, and EndNight saves the
 * index. Settings in doubt make Screen keep every upload.
 */
#include "app/screening.h"

#include <algorithm>
#include <unordered_set>

#include "app/activity_log.h"
#include "app/dry_run.h"
#include "app/night/night.h"
#include "bbs/area_list.h"
#include "dos/clamd_client.h"
#include "dos/dos.h"
#include "dos/scanner_process.h"
#include "engine/record_file.h"
#include "engine/shared_access.h"
#include "filedir/file_directory.h"
#include "text/text.h"
#include "util/coding.h"

namespace zandrel {
namespace {

constexpr std::string_view kSection = "screening";
constexpr std::string_view kLeave = "leave";
constexpr std::string_view kQuarantineFolder = "quarantine";
// Read in pieces of this size: one host call each.
constexpr uint32_t kHashChunk = 1 << 16;
// Entries read from an entry file at a time while the index is brought up to date.
constexpr int32_t kEntriesPerRead = 256;
// A scanner says what it found in a few lines; more is not kept.
constexpr size_t kScannerOutputLimit = 1 << 16;
// Further names a quarantined upload may take when its own is taken there.
constexpr int kQuarantineNames = 999;

std::string SettingError(std::string_view key, const std::string& value, std::string_view expected,
                         std::string_view consequence) {
  return std::string(kSettingsName) + ": " + std::string(key) + " = " + value + " is not " +
         std::string(expected) + "; " + std::string(consequence) + "!";
}

// Case does not matter. On an unknown word `rule` keeps the value it had, which RuleFor relies on
// to fall back to the default.
bool ParseRule(const std::string& value, DuplicateRule& rule) {
  const std::string lower = UpperCase(value);
  if (lower == "OFF") rule = DuplicateRule::kOff;
  else if (lower == "SKIP") rule = DuplicateRule::kSkip;
  else if (lower == "ENTER") rule = DuplicateRule::kEnter;
  else return false;
  return true;
}

// The upload's state on disk as a directory search finds it; false when it finds none.
bool FileState(const std::string& path, int64_t& size, uint16_t& date, uint16_t& time) {
  constexpr uint8_t kFiles =
      dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;
  dos::FindData found;
  if (dos::FindFirst(path, kFiles, found) != dos::kOk) return false;
  size = found.size;
  date = found.date;
  time = found.time;
  return true;
}

// The file path of an area, as its entry file's header holds it.
std::string AreaFilePath(RecordFile& entries) {
  // Reads the header at its fixed offset in the file, not as a record; `entries` must already be
  // open.
  DirectoryHeader header;
  ReadBytes(entries.File, header.Bytes.data(), directory_header::kFileOffset,
            directory_header::kSize);
  return header.FilePath();
}

}  // namespace

// Splits at blanks and tabs outside double quotes. The quotes are dropped and may stand in
// mid-word: a"b c"d is the one word ab cd. There is no escape for a quote itself.
bool SplitCommand(std::string_view command, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a word even if nothing follows in it, so "" yields an empty argument
      // instead of vanishing.
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has no defined content, so it is cleared before the next word is
      // collected.
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  // With a quote still open the words gathered so far stay in `words`; the caller has to discard
  // them.
  return !quoted;
}

// Takes the name from the first line of the form "path: name FOUND": "/up/a.zip: Eicar-Test FOUND"
// gives "Eicar-Test". Empty when no line has that form, which Scan words as a signature the
// scanner did not name.
std::string FoundSignature(std::string_view output) {
  constexpr std::string_view kFound = " FOUND";
  for (size_t from = 0; from < output.size();) {
    size_t end = output.find('\n', from);
    // The last line may lack its line feed.
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(from, end - from);
    from = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.ends_with(kFound)) continue;
    line.remove_suffix(kFound.size());
    // Searched from the right, because the path in front may hold ": " itself.
    const size_t colon = line.rfind(": ");
    if (colon != std::string_view::npos && colon + 2 < line.size()) {
      return std::string(line.substr(colon + 2));
    }
  }
  return std::string();
}

// Hashes a file in one pass and records the size and DOS time seen at the open, so that a later
// directory search can tell whether the file has changed. `hash` is written on success alone; on
// failure `code` tells why. With `sha256` off, the Sha256 field is left as the caller had it.
bool HashFile(const std::string& path, FileHash& hash, uint16_t& code, dos::Instant* modified,
              bool sha256) {
  dos::File file;
  file.path = path;
  if ((code = dos::OpenFile(file, dos::kOpenRead)) != dos::kOk) return false;
  uint16_t date = 0, time = 0;
  int64_t size = 0;
  code = dos::FileSize(file, size);
  if (code == dos::kOk) code = dos::GetFileTime(file, date, time);
  if (code == dos::kOk && modified != nullptr) code = dos::GetFileInstant(file, *modified);
  Sha256 sha;
  Crc32 crc;
  // A small file needs no more buffer than itself.
  std::string buffer(static_cast<size_t>(std::clamp<int64_t>(size, 1, kHashChunk)), '\0');
  // A file of 200000 bytes takes four reads: three of 65536 and one of 3392. An empty file takes
  // none and gets the digests of no data. The size is the one read above, so bytes appended
  // meanwhile are not hashed.
  for (int64_t at = 0; code == dos::kOk && at < size;) {
    const auto count = static_cast<uint32_t>(std::min<int64_t>(kHashChunk, size - at));
    code = dos::ReadAt(file, buffer.data(), at, count);
    // After a failed read the buffer is still fed in once, but the loop then ends and the function
    // returns false before any digest reaches `hash`.
    if (sha256) sha.Update(buffer.data(), count);
    crc.Update(buffer.data(), count);
    at += count;
  }
  // Closed whatever happened before; the close's own code counts when nothing failed earlier.
  const uint16_t close_code = dos::CloseFile(file);
  if (code == dos::kOk) code = close_code;
  if (code != dos::kOk) return false;
  hash.Size = size;
  hash.Date = date;
  hash.Time = time;
  if (sha256) hash.Sha256 = sha.Finish();
  hash.Crc32 = crc.Value();
  return true;
}

// Configure collects its complaints rather than logging them, so that its caller chooses where
// they go; here each becomes an ERROR of the night.
void Screening::Setup(const RunContext& run, const Settings& settings) {
  std::vector<std::string> problems;
  Configure(run, settings, problems);
  for (const std::string& problem : problems) night_.Error(problem);
}

void Screening::Configure(const RunContext& run, const Settings& settings,
                          std::vector<std::string>& problems) {
  // Kept as a pointer because RuleFor looks up area values later: the settings must outlive this
  // object.
  settings_ = &settings;
  in_doubt_ = settings.ScreeningInDoubt();
  // A value of [screening] it cannot use leaves open what the sysop meant to guard.
  auto doubt = [&](std::string_view key, const std::string& value, std::string_view expected) {
    problems.push_back(SettingError(key, value, expected, "screening is in doubt"));
    in_doubt_ = true;
  };
  if (const std::string* value = settings.Find(kSection, "duplicates")) {
    if (!ParseRule(*value, default_rule_)) doubt("duplicates", *value, "off, skip or enter");
  }
  // One area with a rule is enough to need the index, even when the default is off. The index then
  // covers all areas, since the other copy of an upload may lie in any of them.
  index_in_use_ = default_rule_ != DuplicateRule::kOff;
  for (const auto& [section, value] : settings.AreaValues("duplicates")) {
    DuplicateRule rule;
    if (!ParseRule(value, rule)) {
      // An unusable area value does not put screening in doubt: that area falls back to the
      // default rule.
      problems.push_back(SettingError("[" + section + "] duplicates", value, "off, skip or enter",
                                      "the default holds"));
    } else if (rule != DuplicateRule::kOff) {
      index_in_use_ = true;
    }
  }
  if (const std::string* value = settings.Find(kSection, "scanner")) {
    if (!SplitCommand(*value, scanner_)) {
      // The words before the open quote were already stored; they are dropped so that no half
      // command stays behind.
      scanner_.clear();
      doubt("scanner", *value, "a command (a quote is not closed)");
    }
  }
  if (const std::string* value = settings.Find(kSection, "clamd")) {
    // Scan and Check pick clamd whenever its socket path is set, so a second scanner beside it
    // would silently never run. The path is therefore stored only when no scanner command stands.
    if (!scanner_.empty()) doubt("clamd", *value, "to be set beside scanner (which one scans?)");
    else if (value->empty()) doubt("clamd", *value, "the path of clamd's local socket");
    else clamd_socket_ = *value;
  }
  if (const std::string* value = settings.Find(kSection, "scanner-timeout")) {
    // The upper limit is one day; in milliseconds, as the scan calls take it, that is 86400000,
    // which still fits a 32-bit integer.
    if (!ParseDecimal(*value, 1, 86400, scanner_seconds_)) {
      doubt("scanner-timeout", *value, "a number of seconds from 1 to 86400");
    }
  }
  if (const std::string* value = settings.Find(kSection, "infected-exit-code")) {
    // 0 is not allowed here because RunScannerOn takes exit code 0 as clean.
    if (!ParseDecimal(*value, 1, 255, infected_exit_code_)) {
      doubt("infected-exit-code", *value, "an exit code from 1 to 255");
    }
  }
  // An empty quarantine_ stands for "leave", and Quarantine and Check test for that. A setting
  // that is present but empty keeps this default folder, so a blank line in the settings does not
  // switch quarantine off.
  quarantine_ = run.InHomeDir(kQuarantineFolder);
  if (const std::string* value = settings.Find(kSection, "quarantine")) {
    if (UpperCase(*value) == UpperCase(kLeave)) quarantine_.clear();
    else if (!value->empty()) quarantine_ = dos::FullPath(*value);
  }
  if (const std::string* value = settings.Find(kSection, "scanner-failure")) {
    if (UpperCase(*value) == "ENTER") fail_open_ = true;
    else if (UpperCase(*value) != "KEEP") doubt("scanner-failure", *value, "keep or enter");
  }
  // Has to come after all the settings are read: any of them may have raised the doubt, and doubt
  // overrules scanner-failure = enter, wherever that was set.
  if (in_doubt_) {
    fail_open_ = false;
    problems.push_back(std::string(kSettingsName) +
                       ": the screening settings are in doubt: no upload is entered until the "
                       "lines above are mended; each is kept for the next run!");
  }
}

// Tries out in advance what a night would need: a scan of a probe file, write access to the
// quarantine folder, and the right to remove files from each area's folder. Problems go into
// `findings`; the uploads and the index are not touched. It needs Configure to have run and the
// temp directory to exist.
void Screening::Check(const RunContext& run, std::vector<std::string>& findings) {
  // Settings in doubt were already reported by Configure, and without a scanner nothing is ever
  // sent to quarantine.
  if (in_doubt_ || !Scanning()) return;
  // A scan of a small clean file of its own: the scanner starts, has a database and
  // says clean.
  dos::File probe;
  probe.path = run.InTempDir("ZCHECK.TXT");
  constexpr std::string_view kClean = "A clean file of zandrel --check.\r\n";
  uint16_t code = dos::CreateNewFile(probe);
  if (code == dos::kOk) {
    code = dos::WriteAt(probe, kClean.data(), 0, kClean.size());
    dos::CloseFile(probe);
  }
  if (code != dos::kOk) {
    findings.push_back("zandrel.ini: the scanner could not be tried: " + probe.path + ": " +
                       dos::ErrorWithNumber(code));
  } else {
    const ScanVerdict verdict = clamd_socket_.empty() ? RunScannerOn(probe.path) : AskClamd(probe.path);
    // The probe goes before the verdict is judged, so it is removed whichever way the scan came
    // out.
    dos::DeleteFile(probe.path);
    if (verdict.outcome == ScanVerdict::kInfected) {
      findings.push_back("zandrel.ini: the scanner calls a clean file infected (" + verdict.signature +
                         "): every upload would be quarantined");
    } else if (verdict.outcome == ScanVerdict::kFailed) {
      findings.push_back("zandrel.ini: the virus scanner " + verdict.failure +
                         (verdict.last_words.empty() ? "" : " (it said: " + verdict.last_words + ")") +
                         " on a clean file: every upload would be kept for the next run");
    }
  }
  // With quarantine = leave nothing is moved, so the folder rights below do not matter.
  if (quarantine_.empty()) return;
  // The quarantine folder exists or can be made, and this user may write into it.
  const bool exists = FileExists(quarantine_);
  // A folder that does not exist yet is judged by its parent, where it would be made: for
  // "C:\BBS\QUAR" that is "C:\BBS". If nothing is left before the last backslash, the path itself
  // is tested.
  const std::string folder = exists ? quarantine_ : quarantine_.substr(0, quarantine_.rfind('\\'));
  if (exists && IsFile(quarantine_)) {
    findings.push_back("quarantine " + dos::DescribePath(quarantine_) +
                       " is a file, not a folder: infected uploads would be made unreadable where they lie");
  } else if (const uint16_t denied = dos::CheckFolderWritable(folder.empty() ? quarantine_ : folder)) {
    findings.push_back("quarantine " + dos::DescribePath(quarantine_) +
                       (exists ? " can't be written by this user: " : " can't be made by this user: ") +
                       dos::ErrorWithNumber(denied) +
                       " (infected uploads would be made unreadable where they lie)");
  }
  // The move from every area: the upload leaves its folder (a copy where the drives
  // differ), so this user must be allowed to remove it there.
  LoadAreaList(kFileDirectories);
  for (const auto& node : AreaList) {
    RecordFile entries;
    AssignRecordFile(entries, node->DataPath + node->Name + ".SL2");
    // An area whose entry file can't be opened is passed over here without a finding.
    if (!OpenRecordFile(entries)) continue;
    const std::string files = AreaFilePath(entries);
    CloseRecordFile(entries);
    if (FileExists(files) && dos::CheckFolderWritable(files) != dos::kOk) {
      findings.push_back("file area " + node->Name + ": this user may not remove an infected upload from " +
                         dos::DescribePath(files) + " to move it to quarantine (it would be made "
                         "unreadable where it lies)");
    }
  }
}

// The area's own value wins over the default. Configure must have run, since settings_ is used
// without a test.
DuplicateRule Screening::RuleFor(const std::string& area) const {
  DuplicateRule rule = default_rule_;
  if (const std::string* value = settings_->ForArea(area, kSection, "duplicates")) {
    ParseRule(*value, rule);  // a value it cannot use was reported at the start
  }
  return rule;
}

// Brings the index up to date with one area: each entry whose file is there and readable ends up
// marked, and is hashed again if its size or time changed. False means the area could not be read,
// and StartNight then shields its hashes from being dropped as unmarked.
bool Screening::RefreshArea(const std::string& area) {
  const AreaNode* node = FindArea(area);
  if (node == nullptr) return false;
  RecordFile entries;
  AssignRecordFile(entries, node->DataPath + area + ".SL2");
  if (!OpenRecordFile(entries)) return false;
  const std::string file_path = AreaFilePath(entries);
  // Current needs this path to look at the area's files; an area missing from the map counts as
  // not read tonight.
  area_paths_[area] = file_path;
  const int32_t count = RecordCount(entries);
  std::vector<uint8_t> records(static_cast<size_t>(kEntriesPerRead) * entries.RecordSize);
  // Records count from 1. With 600 entries the batches start at 1, 257 and 513 and hold 256, 256
  // and 88 records.
  for (int32_t first = 1; first <= count; first += kEntriesPerRead) {
    const int32_t batch = std::min(kEntriesPerRead, count - first + 1);
    ReadRecords(entries, first, batch, records.data());
    for (int32_t i = 0; i < batch; ++i) {
      const uint8_t* record = records.data() + static_cast<size_t>(i) * entries.RecordSize;
      // A freed record holds no entry, so its remaining bytes must not be read as a name.
      if (record[0] == free_slot::kFreeMarker) continue;
      const EntryName entry{area, DecodeShortString(record + file_entry::kFileName,
                                                    file_entry::kFileNameMax)};
      if (entry.FileName.empty()) continue;
      const std::string path = file_path + "\\" + entry.FileName;
      int64_t size;
      uint16_t date, time;
      if (!FileState(path, size, date, time)) continue;  // an entry without its file
      const FileHash* known = index_.Find(entry);
      // Same size and time: the stored hash is taken as still right and the file is not read,
      // which spares hashing every area each night.
      if (known != nullptr && known->SameFileState(size, date, time)) {
        index_.Mark(entry);
        continue;
      }
      FileHash hash;
      uint16_t code;
      dos::Instant modified;
      // An unreadable file stays unmarked, so an old hash of it does not survive the clean-up in
      // StartNight.
      if (!HashFile(path, hash, code, &modified)) continue;
      // A file changed since it was hashed may be tonight's upload: what its entry was
      // made for is then what the index knew, or, for a file new since the last run or
      // one an earlier run kept, not known at all.
      if (known != nullptr) hash.EnteredSha256 = known->EnteredSha256;
      else if (night_.SettledBefore(area, entry.FileName, modified)) hash.EnteredSha256 = hash.Sha256;
      index_.Put(entry, hash);
      index_.Mark(entry);
    }
  }
  CloseRecordFile(entries);
  return true;
}

// Loads the saved index, refreshes it area by area and then drops what no refresh marked. A
// missing or damaged index is no error: each file then counts as unknown and is hashed again. It
// must run before the first Screen, as Current trusts only the areas read here.
void Screening::StartNight(const RunContext& run) {
  if (!index_in_use_) return;
  const HashIndex::Loaded loaded = index_.Load(run.InHomeDir(kHashIndexName));
  if (loaded == HashIndex::Loaded::kMissing) {
    WriteLog(run, true, "Hash index " + std::string(kHashIndexName) +
                            " not found: built from the file areas.");
  } else if (loaded == HashIndex::Loaded::kDamaged) {
    WriteLog(run, true, "Hash index " + std::string(kHashIndexName) +
                            " damaged: not trusted, built again from the file areas.");
  }
  LoadAreaList(kFileDirectories);
  std::vector<std::string> areas;
  for (const auto& node : AreaList) areas.push_back(node->Name);
  // What no area holds any more goes; an area that cannot be read keeps its entries
  // as the index knows them.
  std::unordered_set<std::string> not_read;
  for (const std::string& area : areas) {
    if (!RefreshArea(area)) not_read.insert(area);
  }
  // Comes after the loop, because an entry may be called stale only once its area has been gone
  // through.
  index_.DropUnmarked(not_read);
  ShowPreview(run, "hash index: " + std::to_string(index_.Size()) + " files of the file areas");
}

// Makes sure that the index's hash of `entry` fits the file as it is now, so that an upload is not
// called a duplicate of something changed or gone. It may replace or remove the index entry, so
// pointers from an earlier Find must not be used after it.
bool Screening::Current(const EntryName& entry) {
  const FileHash* known = index_.Find(entry);
  const auto area_path = area_paths_.find(entry.Area);
  // An area not read tonight cannot be looked at: its hashes are not trusted.
  if (known == nullptr || area_path == area_paths_.end()) return false;
  const std::string path = area_path->second + "\\" + entry.FileName;
  int64_t size;
  uint16_t date, time;
  FileHash hash;
  uint16_t code;
  if (FileState(path, size, date, time) && known->SameFileState(size, date, time)) return true;
  // A file that is gone or can't be read can't vouch for a duplicate, so its hash leaves the
  // index.
  if (!FileState(path, size, date, time) || !HashFile(path, hash, code)) {
    index_.Remove(entry);
    return false;
  }
  // The content is new, but what the entry was made for has not changed, so that digest is carried
  // over.
  hash.EnteredSha256 = known->EnteredSha256;
  index_.Put(entry, hash);
  return true;
}

// Hashes the upload, then asks two questions in turn: is it the very file its own entry was made
// for, and does another entry hold the same content? The first is asked even where the area's rule
// is off, so a re-listed file is not announced twice.
Screened Screening::CheckDuplicates(const RunContext& run, const std::string& area,
                                    const std::string& file_name, std::string& kept_why) {
  FileHash hash;
  uint16_t code;
  if (!HashFile(upload_path_, hash, code)) {
    kept_why = "Can't read " + file_name + " to hash it: " + dos::ErrorWithNumber(code) +
               "; kept for the next run, not entered!";
    return Screened::kKeep;
  }
  WriteLog(run, true, "CRC-32: " + HexCrc32(hash.Crc32) + "  SHA-256: " + HexDigest(hash.Sha256));
  const EntryName self{area, file_name};
  hash.EnteredSha256 = hash.Sha256;
  // Parked before the returns below, so that Entered finds the hash whichever way the upload is
  // entered.
  pending_ = hash;
  const FileHash* own = index_.Find(self);
  // Compared with EnteredSha256 and not Sha256: the upload lies at its entry's path, so tonight's
  // refresh may already have stored the new file's digest as Sha256. That would make a replaced
  // file look like a re-listing.
  if (own != nullptr && own->EnteredSha256 == hash.Sha256) {
    ++counts_.Relisted;
    WriteLog(run, true, "Same file as its entry: entered again, not announced again.");
    return Screened::kEnterUnannounced;
  }
  const DuplicateRule rule = RuleFor(area);
  if (rule == DuplicateRule::kOff) return Screened::kEnter;
  for (const EntryName& other : index_.WithDigest(hash.Sha256)) {
    if (other == self || !Current(other)) continue;
    // Looked up afresh, since Current may just have hashed the other file again, and its content
    // may no longer match the digest it was listed under.
    const FileHash* known = index_.Find(other);
    if (known == nullptr || known->Sha256 != hash.Sha256 || known->Size != hash.Size) continue;
    ++counts_.Duplicates;
    if (rule == DuplicateRule::kSkip) {
      // A skipped upload gets no entry, so its hash must not be left for Entered to store.
      pending_.reset();
      WriteLog(run, true, "Duplicate of " + other.Text() + ": not entered, not announced.");
      return Screened::kSkip;
    }
    WriteLog(run, true, "Duplicate of " + other.Text() + ": entered, not announced.");
    return Screened::kEnterUnannounced;
  }
  return Screened::kEnter;
}

// Moves the infected upload out of its area, or says in the log why it stays. No outcome is
// returned: Scan skips the upload and takes out its old entry however this ends.
void Screening::Quarantine(const RunContext& run, const std::string& file_name) {
  if (quarantine_.empty()) {
    WriteLog(run, true, "Left where it is (quarantine = leave).");
    return;
  }
  if (!FileExists(quarantine_) && !run.DryRun) {
    if (uint16_t code = dos::MakeDirectory(quarantine_)) {
      FenceOff(file_name, "the folder " + quarantine_ + " can't be made: " + dos::ErrorWithNumber(code));
      return;
    }
  }
  // An earlier night's upload of the same name keeps its place there.
  std::string target = quarantine_ + "\\" + file_name;
  // For "A.ZIP" the names tried are "A.ZIP", "A.ZIP.1", "A.ZIP.2" and so on up to "A.ZIP.999".
  for (int n = 1; FileExists(target) && n <= kQuarantineNames; ++n) {
    target = quarantine_ + "\\" + file_name + "." + std::to_string(n);
  }
  // In a dry run the target name is worked out as usual, but the return comes before anything is
  // moved.
  if (run.DryRun) {
    ShowPreview(run, "would move " + file_name + " to " + target);
    return;
  }
  // A rename on one drive; from another, a copy checked before the upload goes. A
  // kill leaves the upload in its area, never nowhere.
  if (uint16_t code = dos::MoveFile(upload_path_, target)) {
    FenceOff(file_name, target + ": " + dos::ErrorWithNumber(code));
    return;
  }
  WriteLog(run, true, "Moved to quarantine: " + target);
}

// The fallback when the move fails: the file stays in its area but is made unreadable. It does not
// look at DryRun, so it may be called in a real run only, as Quarantine does. Either outcome is
// logged as one ERROR that also gives the reason the move failed.
void Screening::FenceOff(const std::string& file_name, const std::string& why) {
  const std::string failed = "Can't move " + file_name + " to quarantine: " + why;
  if (const uint16_t code = dos::MakeUnreadable(upload_path_)) {
    night_.Error(failed + "; nor make it unreadable: " + dos::ErrorWithNumber(code) +
                 "; left where it is!");
    return;
  }
  night_.Error(failed + "; made unreadable where it is!");
}

void Screening::TakeOutOldEntry(const RunContext& run, FileDirectory& dir, const std::string& area,
                                const std::string& file_name) {
  FileEntry old_entry;
  int32_t old_record = 0;
  FindFileEntry(dir, file_name, old_entry, old_record);
  // Record 0 means that no entry has this name.
  if (old_record == 0) return;
  // The file behind that entry is now the infected one (or, moved away, none): no
  // caller may be offered it.
  ShowPreview(run, "would remove " + DescribeEntry(old_entry));
  // The DryRun test stands first, so that in a dry run the removal is not even called.
  if (!run.DryRun && RemoveFileEntry(dir, file_name) == Removal::kDescriptionDamaged) {
    night_.Error("Damaged old description left in " + dir.DescFile.File.path + "!");
  }
  // Done in a dry run too: this changes the index in memory, which EndNight does not save then.
  index_.Remove(EntryName{area, file_name});
  WriteLog(run, true, "The entry of that name is taken out: its file is the infected upload.");
}

// Turns the scanner's verdict into a decision. Clean returns kEnter, which lets Screen go on to
// the duplicate check; infected returns kSkip after quarantine; any other outcome is a scanner
// failure, and scanner-failure decides between entering unscanned and keeping.
Screened Screening::Scan(const RunContext& run, FileDirectory& dir, const std::string& area,
                         const std::string& file_name, std::string& kept_why) {
  const ScanVerdict verdict =
      clamd_socket_.empty() ? RunScannerOn(upload_path_) : AskClamd(upload_path_);
  // Only a scan that gave a verdict counts as one.
  if (verdict.outcome == ScanVerdict::kClean || verdict.outcome == ScanVerdict::kInfected) ++counts_.Scanned;
  if (verdict.outcome == ScanVerdict::kClean) {
    WriteLog(run, true, "Virus scan: clean.");
    return Screened::kEnter;
  }
  if (verdict.outcome == ScanVerdict::kInfected) {
    ++counts_.Infected;
    const std::string signature =
        verdict.signature.empty() ? "a signature the scanner did not name" : verdict.signature;
    WriteLog(run, true, "INFECTED: " + signature + ": not entered, not announced.");
    infected_.push_back(area + "\\" + file_name + " (" + signature + ")");
    Quarantine(run, file_name);
    // Done even if the upload could not be moved: the old entry would otherwise offer callers the
    // infected file under its name.
    TakeOutOldEntry(run, dir, area, file_name);
    return Screened::kSkip;
  }
  const std::string why = verdict.failure +
                          (verdict.last_words.empty() ? "" : " (it said: " + verdict.last_words + ")");
  if (fail_open_) {
    night_.Error("Virus scanner " + why + ": " + file_name + " entered unscanned (scanner-failure = enter)!");
    return Screened::kEnter;
  }
  kept_why = "Virus scanner " + why + ": " + file_name + " kept for the next run, not entered unscanned!";
  return Screened::kKeep;
}

// Runs the configured command with the file's host path as its last argument and reads the verdict
// from the exit status. scanner_ must hold at least the program's name. The failure branches set a
// reason and leave the outcome as a new ScanVerdict has it.
Screening::ScanVerdict Screening::RunScannerOn(const std::string& path) const {
  ScanVerdict verdict;
  std::string host_path;
  dos::ScannerRun result;
  if (dos::HostPath(path, host_path) == dos::kOk) {
    std::vector<std::string> args(scanner_.begin() + 1, scanner_.end());
    // Added as an element of its own after the command was split, so blanks in the path do not
    // break it into several arguments.
    args.push_back(host_path);
    result = dos::RunScanner(scanner_.front(), args, kScannerOutputLimit, scanner_seconds_ * 1000);
  }
  verdict.last_words = result.last_words;
  if (!result.started) {
    verdict.failure = "could not be started (" + scanner_.front() + ")";
  } else if (result.timed_out) {
    verdict.failure = "ran longer than " + std::to_string(scanner_seconds_) + " seconds and was stopped";
  } else if (result.exit_code < 0) {
    verdict.failure = "crashed (signal " + std::to_string(result.signal) + ")";
  } else if (result.exit_code == 0) {
    verdict.outcome = ScanVerdict::kClean;
  } else if (result.exit_code == infected_exit_code_) {
    verdict.outcome = ScanVerdict::kInfected;
    verdict.signature = FoundSignature(result.output);
  } else {
    verdict.failure = "failed with exit code " + std::to_string(result.exit_code);
  }
  return verdict;
}

// The counterpart of RunScannerOn for clamd, giving the same kind of verdict so that Scan and
// Check need not know which was asked.
Screening::ScanVerdict Screening::AskClamd(const std::string& path) const {
  ScanVerdict verdict;
  const dos::ClamdReply reply = dos::ClamdScan(clamd_socket_, path, scanner_seconds_ * 1000);
  if (reply.code != dos::kOk) {
    verdict.failure = "clamd could not be asked (" + reply.failure + ")";
  } else if (reply.text.ends_with(": OK")) {
    verdict.outcome = ScanVerdict::kClean;
  } else if (reply.text.ends_with(" FOUND")) {
    verdict.outcome = ScanVerdict::kInfected;
    verdict.signature = FoundSignature(reply.text);
  } else {
    verdict.failure = "clamd could not scan it";
    verdict.last_words = reply.text;
  }
  return verdict;
}

// The entry point for one upload. `kept_why` is filled when the answer is kKeep. The scan comes
// first, so an infected file is neither hashed nor compared; after an answer that enters the
// upload, the caller reports back through Entered before the next upload is screened.
Screened Screening::Screen(const RunContext& run, FileDirectory& dir, const UploadMark& upload,
                           std::string& kept_why) {
  // Drops a hash left from the previous upload, which would otherwise be stored under this one's
  // name.
  pending_.reset();
  upload_path_ = upload.Path;
  if (in_doubt_) {
    kept_why = "Screening settings in doubt (" + std::string(kSettingsName) + "): " + upload.EntryName +
               " kept for the next run, not entered unscanned!";
    return Screened::kKeep;
  }
  if (Scanning()) {
    const Screened scanned = Scan(run, dir, upload.Area, upload.EntryName, kept_why);
    // Skip and keep are final; a clean or unscanned upload still has to pass the duplicate check.
    if (scanned != Screened::kEnter) return scanned;
  }
  if (!index_in_use_) return Screened::kEnter;
  return CheckDuplicates(run, upload.Area, upload.EntryName, kept_why);
}

// Stores the hash that CheckDuplicates parked, under the name the entry was made with. Nothing is
// pending when the index is not in use, and then this does nothing.
void Screening::Entered(const std::string& area, const std::string& file_name, bool done) {
  // An entry whose announcement is still owed was not made for good: the upload's
  // next listing is no re-listing.
  if (pending_ && !done) pending_->EnteredSha256 = Sha256Digest{};
  if (pending_) index_.Put(EntryName{area, file_name}, *pending_);
  pending_.reset();
}

void Screening::EndNight(const RunContext& run) {
  // A dry run must leave the file as it was, and an unchanged index needs no writing.
  if (!index_in_use_ || run.DryRun || !index_.Changed()) return;
  if (uint16_t code = index_.Save(run.InHomeDir(kHashIndexName),
                                  run.InHomeDir(kHashIndexScratchName))) {
    // The old index stays; the next night finds what it lacks again.
    night_.Error("Can't write hash index " + run.InHomeDir(kHashIndexName) + ": " +
                 dos::ErrorWithNumber(code) + "!");
  }
}

// Empty when screening is not active. Otherwise it reads like "screening: 12 scanned, 1 infected,
// 2 duplicates, 0 re-listed", where the 12 include the infected one but not scans that failed.
std::string Screening::SummaryText() const {
  if (!Active()) return std::string();
  const ScreeningCounts& c = counts_;
  return "screening: " + std::to_string(c.Scanned) + " scanned, " + std::to_string(c.Infected) + " infected, " +
         std::to_string(c.Duplicates) + " duplicates, " + std::to_string(c.Relisted) + " re-listed";
}

}  // namespace zandrel
