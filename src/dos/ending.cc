// Ending the program, the reports of early ends, and the console.
#include <signal.h>

#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos {

namespace {

// A function-local static is built on first use, so a handler can be added even while other files'
// globals are still being constructed.
std::vector<std::function<void()>>& ExitChain() {
  static std::vector<std::function<void()>> chain;
  return chain;
}

std::function<void(std::string_view)>& EndObserver() {
  static std::function<void(std::string_view)> observer;
  return observer;
}

}  // namespace

void AddExitHandler(std::function<void()> handler) { ExitChain().push_back(std::move(handler)); }

// Runs handlers newest first until the chain is empty, so one added by a running handler runs too.
// A handler that halts replaces the exit code and the rest still run: a body ending with 0 and a
// handler calling Halt(3) give 3.
int RunExitHandlers(int exit_code) {
  std::vector<std::function<void()>>& chain = ExitChain();
  while (!chain.empty()) {
    // Taken off before it runs, so a handler that halts is not run again.
    std::function<void()> handler = std::move(chain.back());
    chain.pop_back();
    try {
      handler();
    } catch (const ProgramExit& exit) {
      exit_code = exit.code;
    }
  }
  return exit_code;
}

void RunExitHandlers() { RunExitHandlers(0); }

// Every ProgramExit thrown in the body ends here as a plain exit code. The observer is dropped
// only after the exit handlers, so an end reported by one of them still reaches it.
int RunProgram(const std::function<int()>& body) {
  int code = 0;
  try {
    code = body();
  } catch (const ProgramExit& exit) {
    code = exit.code;
  } catch (const std::bad_alloc&) {
    ReportEnd("Runtime error 203: out of memory");
    code = kOutOfMemory;
  }
  code = RunExitHandlers(code);
  SetEndObserver(nullptr);
  return code;
}

// Leaves by exception, so destructors run on the way out; a catch (...) in between would swallow
// the halt, as the one in ReportEnd does for its observer.
void Halt(int code) { throw ProgramExit{code}; }

void ReportEnd(std::string_view line) {
  ConsoleWriteLine(line);
  std::function<void(std::string_view)>& observer = EndObserver();
  // An observer that itself reports an end gets its line on the console but is not called again,
  // which would otherwise recurse.
  static bool reporting = false;
  if (!observer || reporting) return;
  reporting = true;
  try {
    observer(line);
  } catch (...) {
    // The end being reported stays the one the run ends with.
  }
  reporting = false;
}

void HaltWithReport(int code, std::string_view line) {
  ReportEnd(line);
  Halt(code);
}

void SetEndObserver(std::function<void(std::string_view line)> observer) {
  EndObserver() = std::move(observer);
}

void RunError(uint16_t code, std::string_view what) {
  HaltWithReport(code, "Runtime error " + std::to_string(code) + ": " + std::string(what) + ": " +
                           std::string(ErrorText(code)));
}

// The views point at string literals and stay valid for the whole run. An unlisted code gives just
// "error", which ErrorWithNumber makes distinguishable by adding the number.
std::string_view ErrorText(uint16_t code) {
  switch (code) {
    case kInvalidFunction:
      return "invalid function";
    case kFileNotFound:
      return "file not found";
    case kPathNotFound:
      return "path not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case kAccessDenied:
      return "access denied";
    case kInvalidHandle:
      return "invalid handle";
    case kInsufficientMemory:
      return "insufficient memory";
    case kInvalidAccess:
      return "invalid access code";
    case kInvalidDrive:
      return "invalid drive";
    case kReadFault:
      return "read fault";
    case kWriteFault:
      return "write fault";
    case kGeneralFailure:
      return "general failure";
    case kSharingViolation:
      return "sharing violation";
    case kLockViolation:
      return "lock violation";
    case kDiskFull:
      return "disk full";
    case kFileExists:
      return "file exists";
    case kShortRead:
      return "short read";
    case kShortWrite:
      return "short write";
    case kTimedOut:
      return "timed out";
    case kNotSameDevice:
      return "not the same drive";
    case kNoMoreFiles:
      return "no more files";
    case kInvalidFormat:
      return "invalid format";
    case kSharingBufferOverflow:
      return "sharing buffer overflow";
    case kOutOfMemory:
      return "out of memory";
    default:
      return "error";
  }
}

std::string ErrorNumber(uint16_t code) { return "(DOS error " + std::to_string(code) + ")"; }

std::string ErrorWithNumber(uint16_t code) { return std::string(ErrorText(code)) + " " + ErrorNumber(code); }

namespace {

std::string held_heading;
// Set at the first failed write and never cleared.
bool console_gone = false;

// With the dry run's fence up, lost output halts the program with kWriteFault; otherwise it is
// dropped and the run goes on.
void WriteToConsole(std::string_view text) {
  if (console_gone) {
    if (host::ChangesRefused()) Halt(kWriteFault);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once so that the order with a child program's output stays right.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  console_gone = true;
  if (host::ChangesRefused()) Halt(kWriteFault);
}

}  // namespace

// With SIGPIPE ignored, writing to a closed pipe fails with an error that WriteToConsole can see,
// instead of killing the process.
void SurviveClosedConsole() { signal(SIGPIPE, SIG_IGN); }

// The heading appears only if something is written later; a second call replaces it, and an empty
// one cancels it.
void HoldConsoleHeading(std::string_view heading) { held_heading = heading; }

void ConsoleWrite(std::string_view text) {
  if (!held_heading.empty()) {
    const std::string heading = held_heading + "\n";
    // Cleared before the write, which may halt: exit handlers that write afterwards must not bring
    // the heading out again.
    held_heading.clear();
    WriteToConsole(heading);
  }
  WriteToConsole(text);
}

void ConsoleWriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  ConsoleWrite(line);
}

// Bypasses the held heading and console_gone; a failed write here is ignored.
void ErrorWriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zandrel::dos
