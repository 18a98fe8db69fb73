// Zandrel: enters new uploads into the BBS's file directories and announces them.
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "dos/dos.h"

namespace {

// Turns the command line into either a direct answer or a run. ReadOptions sets flags in the
// RunContext and returns a Request, and main acts on it: help and version print their text and end
// with 0, a usage error prints the refusal and the short usage line and ends with 2. Only kRun
// reaches RunZandrel, whose result becomes the exit status.
constexpr std::string_view kUsageLine =
    "usage: zandrel [--dry-run | --check [--strict]] [--verbose] [--error-status] [/NODELETE]";

// The options stand in three places that nothing ties together: here, in kUsageLine and in the
// comparisons of ReadOptions. A new option needs all three.
constexpr std::string_view kUsage =
    "usage: zandrel [--verbose] [--error-status] [/NODELETE]\n"
    "                                 run the jobs of zandrel.cfg in this directory\n"
    "       zandrel --dry-run [/NODELETE]   show what that run would do; change nothing\n"
    "       zandrel --check [--strict]      check zandrel.cfg, its lists, areas, subboards,\n"
    "                                       zandrel.ini and the virus scanner it names\n"
    "                                       (--strict: a missing list is a finding too)\n"
    "       zandrel -h | --help | --version\n"
    "\n"
    "/NODELETE (any letter case) keeps the upload lists; other arguments that do not\n"
    "begin with \"-\" are ignored, and any other that does is refused.\n"
    "A run prints nothing on a night without ERROR lines unless --verbose is given;\n"
    "--error-status makes such a night end with exit status 9 instead of 0, and one\n"
    "that found an infected upload (always printed) with 10.\n"
    "\n"
    "Files in the directory it is started in (HomeDir):\n"
    "  zandrel.cfg   the jobs, one a line: AREA  UPLOAD-LIST  SUBBOARD (* for none)\n"
    "  zandrel.log   what every run did; only ever appended to\n"
    "  lastrun.dat   when the last run started (uploads modified since are new) and\n"
    "                what it kept for the next run; timedate.dat marks its end\n"
    "  zandrel.lck   the run lock: one run per HomeDir\n"
    "  zandrel.jnl   the journal of a run going on or interrupted; the next run ends it\n"
    "  zandrel.ini   optional settings: screening (clamd, duplicates), descriptions,\n"
    "                file echoes; see zandrel(1)\n"
    "  zandrel.hix   the hash index of every entered file, for duplicates = skip|enter\n"
    "  quarantine/   infected uploads (unless zandrel.ini names another folder)\n"
    "  header.txt, footer.txt   lines put above and below every announcement\n"
    "  temp/         where archive descriptions are extracted\n"
    "\n"
    "Environment:\n"
    "  SLBBS                 the BBS's directory (DOS path) when CONFIG.SL2 is not here\n"
    "  PATH                  searched for PKUNZIP.EXE\n"
    "  ZANDREL_DRIVE_A..Z    the host folder of each DOS drive (none set: C: is /)\n"
    "  ZANDREL_EXTRACTOR_TIMEOUT   seconds the extractor may take (default 60)\n"
    "\n"
    "Exit status: 0 done; 1 zandrel.cfg or CONFIG.SL2 missing or unusable, or a run\n"
    "already going here (--check: findings); 2 a BBS file unreadable or damaged, or a\n"
    "usage error; 9 with --error-status: ERROR lines logged; 10 with --error-status:\n"
    "an upload found infected; other: a DOS error code (see zandrel(1)).";

// The Linux way of asking; DOS-style arguments keep their meaning in the run.
enum class Request { kRun, kHelp, kVersion, kUsageError };

// Reads the options into `run`. Every argument beginning with "-" must be one of
// them: a mistyped option (--dryrun) would otherwise start a real run.
Request ReadOptions(const std::vector<std::string>& args, zandrel::RunContext& run,
                    std::string& refused) {
  // A pass of its own, so that a request for help wins wherever it stands: "--bogus --help" shows
  // the help instead of refusing "--bogus". Of several such requests the first counts.
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") return Request::kHelp;
    if (arg == "--version") return Request::kVersion;
  }
  // This pass only sets flags, so repeating an option changes nothing, and pairs are judged once
  // all arguments are read.
  for (const std::string& arg : args) {
    if (arg == "--dry-run") {
      run.DryRun = true;
    } else if (arg == "--check") {
      run.CheckOnly = true;
    } else if (arg == "--strict") {
      run.Strict = true;
    } else if (arg == "--verbose") {
      run.Verbose = true;
    } else if (arg == "--error-status") {
      // Must stay the last branch, since the known options begin with "-" too. A lone "-" is
      // refused here as well, while "/NODELETE" matches no branch and passes without a word.
      run.ErrorStatus = true;
    } else if (arg.starts_with('-')) {
      refused = "unknown option " + arg;
      return Request::kUsageError;
    }
  }
  // Tested after the loop, so that "--strict --check" is accepted in either order.
  if (run.Strict && !run.CheckOnly) {
    refused = "--strict goes with --check";
    return Request::kUsageError;
  }
  // "--strict --dry-run" has already been refused above for lacking --check; with all three
  // options given, this refusal is the one shown.
  if (run.DryRun && run.CheckOnly) {
    refused = "--dry-run and --check exclude each other (a dry run checks too)";
    return Request::kUsageError;
  }
  return Request::kRun;
}

}  // namespace

int main(int argc, char** argv) {
  namespace dos = zandrel::dos;
  // Leaves out argv[0], the program's name. Without arguments the list is empty and ReadOptions
  // answers kRun, so a bare "zandrel" starts a real run.
  const std::vector<std::string> args(argv + 1, argv + argc);
  zandrel::RunContext run;
  std::string refused;
  switch (ReadOptions(args, run, refused)) {
    case Request::kHelp:
      dos::ConsoleWriteLine(kUsage);
      return 0;
    case Request::kVersion:
      dos::ConsoleWriteLine(zandrel::kProgramName);
      // The two literals are joined when compiling, so ZANDREL_BUILD_VERSION has to be defined as
      // a quoted string.
      dos::ConsoleWriteLine("Linux build " ZANDREL_BUILD_VERSION);
      return 0;
    case Request::kUsageError:
      // ReadOptions fills `refused` on every path that returns kUsageError, without the program's
      // name, which is put in front here.
      dos::ErrorWriteLine("zandrel: " + refused);
      dos::ErrorWriteLine(kUsageLine);
      return 2;
    case Request::kRun:
      break;
  }
  // The arguments go along whole, because ReadOptions records nothing of those without a leading
  // "-": `args` is the only way "/NODELETE" gets past this point.
  return zandrel::RunZandrel(args, run);
}
