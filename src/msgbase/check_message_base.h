// Checks of one subboard's message base: the header file (.HDR) with its two hash
// tables, BaseInfo counters and the base-wide, thread and addressee links; the text
// file (.MSG) through the headers' chains; the member file (.MBR) and its name tree.
#ifndef ZANDREL_MSGBASE_CHECK_MESSAGE_BASE_H_
#define ZANDREL_MSGBASE_CHECK_MESSAGE_BASE_H_

#include <string>

#include "engine/damage_report.h"

namespace zandrel {

// `base_path` is the DOS path of the three files without their extension (the
// subboard's DataPath followed by its name). A missing file is damage.
void CheckMessageBase(const std::string& base_path, DamageReport& report);

}  // namespace zandrel

#endif  // ZANDREL_MSGBASE_CHECK_MESSAGE_BASE_H_
