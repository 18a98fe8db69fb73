// File echoes: the uploads a FidoNet mailer leaves in an inbound folder, each file
// with its control file xxNNNNNN.TIC (text/tic_file.h), taken in the same night as
// the callers' uploads, with the same promises: entered once, announced once, nothing
// lost, nothing let in that should not be. Set up in zandrel.ini:
//
//   [tic]
//   inbound = C:\FIDO\INBOUND     ; where the pairs arrive (required)
//   refused = C:\FIDO\BADTIC      ; where refused pairs go; default HomeDir\refused
//   wait-hours = 48               ; how long a TIC waits for its file; 0: not at all
//   [uplink 2:280/464]
//   password = SECRET             ; a TIC's Pw, compared without regard to case
//   [echo GAMES]
//   area = GAMES                  ; the file area the echo's files go to
//   subboard = GENERAL            ; where they are announced, or * for nowhere
//   replaces = yes                ; whether a TIC's Replaces takes entries out
//
// A TIC is outside input: its names are plain DOS names of the inbound folder, its
// Size and Crc match the file's bytes, its Area is a configured echo and its From and
// Pw a configured uplink; a pair that fails a check goes to the refused folder with
// one ERROR line. A pair that passes has its file moved into the area's folder (a
// rename where one drive holds both, else a copy that is committed and read back
// before the original goes), screened, entered with the TIC's descriptions and
// announced like any upload; its TIC goes only once all that is on disk.
//
// A run killed at any moment loses neither file nor TIC: a TIC whose file is no
// longer in the inbound but in the area's folder with the TIC's size and CRC is
// taken up from there, and the journal tells the rerun what the killed run finished.
#ifndef ZANDREL_APP_FILE_ECHO_H_
#define ZANDREL_APP_FILE_ECHO_H_

#include <string>
#include <vector>

#include "app/night/night.h"
#include "app/run_context.h"
#include "app/screening.h"
#include "app/settings.h"
#include "text/tic_file.h"

namespace zandrel {

struct Uplink {
  FtnAddress Address;
  std::string Password;  // empty: not set, and nothing is taken from the uplink
};

struct FileEcho {
  std::string Tag;       // upper case
  std::string Area;      // upper case; empty: not set, and nothing is taken for it
  std::string Subboard;  // as written, "*" for no announcement
  bool Replaces = false;
};

struct FileEchoSettings {
  bool On() const { return !Inbound.empty(); }
  std::string Inbound;  // full DOS paths without a trailing "\"
  std::string Refused;
  int WaitHours = 48;
  std::vector<Uplink> Uplinks;
  std::vector<FileEcho> Echoes;
};

// The [tic], [uplink] and [echo] sections. Each value that cannot be used adds a
// line to `problems`, and the setting falls back to the safe side: an uplink without
// a password and an echo without an area take nothing; an unreadable `replaces` is
// no; uplinks and echoes without [tic] are a problem of their own.
FileEchoSettings ReadFileEchoSettings(const RunContext& run, const Settings& settings,
                                      std::vector<std::string>& problems);

// The folder of the open file area `dir` when it is the inbound or the refused
// folder of `echoes` (a night keeps the area's pairs then); empty otherwise.
std::string EchoFolderClash(const FileEchoSettings& echoes, FileDirectory& dir);

struct FileEchoCounts {
  int Taken = 0;    // TICs done with: entered, or found entered already
  int Refused = 0;  // moved to the refused folder
  int Waiting = 0;  // left for a later run: waiting for the file, or kept
};

// One night's inbound: every TIC in it, after the jobs of zandrel.cfg, each area
// opened in `dir`, what became of each file reported to `night`. Reports through the
// log; the dry run shows each pair and what would become of it. `counts` grows as the
// pairs are done, so a summary written at an early end holds them.
void ProcessInbound(const RunContext& run, Night& night, FileDirectory& dir, const FileEchoSettings& echoes,
                    const Settings& settings, Screening* screening, FileEchoCounts& counts);

// "tic: 3 taken, 1 refused, 0 waiting" for the summary line.
std::string FileEchoSummary(const FileEchoCounts& counts);

}  // namespace zandrel

#endif  // ZANDREL_APP_FILE_ECHO_H_
