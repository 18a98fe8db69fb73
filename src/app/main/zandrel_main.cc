// Zandrel: enters new uploads into the BBS's file directories and announces them.
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "dos/dos.h"

namespace {

constexpr std::string_view kUsage =
    "usage: zandrel [/NODELETE]             run the jobs of zandrel.cfg in this directory\n"
    "       zandrel --dry-run [/NODELETE]   show what that run would do; change nothing\n"
    "       zandrel -h | --help | --version\n"
    "\n"
    "/NODELETE (any letter case) keeps the upload lists; other arguments are ignored.\n"
    "\n"
    "Files in the directory it is started in (HomeDir):\n"
    "  zandrel.cfg   the jobs, one a line: AREA  UPLOAD-LIST  SUBBOARD (* for none)\n"
    "  zandrel.log   what every run did; only ever appended to\n"
    "  timedate.dat  its time marks the end of the last run: older uploads are not new\n"
    "  header.txt, footer.txt   lines put above and below every announcement\n"
    "  temp/         where archive descriptions are extracted\n"
    "\n"
    "Environment:\n"
    "  SLBBS                 the BBS's directory (DOS path) when CONFIG.SL2 is not here\n"
    "  PATH                  searched for PKUNZIP.EXE\n"
    "  ZANDREL_DRIVE_A..Z    the host folder of each DOS drive (none set: C: is /)\n"
    "  ZANDREL_EXTRACTOR_TIMEOUT   seconds the extractor may take (default 60)\n"
    "\n"
    "Exit status: 0 done; 1 zandrel.cfg or CONFIG.SL2 missing or unusable;\n"
    "2 a BBS file unreadable or damaged; other: a DOS error code (see zandrel(1)).";

// The Linux way of asking; DOS-style arguments keep their meaning in the run.
enum class Request { kRun, kHelp, kVersion };

Request FirstRequest(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") return Request::kHelp;
    if (arg == "--version") return Request::kVersion;
  }
  return Request::kRun;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  switch (FirstRequest(args)) {
    case Request::kHelp:
      zandrel::dos::ConsoleWriteLine(kUsage);
      return 0;
    case Request::kVersion:
      zandrel::dos::ConsoleWriteLine(zandrel::kProgramName);
      zandrel::dos::ConsoleWriteLine("Linux build " ZANDREL_BUILD_VERSION);
      return 0;
    case Request::kRun:
      break;
  }
  zandrel::RunContext run;
  for (const std::string& arg : args) {
    if (arg == "--dry-run") run.DryRun = true;
  }
  return zandrel::RunZandrel(args, run);
}
