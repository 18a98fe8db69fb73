// bbstool areas, files and messages: what zandrel's area lists, file directories and
// message bases hold, read through the same operations zandrel uses to open them.
// Their texts are shown in the terminal's character set; the files keep code page 437.
#include <cstdio>
#include <string>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "commands.h"
#include "engine/damage_report.h"
#include "dos/dos.h"
#include "filedir/file_listing.h"
#include "filedir/file_directory.h"
#include "msgbase/base_listing.h"
#include "msgbase/message_base.h"
#include "tool_support.h"

namespace zandrel::bbstool {

namespace {

constexpr const char* kIndent = "    ";

std::string Hex32(uint32_t value) {
  // Eight digits and the terminating zero. A 32-bit value never needs more, and %08X pads shorter
  // ones: 255 becomes 000000FF.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// LoadAreaList fills the global AreaList for one kind at a time, so each list is printed right
// after it is loaded, before the next call loads the other kind.
void PrintAreaList(const std::string& title, AreaKind kind) {
  LoadAreaList(kind);
  dos::ConsoleWriteLine(title + ":");
  if (AreaList.empty()) dos::ConsoleWriteLine("  (none)");
  for (const auto& node : AreaList) {
    std::string line = "  " + node->Name + "  data " + node->DataPath;
    // The file path, the drive and the differs/same mark are shown for file directories only; a
    // subboard's line goes straight on to its text and flags.
    if (kind == kFileDirectories) {
      line += "  files " + node->FilePath + "  drive " + std::to_string(node->Drive) +
              (node->FilePathDiffers ? "  differs" : "  same");
    }
    line += "  text " + Quoted(node->Text40) + "  flags " + Hex32(node->Flags);
    dos::ConsoleWriteLine(line);
  }
}

void PrintEntry(const FileEntry& e, FileListing& listing) {
  char size[16];
  // Size counts units of 128 bytes. It is widened before the multiplication, because 20,000,000
  // units are already 2.56 billion bytes, more than 32 signed bits hold.
  std::snprintf(size, sizeof size, "%10lld", static_cast<long long>(e.Size) * 128);
  std::string name = e.FileName;
  // Pads to 12 characters, the longest 8.3 name with its dot, so that the size column lines up. A
  // longer name would be cut here.
  name.resize(12, ' ');
  dos::ConsoleWriteLine(name + " " + size + "  " + FormatDate(e.UploadDate) + "  " +
                        dos::TerminalText(e.Description));
  // The lines are fetched through the listing, since they are not part of the entry itself. An
  // entry without any prints just its one line.
  for (const std::string& line : listing.ExtendedLines(e)) {
    dos::ConsoleWriteLine(kIndent + dos::TerminalText(line));
  }
}

}  // namespace

int RunAreas(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  if (parsed.positional.size() != 1) Fail("areas takes one directory: bbstool areas DIR");
  OpenBbs(parsed.positional[0]);
  PrintAreaList("Subboards", kSubboards);
  PrintAreaList("File directories", kFileDirectories);
  CloseBbsConfig();
  return 0;
}

int RunFiles(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(args, {}, {"--by-name"});
  if (parsed.positional.size() != 2) Fail("files takes: bbstool files DIR AREA [--by-name]");
  const std::string& area = parsed.positional[1];
  // --by-name is the only option accepted here, so any parsed option must be that one. Adding
  // another option means testing the name instead.
  const bool by_name = !parsed.options.empty();
  OpenBbs(parsed.positional[0]);
  LoadAreaList(kFileDirectories);
  // Checks the name against the list loaded just above, so the order of these calls matters: list,
  // check, then open.
  RequireArea(area, "file area");
  FileDirectory& dir = OpenFileArea(area);

  // Handed to the listing, which reports the damage it meets here. The report must outlive the
  // listing, and its count decides the exit code after the walk.
  DamageReport report;
  FileListing listing(dir, report);
  dos::ConsoleWriteLine(area + ": " + std::to_string(listing.Count()) + " entries in " +
                        dir.Header.FilePath() +
                        (by_name ? ", by name" : ", newest first"));
  // The callback calls back into the listing being walked to get each entry's extended lines. It
  // returns true every time, so it never asks the walk to stop early.
  listing.Walk(by_name ? ListingOrder::kByName : ListingOrder::kNewestFirst,
               [&](const FileEntry& e) {
                 PrintEntry(e, listing);
                 return true;
               });
  CloseFileDirectory(dir);
  CloseBbsConfig();
  // Damage doesn't suppress the output: what could be listed has been printed by now, and the exit
  // code tells a script that the listing may be incomplete.
  return report.Count() == 0 ? 0 : kExitDamaged;
}

int RunMessages(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(args, {});
  if (parsed.positional.size() != 2) Fail("messages takes: bbstool messages DIR SUB");
  const std::string& sub = parsed.positional[1];
  OpenBbs(parsed.positional[0]);
  LoadAreaList(kSubboards);
  RequireArea(sub, "subboard");
  MessageBase& base = TheMessageBase;
  // Asks for just the header and text files, which hold what the walk below prints.
  if (!OpenMessageBase(sub, base, kHeaderFile | kTextFile)) Fail("can't open subboard " + sub);

  DamageReport report;
  // A reference into the open base, not a copy, so it is read before CloseMessageBase.
  const BaseInfo& info = base.Info;
  dos::ConsoleWriteLine(sub + ": " + std::to_string(info.MessageCount) + " messages, high " +
                        std::to_string(info.HighNumber) + ", head " +
                        std::to_string(info.HeadNumber) + ", tail " +
                        std::to_string(info.TailNumber) +
                        (info.Compressed != 0 ? ", compressed text" : ", plain text"));
  // n is the record's position in the file, while h.Number is the message's own number; the two
  // may differ, which is why both are printed, and why the links below show a record beside the
  // next number.
  WalkBaseChain(base, report, [&](int32_t n, const MessageHeader& h, const auto& lines) {
    dos::ConsoleWriteLine("Message " + std::to_string(h.Number) + "  record " +
                          std::to_string(n) + "  id " + std::to_string(h.Id));
    dos::ConsoleWriteLine("  From: " + dos::TerminalText(h.From));
    dos::ConsoleWriteLine("  To: " + dos::TerminalText(h.To));
    dos::ConsoleWriteLine("  Subject: " + dos::TerminalText(h.Subject));
    dos::ConsoleWriteLine("  Date: " + FormatDate(h.Date) + " " + FormatTime(h.Time));
    dos::ConsoleWriteLine("  Base-wide: prev " + std::to_string(h.PrevNumber) + ", next " +
                          std::to_string(h.NextNumber) + " (record " +
                          std::to_string(h.NextRecord) + ")");
    dos::ConsoleWriteLine("  Thread: root " + std::to_string(h.ThreadRoot) + ", parent " +
                          std::to_string(h.ParentId) + ", prev " +
                          std::to_string(h.ThreadPrev) + ", next " +
                          std::to_string(h.ThreadNext) + ", last reply " +
                          std::to_string(h.LastReply) + ", replies " +
                          std::to_string(h.ReplyCount));
    dos::ConsoleWriteLine("  Addressee: prev " + std::to_string(h.AddrPrev) + ", next " +
                          std::to_string(h.AddrNext) + " (record " +
                          std::to_string(h.AddrNextRecord) + ")");
    dos::ConsoleWriteLine("  Text:");
    // lines is a callable, not a list: the text is asked for here, after the header fields have
    // been printed.
    for (const std::string& line : lines()) dos::ConsoleWriteLine(kIndent + dos::TerminalText(line));
    return true;
  });
  CloseMessageBase(base);
  CloseBbsConfig();
  return report.Count() == 0 ? 0 : kExitDamaged;
}

}  // namespace zandrel::bbstool
