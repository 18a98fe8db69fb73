// Archive descriptions: FILE_ID.DIZ, or else DESC.SDI, pulled out of an archive
// upload (a .ZIP, or any other whose bytes make it an archive) into TempDir by the
// outside extractor PKUNZIP.EXE and read; and the descriptions a file list gives,
// laid into TempDir the same way.
#ifndef ZANDREL_APP_EXTRACT_H_
#define ZANDREL_APP_EXTRACT_H_

#include <string>

#include "app/night/night.h"
#include "app/run_context.h"
#include "text/file_lists.h"
#include "text/text.h"
#include "util/archive_kind.h"

namespace zandrel {

// Runs PKUNZIP.EXE (found as FindExtractor says) with TempDir as
// the current directory to pull FILE_ID.DIZ, or else DESC.SDI, out of the upload at
// the DOS path `upload_path`. Description files left in TempDir by an earlier run are
// removed first, so only this archive's file counts. True when a file was
// extracted: `description_file` then holds its bare name and `lines` its lines (the
// caller frees them after storing them). Logs what it found; an extractor not found
// or stopped is an ERROR line of the night.
bool ExtractDescription(const RunContext& run, Night& night, const std::string& upload_path,
                        std::string& description_file, TextListVar& lines);
// The same without the "No Extended Description File." line when none is found,
// for a caller that has another source to try.
bool ExtractArchiveDescription(const RunContext& run, Night& night, const std::string& upload_path,
                               std::string& description_file, TextListVar& lines);

// The kind of archive the upload at `upload_path` is by its first bytes; kNone when
// it is none or cannot be read (opened for reading only).
ArchiveKind UploadArchiveKind(const std::string& upload_path);

// Lays the lines of a file list's entry into TempDir under `list_name`, as an
// extractor leaves a description file, and reads them back as ExtractDescription
// does, logging "DESCRIPTION FILE: " and the name.
void TakeListedDescription(const RunContext& run, const ListedFile& listed,
                           std::string_view list_name, std::string& description_file,
                           TextListVar& lines);

// Where the extractor would be run from: the DOS path of the first PKUNZIP.EXE
// found in the current directory, a PATH directory, the program's own directory or
// its ..\lib\zandrel; empty when there is none. Only a file counts.
std::string FindExtractor();

}  // namespace zandrel

#endif  // ZANDREL_APP_EXTRACT_H_
