// The dry run (zandrel --dry-run): the run goes through every job as it would, with
// the same decisions, and changes nothing. Its log lines go to the console instead
// of zandrel.log, and the few steps that would change a file show instead what they
// would do, on lines of their own indented by two blanks. Under it the DOS layer
// refuses every change outside a private scratch directory, which stands in for
// TempDir, so a change no step foresaw stops the run rather than happening.
#ifndef ZANDREL_APP_DRY_RUN_H_
#define ZANDREL_APP_DRY_RUN_H_

#include <string>
#include <string_view>

#include "app/run_context.h"
#include "filedir/file_directory.h"
#include "text/text.h"

namespace zandrel {

// Raises the fence and makes the scratch directory that becomes TempDir (standing in
// for HomeDir\temp, so an extractor kept there is still found); tells on
// the console what the dry run shows. A scratch directory that cannot be made is a
// fatal run-time error.
void StartDryRun(RunContext& run);

// In a dry run: shows `note` as a line of its own; otherwise nothing.
void ShowPreview(const RunContext& run, std::string_view note);
// In a dry run: shows the lines of `text`, each behind "  | ".
void ShowPreviewText(const RunContext& run, const TextListVar& text);

// "GAME.ZIP  1996-05-07  150016 bytes  The sequel": name, upload date, size in
// bytes (as stored, whole 128-byte units) and description of an entry.
std::string DescribeEntry(const FileEntry& entry);

}  // namespace zandrel

#endif  // ZANDREL_APP_DRY_RUN_H_
