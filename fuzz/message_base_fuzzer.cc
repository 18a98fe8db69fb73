// A subboard with damaged header, text and member files: opening it and posting
// messages as announcements and replies. Input: a byte of posts (count, addressee),
// a reply-to number, the .HDR's and .MBR's bytes as parts, then the .MSG's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "msgbase/message_base.h"
#include "msgbase/posting.h"
#include "text/text.h"

namespace zandrel {
namespace {

void Run(uint8_t posts, int32_t reply_to) {
  LoadAreaList(kSubboards);
  if (!OpenMessageBase("FUZZ", TheMessageBase, kHeaderFile | kTextFile | kMemberFile)) return;
  for (int i = 0; i < (posts & 3) + 1; ++i) {
    TextListVar text;
    ClearTextList(text);
    AddLine(text, "\\lbFILENAME    :\\no FUZZ.ZIP (1k) in area FUZZ");
    AddLine(text, std::string(posts, ' ') + "line");
    MessageHeader header;
    header.From = "Zandrel v1.7a";
    header.To = posts & 4 ? "SYSOP" : "ALL";
    header.Subject = "File Announcement";
    header.Date = PackedDate{96, 7, 14};
    header.Time = PackedTime{12, 30};
    PostMessage(TheMessageBase, text, header,
                {.ReplyTo = i == 0 ? reply_to : 0, .NewId = !(posts & 8)});
    FreeTextList(text);
  }
}

}  // namespace
}  // namespace zandrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zandrel;
  fuzz::Setup();
  fuzz::InputReader input(data, size);
  const uint8_t posts = input.Byte();
  const int32_t reply_to = static_cast<int16_t>(input.Word());
  fuzz::WriteAreaDefinition(kSubboards);
  fuzz::WriteFile("FUZZ.HDR", input.Part());
  fuzz::WriteFile("FUZZ.MBR", input.Part());
  fuzz::WriteFile("FUZZ.MSG", input.Rest());
  fuzz::RunToEnd([&] { Run(posts, reply_to); });
  return 0;
}
