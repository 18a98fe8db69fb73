#include "app/settings.h"

#include <gtest/gtest.h>

namespace zandrel {
namespace {

std::vector<int> ProblemLines(const std::vector<Settings::Problem>& problems) {
  std::vector<int> lines;
  for (const Settings::Problem& p : problems) lines.push_back(p.line);
  return lines;
}

TEST(SettingsTest, SectionsKeysAndAreaOverrides) {
  std::vector<Settings::Problem> problems;
  const Settings s = Settings::Parse(
      "; the sysop's notes\r\n"
      "[Screening]\r\n"
      "  Duplicates =  skip \r\n"
      "scanner = /usr/bin/clamscan --no-summary -d C:\\db;x.hdb\r\n"
      "\r\n"
      "# per area\n"
      "[area files]\n"
      "duplicates = enter\n"
      "[ AREA  Games ]\n"
      "duplicates=\n",
      problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_NE(s.Find("screening", "duplicates"), nullptr);
  EXPECT_EQ(*s.Find("screening", "duplicates"), "skip");
  // Values are taken as written: no comment is cut from them.
  EXPECT_EQ(*s.Find("screening", "scanner"), "/usr/bin/clamscan --no-summary -d C:\\db;x.hdb");
  EXPECT_EQ(s.Find("screening", "quarantine"), nullptr);

  struct Case {
    const char* area;
    const char* duplicates;
  };
  for (const Case& c : {Case{"FILES", "enter"}, Case{"files", "enter"}, Case{"GAMES", ""},
                        Case{"OTHER", "skip"}}) {
    const std::string* value = s.ForArea(c.area, "screening", "duplicates");
    ASSERT_NE(value, nullptr) << c.area;
    EXPECT_EQ(*value, c.duplicates) << c.area;
  }
  EXPECT_EQ(s.ForArea("FILES", "screening", "scanner"), s.Find("screening", "scanner"));
}

TEST(SettingsTest, LinesItCannotMeanAreLeftOutAndReported) {
  std::vector<Settings::Problem> problems;
  const Settings s = Settings::Parse(
      "duplicates = skip\n"                // 1: under no heading
      "[screening]\n"
      "scaner = clamscan\n"                // 3: unknown key
      "quarantine\n"                       // 4: no "="
      "duplicates = skip\n"
      "duplicates = enter\n"               // 6: set again, the last holds
      "[screening\n"                       // 7: no closing bracket
      "scanner = x\n"                      // 8: under a broken heading: not taken
      "[mystery]\n"                        // 9: unknown section
      "duplicates = skip\n"                // its keys are not reported again
      "[area]\n"                           // 11: an area without a name
      "[area FILES]\n"
      "scanner = y\n"                      // 13: not an area's setting
      "[screening]\n" +
          std::string("scanner = ") + std::string(3000, 'x') + "\n",  // 15: too long
      problems);
  EXPECT_EQ(ProblemLines(problems), (std::vector<int>{1, 3, 4, 6, 7, 9, 11, 13, 15}));
  ASSERT_NE(s.Find("screening", "duplicates"), nullptr);
  EXPECT_EQ(*s.Find("screening", "duplicates"), "enter");
  EXPECT_EQ(s.Find("screening", "scanner"), nullptr);
  EXPECT_EQ(s.Find("screening", "scaner"), nullptr);
  EXPECT_EQ(s.ForArea("FILES", "screening", "scanner"), nullptr);
}

TEST(SettingsTest, AWindowsEditorsFileReadsAsWritten) {
  std::vector<Settings::Problem> problems;
  const Settings s = Settings::Parse("\xEF\xBB\xBF[screening]\r\nscanner = clamscan\r\n", problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_NE(s.Find("screening", "scanner"), nullptr);
  EXPECT_EQ(*s.Find("screening", "scanner"), "clamscan");
  EXPECT_FALSE(s.ScreeningInDoubt());
}

TEST(SettingsTest, LinesUpToTheLimitAreTakenLongerOnesRefused) {
  const std::string prefix = "scanner = ";
  struct Case {
    size_t length;  // of the line, without its line end
    bool taken;
  };
  for (const Case& c : {Case{2047, true}, Case{2048, true}, Case{2049, false}}) {
    for (const char* end : {"\n", "\r\n"}) {
      SCOPED_TRACE(std::to_string(c.length) + (end[0] == '\r' ? " CR LF" : " LF"));
      std::vector<Settings::Problem> problems;
      const std::string line = prefix + std::string(c.length - prefix.size(), 'x');
      const Settings s = Settings::Parse("[screening]\n" + line + end, problems);
      EXPECT_EQ(s.Find("screening", "scanner") != nullptr, c.taken);
      EXPECT_EQ(ProblemLines(problems), c.taken ? std::vector<int>{} : std::vector<int>{2});
      EXPECT_EQ(s.ScreeningInDoubt(), !c.taken);
    }
  }
}

// A line that may have been meant for [screening] leaves the scanner in doubt; one of
// a section known to hold none does not.
TEST(SettingsTest, WhichProblemsPutScreeningInDoubt) {
  struct Case {
    const char* text;
    bool doubt;
  };
  for (const Case& c : {
           Case{"scanner = x\n", true},                       // under no heading
           Case{"[screnning]\nscanner = x\n", true},         // unknown section
           Case{"[screening\nscanner = x\n", true},          // broken heading
           Case{"[screening]\nscaner = x\n", true},          // unknown key
           Case{"[screening]\nscanner\n", true},             // no "="
           Case{"[screening]\nscanner = x\nscanner = y\n", true},  // set twice
           Case{"[descriptions]\nscanner = x\n", false},     // a key [descriptions] lacks
           Case{"[area FILES]\nduplicate = skip\n", false},  // a key areas lack
       }) {
    SCOPED_TRACE(c.text);
    std::vector<Settings::Problem> problems;
    const Settings s = Settings::Parse(c.text, problems);
    EXPECT_FALSE(problems.empty());
    EXPECT_EQ(s.ScreeningInDoubt(), c.doubt);
  }
}

}  // namespace
}  // namespace zandrel
