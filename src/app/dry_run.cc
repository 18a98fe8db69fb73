/*
 * Puts a run into dry-run mode and prints what its steps would do. StartDryRun replaces
 * run.TempDir, so it has to come before any step that uses that path. It leaves run.DryRun alone,
 * and the preview functions print nothing unless that flag is set.
 */
#include "app/dry_run.h"

#include "dos/dos.h"

namespace zandrel {

namespace {

constexpr std::string_view kPreviewIndent = "  ";

}  // namespace

void StartDryRun(RunContext& run) {
  std::string scratch;
  CheckDos(dos::StartDryRun(run.InHomeDir("temp"), scratch),
           "can't make a scratch directory for the dry run");
  run.TempDir = NormalizeHomeDir(scratch);
  // What it only reads it opens for reading, so that a user who may not write the
  // BBS's files can still see tonight's run.
  dos::FileMode = dos::kOpenRead;
  // The scratch directory and read-only file mode are already in place here, so a check-only run
  // gets them too.
  if (run.CheckOnly) {
    dos::ConsoleWriteLine("Checking zandrel.cfg, its upload lists, areas and subboards; nothing is changed.");
    return;
  }
  dos::ConsoleWriteLine("Dry run: nothing is changed. The log lines this run would write follow;");
  dos::ConsoleWriteLine("lines indented by two blanks tell what it would do.");
}

void ShowPreview(const RunContext& run, std::string_view note) {
  if (run.DryRun) dos::ConsoleWriteLine(std::string(kPreviewIndent) + dos::TerminalText(note));
}

void ShowPreviewText(const RunContext& run, const TextListVar& text) {
  // A null text prints nothing, just like a normal run.
  if (!run.DryRun || !text) return;
  for (const std::string& line : text->Lines) {
    // An empty line becomes a bare "  |" without a trailing blank.
    dos::ConsoleWriteLine(std::string(kPreviewIndent) + "|" +
                          (line.empty() ? "" : " " + dos::TerminalText(line)));
  }
}

std::string DescribeEntry(const FileEntry& entry) {
  // Size counts 128-byte units: 1172 gives 150016 bytes. Widening before the multiplication keeps
  // big sizes from overflowing.
  return entry.FileName + "  " + IntToText(FullYear(entry.UploadDate.Year)) + "-" + TwoDigits(entry.UploadDate.Month) + "-" +
         TwoDigits(entry.UploadDate.Day) + "  " + std::to_string(int64_t{entry.Size} * 128) + " bytes  " +
         entry.Description;
}

}  // namespace zandrel
