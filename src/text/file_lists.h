// The description lists that come beside the files of a DOS-era file area or
// CD-ROM: FILES.BBS (a name, blanks, the description; lines that start with a blank
// or a "|" go on the entry above) and the 4DOS DESCRIPT.ION (a name or a quoted long
// name, one blank, the description, 4DOS's own data after a Ctrl-D cut off). The
// text is the list's bytes as they are, any code page.
#ifndef ZANDREL_TEXT_FILE_LISTS_H_
#define ZANDREL_TEXT_FILE_LISTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

struct ListedFile {
  std::string Name;                // as written, without quotes
  std::vector<std::string> Lines;  // the description first, then its continuation lines
};

enum class FileListForm { kFilesBbs, kDescriptIon };

// The entries of the list `text`, in its order. Lines that name no file (empty,
// a ";" comment, a "-" rule, a continuation before the first entry) are passed over.
std::vector<ListedFile> ParseFileList(std::string_view text, FileListForm form);

// The form of a list by its file name (the last component of a DOS path, any
// letter case): FILES.BBS or DESCRIPT.ION; false for any other name.
bool FileListFormOf(std::string_view path, FileListForm& form);

}  // namespace zandrel

#endif  // ZANDREL_TEXT_FILE_LISTS_H_
