// bbstool init: writes a sample BBS with the engine's own operations, so that every
// file is laid out exactly as zandrel and the BBS expect.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbs/area_definitions.h"
#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "commands.h"
#include "dos/dos.h"
#include "engine/record_creation.h"
#include "engine/record_file.h"
#include "engine/tree_index.h"
#include "filedir/area_files.h"
#include "filedir/file_directory.h"
#include "msgbase/area_files.h"
#include "msgbase/message_base.h"
#include "textstore/text_store.h"
#include "tool_support.h"

namespace zandrel::bbstool {

namespace {

// Both FILEDIR.SL2 and SUBBOARD.SL2 are created with this record size unless --record-size gives
// another.
constexpr uint16_t kDefaultRecordSize = 160;
// The limit holds for each --entries option. GeneratedDate must multiply in 64 bits because of it:
// 999999 * 3360 is about 3.36 billion, past what an int32_t holds.
constexpr int32_t kMaxGeneratedEntries = 1000000;
// Every this many generated entries one gets an extended description.
constexpr int32_t kDescribedEvery = 8;

struct FileAreaOption {
  std::string name;
  std::string host_dir;  // empty: DIR/FILES/NAME
};

struct SubboardOption {
  std::string name;
  bool compressed = false;
};

struct EntryOption {
  // Must match a --file-area name exactly, case included; ParseInitOptions checks this once all
  // options are read.
  std::string area;
  std::string file_name;
  PackedDate date;
  std::string description;
  std::string ext_desc_host;  // empty: none
};

struct InitOptions {
  std::string dir;
  int16_t version = 200;
  int16_t nodes = 1;
  int16_t node_number = 1;
  uint8_t wait = 0;
  uint8_t date_order = 0;
  std::string data_dir;  // as stored; empty: DIR/DATA in DOS form
  std::vector<FileAreaOption> file_areas;
  std::vector<SubboardOption> subboards;
  // In upper case and without duplicates once parsed. Every subboard is created with this same
  // list.
  std::vector<std::string> members;
  std::vector<EntryOption> entries;
  std::map<std::string, int32_t> generated;  // area -> count
  uint16_t record_size = kDefaultRecordSize;
};

// Keeps empty pieces, so "A||B" gives "A", "" and "B". The result has at least one part, even for
// empty text, so parts[0] exists for any input.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

void RequireAreaName(const std::string& name) {
  if (!IsPlainName(name, area_record::kNameMax)) {
    Fail("\"" + name + "\" is no area name (1 to 8 letters, digits or !#$%&'()-@^_`{}~)");
  }
}

// Areas of one kind share a directory and DOS names ignore case, so names that
// differ only in case would share their files.
template <typename Option>
void RequireDistinctNames(const std::vector<Option>& options, const std::string& kind) {
  std::set<std::string> seen;
  for (const Option& o : options) {
    if (!seen.insert(UpperCase(o.name)).second) Fail(kind + " " + o.name + " is given twice");
  }
}

EntryOption ParseEntryOption(const std::string& text) {
  const std::vector<std::string> parts = Split(text, '|');
  // A "|" inside a description counts as a separator: in "UPLOADS|A.ZIP|1996-01-02|one|two" the
  // description is "one" and "two" is taken as the host file of the extended description.
  if (parts.size() != 4 && parts.size() != 5) {
    Fail("--entry takes \"AREA|FILENAME|YYYY-MM-DD|DESCRIPTION[|EXTDESC_HOSTFILE]\", not \"" +
         text + "\"");
  }
  EntryOption e;
  e.area = parts[0];
  e.file_name = parts[1];
  if (const std::string problem = dos::FileNameProblem(e.file_name); !problem.empty()) {
    Fail("\"" + e.file_name + "\" is no DOS file name: " + problem);
  }
  if (!ParseDate(parts[2], e.date)) Fail("\"" + parts[2] + "\" is no date YYYY-MM-DD");
  e.description = parts[3];
  // A trailing "|" leaves this part empty, which means the same as leaving it out: no extended
  // description.
  if (parts.size() == 5) e.ext_desc_host = parts[4];
  return e;
}

InitOptions ParseInitOptions(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(
      args, {"--version", "--nodes", "--node-number", "--wait", "--date-order", "--data-dir",
             "--file-area", "--subboard", "--member", "--entry", "--entries", "--record-size"});
  if (parsed.positional.size() != 1) Fail("init takes one directory: bbstool init DIR [options]");
  InitOptions o;
  o.dir = parsed.positional[0];
  // Options that hold one value overwrite what an earlier one set, while areas, subboards, members
  // and entries are collected. Checks that compare options with each other wait until the loop is
  // done.
  for (const auto& [name, value] : parsed.options) {
    if (name == "--version") {
      o.version = static_cast<int16_t>(ParseNumber(value, name, INT16_MIN, INT16_MAX));
    } else if (name == "--nodes") {
      o.nodes = static_cast<int16_t>(ParseNumber(value, name, 0, 255));
    } else if (name == "--node-number") {
      o.node_number = static_cast<int16_t>(ParseNumber(value, name, 0, 255));
    } else if (name == "--wait") {
      o.wait = static_cast<uint8_t>(ParseNumber(value, name, 0, 255));
    } else if (name == "--date-order") {
      o.date_order = static_cast<uint8_t>(ParseNumber(value, name, 0, 255));
    } else if (name == "--data-dir") {
      o.data_dir = value;
    } else if (name == "--file-area") {
      // Only the first "=" splits, so the directory may contain more of them. Without one, eq is
      // npos and substr(0, eq) takes the whole value as the name; the directory then stays empty
      // and MakeFilePath picks the default.
      const size_t eq = value.find('=');
      o.file_areas.push_back({value.substr(0, eq), eq == std::string::npos ? "" : value.substr(eq + 1)});
      RequireAreaName(o.file_areas.back().name);
    } else if (name == "--subboard") {
      const size_t colon = value.find(':');
      // "NAME" and "NAME:" both leave kind empty and make a plain subboard.
      const std::string kind = colon == std::string::npos ? "" : value.substr(colon + 1);
      if (!kind.empty() && kind != "compressed") Fail("--subboard takes NAME[:compressed]");
      o.subboards.push_back({value.substr(0, colon), kind == "compressed"});
      RequireAreaName(o.subboards.back().name);
    } else if (name == "--member") {
      // The name is put in upper case before it is stored, so "Bob" and "BOB" meet as duplicates
      // in the check after the loop.
      const std::string member = UpperCase(value);
      if (member.empty() || member.size() > member_record::kNameMax) {
        Fail("a member name has 1 to 25 characters: \"" + value + "\"");
      }
      o.members.push_back(member);
    } else if (name == "--entry") {
      o.entries.push_back(ParseEntryOption(value));
    } else if (name == "--entries") {
      const size_t eq = value.find('=');
      if (eq == std::string::npos) Fail("--entries takes AREA=COUNT");
      // Assigning through the map means that a second --entries for the same area replaces the
      // first count instead of adding to it.
      o.generated[value.substr(0, eq)] =
          ParseNumber(value.substr(eq + 1), name, 1, kMaxGeneratedEntries);
    } else if (name == "--record-size") {
      o.record_size = static_cast<uint16_t>(
          ParseNumber(value, name, kFileDirectoryDefinitionSize, area_record::kBufferSize));
    }
  }
  // Each kind is checked by itself, so a file area and a subboard may have the same name.
  RequireDistinctNames(o.file_areas, "file area");
  RequireDistinctNames(o.subboards, "subboard");
  if (std::set<std::string>(o.members.begin(), o.members.end()).size() != o.members.size()) {
    Fail("a member is given twice");
  }
  // Runs after the loop because --entry and --entries may stand before the --file-area they name.
  // The comparison minds case: "uploads" doesn't find UPLOADS.
  auto is_file_area = [&](const std::string& area) {
    return std::any_of(o.file_areas.begin(), o.file_areas.end(),
                       [&](const FileAreaOption& a) { return a.name == area; });
  };
  for (const EntryOption& e : o.entries) {
    if (!is_file_area(e.area)) Fail("--entry names " + e.area + ", which is no --file-area");
  }
  for (const auto& [area, count] : o.generated) {
    if (!is_file_area(area)) Fail("--entries names " + area + ", which is no --file-area");
  }
  return o;
}

// The DOS directory of a file area, made if missing. The BBS keeps it in 38
// characters; a longer one would be cut into another directory's name.
std::string MakeFilePath(const InitOptions& o, const FileAreaOption& area) {
  const std::string host = area.host_dir.empty() ? o.dir + "/FILES/" + area.name : area.host_dir;
  // Trailing backslashes are dropped before the length is measured, but a path of three characters
  // is kept as it is, since "C:\" without its backslash would no longer name the root.
  std::string path = DosPathOf(host);
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  MakeDirectories(path);
  if (path.size() > directory_header::kFilePathMax) {
    Fail("the file path of " + area.name + ", " + path + ", has " + std::to_string(path.size()) +
         " characters; the BBS keeps 38 (use a shorter directory, or map a drive to a folder "
         "above it with ZANDREL_DRIVE_x)");
  }
  return path;
}

// The i-th generated entry's name: a bijective scramble of i, so that names arrive in
// no order and the unbalanced name tree stays shallow.
std::string GeneratedName(int32_t i) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The multiplier is odd, so multiplying modulo 2^32 is one to one and no two values of i share a
  // name. i = 0 gives 9E3779B1.ZIP and i = 1 gives 3C6EF362.ZIP. The arithmetic is unsigned
  // because it is meant to wrap.
  uint32_t x = (static_cast<uint32_t>(i) + 1) * 2654435761u;
  std::string name(8, '0');
  // Fills the digits from the right, four bits at a time. Leading zeros stay, so each name has
  // exactly 8 characters before the extension.
  for (int d = 7; d >= 0; --d, x >>= 4) name[d] = kHex[x & 15];
  return name + ".ZIP";
}

// Dates rise with i over the 1990s, so that every new entry goes to the head of the
// date chain at once.
PackedDate GeneratedDate(int32_t i, int32_t count) {
  constexpr int32_t kDaysPerMonth = 28;  // every such day exists in every month
  constexpr int32_t kSpan = 10 * 12 * kDaysPerMonth;
  // Scales i to a day from 0 to 3359. With i = 500 of 1000, d is 1680: year 90 + 1680 / 336 = 95,
  // month 1 + 60 % 12 = 1, day 1. The largest d, 3359, gives 28 December 1999. Above 3360 entries,
  // neighbours share dates.
  const int32_t d = static_cast<int32_t>(int64_t{i} * kSpan / count);
  return PackedDate{static_cast<uint8_t>(90 + d / (12 * kDaysPerMonth)),
                    static_cast<uint8_t>(1 + d / kDaysPerMonth % 12),
                    static_cast<uint8_t>(1 + d % kDaysPerMonth)};
}

// The extended description is stored first, because the entry must already carry its block number
// when AddFileEntry gets it. A null or empty description stores nothing and leaves ExtDescBlock as
// it was.
void AddEntry(FileDirectory& dir, FileEntry& entry, TextListVar& description) {
  if (description && !description->Lines.empty()) {
    entry.ExtDescBlock = StoreExtendedDescription(dir, description);
  }
  // AddFileEntry reports the new record through n; a value still 0 afterwards means that nothing
  // was added.
  int32_t n = 0;
  AddFileEntry(dir, entry, n);
  if (n == 0) Fail("can't add " + entry.FileName + " to area " + dir.OpenedArea);
}

void SeedArea(const std::string& area, const std::vector<const EntryOption*>& seeds,
              int32_t generated) {
  FileDirectory& dir = OpenFileArea(area);
  // The last argument rounds up to count the generated entries with an extended description: for
  // 10 entries (10 + 7) / 8 = 2, namely i = 0 and i = 8. It must agree with the test on
  // kDescribedEvery in the loop below.
  ReserveRecords(dir, static_cast<int32_t>(seeds.size()) + generated,
                 (generated + kDescribedEvery - 1) / kDescribedEvery);
  const std::string file_path = dir.Header.FilePath();
  // Shared by both loops: it rejects a repeated seed and lets the second loop see which names the
  // seeds already use.
  std::set<std::string> names;
  for (const EntryOption* seed : seeds) {
    if (!names.insert(seed->file_name).second) Fail(seed->file_name + " is entered twice in " + area);
    FileEntry entry;
    entry.FileName = seed->file_name;
    entry.Description = seed->description;
    entry.UploadDate = seed->date;
    // Size counts units of 128 bytes, not bytes; PrintEntry in the files command multiplies it
    // back.
    entry.Size = SizeInUnits(FileSizeOf(file_path + "\\" + seed->file_name), 128);
    TextListVar description;
    if (!seed->ext_desc_host.empty()) description = ReadHostTextFile(seed->ext_desc_host);
    AddEntry(dir, entry, description);
  }
  for (int32_t i = 0; i < generated; ++i) {
    FileEntry entry;
    entry.FileName = GeneratedName(i);
    // A seed keeps its name and the generated entry is left out, so the area then gets one entry
    // fewer than --entries asked for.
    if (names.count(entry.FileName) != 0) continue;
    entry.Description = "Generated entry " + std::to_string(i + 1);
    entry.UploadDate = GeneratedDate(i, generated);
    // The size is made up, as no file is written for a generated entry. It cycles from 8 to 8000
    // units, which is 1 KB to 1000 KB.
    entry.Size = 8 * (i % 1000 + 1);
    TextListVar description;
    if (i % kDescribedEvery == 0) {
      ClearTextList(description);
      AddLine(description, "Extended description of generated entry " + std::to_string(i + 1));
      AddLine(description, "the second line of it");
    }
    AddEntry(dir, entry, description);
  }
  CloseFileDirectory(dir);
}

void SeedEntries(const InitOptions& o) {
  // Groups the entries by area in command-line order. The pointers lead into o.entries, so o must
  // stay unchanged while they are in use.
  std::map<std::string, std::vector<const EntryOption*>> seeds;
  for (const EntryOption& e : o.entries) seeds[e.area].push_back(&e);
  // Reads back the list that RunInit has just written, so FILEDIR.SL2 must be complete and closed
  // by now.
  LoadAreaList(kFileDirectories);
  for (const FileAreaOption& area : o.file_areas) {
    const auto generated = o.generated.find(area.name);
    const int32_t count = generated == o.generated.end() ? 0 : generated->second;
    // An area with neither seeds nor a count is not opened at all. For one with only a count,
    // seeds[area.name] makes the empty list that SeedArea expects.
    if (seeds.count(area.name) != 0 || count != 0) SeedArea(area.name, seeds[area.name], count);
  }
}

}  // namespace

int RunInit(const Arguments& args) {
  const InitOptions o = ParseInitOptions(args);
  std::string home = DosPathOf(o.dir);
  MakeDirectories(home);
  AddBackslash(home);
  // A given --data-dir is used as typed, with no backslash added: "C:\BBS\X" puts the node file at
  // C:\BBS\XNODES.SL2.
  const std::string data_dir = o.data_dir.empty() ? home + "DATA\\" : o.data_dir;
  if (data_dir.size() > config_layout::kDataDirMax) {
    Fail("DataDir " + data_dir + " has " + std::to_string(data_dir.size()) +
         " characters; CONFIG.SL2 keeps 45");
  }
  // Every area's definition record holds DataDir as its data path.
  const bool has_areas = !o.file_areas.empty() || !o.subboards.empty();
  if (has_areas && data_dir.size() > area_record::kDataPathMax) {
    Fail("DataDir " + data_dir + " has " + std::to_string(data_dir.size()) +
         " characters; an area's definition keeps 40");
  }
  // The files land at DataDir + name: in the directory up to its last "\".
  const size_t last_backslash = data_dir.rfind('\\');
  // For "C:\BBS\DATA\" this makes C:\BBS\DATA. For "C:\DATA" the last backslash follows the colon,
  // so the files go in the root and there is nothing to make.
  if (last_backslash != std::string::npos && last_backslash > 0 &&
      data_dir[last_backslash - 1] != ':') {
    MakeDirectories(data_dir.substr(0, last_backslash));
  }

  // The configuration goes straight into BbsConfig: loading it through OpenBbsConfig
  // would stop at a Version below 200, which a test BBS may want.
  BbsConfig.fill(0);
  EncodeConfigSettings({.NodeNumber = o.node_number,
                        .NodeCount = o.nodes,
                        .Version = o.version,
                        .DataDir = data_dir,
                        .ChatDir = "",
                        .DateOrder = o.date_order,
                        .WaitSelector = o.wait},
                       BbsConfig);
  // Gets only a path, so BbsConfig must be filled before this call.
  if (!CreateConfigFile(home + "CONFIG.SL2")) Fail("can't create " + ShownPath(home + "CONFIG.SL2"));
  if (!CreateNodesFile(data_dir + "NODES.SL2")) {
    Fail("can't create " + ShownPath(data_dir + "NODES.SL2"));
  }

  const std::string made = "Made a BBS in " + o.dir + ": CONFIG.SL2, DataDir " + data_dir;
  if (!has_areas) {
    dos::ConsoleWriteLine(made + ", no areas");
    return 0;
  }
  std::vector<std::string> file_paths;
  // All paths are made and measured before FILEDIR.SL2 is created, so one that is too long stops
  // the command before any area is written. file_paths[i] belongs to file_areas[i].
  for (const FileAreaOption& area : o.file_areas) file_paths.push_back(MakeFilePath(o, area));

  RecordFile file_dirs = ClosedRecordFile;
  CreateEmptyRecordFile(file_dirs, data_dir + "FILEDIR.SL2", o.record_size, index_header::kSize);
  for (size_t i = 0; i < o.file_areas.size(); ++i) {
    CreateFileArea(file_dirs, data_dir, o.file_areas[i].name, file_paths[i]);
  }
  CloseRecordFile(file_dirs);

  RecordFile subboards = ClosedRecordFile;
  // Created even when only file areas were asked for, as FILEDIR.SL2 is when there are only
  // subboards; the list is then empty.
  CreateEmptyRecordFile(subboards, data_dir + "SUBBOARD.SL2", o.record_size, index_header::kSize);
  for (const SubboardOption& sub : o.subboards) {
    CreateSubboard(subboards, data_dir, sub.name, sub.compressed, o.members);
  }
  CloseRecordFile(subboards);

  // Comes after both list files are closed, since seeding opens the areas through the list on
  // disk.
  SeedEntries(o);
  dos::ConsoleWriteLine(made + ", " + std::to_string(o.file_areas.size()) + " file areas, " +
                        std::to_string(o.subboards.size()) + " subboards");
  return 0;
}

}  // namespace zandrel::bbstool
