// Looking back over what was posted lately: the newest messages of a subboard, from
// the tail of its base-wide chain.
#ifndef ZANDREL_MSGBASE_RECENT_POSTS_H_
#define ZANDREL_MSGBASE_RECENT_POSTS_H_

#include <string>
#include <string_view>

#include "msgbase/message_base.h"
#include "text/text.h"

namespace zandrel {

// The moment a message was posted, to the minute, as its header keeps it.
struct PostedAt {
  PackedDate Date;
  PackedTime Time;
};

// True when a message of the open base (header and text files) from `from`, posted
// at or after `since`, holds the text line `line` (as composed; compared in the
// stored form, so compressed when the base compresses). Walks the base-wide chain
// back from TailNumber under the header file's lock and stops at the first message
// from `from` posted before `since`: one author's messages follow its own clock, which
// other nodes' clocks cannot disturb. A year byte counts as the one of the century
// around `since`. False when the lock is refused or the base is not open. A
// base-wide chain that breaks or loops is followed only as far as it goes; a hash
// chain's damage ends the run as FindHeader says.
bool RecentPostHoldsLine(MessageBase& base, std::string_view from, const PostedAt& since,
                         std::string line);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_RECENT_POSTS_H_
