// Ending the program and the console.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace zandrel::dos {

namespace {

std::vector<std::function<void()>>& ExitChain() {
  static std::vector<std::function<void()>> chain;
  return chain;
}

}  // namespace

void AddExitHandler(std::function<void()> handler) { ExitChain().push_back(std::move(handler)); }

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

void Halt(int code) { throw ProgramExit{code}; }

void RunError(uint16_t code, std::string_view what) {
  ConsoleWriteLine("Runtime error " + std::to_string(code) + ": " + std::string(what));
  Halt(code);
}

void ConsoleWrite(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once so that the order with a child program's output stays right.
  std::fflush(stdout);
}

void ConsoleWriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  ConsoleWrite(line);
}

}  // namespace zandrel::dos
