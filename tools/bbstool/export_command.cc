// bbstool export: the newest uploads of the file areas as one self-contained web page
// and an Atom feed. The areas are read as bbstool files reads them, newest first along
// the date chain, while their entry and description files are locked, so no node
// changes them half-way through; the page and the feed are written under temporary
// names beside their targets and renamed into place, so a web server serves the old
// file or the new one, never half of one.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/upload.h"
#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "commands.h"
#include "engine/damage_report.h"
#include "dos/dos.h"
#include "engine/shared_access.h"
#include "filedir/file_listing.h"
#include "filedir/file_directory.h"
#include "text/text.h"
#include "tool_support.h"
#include "web_text.h"

namespace zandrel::bbstool {

namespace {

constexpr int32_t kDefaultCount = 50;
constexpr const char* kUsageLine =
    "export takes: bbstool export DIR --html FILE [--atom FILE --url URL] [--area NAME]...\n"
    "                             [--config FILE] [--days N | --count N] [--today YYYY-MM-DD]\n"
    "                             [--title TEXT]";
// Without --area the areas zandrel announces are published, as its zandrel.cfg
// names them: the one of the directory export runs in unless --config names another.
constexpr const char* kDefaultConfig = "zandrel.cfg";

// Fonts that draw code page 437 as DOS screens did come first; any monospace font
// with box-drawing characters will do.
constexpr const char* kStyle =
    "body{margin:1em auto;max-width:64em;padding:0 1em;font-family:sans-serif;color:#222;"
    "background:#fff}\n"
    "h2{margin-top:1.5em;border-bottom:1px solid #888}\n"
    "table{border-collapse:collapse;width:100%;table-layout:fixed}\n"
    "th,td{padding:.3em .6em;border-bottom:1px solid #ddd;text-align:left;vertical-align:top}\n"
    "th:nth-child(1){width:8em}th:nth-child(2){width:4em}th:nth-child(3){width:6em}\n"
    ".size{text-align:right}\n"
    "pre{margin:.4em 0 0;padding:.5em;overflow-x:auto;color:#aaa;background:#000;"
    "font:1em/1.2 \"Perfect DOS VGA 437\",\"Px437 IBM VGA8\",\"Less Perfect DOS VGA\","
    "Consolas,\"Lucida Console\",\"DejaVu Sans Mono\",\"Liberation Mono\",monospace}\n";

struct ExportedEntry {
  FileEntry Entry;
  std::vector<std::string> Extended;  // the extended description's lines, expanded
};

struct ExportedArea {
  std::string Name;
  std::vector<ExportedEntry> Entries;  // newest first
};

// Which entries of an area go out: those of the last `Days` days up to `Today`, or
// else the newest `Count`.
struct Selection {
  int32_t Days = 0;
  int32_t Count = kDefaultCount;
  PackedDate Today;

  // Whether the entry after `taken` entries of the chain still goes out; the chain
  // runs newest first, so the first that does not ends the walk.
  bool Takes(const FileEntry& e, size_t taken) const {
    if (Days > 0) return DayDifference(Today, e.UploadDate) < Days;
    return taken < static_cast<size_t>(Count);
  }

  std::string Describe() const {
    const std::string as_of = ", as of " + FormatDate(Today);
    if (Days == 1) return "Today's uploads" + as_of;
    if (Days > 1) return "Uploads of the last " + std::to_string(Days) + " days" + as_of;
    return "The newest " + std::to_string(Count) + " uploads of each area" + as_of;
  }
};

struct ExportOptions {
  std::string Html, Atom, Url;
  std::string Config = kDefaultConfig;
  std::string Title = "New files";
  std::vector<std::string> Areas;
  Selection Chosen;
};

// The DOS path of a file named on the command line, made absolute.
std::string FullDosPath(const std::string& host) { return dos::FullPath(DosPathOf(host)); }

std::string DirectoryOf(const std::string& dos_path) {
  return dos_path.substr(0, dos_path.rfind('\\') + 1);
}

// The feed's file name as a relative URL, when the feed lies beside the page (then a
// web server serving the page serves the feed under that name); "" otherwise.
std::string FeedBesidePage(const ExportOptions& o) {
  if (o.Atom.empty()) return "";
  const std::string page = FullDosPath(o.Html), feed = FullDosPath(o.Atom);
  if (UpperCase(DirectoryOf(page)) != UpperCase(DirectoryOf(feed))) return "";
  return Hexed(feed.substr(feed.rfind('\\') + 1), '%');
}

// The address of the relative URL `name` against the page's address.
std::string AddressBesidePage(const std::string& url, const std::string& name) {
  const std::string address = url.substr(0, url.find('?'));
  const size_t path = address.find('/', address.find("//") + 2);
  if (path == std::string::npos) return address + "/" + name;
  return address.substr(0, address.rfind('/') + 1) + name;
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return b < 32 || b == 127;
  });
}

// The page's address may be given any path and query, but no fragment: entries are
// fragments of it. Only printable ASCII, so that it stands in the feed as given.
bool IsPageUrl(const std::string& url) {
  const bool web = url.starts_with("http://") || url.starts_with("https://");
  return web && url.find_first_of("# ") == std::string::npos && !HasControlCharacter(url) &&
         std::all_of(url.begin(), url.end(), [](char c) { return static_cast<uint8_t>(c) < 128; });
}

ExportOptions ParseExportOptions(const Arguments& args, std::string& dir) {
  const ParsedArguments parsed = ParseArguments(
      args, {"--html", "--atom", "--url", "--area", "--config", "--days", "--count", "--today",
             "--title"});
  if (parsed.positional.size() != 1) Fail(kUsageLine);
  dir = parsed.positional[0];
  ExportOptions o;
  o.Chosen.Today = GetPackedDate();
  bool counted = false;
  for (const auto& [name, value] : parsed.options) {
    if (name == "--html") {
      o.Html = value;
    } else if (name == "--atom") {
      o.Atom = value;
    } else if (name == "--url") {
      if (!IsPageUrl(value)) {
        Fail("--url must be an http:// or https:// address without #, not \"" + value + "\"");
      }
      o.Url = value;
    } else if (name == "--config") {
      o.Config = value;
    } else if (name == "--area") {
      if (std::find(o.Areas.begin(), o.Areas.end(), value) != o.Areas.end()) {
        Fail("file area " + value + " given twice");
      }
      o.Areas.push_back(value);
    } else if (name == "--days") {
      o.Chosen.Days = ParseNumber(value, "--days", 1, 36500);
    } else if (name == "--count") {
      o.Chosen.Count = ParseNumber(value, "--count", 1, 100000);
      counted = true;
    } else if (name == "--today") {
      if (!ParseDate(value, o.Chosen.Today)) Fail("--today " + value + " is no date YYYY-MM-DD");
    } else if (name == "--title") {
      // A control character would make the feed no XML.
      if (value.empty() || HasControlCharacter(value)) {
        Fail("--title needs a text without control characters");
      }
      o.Title = value;
    }
  }
  if (o.Html.empty()) Fail(kUsageLine);
  if (counted && o.Chosen.Days > 0) Fail("--days and --count exclude each other");
  if (!o.Atom.empty() && o.Url.empty()) {
    Fail("--atom needs --url, the page's address on the web: the feed's links and ids are made "
         "from it");
  }
  if (!o.Atom.empty() && UpperCase(FullDosPath(o.Html)) == UpperCase(FullDosPath(o.Atom))) {
    Fail("--html and --atom name the same file");
  }
  return o;
}

// The file areas zandrel.cfg announces, in its order: those of its jobs with a
// subboard other than "*", each as zandrel opens it (the area FindArea gives for the
// job's name). An area that is only entered is none of the sysop's public ones.
std::vector<std::string> AnnouncedAreas(const std::string& config_host) {
  const std::string config = DosPathOf(config_host);
  if (!FileExists(config)) {
    Fail("no zandrel.cfg to tell the announced areas: " + dos::DescribePath(config) +
         "; run export in zandrel's HomeDir, name it with --config, or name the areas "
         "with --area");
  }
  std::vector<std::string> names;
  dos::TextFile file;
  file.OpenRead(config);
  std::string line;
  while (file.ReadLine(line)) {
    const ConfigLine job = SplitConfigLine(line);
    if (job.AreaName.empty() || job.SubboardName.empty() || job.SubboardName == "*") continue;
    const AreaNode* node = FindArea(job.AreaName);
    if (node == nullptr) {
      Fail("no file area " + job.AreaName + ", which " + config_host + " announces");
    }
    if (std::find(names.begin(), names.end(), node->Name) == names.end()) {
      names.push_back(node->Name);
    }
  }
  file.Close();
  if (names.empty()) {
    Fail(config_host + " announces no file area; name the areas to publish with --area");
  }
  return names;
}

// The newest entries of one area. Its entry file's lock, and its description file's,
// are held from the first read of its IndexHeader to the last description read.
ExportedArea ReadArea(const std::string& name, const Selection& chosen, DamageReport& report) {
  FileDirectory& dir = OpenFileArea(name);
  // A refused lock has written its LOCK report; ending here leaves the old page.
  if (!LockRecordFile(dir.EntryFile)) Fail("file area " + name + " stayed locked; nothing written");
  if (dir.DescFile.Open && !LockRecordFile(dir.DescFile)) {
    Fail("file area " + name + "'s descriptions stayed locked; nothing written");
  }
  ExportedArea area{name, {}};
  FileListing listing(dir, report);
  listing.Walk(ListingOrder::kNewestFirst, [&](const FileEntry& e) {
    if (!chosen.Takes(e, area.Entries.size())) return false;
    area.Entries.push_back({e, listing.ExtendedLines(e)});
    return true;
  });
  if (dir.DescFile.Open) UnlockRecordFile(dir.DescFile);
  UnlockRecordFile(dir.EntryFile);
  CloseFileDirectory(dir);
  return area;
}

std::string Markup(const std::string& bbs_text) { return Escaped(WebText(bbs_text)); }

// The entry's place on the page, the same every time it is exported: area, name and
// upload date.
std::string EntryAnchor(const std::string& area, const ExportedEntry& e) {
  return Hexed(area, '_') + "/" + Hexed(e.Entry.FileName, '_') + "/" + FormatDate(e.Entry.UploadDate);
}

// The extended description as preformatted text. A parser drops one line end right
// after <pre>, so one is always written there and an empty first line survives.
std::string Preformatted(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  std::string pre = "<pre>\n";
  for (size_t i = 0; i < lines.size(); ++i) pre += (i == 0 ? "" : "\n") + Markup(lines[i]);
  return pre + "</pre>";
}

// Kilobytes, rounded down, as the announcements show them; a file under 1 KiB that
// holds anything is 1k, never 0k.
std::string SizeText(const FileEntry& e) {
  const int64_t kib = static_cast<int64_t>(e.Size) * 128 / 1024;
  return std::to_string(e.Size > 0 && kib == 0 ? 1 : kib) + "k";
}

// The one-line description, unless it is the extended description's first line cut
// to the entry's length: the full text follows, once is enough.
std::string ShortDescription(const ExportedEntry& e) {
  const std::string& text = e.Entry.Description;
  const bool cut = text.size() == static_cast<size_t>(file_entry::kDescriptionMax);
  if (cut && !e.Extended.empty() && e.Extended.front().starts_with(text)) return "";
  return Markup(text);
}

std::string Page(const ExportOptions& o, const std::vector<ExportedArea>& areas) {
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" + Escaped(o.Title) + "</title>\n";
  // Feed readers find the feed from the page.
  if (const std::string feed = FeedBesidePage(o); !feed.empty()) {
    page += "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"" + Escaped(o.Title) +
            "\" href=\"" + feed + "\">\n";
  }
  page += std::string("<style>\n") + kStyle + "</style>\n</head>\n<body>\n<h1>" + Escaped(o.Title) +
          "</h1>\n<p>" + Escaped(o.Chosen.Describe()) + ".</p>\n";
  for (const ExportedArea& area : areas) {
    page += "<section>\n<h2>" + Markup(area.Name) + "</h2>\n";
    if (area.Entries.empty()) {
      page += "<p>No new uploads.</p>\n</section>\n";
      continue;
    }
    page +=
        "<table>\n<thead><tr><th>File</th><th>Size</th><th>Date</th><th>Description</th></tr>"
        "</thead>\n<tbody>\n";
    for (const ExportedEntry& e : area.Entries) {
      page += "<tr id=\"" + EntryAnchor(area.Name, e) + "\"><td class=\"name\">" +
              Markup(e.Entry.FileName) + "</td><td class=\"size\">" + SizeText(e.Entry) +
              "</td><td class=\"date\">" + FormatDate(e.Entry.UploadDate) + "</td><td>" +
              ShortDescription(e) + Preformatted(e.Extended) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n</section>\n";
  }
  return page + "</body>\n</html>\n";
}

// The upload date as an Atom date: the BBS keeps no time of day, so midnight. Empty
// when the stored bytes are no calendar date, which a feed could not carry.
std::string AtomDate(const PackedDate& date) {
  PackedDate checked;
  const std::string text = FormatDate(date);
  return ParseDate(text, checked) ? text + "T00:00:00Z" : "";
}

std::string Feed(const ExportOptions& o, const std::vector<ExportedArea>& areas) {
  struct FeedEntry {
    const ExportedArea* Area;
    const ExportedEntry* Entry;
    int32_t Day;
  };
  std::vector<FeedEntry> entries;
  for (const ExportedArea& area : areas) {
    for (const ExportedEntry& e : area.Entries) {
      if (!AtomDate(e.Entry.UploadDate).empty()) {
        entries.push_back({&area, &e, DayNumber(e.Entry.UploadDate)});
      }
    }
  }
  // All areas in one feed, newest first; among uploads of one day as the page has them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FeedEntry& a, const FeedEntry& b) { return a.Day > b.Day; });
  // The feed changes when its newest upload does; with none it is as new as today.
  const std::string updated = entries.empty() ? AtomDate(o.Chosen.Today)
                                              : AtomDate(entries.front().Entry->Entry.UploadDate);
  const std::string url = Escaped(o.Url);
  std::string feed =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
      "<title>" + Escaped(o.Title) + "</title>\n"
      "<id>" + url + "</id>\n"
      "<link rel=\"alternate\" type=\"text/html\" href=\"" + url + "\"/>\n";
  if (const std::string name = FeedBesidePage(o); !name.empty()) {
    feed += "<link rel=\"self\" type=\"application/atom+xml\" href=\"" +
            Escaped(AddressBesidePage(o.Url, name)) + "\"/>\n";
  }
  feed +=
      "<updated>" + updated + "</updated>\n"
      "<author><name>" + Escaped(o.Title) + "</name></author>\n"
      "<generator>bbstool export</generator>\n";
  for (const FeedEntry& f : entries) {
    const FileEntry& e = f.Entry->Entry;
    const std::string link = url + "#" + EntryAnchor(f.Area->Name, *f.Entry);
    std::string title = WebText(e.FileName) + " in " + WebText(f.Area->Name);
    if (const std::string description = WebText(e.Description); !description.empty()) {
      title += ": " + description;
    }
    // The content is HTML, escaped once more to stand in the feed as text.
    const std::string html = "<p>" + Markup(e.Description) + "</p>" + Preformatted(f.Entry->Extended);
    feed += "<entry>\n<title>" + Escaped(title) + "</title>\n<id>" + link + "</id>\n" +
            "<link rel=\"alternate\" type=\"text/html\" href=\"" + link + "\"/>\n" +
            "<updated>" + AtomDate(e.UploadDate) + "</updated>\n" + "<category term=\"" +
            Markup(f.Area->Name) + "\"/>\n" + "<content type=\"html\">" + Escaped(html) +
            "</content>\n</entry>\n";
  }
  return feed + "</feed>\n";
}

// A file written in full under a temporary name beside its target, then renamed into
// place (dos::ReplaceFile's halves). Until it is, a failure or the end of the program
// removes it, and the target stays as it was.
class StagedFile {
 public:
  StagedFile(const std::string& host, const std::string& content)
      : host_(host), target_(FullDosPath(host)), scratch_(target_ + ".tmp") {
    std::string_view failed;
    if (uint16_t code = dos::WriteStagedFile(scratch_, content, failed)) Failed(failed, code);
  }
  ~StagedFile() {
    if (!replaced_) dos::DeleteFile(scratch_);
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void Replace() {
    replaced_ = true;
    if (uint16_t code = dos::MoveStagedFile(scratch_, target_)) Failed("rename", code);
  }

 private:
  [[noreturn]] void Failed(std::string_view what, uint16_t code) {
    Fail("can't " + std::string(what) + " " + ShownPath(scratch_) + " " + dos::ErrorNumber(code) +
         "; " + host_ + " left as it was");
  }

  std::string host_;
  std::string target_;
  std::string scratch_;
  bool replaced_ = false;
};

}  // namespace

int RunExport(const Arguments& args) {
  std::string dir;
  const ExportOptions o = ParseExportOptions(args, dir);
  OpenBbs(dir);
  LoadAreaList(kFileDirectories);
  const std::vector<std::string> names = o.Areas.empty() ? AnnouncedAreas(o.Config) : o.Areas;
  for (const std::string& name : names) RequireArea(name, "file area");

  DamageReport report;
  std::vector<ExportedArea> areas;
  size_t uploads = 0;
  for (const std::string& name : names) {
    areas.push_back(ReadArea(name, o.Chosen, report));
    uploads += areas.back().Entries.size();
  }
  CloseBbsConfig();
  if (report.Count() != 0) {
    dos::ErrorWriteLine("bbstool: damaged file directories (see bbstool check); " + o.Html +
                        " left as it was");
    return kExitDamaged;
  }
  // Both are written before either replaces its target, so a failure changes neither.
  StagedFile page(o.Html, Page(o, areas));
  std::unique_ptr<StagedFile> feed;
  if (!o.Atom.empty()) feed = std::make_unique<StagedFile>(o.Atom, Feed(o, areas));
  page.Replace();
  if (feed != nullptr) feed->Replace();
  dos::ConsoleWriteLine("Exported " + std::to_string(uploads) + " uploads of " +
                        std::to_string(areas.size()) + " file areas to " + o.Html +
                        (o.Atom.empty() ? "" : " and " + o.Atom));
  return 0;
}

}  // namespace zandrel::bbstool
