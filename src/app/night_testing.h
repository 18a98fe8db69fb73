// For the tests only: one night of uploads that an earlier night prepared, to be
// interrupted (killed, or cut off by a power cut) and run again. Two areas: FILES,
// announced on GENERAL (an older OLD.TXT again, ZIPs with FILE_ID.DIZ, with DESC.SDI
// and with neither, two plain files), and PRIV, entered without announcements; and
// two pairs of a file echo for FILES in the inbound folder, a ZIP and a text with its
// TIC's long description.
// NightFaults says what a finished night must have left and did not.
#ifndef ZANDREL_APP_NIGHT_TESTING_H_
#define ZANDREL_APP_NIGHT_TESTING_H_

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/end_to_end_testing.h"
#include "dos/power_cut_testing.h"
#include "util/hash.h"

namespace zandrel::testing {

// Every file under `dir` with its bytes, by path relative to `dir`.
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    files[name] = entry.is_directory() ? "<directory>" : ReadFile(entry.path());
  }
  return files;
}

// Copies the tree `from` to `to` with the files' modification times, which tell
// zandrel which uploads are new.
inline void CopyTree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) {
      fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
    }
  }
}

class NightTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    priv_ = root_ / "priv";
    fs::create_directories(AreaDir());
    fs::create_directories(priv_);
    InitBbs({"--file-area", "FILES=" + AreaDir().string(), "--file-area", "PRIV=" + priv_.string(),
             "--subboard", "GENERAL"});
    const time_t now = time(nullptr);

    // An earlier night entered and announced OLD.TXT.
    WriteFile(AreaDir() / "OLD.TXT", "old");
    SetModificationTime(AreaDir() / "OLD.TXT", now - 7200);
    WriteLists({"OLD.TXT An old file"}, {});
    RunNormally();
    SetModificationTime(home_ / "timedate.dat", now - 3600);

    // Tonight: OLD.TXT again, archives with and without a description, plain files.
    WriteFile(AreaDir() / "OLD.TXT", std::string(2000, 'o'));
    MakeZip(AreaDir() / "DIZ.ZIP",
            {{"FILE_ID.DIZ", "A description\r\nof two lines\r\n"}, {"A.EXE", "a"}});
    MakeZip(AreaDir() / "SDI.ZIP", {{"DESC.SDI", "Only DESC.SDI\r\n"}, {"B.EXE", "b"}});
    MakeZip(AreaDir() / "BARE.ZIP", {{"C.EXE", std::string(5000, 'c')}});
    WriteFile(AreaDir() / "ONE.TXT", std::string(300, '1'));
    WriteFile(AreaDir() / "TWO.TXT", std::string(70000, '2'));
    MakeZip(priv_ / "SECRET.ZIP", {{"FILE_ID.DIZ", "Secret\r\n"}, {"D.EXE", "d"}});
    WriteFile(priv_ / "PRIVATE.TXT", "private");
    for (const fs::path& dir : {AreaDir(), priv_}) {
      for (const auto& upload : fs::directory_iterator(dir)) {
        SetModificationTime(upload.path(), now - 600);
      }
    }
    WriteLists({"OLD.TXT An old file, again", "DIZ.ZIP With FILE_ID.DIZ", "SDI.ZIP With DESC.SDI",
                "BARE.ZIP Without a description", "ONE.TXT One", "TWO.TXT Two"},
               {"SECRET.ZIP Not announced", "PRIVATE.TXT Not announced either"});
    announced_ = {"OLD.TXT", "DIZ.ZIP", "SDI.ZIP", "BARE.ZIP", "ONE.TXT", "TWO.TXT"};
    entered_privately_ = {"SECRET.ZIP", "PRIVATE.TXT"};

    // Tonight's file echo pairs.
    inbound_ = root_ / "in";
    fs::create_directories(inbound_);
    WriteFile(home_ / "zandrel.ini", "[tic]\r\ninbound = " + DosPath(inbound_) +
                                         "\r\n[uplink 2:280/464]\r\npassword = pw\r\n"
                                         "[echo NIGHT]\r\narea = FILES\r\nsubboard = GENERAL\r\n");
    MakeZip(inbound_ / "ECHO.ZIP", {{"FILE_ID.DIZ", "Echo archive\r\n"}, {"E.EXE", "e"}});
    WriteFile(inbound_ / "ECHO.TXT", std::string(900, 'e'));
    for (const auto& [tic, file, more] :
         {std::tuple{"EA000001.TIC", "ECHO.ZIP", ""},
          std::tuple{"EA000002.TIC", "ECHO.TXT", "Ldesc Echo text\r\nLdesc second\r\n"}}) {
      const std::string bytes = ReadFile(inbound_ / file);
      Crc32 crc;
      crc.Update(bytes.data(), bytes.size());
      WriteFile(inbound_ / tic, "Area NIGHT\r\nFrom 2:280/464\r\nPw PW\r\nFile " + std::string(file) +
                                    "\r\nSize " + std::to_string(bytes.size()) + "\r\nCrc " +
                                    HexCrc32(crc.Value()) + "\r\nDesc From the echo\r\n" + more);
      echo_files_[file] = bytes;
    }
    for (const auto& upload : fs::directory_iterator(inbound_)) {
      SetModificationTime(upload.path(), now - 600);
    }
    announced_.insert(announced_.end(), {"ECHO.ZIP", "ECHO.TXT"});

    saved_ = root_ / "saved";
    fs::create_directories(saved_);
    for (const fs::path& dir : Kept()) CopyTree(dir, saved_ / dir.filename());
    before_ = Snapshot(root_);
  }

  void WriteLists(const std::vector<std::string>& files, const std::vector<std::string>& priv) {
    std::string list;
    for (const std::string& l : files) list += l + "\r\n";
    WriteFile(up_ / "FILES.LST", list);
    list.clear();
    for (const std::string& l : priv) list += l + "\r\n";
    WriteFile(up_ / "PRIV.LST", list);
    WriteConfig("FILES " + DosPath(up_ / "FILES.LST") + " GENERAL\r\nPRIV " +
                DosPath(up_ / "PRIV.LST") + " *\r\n");
  }

  // The directories a night changes.
  std::vector<fs::path> Kept() const { return {home_, bbs_, AreaDir(), priv_, up_, inbound_}; }

  // Puts the directories back as they were before tonight's run.
  void Restore() {
    for (const fs::path& dir : Kept()) {
      fs::remove_all(dir);
      CopyTree(saved_ / dir.filename(), dir);
    }
  }

  // `bbstool` with `args`; a failing one is a fault.
  bool BbstoolSays(const std::vector<std::string>& args, std::string& console,
                   std::vector<std::string>& faults) {
    const RunResult r = Bbstool(args);
    console = r.console;
    if (r.exit_code == 0) return true;
    faults.push_back("bbstool " + args[0] + " ended with " + std::to_string(r.exit_code) + ": " +
                     r.console);
    return false;
  }

  // The entries of `area` by name, each with its lines (the entry's line, then its
  // extended description).
  std::map<std::string, std::vector<std::vector<std::string>>> Entries(
      const std::string& area, std::vector<std::string>& faults) {
    std::map<std::string, std::vector<std::vector<std::string>>> entries;
    std::string listing;
    if (!BbstoolSays({"files", bbs_.string(), area, "--by-name"}, listing, faults)) return entries;
    std::vector<std::string>* last = nullptr;
    for (const std::string& line : SplitLines(listing)) {
      if (line.empty()) continue;
      if (line[0] != ' ') {
        last = &entries[line.substr(0, line.find(' '))].emplace_back();
        last->push_back(line);
      } else if (last != nullptr && line.starts_with(kIndent)) {
        last->push_back(line.substr(kIndent.size()));
      }
    }
    return entries;
  }

  // How many messages of GENERAL announce each file, by name.
  std::map<std::string, int> Announcements(std::vector<std::string>& faults) {
    const std::string prefix = "\\lbFILENAME    :\\no ";
    std::map<std::string, int> count;
    std::string listing;
    if (!BbstoolSays({"messages", bbs_.string(), "GENERAL"}, listing, faults)) return count;
    for (const std::string& line : SplitLines(listing)) {
      if (!line.starts_with(std::string(kIndent) + prefix)) continue;
      const size_t from = kIndent.size() + prefix.size();
      ++count[line.substr(from, line.find(' ', from) - from)];
    }
    return count;
  }

  // What the night must have left, however it was interrupted, and did not: one line
  // each. `repair` first lets `bbstool repair --apply` give back what the
  // interruption left (records nothing reaches, a change half done).
  std::vector<std::string> NightFaults(bool repair = true) {
    std::vector<std::string> faults;
    std::map<std::string, std::vector<std::vector<std::string>>> entries = Entries("FILES", faults);
    std::map<std::string, int> announcements = Announcements(faults);
    const auto expect = [&](bool holds, const std::string& fault) {
      if (!holds) faults.push_back(fault);
    };
    for (const std::string& name : announced_) {
      expect(entries[name].size() == 1, name + " entered " + std::to_string(entries[name].size()) + " times");
      // OLD.TXT was announced on the earlier night too.
      const int posts = name == "OLD.TXT" ? 2 : 1;
      expect(announcements[name] == posts,
             name + " announced " + std::to_string(announcements[name]) + " times");
    }
    const std::vector<std::string> diz = {"A description", "of two lines"};
    expect(entries["DIZ.ZIP"].size() == 1 &&
               std::vector<std::string>(entries["DIZ.ZIP"][0].begin() + 1,
                                        entries["DIZ.ZIP"][0].end()) == diz,
           "DIZ.ZIP lacks its description");
    expect(entries["ECHO.TXT"].size() == 1 &&
               std::vector<std::string>(entries["ECHO.TXT"][0].begin() + 1, entries["ECHO.TXT"][0].end()) ==
                   std::vector<std::string>{"Echo text", "second"},
           "ECHO.TXT lacks its TIC's description");
    expect(entries["ECHO.ZIP"].size() == 1 && entries["ECHO.ZIP"][0].size() == 2 &&
               entries["ECHO.ZIP"][0][1] == "Echo archive",
           "ECHO.ZIP lacks its description");
    entries = Entries("PRIV", faults);
    for (const std::string& name : entered_privately_) {
      expect(entries[name].size() == 1, name + " entered " + std::to_string(entries[name].size()) + " times");
      expect(announcements[name] == 0, name + " announced");
    }

    // Nothing else changed: the uploads, the BBS's other files, HomeDir; the lists
    // are gone, the journal and the extractor's files too.
    std::map<std::string, std::string> after = Snapshot(root_);
    std::map<std::string, std::string> expected = before_;
    for (const char* changed : {"home/zandrel.log", "home/timedate.dat", "home/lastrun.dat",
                                "bbs/DATA/FILES.SL2",
                                "bbs/DATA/FILES.EDF", "bbs/DATA/PRIV.SL2", "bbs/DATA/PRIV.EDF",
                                "bbs/DATA/GENERAL.HDR", "bbs/DATA/GENERAL.MSG"}) {
      expect(after.count(changed) == 1, std::string(changed) + " is gone");
      after.erase(changed);
      expected.erase(changed);
    }
    expected.erase("up/FILES.LST");
    expected.erase("up/PRIV.LST");
    // The echo's files moved into the area, their TICs gone.
    expected.erase("in/EA000001.TIC");
    expected.erase("in/EA000002.TIC");
    for (const auto& [file, bytes] : echo_files_) {
      expected.erase("in/" + file);
      expected["files/" + file] = bytes;
    }
    for (const auto& [name, bytes] : after) {
      expect(expected.count(name) == 1 && expected[name] == bytes, name + " changed or came");
    }
    for (const auto& [name, bytes] : expected) expect(after.count(name) == 1, name + " is gone");

    if (repair) {
      // The BBS is quiet here, so repair need not wait between its two looks.
      std::vector<std::string> env = InheritedEnvironment();
      env.push_back("PATH=/usr/bin:/bin");
      env.push_back("BBSTOOL_REPAIR_GAP=0");
      const RunResult r = RunProgram(
          BinPath("bbstool"), {"repair", "--apply", "--bbs-is-quiet", bbs_.string()}, root_, env);
      expect(r.exit_code == 0, "bbstool repair ended with " + std::to_string(r.exit_code) + ": " + r.console);
    }
    std::string console;
    BbstoolSays({"check", bbs_.string()}, console, faults);
    return faults;
  }

  void ExpectTheNightDone() { EXPECT_EQ(NightFaults(), std::vector<std::string>{}); }

  fs::path priv_;
  fs::path inbound_;
  std::map<std::string, std::string> echo_files_;  // by name, the bytes
  fs::path saved_;  // the directories as they were before tonight
  std::vector<std::string> announced_, entered_privately_;
  std::map<std::string, std::string> before_;
};

}  // namespace zandrel::testing

#endif  // ZANDREL_APP_NIGHT_TESTING_H_
