/*
 * Runs ParseFileList on short made-up lists and on list files from the test data, and
 * FileListFormOf on DOS paths. The made-up lists compare the whole result, while the files are
 * checked by entry count and one sample entry. The comparison and print functions at the top serve
 * both.
 */
#include "text/file_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zandrel {

// Stands outside the unnamed namespace so that argument-dependent lookup finds it when std::vector
// compares its elements; PrintTo needs the same for GoogleTest.
bool operator==(const ListedFile& a, const ListedFile& b) {
  return a.Name == b.Name && a.Lines == b.Lines;
}
void PrintTo(const ListedFile& f, std::ostream* os) {
  *os << f.Name << " {";
  for (const auto& l : f.Lines) *os << '"' << l << "\" ";
  *os << "}";
}

namespace {

using Lines = std::vector<std::string>;

struct ListCase {
  const char* name;
  FileListForm form;
  std::string text;
  std::vector<ListedFile> entries;
};

TEST(FileListTest, EntriesAndTheirContinuations) {
  // The Ctrl-Z stands in a literal of its own: joined to "AFTER", its hex escape would swallow the
  // A and the F. The indented title has no entry above it, so it is passed over.
  const ListCase cases[] = {
      {"FILES.BBS with both kinds of continuation", FileListForm::kFilesBbs,
       "   Title of the CD, indented\r\n"
       "-------------------\r\n"
       "; a comment\r\n"
       "GAME.ZIP    The sequel  \r\n"
       "            with more levels\r\n"
       "  | \xc9\xcd\xcd\xbb art kept\r\n"
       "\r\n"
       "|another line\r\n"
       "NOTES.TXT\tNotes\r\n"
       "EMPTY.ZIP\r\n"
       "\x1a" "AFTER.ZIP never read\r\n",
       {{"GAME.ZIP", {"The sequel", "with more levels", "\xc9\xcd\xcd\xbb art kept", "another line"}},
        {"NOTES.TXT", {"Notes"}},
        {"EMPTY.ZIP", {""}}}},
      {"DESCRIPT.ION with quoted names and 4DOS data", FileListForm::kDescriptIon,
       "game.zip The sequel\n"
       "\"Long File Name.txt\" A long name\n"
       "notes.txt Notes\x04\xc2 4DOS data\n"
       "\"unclosed quote\n"
       "  indented lines go nowhere\n",
       {{"game.zip", {"The sequel"}},
        {"Long File Name.txt", {"A long name"}},
        {"notes.txt", {"Notes"}}}},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(ParseFileList(c.text, c.form), c.entries) << c.name;
  }
}

TEST(FileListTest, FormByName) {
  FileListForm form;
  EXPECT_TRUE(FileListFormOf("D:\\CDROM\\VOL_100\\files.bbs", form));
  EXPECT_EQ(form, FileListForm::kFilesBbs);
  EXPECT_TRUE(FileListFormOf("DESCRIPT.ION", form));
  EXPECT_EQ(form, FileListForm::kDescriptIon);
  EXPECT_FALSE(FileListFormOf("C:\\UP\\FILES.LST", form));
  // Here FILES.BBS is a directory; the last component decides.
  EXPECT_FALSE(FileListFormOf("C:\\FILES.BBS\\LIST.TXT", form));
}

// Binary mode hands over CRs and Ctrl-Z as they are. A file that does not open gives an empty
// text, so the entry count below fails and names it.
std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Real lists from CD-ROMs and program trees: entry counts and the lines of a few.
TEST(FileListTest, RealLists) {
  const std::filesystem::path data = std::filesystem::path(ZANDREL_TESTDATA_DIR) / "archives";
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "no shared test data";
  const struct {
    const char* file;
    FileListForm form;
    size_t entries;
    // Index, from 0, of the entry compared.
    size_t at;
    ListedFile entry;
  } cases[] = {
      // 104 entries, the last one twice; the title and the rule are no entries.
      {"CUGL100.BBS", FileListForm::kFilesBbs, 104, 2, {"103_01.ZIP", {"Just Like Mom's"}}},
      {"SHDOCS.BBS", FileListForm::kFilesBbs, 131, 0, {"386.doc", {"80386 processor manual (Russian)"}}},
      {"SETAMP.ION", FileListForm::kDescriptIon, 13, 2, {"FILE_ID.DEU", {"german FILE_ID.DIZ"}}},
  };
  for (const auto& c : cases) {
    const std::vector<ListedFile> entries = ParseFileList(Read(data / c.file), c.form);
    EXPECT_EQ(entries.size(), c.entries) << c.file;
    // A list that came out too short is reported by the count above; indexing it would read past
    // the end.
    if (entries.size() > c.at) {
      EXPECT_EQ(entries[c.at], c.entry) << c.file;
    }
  }
}

}  // namespace
}  // namespace zandrel
