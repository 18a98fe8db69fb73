// bbstool post: one message posted the way a BBS node (or zandrel's announcement)
// posts it: OpenMessageBase with all three files, then PostMessage.
#include <iostream>
#include <string>

#include "bbs/area_list.h"
#include "bbs/bbs_config.h"
#include "commands.h"
#include "dos/dos.h"
#include "msgbase/message_base.h"
#include "msgbase/posting.h"
#include "tool_support.h"

namespace zandrel::bbstool {

namespace {

// Builds a message header from defaults and options, takes the text from a host file or standard
// input, and hands both to PostMessage. Arguments and text are complete before the BBS is opened,
// so a bad date or number ends the command without touching the message base.
constexpr int32_t kMaxReplyTo = 2147483647;

// Standard input's lines, their CR LF or LF ends removed.
TextListVar ReadStandardInput() {
  TextListVar list;
  ClearTextList(list);
  for (std::string line; std::getline(std::cin, line);) {
    // getline drops only the LF, so a line ending in CR LF arrives as "Hi\r" and is stored as
    // "Hi".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    AddLine(list, line);
  }
  return list;
}

}  // namespace

int RunPost(const Arguments& args) {
  const ParsedArguments parsed = ParseArguments(
      args, {"--from", "--to", "--subject", "--reply-to", "--file", "--date", "--time"});
  if (parsed.positional.size() != 2) {
    Fail("post takes: bbstool post DIR SUB [--from NAME] [--to NAME] [--subject TEXT] "
         "[--reply-to N] [--file HOSTFILE] [--date YYYY-MM-DD] [--time HH:MM]");
  }
  const std::string& sub = parsed.positional[1];
  MessageHeader header;
  header.From = "SYSOP";
  header.To = "ALL";
  header.Date = GetPackedDate();
  header.Time = GetPackedTime();
  int32_t reply_to = 0;
  std::string text_file;
  for (const auto& [name, value] : parsed.options) {
    if (name == "--from") {
      header.From = value;
    } else if (name == "--to") {
      header.To = value;
    } else if (name == "--subject") {
      header.Subject = value;
    } else if (name == "--reply-to") {
      // The range is symmetric, leaving out -2147483648, whose negation has no int32_t value. An
      // explicit 0 equals leaving the option out.
      reply_to = ParseNumber(value, name, -kMaxReplyTo, kMaxReplyTo);
    } else if (name == "--file") {
      text_file = value;
    } else if (name == "--date") {
      if (!ParseDate(value, header.Date)) Fail("\"" + value + "\" is no date YYYY-MM-DD");
    } else if (name == "--time") {
      if (!ParseTime(value, header.Time)) Fail("\"" + value + "\" is no time HH:MM");
    }
  }
  TextListVar text = text_file.empty() ? ReadStandardInput() : ReadHostTextFile(text_file);

  OpenBbs(parsed.positional[0]);
  LoadAreaList(kSubboards);
  RequireArea(sub, "subboard");
  MessageBase& base = TheMessageBase;
  if (!OpenMessageBase(sub, base, kHeaderFile | kTextFile | kMemberFile)) {
    Fail("can't open subboard " + sub);
  }
  // The result is the new record, or 0 when nothing was posted. The header's Number and Id are
  // read back after this call for the closing line.
  const int32_t n = PostMessage(base, text, header, {.ReplyTo = reply_to});
  // Both closes come before the test of n, so a failed post also leaves the base and configuration
  // closed.
  CloseMessageBase(base);
  CloseBbsConfig();
  if (n == 0) Fail("nothing posted to " + sub + " (an empty text, or the files are locked)");
  dos::ConsoleWriteLine("Posted message " + std::to_string(header.Number) + " (record " +
                        std::to_string(n) + ", id " + std::to_string(header.Id) + ")");
  return 0;
}

}  // namespace zandrel::bbstool
