// Program entry: checks the terminal, runs the main sequence on it and ends
// with the status of the road the run took (a signal that ended it is raised
// again once the terminal is restored).
#include <cstdio>
#include <string>

#include "app/main_sequence.h"
#include "platform/interrupts.h"
#include "platform/terminal_console.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::fputs("TALLYMAN takes no arguments; start it in the BBS folder, or set WCHOME.\n", stderr);
    return 1;
  }
  std::string message;
  if (!tallyman::TerminalConsole::CheckTerminal(message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  tallyman::InstallInterruptHandlers();
  tallyman::RunEnded end;
  {
    tallyman::TerminalConsole console;
    try {
      end = tallyman::RunProgram(console);
    } catch (...) {
      // Nothing should get here; if it does, the terminal is restored first.
      console.Shutdown();
      std::fputs("TALLYMAN stopped on an unexpected internal error.\n", stderr);
      return 1;
    }
  }
  if (end.signal_number != 0) tallyman::DieOfSignal(end.signal_number);
  return end.exit_status;
}
