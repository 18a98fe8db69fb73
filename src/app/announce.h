// Announcements: a "File Announcement" message from "Zandrel v1.7a" to "ALL", made
// of the sysop's header.txt and footer.txt, the upload's FILENAME and DESCRIPTION
// lines, its extended description and the tagline, posted on a subboard.
#ifndef ZANDREL_APP_ANNOUNCE_H_
#define ZANDREL_APP_ANNOUNCE_H_

#include <string>

#include "app/night/night.h"
#include "app/run_context.h"
#include "filedir/file_directory.h"

namespace zandrel {

// Where an upload from a file echo came from: the announcement names it.
struct EchoOrigin {
  std::string Tag;     // the echo's tag
  std::string Origin;  // the address it was hatched at, as the TIC writes it
};

// Composes and posts the announcement of the upload, just entered as `entry`. The
// subboard must match SubboardName exactly (same characters and case).
// `description_file` is empty or the bare name of the description file in TempDir.
// The text keeps at most the first 400 lines. Reports through the log, a failure
// as an ERROR line of the night. With
// `announced_since`, nothing is posted when one of the subboard's messages from
// "Zandrel v1.7a" posted since then has this announcement's FILENAME line. Answers
// whether the subboard holds the announcement afterwards, and whether it was posted
// now or before. With `echo`, a line after the DESCRIPTION line names the echo and
// the origin.
enum class Announced { kNotPosted, kPosted, kPostedBefore };
Announced ComposeAnnouncement(const RunContext& run, Night& night, const UploadMark& upload,
                         const FileEntry& entry, const std::string& subboard_name,
                         const std::string& description_file,
                         const RunStamp* announced_since = nullptr,
                         const EchoOrigin* echo = nullptr);

}  // namespace zandrel

#endif  // ZANDREL_APP_ANNOUNCE_H_
