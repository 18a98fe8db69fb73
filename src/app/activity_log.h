// The activity log HomeDir\zandrel.log: one line per event of a run, appended with
// the file opened and closed again for every line, so that everything written
// before a stop is in the file.
#ifndef ZANDREL_APP_ACTIVITY_LOG_H_
#define ZANDREL_APP_ACTIVITY_LOG_H_

#include <string_view>

#include "app/run_context.h"

namespace zandrel {

// Appends `message` (a short string: cut to 255 characters) as one line. With
// `stamp` the line starts with today's date in the configuration's DateOrder, the
// time as " 9:05" and two blanks around it: " 5-07-96   9:05  AREA: UPLOADS".
// In a dry run the line goes to the console instead. Failures are fatal run-time
// errors. ERROR lines go through the Night (night/night.h), which counts them.
void WriteLog(const RunContext& run, bool stamp, std::string_view message);

}  // namespace zandrel

#endif  // ZANDREL_APP_ACTIVITY_LOG_H_
