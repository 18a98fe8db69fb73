#include "msgbase/take_back.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/shared_access.h"
#include "msgbase/check_message_base.h"
#include "msgbase/header_index.h"
#include "msgbase/message_base.h"
#include "textstore/text_chain.h"

namespace zandrel {

std::optional<std::vector<HalfDone>> FindMessageBaseHalfDone(
    RecordFile& headers, const std::vector<Finding>& damage) {
  const std::string shown = ShownPath(headers.File.path);
  // Each header a post left half done, by record: its number and the tables it is in.
  struct Unlinked {
    int64_t number = 0;
    bool off_chain = false;
    uint8_t tables = (1 << kNumberTable) | (1 << kIdTable);
    std::vector<int64_t> ids_named;  // ids it names that no header in IdTable has
  };
  std::map<int32_t, Unlinked> posts;
  int64_t uncounted = -1, high_number_below = 0;
  for (const Finding& d : damage) {
    if (d.File != shown) return std::nullopt;
    if (d.Record == 0) {
      if (d.Kind == DamageKind::kMessageCountWrong && d.B > d.A) {
        uncounted = d.B - d.A;
      } else if (d.Kind == DamageKind::kHighNumberBelow) {
        high_number_below = d.B;
      } else {
        return std::nullopt;
      }
      continue;
    }
    Unlinked& post = posts[d.Record];
    if (d.Kind == DamageKind::kNotOnBaseChain) {
      post.off_chain = true;
    } else if (d.Kind == DamageKind::kNotInTable && (d.B == kNumberTable || d.B == kIdTable)) {
      post.tables &= static_cast<uint8_t>(~(1 << d.B));
    } else if (d.Kind == DamageKind::kThreadRootNotOwnId) {
      continue;
    } else if (d.Kind == DamageKind::kIdNoMessage) {
      // Its own id, once a take-back cut short has unlinked it from IdTable.
      post.ids_named.push_back(d.A);
      continue;
    } else {
      return std::nullopt;
    }
    // Every finding of one post names the same message.
    if (post.number == 0) post.number = d.A;
    if (post.number != d.A) return std::nullopt;
  }
  // Posting indexes a header first and counts it in BaseInfo last, with the
  // base-wide chain in between: every uncounted header is one such post (a killed
  // run and its killed rerun leave one each). Its HighNumber tells nothing once a
  // rerun has posted past it (the rerun's posts raise HighNumber over it and link
  // the chain around it).
  if (posts.empty() || uncounted != static_cast<int64_t>(posts.size())) return std::nullopt;
  if (high_number_below != 0 &&
      std::none_of(posts.begin(), posts.end(),
                   [&](const auto& p) { return p.second.number == high_number_below; })) {
    return std::nullopt;
  }
  MessageBase base;
  base.HeaderFile = headers;
  std::vector<HalfDone> found;
  for (const auto& [n, post] : posts) {
    if (!post.off_chain) return std::nullopt;
    MessageHeader header;
    ReadHeaderRecord(base, n, header);
    if (header.Number != post.number || header.FirstBlock <= 0) return std::nullopt;
    const bool own_ids = std::all_of(post.ids_named.begin(), post.ids_named.end(),
                                     [&](int64_t id) { return id == header.Id; });
    if (!own_ids || (!post.ids_named.empty() && (post.tables & (1 << kIdTable)) != 0)) {
      return std::nullopt;
    }
    found.push_back({HalfDoneKind::kUnlinkedPost, n, header.FirstBlock, post.tables, shown,
                     "record " + std::to_string(n) + ": message " +
                         std::to_string(header.Number)});
  }
  return found;
}

void TakeBackInMessageBase(const HalfDone& done, RecordFile& headers, RecordFile* text) {
  MessageBase base;
  base.HeaderFile = headers;
  for (const uint8_t table : {kIdTable, kNumberTable}) {
    if ((done.Tables & (1 << table)) != 0 && !UnlinkFromChain(base, table, done.Record)) {
      throw UpkeepError{done.Shown + ": " + done.Subject + " left its table meanwhile"};
    }
  }
  FreeRecord(headers, done.Record);
  ReleaseTakenBackText(text, done.FirstBlock);
  FlushFile(headers.File);
  if (text != nullptr) FlushFile(text->File);
}

RepairedArea RepairedMessageBase(const std::string& stem) {
  return {{stem + ".HDR", stem + ".MSG"},
          [stem](DamageReport& report) { CheckMessageBase(stem, report); },
          FindMessageBaseHalfDone, TakeBackInMessageBase};
}

}  // namespace zandrel
