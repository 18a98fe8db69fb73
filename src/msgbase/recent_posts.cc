#include "msgbase/recent_posts.h"

#include <tuple>

#include "engine/shared_access.h"
#include "msgbase/header_index.h"
#include "textstore/compress.h"
#include "textstore/text_store.h"

namespace zandrel {
namespace {

// Whether a message posted at `at` is earlier than `since`. The year byte is read as
// the year within 50 either side of since's year.
bool PostedBefore(const PostedAt& at, const PostedAt& since) {
  const int years_on = (at.Date.Year - since.Date.Year + 100) % 100;
  const int year = years_on < 50 ? years_on : years_on - 100;
  return std::make_tuple(year, at.Date.Month, at.Date.Day, at.Time.Hour, at.Time.Minute) <
         std::make_tuple(0, since.Date.Month, since.Date.Day, since.Time.Hour, since.Time.Minute);
}

}  // namespace

bool RecentPostHoldsLine(MessageBase& base, std::string_view from, const PostedAt& since,
                         std::string line) {
  if (!base.HeaderFile.Open || !base.TextFile.Open) return false;
  if (!LockRecordFile(base.HeaderFile)) return false;
  // The chain's tail and the base's text form as the last post left them.
  ReadBaseInfo(base);
  if (base.Info.Compressed != 0) CompressLine(line);
  bool found = false;
  // A chain that loops is looked at once round, no further.
  const int32_t headers = RecordCount(base.HeaderFile);
  MessageHeader header;
  for (int32_t number = base.Info.TailNumber, steps = 0; number != 0 && !found && steps < headers;
       number = header.PrevNumber, ++steps) {
    if (FindHeader(base, header, kNumberTable, number) == 0) break;
    if (header.From != from) continue;
    if (PostedBefore({header.Date, header.Time}, since)) break;
    found = header.FirstBlock != 0 && TextChainHoldsLine(base.TextFile, header.FirstBlock, line);
  }
  UnlockRecordFile(base.HeaderFile);
  return found;
}

}  // namespace zandrel
