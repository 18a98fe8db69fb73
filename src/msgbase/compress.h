// The BBS's compressed line form: dictionary codes, runs and folded blanks, with a
// leading flag byte. Read back by the BBS's own readers, so the bytes are exact.
#ifndef ZANDREL_MSGBASE_COMPRESS_H_
#define ZANDREL_MSGBASE_COMPRESS_H_

#include <string>

namespace zandrel {

void CompressLine(std::string& line);
// The inverse, for our own tools only; the program never expands text.
std::string ExpandLine(const std::string& stored);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_COMPRESS_H_
