// The messages of an open message base as listings read them: along the base-wide
// chain from HeadNumber, each with the lines of its text, expanded when the base
// stores them compressed. Every walk is bounded, and damage goes to the report
// instead of ending the program.
#ifndef ZANDREL_MSGBASE_BASE_LISTING_H_
#define ZANDREL_MSGBASE_BASE_LISTING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/damage_report.h"
#include "msgbase/message_base.h"

namespace zandrel {

// Gets each header's record, the header and its text's lines; answers false to end
// the walk there.
using MessageVisitor = std::function<bool(int32_t n, const MessageHeader& header,
                                          const std::function<std::vector<std::string>()>& lines)>;

// `base` is open with its header and text files.
void WalkBaseChain(MessageBase& base, DamageReport& report, const MessageVisitor& visit);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_BASE_LISTING_H_
