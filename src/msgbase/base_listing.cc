/*
 * Finds the header HeadNumber names through the number table and follows the record links from
 * there, handing decoded headers to the visitor. Text is read only when the visitor calls the
 * function it is given, so a listing of headers alone reads no text.
 */
#include "msgbase/base_listing.h"

#include "engine/record_walk.h"
#include "msgbase/header_index.h"
#include "textstore/text_chain.h"
#include "textstore/text_store.h"

namespace zandrel {

void WalkBaseChain(MessageBase& base, DamageReport& report, const MessageVisitor& visit) {
  const BaseInfo& info = base.Info;
  RecordReader headers(base.HeaderFile, message_header::kSize);
  RecordReader text(base.TextFile, text_block::kSize);
  const std::string shown = ShownPath(base.HeaderFile.File.path);
  const std::string shown_text = ShownPath(base.TextFile.File.path);
  // Stays 0 for an empty base or a HeadNumber the table lacks; the walk then has no record to
  // start from.
  int32_t first = 0;
  if (info.HeadNumber != 0) {
    MessageHeader head;
    first = FindHeader(base, head, kNumberTable, info.HeadNumber);
    if (first == 0) report.File(shown, {DamageKind::kHeadNumberInNoHeader, info.HeadNumber});
  }
  WalkChain(
      headers, first, message_header::kNextRecord, WalkOver::kLiveRecords,
      [&](int32_t n, const uint8_t* record) {
        // Lives for one visit, and lines refers to it, so a visitor must not keep that function.
        MessageHeader h;
        DecodeMessageHeader(record, h);
        // Read when the visitor asks, after what it prints of the header.
        const auto lines = [&] {
          const TextChain chain = ReadTextChain(
              text, h.FirstBlock,
              report.SinkFor(shown_text, "message " + std::to_string(h.Number) + "'s FirstBlock"));
          return TextLines(chain.Text, info.Compressed != 0);
        };
        return visit(n, h, lines);
      },
      report.SinkFor(shown, "the base-wide chain's head"));
}

}  // namespace zandrel
