// The DOS-services layer: the only code of Zandrel that calls the host operating
// system. Everything above it speaks DOS: paths such as C:\SLBBS\DATA\FILES.SL2,
// handles, DOS error codes, packed file times, timer ticks.
//
// Drives: ZANDREL_DRIVE_A .. ZANDREL_DRIVE_Z map drive letters to host directories;
// with none set, C: is the host root "/". When some are set but none maps "/", Z:
// is the host root (unless ZANDREL_DRIVE_Z is set), so every host path has a DOS
// name. Path components are matched against the
// host directory case-insensitively (an exact match first); new files are created
// with the name as given. "\" and "/" both separate; "." and ".." never climb above
// a drive's root.
//
// Every operation that can fail returns a DOS error code (0 = success) unless noted.
#ifndef ZANDREL_DOS_DOS_H_
#define ZANDREL_DOS_DOS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::dos {

// DOS error codes used across the program.
enum ErrorCode : uint16_t {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidFormat = 11,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kLockViolation = 33,
  kSharingBufferOverflow = 36,
  kDiskFull = 39,
  kFileExists = 80,
  kShortRead = 100,   // a read transferred fewer bytes than asked
  kShortWrite = 101,  // a write transferred fewer bytes than asked
  kTimedOut = 102,    // a child program ran past its time limit and was stopped
  kOutOfMemory = 203,
};

// What a DOS error code means, in a few words ("access denied"); "error" for a code
// without a name here.
std::string_view ErrorText(uint16_t code);
// "(DOS error 5)", and "access denied (DOS error 5)": how a failure's code is shown.
std::string ErrorNumber(uint16_t code);
std::string ErrorWithNumber(uint16_t code);

// ---------------------------------------------------------------------------
// Ending the program.
//
// Every end of the run (normal end, the engine's reports, start-up errors, fatal
// run-time errors) goes through the chain of exit handlers, last registered first.
// Halt throws ProgramExit; main catches it, runs the handlers and returns the code.
struct ProgramExit {
  int code;
};

void AddExitHandler(std::function<void()> handler);
// Runs every registered handler once, last registered first, and empties the chain.
// A handler that halts ends only its own run; the rest of the chain still runs.
void RunExitHandlers();
// The same, answering the exit code to end with: `exit_code`, or the code of the last
// handler that halted (as a run-time error in an exit procedure replaces it under DOS).
int RunExitHandlers(int exit_code);
// A program's whole run around `body`, for its main: body's answer, a Halt's code, or
// for running out of memory the report "Runtime error 203: out of memory" and
// kOutOfMemory; then the exit handlers run (one that halts sets the code) and the end
// observer is taken away. Answers the exit code.
int RunProgram(const std::function<int()>& body);
[[noreturn]] void Halt(int code);
// An early end's report: `line` goes to the console as one line and then to the end
// observer, when one is set. A failure inside the observer (a halt, or anything it
// throws) is swallowed, and a report made while the observer runs reaches only the
// console, so the end that is being reported keeps its own exit code.
void ReportEnd(std::string_view line);
// ReportEnd(line), then Halt(code).
[[noreturn]] void HaltWithReport(int code, std::string_view line);
// Sets the end observer (an empty function clears it): the owner of a log sets it
// once the log can take lines, so that early ends reach the log too.
void SetEndObserver(std::function<void(std::string_view line)> observer);
// A fatal run-time error: reports "Runtime error N: what: reason" (ReportEnd), the
// reason being ErrorText(N), and halts with N as exit code. A working directory on no mapped drive is one (N = 15).
[[noreturn]] void RunError(uint16_t code, std::string_view what);

// ---------------------------------------------------------------------------
// Console (standard output), flushed at every call so that the output keeps its
// order with that of child programs. A line ends with the host's "\n".
//
// A console that goes away (a pipe whose reader ended, as `zandrel --dry-run | head`
// leaves it) takes no more output: the program keeps running without it, and a dry
// run, which has nothing else to do, ends with kWriteFault through its exit handlers.
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text);
// Makes a closed console a failed write instead of the end of the process (SIGPIPE),
// so that the exit handlers still run; called once at start.
void SurviveClosedConsole();
// `heading` is written as a line of its own before the first text that reaches the
// console, and never when nothing does: a quiet run's banner.
void HoldConsoleHeading(std::string_view heading);
// One line on standard error: a tool's complaint, apart from what it reports.
void ErrorWriteLine(std::string_view text);
// A text of the BBS's files (code page 437) in the character set the user's locale
// (LC_ALL, LC_CTYPE, LANG) names, for showing on the terminal; a character that set
// lacks becomes "?". Under the C locale, whose set is plain ASCII, the bytes stay as
// they are, so that scripts reading the output see what the files hold.
std::string TerminalText(std::string_view cp437);

// ---------------------------------------------------------------------------
// Files opened with a record size of 1: every position and count is in bytes.
using Handle = int;
constexpr Handle kNoHandle = -1;

struct File {
  Handle handle = kNoHandle;
  std::string path;  // the DOS path as assigned by the owner
};

// Access bits of the open mode byte (the sharing bits carry no meaning on the host;
// access 3 or higher answers kInvalidAccess).
enum OpenMode : uint8_t {
  kOpenRead = 0x00,
  kOpenWrite = 0x01,
  kOpenReadWrite = 0x02,
  kOpenReadWriteDenyNone = 0x42,
};

// The program-wide mode for opening existing non-text files; the BBS configuration's
// start-up step sets it to read/write deny-none.
extern uint8_t FileMode;

// Opens the existing file f.path in FileMode (or `mode` when given). A directory is
// not opened (kAccessDenied).
uint16_t OpenFile(File& f);
uint16_t OpenFile(File& f, uint8_t mode);
// Creates f.path, truncating an existing file; opened read/write.
uint16_t CreateFile(File& f);
// Creates f.path only when no entry of that name exists, in any letter case and of
// any kind (DOS function 5Bh): a file, a folder or a link, dangling or not, answers
// kFileExists. It never follows a link and never opens a file that was there before.
uint16_t CreateNewFile(File& f);
// Closes the handle and sets it to kNoHandle. Closing a closed file gives kInvalidHandle.
uint16_t CloseFile(File& f);

// One positioned transfer each (a single pread/pwrite). A read that returns fewer
// bytes than asked answers kShortRead, a short write kShortWrite.
uint16_t ReadAt(const File& f, void* buffer, int64_t position, uint32_t count);
uint16_t WriteAt(const File& f, const void* buffer, int64_t position, uint32_t count);
uint16_t FileSize(const File& f, int64_t& size);
// Commits the file's data to disk (DOS function 68h), its times included.
uint16_t CommitFile(const File& f);
// Commits the file's bytes and size, not its times: cheaper where only the bytes
// matter, as in the BBS's data files.
uint16_t CommitFileData(const File& f);
// Commits the directory that holds the name `path` (which need not exist any more)
// to disk: the names made, renamed and deleted in it. Until then a power cut may take
// such a change back, though the file's own data was committed.
uint16_t CommitDirectoryOf(const std::string& path);
// Cuts the file at `size` bytes, or extends it with zeros (a write of no bytes at
// that position, DOS function 40h with CX = 0).
uint16_t SetFileSize(const File& f, int64_t size);
// Duplicates a handle (DOS 45h) and closes one (DOS 3Eh); closing a duplicate never
// drops a region lock of the original.
uint16_t DuplicateHandle(const File& f, Handle& duplicate);
uint16_t CloseHandle(Handle h);

// Region locks belong to the handle, as under DOS: a second handle on the same file,
// in this process or another, conflicts. A refused lock is kLockViolation. They are
// never waited for. Unlike DOS, unlocking a region that is not locked answers 0 (the
// host's unlock always succeeds), and a handle open only for reading takes a shared
// lock (the host gives exclusive locks to writers only): it conflicts with every lock
// of a handle open for writing, not with another read-only handle's. A negative offset
// or a length below 1 is kInvalidFunction.
enum LockOperation : uint8_t { kLock = 0, kUnlock = 1 };
uint16_t LockBytes(Handle h, uint8_t operation, int64_t offset, int64_t length);

// Modification time in the DOS packed form: date = (year-1980)<<9 | month<<5 | day,
// time = hour<<11 | minute<<5 | second/2. Local time; host times outside 1980..2107
// are clamped. Setting the time the file already has leaves the host's finer time alone.
uint16_t GetFileTime(const File& f, uint16_t& date, uint16_t& time);
uint16_t SetFileTime(const File& f, uint16_t date, uint16_t time);

// A time of the packed form field by field (seconds are even). Fields are in the
// order in which two times compare.
struct FileTime {
  uint16_t year = 0;  // full year, 1980..2107
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  auto operator<=>(const FileTime&) const = default;
};
FileTime UnpackFileTime(uint16_t date, uint16_t time);
// The fields must lie in the ranges of the packed form; an odd second is rounded down.
void PackFileTime(const FileTime& t, uint16_t& date, uint16_t& time);

// A moment as the host keeps it: seconds since 1970-01-01 00:00 UTC and nanoseconds.
// Two of them compare as real moments, whatever the local clock showed (no 2-second
// steps, no hour that repeats when daylight saving time ends).
struct Instant {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;  // 0 .. 999,999,999
  auto operator<=>(const Instant&) const = default;
};
// The file's modification time at the host's full resolution.
uint16_t GetFileInstant(const File& f, Instant& modified);

// The run lock: a kernel lock on the whole of the file `path`, which is created when
// missing and never changed otherwise. The lock is held until f is closed or the
// process ends, however it ends, so a killed run never leaves it behind; child
// programs do not inherit it. kLockViolation when another process holds it: `holder`
// is then that process's id (0 when the host cannot say). Never waits.
uint16_t TakeRunLock(File& f, int64_t& holder);
// The process holding the run lock of `path`, 0 when none (or no such file); takes
// nothing and creates nothing.
uint16_t RunLockHolder(const std::string& path, int64_t& holder);

// ---------------------------------------------------------------------------
// Directories and names.

// Directory entry attributes. The host reports kAttrDirectory and kAttrReadOnly (no
// write permission for the owner); there are no volume labels.
enum Attribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAny = 0x3F,
};

struct FindData {
  std::string name;  // the host's name of the entry
  uint8_t attr = 0;
  int64_t size = 0;
  uint16_t date = 0;
  uint16_t time = 0;
};

// DOS find-first: the first entry matching `pattern` ("*" and "?" allowed in the last
// component) whose attributes are allowed by `attributes` (files without the
// directory bit always qualify; directories only with kAttrDirectory). Only files
// and directories are entries: FIFOs, sockets and devices are never found. Letter case is
// ignored; "*.*" matches every name, also one without a dot. Of several matches the
// first in byte order of the host names is found; "." and ".." are never found.
// Answers kNoMoreFiles when nothing matches, kPathNotFound when the directory does
// not exist (or the pattern names a drive's root).
uint16_t FindFirst(const std::string& pattern, uint8_t attributes, FindData& found);

// The host names of the entries in the directory of `path` that are named as its last
// component but for letter case (no wildcards), files and directories alike, in byte
// order: two or more where the host holds names DOS cannot tell apart. Answers
// kPathNotFound when the directory does not exist.
uint16_t FindCaseVariants(const std::string& path, std::vector<std::string>& names);
// Every entry FindFirst could find for `pattern`, in the same byte order of the host
// names, with the same answers when there is none.
uint16_t FindAll(const std::string& pattern, uint8_t attributes, std::vector<FindData>& found);
// True when the host entry that `path` names is a symbolic link (DOS has none): what
// it names may lie anywhere.
bool IsHostLink(const std::string& path);
// Whether the name matches the DOS wildcard pattern ("*" and "?", letter case
// ignored), as FindFirst matches the names of a directory.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// Whether `path` is a directory whose names this program may list and look up,
// without reading it: kOk, kPathNotFound (none, or no directory), kAccessDenied, or
// HostPath's codes.
uint16_t CheckDirectory(const std::string& path);

uint16_t DeleteFile(const std::string& path);
// Whether this program may delete the existing file `path` (write and search rights
// on its directory, and a sticky directory's owner rule), without deleting it:
// kOk or kAccessDenied, or HostPath's codes.
uint16_t CheckDeletable(const std::string& path);
// Renames the file `from` to `to` (DOS 56h), both on one drive (kNotSameDevice
// otherwise). Unlike DOS, a file already named `to` is replaced, in one step: whoever
// opens `to` meets the old file or the new one, never none and never half of one.
// A directory is neither renamed nor replaced (kAccessDenied).
uint16_t RenameFile(const std::string& from, const std::string& to);
// The same for a `to` whose name the caller knows that no entry of its folder has in
// any letter case (it listed the folder): the folder is not read again, and an entry
// of exactly that name answers kFileExists rather than being replaced.
uint16_t RenameToNewName(const std::string& from, const std::string& to);
// Moves the file `from` to the name `to`, which must be free (else kFileExists), on
// any drive: one rename where the host can make it; else a copy made new under `to`,
// committed to disk and compared with `from` byte for byte, and only then `from`
// deleted. A failure leaves `from` where it was and takes a half-made copy away; a
// kill during the copy may leave both, never neither.
uint16_t MoveFile(const std::string& from, const std::string& to);
// Takes every right to read the file `path` from every user but the host's
// administrator: a file no node can open cannot be served to a caller.
uint16_t MakeUnreadable(const std::string& path);
// Whether this program runs as the host's administrator (root) in the folder `path`
// of another user: what it makes there is root's, and that user may not change it.
bool AdministratorInOthersFolder(const std::string& path);
// Whether this program may make, rename and delete names in the folder `path`
// (write and search rights), without changing it: kOk or kAccessDenied, or
// kPathNotFound when there is no such folder.
uint16_t CheckFolderWritable(const std::string& path);
// Replaces the file `path` whole with `bytes`, or leaves it as it was: written as
// `scratch` (same directory) in one write and committed, renamed over `path`, and
// the directory committed, so that after a power cut `path` holds the old bytes or
// all of the new ones. Answers 0 or the code of the step that failed; `scratch` is
// then deleted.
uint16_t ReplaceFile(const std::string& path, const std::string& scratch, std::string_view bytes);
// ReplaceFile's two halves, for a caller that writes several files before it lets
// any replace its target. WriteStagedFile creates `scratch` and writes `bytes` in one
// write, committed; on failure `scratch` is deleted and `failed` names the step
// ("create" or "write"). MoveStagedFile renames `scratch` over `path` and commits the
// directory; `scratch` is deleted when the rename fails.
uint16_t WriteStagedFile(const std::string& scratch, std::string_view bytes,
                         std::string_view& failed);
uint16_t MoveStagedFile(const std::string& scratch, const std::string& path);
// An existing name answers kAccessDenied, as under DOS.
uint16_t MakeDirectory(const std::string& path);
// Changes the host's working directory, and with it the current drive when the path
// names another.
uint16_t ChangeDirectory(const std::string& path);
// The current directory in DOS form: drive, ":", "\" and the path ("C:\" at a root).
// A working directory under no mapped drive is a fatal run-time error 15.
std::string CurrentDirectory();
// The current drive: 0 = A, 1 = B, ...
uint8_t CurrentDriveIndex();
// A path made absolute against the current drive and directory, in DOS form, "." and
// ".." resolved, the letter case as given. Drives keep no current directory of their
// own: a drive-relative path on another drive starts at that drive's root.
std::string FullPath(const std::string& path);
// The host path a DOS path stands for (existing components matched without regard to
// case; a last component that does not exist is kept as given). Answers
// kPathNotFound (a directory on the way missing, or a NUL in the path) or
// kInvalidDrive (no such drive mapped).
uint16_t HostPath(const std::string& path, std::string& host);

// A DOS path with the host path it stands for, for messages that must say where a
// file was looked for: "C:\SLBBS\CONFIG.SL2 (host /srv/bbs/SLBBS/CONFIG.SL2)", the
// host path taken letter for letter where it does not exist; "... (drive C: is not
// mapped)" when no drive reaches it.
std::string DescribePath(const std::string& path);

// The DOS path of a host path (a relative one against the working directory), through
// the drive map: the longest mapped root that is a prefix wins, the host's letter case
// is kept. Answers kPathNotFound when no drive maps it.
uint16_t DosPathFromHost(const std::string& host, std::string& dos_path);

// Why `name` is no DOS file name: 1 to 8 characters, then optionally a dot and 1 to 3
// more ("GAME." is refused: DOS reads it as GAME, another name), no blank, no control
// character and none of " * + , / : ; < = > ? [ \ ] |. Empty when it is one.
std::string FileNameProblem(std::string_view name);

// ---------------------------------------------------------------------------
// Environment. Names are looked up in upper case, as DOS keeps them. PATH comes back
// in DOS form: ";"-separated DOS paths on mapped drives (other entries are dropped).
std::string GetEnv(std::string_view name);

// The DOS path of the running program's own file, as DOS hands it to a program
// behind its environment; empty when the host cannot say or no drive maps it.
std::string ProgramPath();

// ---------------------------------------------------------------------------
// System: version, date and time, timer ticks, time slices.
struct Version {
  uint8_t major;
  uint8_t minor;  // as DOS gives it: 30 for 3.30
};
bool operator<(const Version& a, const Version& b);

Version DosVersion();

struct Date {
  uint16_t year;  // full year
  uint8_t month;
  uint8_t day;
};
struct Time {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t hundredths;
};
Date GetDate();
Time GetTime();
// The host clock now, as an Instant (never moved by SetDate).
Instant Now();
// Moves the DOS date; the host clock is never touched (an in-process offset is kept).
// A date DOS cannot set (invalid, or outside 1980..2099) is ignored.
void SetDate(const Date& date);

// BIOS timer ticks since local midnight (1,573,040 ticks a day).
uint32_t BiosTicks();
constexpr uint32_t kTicksPerDay = 1573040;
// The clock service's midnight flag; the host keeps the date, so it is never raised.
bool ClockMidnightFlag();
// Gives the rest of the time slice away: sleeps until the next timer tick (at most
// 55 ms) instead of spinning, so a waiting loop costs next to nothing.
void GiveTimeSlice();
// The detected host multitasker; the host has none that DOS programs could ask.
uint8_t DetectHostMultitasker();

// ---------------------------------------------------------------------------
// Child programs: runs the program at the DOS path `program` with `tail` split at
// blanks into its arguments (never through a shell), in the current directory, with
// an empty standard input, and waits for it. exit_code gets the child's exit code
// (128 + the signal for a child the host ended). Answers kFileNotFound when there is
// no such program. A child still running after `time_limit_seconds` (0: no limit) is
// killed: kTimedOut, exit_code untouched. Without `show_output` the child's standard
// output and standard error are discarded. The child is killed should this program
// end before it. With `error_text`, what the child wrote to its standard error (its
// first kErrorTextLimit bytes) is put there once it has ended, and shown then when
// `show_output` is set.
inline constexpr size_t kErrorTextLimit = 4096;
uint16_t Exec(const std::string& program, const std::string& tail, int& exit_code,
              int time_limit_seconds = 0, bool show_output = true,
              std::string* error_text = nullptr);

// ---------------------------------------------------------------------------
// Dry runs. StartDryRun makes a private directory (mode 0700) in the host's
// temporary folder (TMPDIR, else /tmp) to stand in for the directory `stands_in_for`,
// holding copies of the files that directory holds now, and answers the DOS path it
// stands in for (`stands_in_for` made absolute). From then on every DOS path below
// `stands_in_for` names the host path below the private directory, and the private
// directory as the working directory is `stands_in_for`: paths without a drive or
// relative ones resolve exactly as in a run whose current directory is that
// directory. The program changes no file outside the private directory: creating, deleting, renaming, making a
// directory and setting a file's time (to another value) are refused with
// kAccessDenied unless the paths lie in that directory, and writing or setting a
// size through a handle is refused everywhere. Reading, locking and child programs are not held back. The exit
// handlers remove the directory with what is in it. Answers kPathNotFound when no
// drive reaches the temporary folder.
uint16_t StartDryRun(const std::string& stands_in_for, std::string& scratch_dir);

// ---------------------------------------------------------------------------
// Text files: lines written end with CR LF; lines read may end with CR LF, LF or CR;
// a Ctrl-Z ends the file. Failures are fatal run-time errors naming the file
// ("Runtime error 2: open C:\ZANDREL\ZANDREL.CFG"). OpenAppend starts a missing file
// and writes over a Ctrl-Z near the end, as DOS programs do. A file still open when
// the object goes away is closed with its lines written, failures unreported.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void OpenRead(const std::string& path);
  void OpenRewrite(const std::string& path);
  void OpenAppend(const std::string& path);
  // Reads the next line; characters past `max` are skipped. Answers false at the end.
  bool ReadLine(std::string& line, size_t max = 255);
  bool AtEnd();
  void WriteLine(std::string_view line);
  void Close();

 private:
  // Buffered: reads and writes move whole blocks, not single lines.
  void Fill();
  void Flush();
  // Ends the program unless the file is open in the asked direction.
  void Require(bool reading, std::string_view what);
  File file_;
  bool reading_ = false;
  bool ended_ = false;
  int64_t position_ = 0;  // file offset of the next block read or written
  int64_t size_ = 0;      // the size of a file being read, taken at the open
  std::string buffer_;
  size_t next_ = 0;
};

// ---------------------------------------------------------------------------
// Test seam: lets tests force what real contention or an old DOS would produce, and
// see every change the program makes to files in the order it makes them.
enum class FaultPoint { kRead, kWrite, kLock, kUnlock };

// One change that succeeded. Paths are host paths; `file` is the host's identity of
// the file (its inode), which a rename keeps. A create that meets an existing file
// keeps its identity and cuts it to 0 bytes.
enum class FileEventKind {
  kWrite,            // `bytes` at `position` of `file`
  kSetSize,          // `file` cut or extended to `position` bytes
  kCreate,           // `path` made or truncated, now `file`
  kDelete,           // the name `path`
  kRename,           // the name `path` becomes `to`
  kMakeDirectory,    // `path`
  kCommitFile,       // `file` committed to disk (its bytes at least)
  kCommitDirectory,  // the directory `path` committed to disk
};
struct FileEvent {
  FileEventKind kind = FileEventKind::kWrite;
  std::string path;
  std::string to;
  uint64_t file = 0;
  int64_t position = 0;
  std::string bytes;
};

struct TestHooks {
  // When set, asked before every transfer and lock call; a non-zero answer is
  // returned as the operation's DOS code instead of doing it.
  std::function<uint16_t(FaultPoint, Handle)> fault;
  // When non-zero, the DOS version reported instead of 7.10.
  Version version{0, 0};
  // When set, answers BiosTicks in place of the host clock, and GiveTimeSlice returns
  // at once: waits then run on the test's clock, as fast as it moves.
  std::function<uint32_t()> ticks;
  // When set, told of every change to a file or directory right after it succeeded.
  std::function<void(const FileEvent&)> record;
};
TestHooks& Hooks();

}  // namespace zandrel::dos

#endif  // ZANDREL_DOS_DOS_H_
