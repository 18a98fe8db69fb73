/*
 * Builds one log line and either shows it on the console or adds it to the log, which is open only
 * while that line is written.
 */
#include "app/activity_log.h"

#include <string>

#include "bbs/bbs_config.h"
#include "dos/dos.h"
#include "text/text.h"

namespace zandrel {

namespace {

// "14:05", " 9:05".
std::string TimeText(const PackedTime& time) {
  std::string text;
  text += time.Hour < 10 ? ' ' : static_cast<char>('0' + time.Hour / 10);
  text += static_cast<char>('0' + time.Hour % 10);
  text += ':';
  text += static_cast<char>('0' + time.Minute / 10);
  text += static_cast<char>('0' + time.Minute % 10);
  return text;
}

}  // namespace

void WriteLog(const RunContext& run, bool stamp, std::string_view message) {
  const std::string path = run.InHomeDir("zandrel.log");
  std::string line;
  if (stamp) {
    line = DateText(GetPackedDate(), ConfigDateOrder()) + "  " + TimeText(GetPackedTime()) + "  ";
  }
  // Only the message is cut; the stamp comes on top of the limit.
  line += message.substr(0, kMaxLineLength);
  // A dry run returns before the log is opened or created.
  if (run.DryRun) {
    // On the terminal in its character set; the log itself keeps the BBS's bytes.
    dos::ConsoleWriteLine(dos::TerminalText(line));
    return;
  }

  dos::TextFile log;
  // OpenRewrite starts a new log, so it is kept for when none exists.
  if (FileExists(path)) {
    log.OpenAppend(path);
  } else {
    log.OpenRewrite(path);
  }
  log.WriteLine(line);
  log.Close();
}

}  // namespace zandrel
