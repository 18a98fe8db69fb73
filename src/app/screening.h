// Screening of new uploads before they are entered, set up in zandrel.ini and off
// until the sysop turns it on:
//
//   [screening]
//   duplicates = skip          ; off (default), skip, or enter (without announcing)
//   scanner = clamscan --no-summary -d /var/lib/clamav
//   scanner-timeout = 300      ; seconds
//   infected-exit-code = 1     ; the scanner's code for "infected"; 0 is clean
//   quarantine = C:\ZANDREL\QUARANT   ; or "leave"; default HomeDir\quarantine
//   scanner-failure = keep     ; keep (default: fail closed) or enter (fail open)
//   [area FILES]
//   duplicates = enter         ; this area's own rule
//
// Duplicates are told by content: the SHA-256 of the upload against those of every
// file entered in every file area, kept in the hash index (hash_index.h). The scanner
// runs without a shell, its words split at blanks (a stretch in double quotes is one
// word, quotes removed) and the upload's path added as one more word; its verdict is
// its exit code.
#ifndef ZANDREL_APP_SCREENING_H_
#define ZANDREL_APP_SCREENING_H_

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/hash_index.h"
#include "app/night/night.h"
#include "app/run_context.h"
#include "app/settings.h"
#include "dos/dos.h"

namespace zandrel {

enum class DuplicateRule { kOff, kSkip, kEnter };

// What screening decided for one upload.
enum class Screened {
  kEnter,             // enter and announce as usual
  kEnterUnannounced,  // enter, announce nothing: a duplicate the area enters, or its
                      // own entry's content listed once more
  kSkip,              // neither entered nor announced: a duplicate the area skips, or
                      // infected
  kKeep,              // not entered: the scan could not be made; kept for the next run
};

struct ScreeningCounts {
  int Scanned = 0;
  int Infected = 0;
  int Duplicates = 0;  // skipped or entered unannounced
  int Relisted = 0;
};

// The words of a scanner setting, split by the rule above; false for an unclosed quote.
bool SplitCommand(std::string_view command, std::vector<std::string>& words);
// The signature a scanner names on a line "PATH: SIGNATURE FOUND" (ClamAV's form);
// empty when no line says one.
std::string FoundSignature(std::string_view output);
// The SHA-256 and CRC-32 of a file, read once from front to back; false (with the
// DOS code in `code`) when it cannot be read.
// With `modified`, also the file's modification time at the host's resolution.
// Without `sha256`, only the CRC (a TIC's check), and hash.Sha256 stays as it was.
bool HashFile(const std::string& path, FileHash& hash, uint16_t& code,
              dos::Instant* modified = nullptr, bool sha256 = true);

class Screening {
 public:
  // Screening asks the night what the last run settled, and writes its ERROR lines
  // through it.
  explicit Screening(Night& night) : night_(night) {}

  // Takes the screening settings; a value it cannot use is an ERROR line. One of
  // [screening], or a file that puts screening in doubt, keeps every upload for the
  // next run (fail closed); for an area's own value the default holds.
  void Setup(const RunContext& run, const Settings& settings);
  // The same, the ERROR lines handed back instead of logged.
  void Configure(const RunContext& run, const Settings& settings, std::vector<std::string>& problems);
  bool InDoubt() const { return in_doubt_; }
  // After Configure, what tonight's screening would meet, one line per finding: the
  // scanner run once on a small clean file of its own in TempDir (it must start, have
  // a database and say clean), the quarantine folder there or makeable and writable,
  // and every file area's folder one this user may move an upload out of.
  void Check(const RunContext& run, std::vector<std::string>& findings);
  bool Active() const { return Scanning() || index_in_use_ || in_doubt_; }
  bool Scanning() const { return !scanner_.empty() || !clamd_socket_.empty(); }

  // Before the first job: loads the hash index (a missing or damaged one is built
  // anew) and brings it up to date with every file area: entries gone are dropped,
  // new entries and files whose size or time changed are hashed.
  void StartNight(const RunContext& run);
  // One new upload of the area open in `dir`. For kKeep, `kept_why` is the text of
  // the upload's ERROR line, for the caller to record.
  Screened Screen(const RunContext& run, FileDirectory& dir, const UploadMark& upload,
                  std::string& kept_why);
  // The upload last passed by Screen is now entered; `done` when it is also announced
  // where the job announces (else it is kept, and the next run must announce it).
  void Entered(const std::string& area, const std::string& file_name, bool done);
  // After the last job: the index is written whole (never in a dry run).
  void EndNight(const RunContext& run);

  const ScreeningCounts& Counts() const { return counts_; }
  // The uploads found infected tonight: "FILES\A.ZIP (Eicar-Signature)".
  const std::vector<std::string>& InfectedUploads() const { return infected_; }
  // "screening: 2 scanned, 1 infected, ..." for the summary line; empty when
  // screening is off.
  std::string SummaryText() const;

 private:
  DuplicateRule RuleFor(const std::string& area) const;
  // The scan of one upload: kEnter when clean (or the sysop lets failures through).
  Screened Scan(const RunContext& run, FileDirectory& dir, const std::string& area,
                const std::string& file_name, std::string& kept_why);
  // What a scan found: clean, infected (with the signature when named), or why it
  // failed, with the scanner's last words.
  struct ScanVerdict {
    enum Outcome { kClean, kInfected, kFailed } outcome = kFailed;
    std::string signature;
    std::string failure;
    std::string last_words;
  };
  ScanVerdict RunScannerOn(const std::string& path) const;
  ScanVerdict AskClamd(const std::string& path) const;
  void Quarantine(const RunContext& run, const std::string& file_name);
  // The infected upload could not be moved (`why`): it is made unreadable in place.
  void FenceOff(const std::string& file_name, const std::string& why);
  // Removes the entry of the infected upload's name from `dir`, if any.
  void TakeOutOldEntry(const RunContext& run, FileDirectory& dir, const std::string& area,
                       const std::string& file_name);
  Screened CheckDuplicates(const RunContext& run, const std::string& area,
                           const std::string& file_name, std::string& kept_why);
  // Rehashes the indexed file of `entry` when its size or time changed; false when the
  // file is gone or unreadable (it is then dropped from the index).
  bool Current(const EntryName& entry);
  // Brings the index up to date with one area's entries; false when the area
  // cannot be read.
  bool RefreshArea(const std::string& area);

  Night& night_;
  const Settings* settings_ = nullptr;
  DuplicateRule default_rule_ = DuplicateRule::kOff;
  bool index_in_use_ = false;
  std::vector<std::string> scanner_;
  std::string clamd_socket_;  // host path of a running clamd's socket; empty: none
  int scanner_seconds_ = 300;
  int infected_exit_code_ = 1;
  std::string quarantine_;  // DOS folder; empty: infected uploads are left where they are
  bool fail_open_ = false;
  bool in_doubt_ = false;  // the settings may have meant a scanner it does not know of

  HashIndex index_;
  std::unordered_map<std::string, std::string> area_paths_;  // area -> its FilePath
  std::string upload_path_;          // the file of the upload being screened
  std::optional<FileHash> pending_;  // the hash of the upload Screen last passed
  ScreeningCounts counts_;
  std::vector<std::string> infected_;
};

}  // namespace zandrel

#endif  // ZANDREL_APP_SCREENING_H_
