// Announcements: a "File Announcement" message from "Zandrel v1.7a" to "ALL", made
// of the sysop's header.txt and footer.txt, the upload's FILENAME and DESCRIPTION
// lines, its extended description and the tagline, posted on a subboard.
#ifndef ZANDREL_APP_ANNOUNCE_H_
#define ZANDREL_APP_ANNOUNCE_H_

#include <string>

#include "app/run_context.h"
#include "filedir/file_directory.h"

namespace zandrel {

// Composes and posts the announcement of the upload `file_name` as listed (any
// case) of the open file directory, just entered as `entry`. The subboard must match SubboardName exactly (same characters and case).
// `description_file` is empty or the bare name of the description file in TempDir.
// The text keeps at most the first 400 lines. Reports only through the log. With
// `announced_since`, nothing is posted when one of the subboard's messages from
// "Zandrel v1.7a" posted since then has this announcement's FILENAME line. Answers
// whether the subboard holds the announcement afterwards, and whether it was posted
// now or before.
enum class Announced { kNotPosted, kPosted, kPostedBefore };
Announced ComposeAnnouncement(const RunContext& run, const std::string& file_name,
                         const FileEntry& entry, const std::string& subboard_name,
                         const std::string& description_file, const std::string& area_name,
                         const RunStamp* announced_since = nullptr);

}  // namespace zandrel

#endif  // ZANDREL_APP_ANNOUNCE_H_
