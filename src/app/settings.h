// The sysop's settings file HomeDir\zandrel.ini, for what zandrel.cfg's job lines
// have no room for. Lines of "key = value" under "[section]" headings; a section
// "[area NAME]" holds the settings of one file area, which win over the same key
// of the section that sets it for every area. Blank lines and lines starting with
// ";" or "#" are comments. Section and key names ignore letter case; area names
// are upper-cased as zandrel.cfg's are, and so are the tags of "[echo TAG]"; the
// address of "[uplink ZONE:NET/NODE[.POINT]]" is kept as FtnAddressText spells it;
// values are taken as written, trimmed. The file may be saved as a Windows editor
// saves it: a UTF-8 byte-order mark and CR LF line ends are taken as written there.
// Without the file every setting keeps its default.
//
// A line the run cannot understand is an ERROR. One that might have been meant for
// [screening] (a heading or line it cannot read, a key under no known section, a
// problem inside [screening] itself) puts screening in doubt: the run then enters no
// upload at all, as a failing scanner would not, until the file is mended.
#ifndef ZANDREL_APP_SETTINGS_H_
#define ZANDREL_APP_SETTINGS_H_

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_context.h"

namespace zandrel {

inline constexpr std::string_view kSettingsName = "zandrel.ini";

class Settings {
 public:
  // A line the file cannot mean: its number (from 1) and why.
  struct Problem {
    int line;
    std::string text;
  };
  // Reads the lines of `text`; a line that does not parse, or names a key that no
  // part of the program reads, is left out and reported in `problems`. A key set
  // twice in one section keeps its last value and is reported.
  static Settings Parse(std::string_view text, std::vector<Problem>& problems);

  // Whether a line Parse could not understand might have been meant for [screening].
  bool ScreeningInDoubt() const { return screening_in_doubt_; }
  // Puts screening in doubt, for a file that cannot be taken as settings at all.
  void DoubtScreening() { screening_in_doubt_ = true; }
  // Each "[area NAME]" heading: the upper-cased name and the line it is on.
  const std::vector<std::pair<std::string, int>>& AreaHeadings() const { return area_headings_; }

  // The value of `key` in `section`; nullptr when it is not set.
  const std::string* Find(std::string_view section, std::string_view key) const;
  // For one area: the key of "[area NAME]" when set there, else that of `section`.
  const std::string* ForArea(std::string_view area, std::string_view section,
                             std::string_view key) const;
  // Every "[area NAME]" section that sets `key`: its name and the value.
  std::vector<std::pair<std::string, std::string>> AreaValues(std::string_view key) const;
  // The names of the sections of a kind ("echo", "uplink") that the file heads,
  // whether they set keys or not, in order: "[echo games]" gives "GAMES", an
  // uplink its address as FtnAddressText spells it.
  std::vector<std::string> SectionsOf(std::string_view kind) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;  // "section\nkey" -> value
  std::set<std::string> sections_;                          // every known section headed
  std::vector<std::pair<std::string, int>> area_headings_;
  bool screening_in_doubt_ = false;
};

// Reads HomeDir\zandrel.ini (a missing file sets nothing); its problems are handed
// back, an "[area NAME]" heading of no file area of the open BBS among them. A file
// that exists but cannot be read is a fatal run-time error, as for zandrel.cfg.
Settings ReadSettings(const RunContext& run, std::vector<Settings::Problem>& problems);

}  // namespace zandrel

#endif  // ZANDREL_APP_SETTINGS_H_
