// The run's journal, HomeDir\zandrel.jnl: which uploads this run has started and
// finished, so that a run killed halfway (power cut, reboot, kill -9) can be run
// again without entering or announcing anything twice. A text file of CR LF lines:
//
//   RUN 2026-12-23 19:50:13 1766519413.123456789      when the run started: local time,
//                                                     and the host instant lastrun.dat
//                                                     names the run by
//   START FILES GAME.ZIP 1996-05-07 14:05:22 150000   before the upload is touched
//   DONE FILES GAME.ZIP 1996-05-07 14:05:22 150000    once it is entered and announced
//
// An upload is named by its area, its file name as listed, its modification time (to the two
// seconds of a DOS time stamp) and its size in bytes. The journal and its name are
// committed before the run's first change to the BBS. A START line reaches the
// system with one write before its upload is touched, but is not committed: a run
// taken up counts every upload the journal does not name as started. A DONE line
// only follows what it describes onto the disk: DONE lines wait and are written
// together, after the files the engine wrote are committed (Journal::Commit). The
// night's end (Night::Close) commits, re-creates timedate.dat, writes lastrun.dat,
// and then deletes the journal; a run that finds one at start-up takes the
// interrupted run up, unless lastrun.dat shows that run ended.
#ifndef ZANDREL_APP_NIGHT_JOURNAL_H_
#define ZANDREL_APP_NIGHT_JOURNAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/night/upload_mark.h"
#include "app/run_context.h"
#include "dos/dos.h"

namespace zandrel {

inline constexpr std::string_view kJournalName = "zandrel.jnl";


// How far the interrupted run came with an upload of the same name, time and size.
enum class UploadProgress { kNotStarted, kStarted, kDone };

// What a journal says, read as far as it parses: a line that is not one of the three
// forms, or that lacks its CR LF (torn by the kill), ends the reading. A torn last
// line hides nothing: an upload the journal does not name counts as started anyway.
// Whole lines after a line that does not parse may have named any upload: then every
// upload not shown done counts as started; so may lines beyond the read limit, which
// `cut_short` says `text` stops at.
class JournalContents {
 public:
  static JournalContents Parse(std::string_view text, bool cut_short = false);

  bool HasStart() const { return has_start_; }
  const RunStamp& Start() const { return start_; }
  // The host instant of the start, when the RUN line names one.
  const std::optional<dos::Instant>& StartInstant() const { return start_instant_; }
  // The bytes of the lines that parsed; the rest is to be cut off before more is added.
  size_t ParsedSize() const { return parsed_size_; }
  UploadProgress ProgressOf(const UploadMark& upload) const;

 private:
  struct Seen {
    uint16_t Date, Time;
    int64_t Size;
    bool Done;
  };
  bool has_start_ = false;
  RunStamp start_;
  std::optional<dos::Instant> start_instant_;
  size_t parsed_size_ = 0;
  bool lines_lost_ = false;  // whole lines follow the one that did not parse
  // Keyed by area and upper-cased file name: DOS names ignore letter case.
  std::unordered_map<std::string, Seen> uploads_;
};

// The journal of this run, HomeDir\zandrel.jnl, owned by the Night. Its failures go
// to `error` as the text of an ERROR line: a journal that cannot be written is given
// up, the run goes on without one, and the lines already written stay true.
class Journal {
 public:
  explicit Journal(std::function<void(const std::string&)> error) : error_(std::move(error)) {}
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Start-up, after the configuration is open and LastRunStamp is read; `started` is
  // this run's start, `last_ended` the start of the last run that reached its end
  // (lastrun.dat's). With a journal from an interrupted run: logs that this run takes
  // it up, naming its start, and goes on writing behind what of it parsed. Otherwise
  // starts a new one. A journal that does not parse at all is taken up as one that
  // shows nothing done, started at LastRunStamp (the earliest the interrupted run can
  // have started; without timedate.dat the earliest DOS time).
  void Open(const RunContext& run, const dos::Instant& started, const dos::Instant& last_ended);
  // What the interrupted run did with the upload; kNotStarted in a run that takes
  // none up, and for an upload it named with another time or size.
  UploadProgress InterruptedProgress(const UploadMark& upload) const;
  // Whether this run takes up an interrupted one, and that run's start.
  bool TakingUp() const { return taking_up_; }
  const RunStamp& InterruptedStart() const { return interrupted_start_; }
  void Started(const UploadMark& upload);
  // The upload is entered and announced: its DONE line waits for Commit, which every
  // few uploads comes by itself.
  void Done(const UploadMark& upload);
  // Commits every file the engine wrote, then writes the waiting DONE lines. Before
  // anything that says the changes so far are done: a list's deletion, the stamp.
  void Commit();
  // The normal end of the run: the journal goes.
  void Delete();

 private:
  bool IsOpen() const { return file_.handle != dos::kNoHandle; }
  void Close();
  void GiveUp(uint16_t code);
  void Append(const std::string& line);
  bool ReadWhole(std::string& text, bool& cut_short);
  void ContinueAfter(bool dry_run, size_t keep, const RunStamp& start,
                     const std::optional<dos::Instant>& instant = std::nullopt);

  std::function<void(const std::string&)> error_;
  dos::File file_;
  int64_t end_ = 0;  // where the next line goes
  bool taking_up_ = false;
  JournalContents interrupted_;
  RunStamp interrupted_start_;
  // DONE lines of uploads whose changes may not all be on disk yet.
  std::string done_lines_;
  int done_waiting_ = 0;
};

}  // namespace zandrel

#endif  // ZANDREL_APP_NIGHT_JOURNAL_H_
