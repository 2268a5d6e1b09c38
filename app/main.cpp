// Program entry: with arguments, the command line; without, the full-screen
// program, which first checks the terminal. Ends with the status of the road
// the run took (a signal that ended it is raised again once the terminal is
// restored).
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "cli/command_line.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/native_console.h"

namespace {

int EndAs(const tallyman::RunEnded& end) {
  if (end.signal_number != 0) tallyman::DieOfSignal(end.signal_number);
  return end.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  tallyman::HostConsole& host = tallyman::TheConsole();
  host.PrepareStandardStreams();
  // The arguments as UTF-8 on every host (Windows gives them as UTF-16).
  std::vector<std::string> arguments = host.Arguments(argc, argv);
  if (arguments.size() > 1) {
    std::vector<char*> words;
    for (std::string& argument : arguments) words.push_back(argument.data());
    words.push_back(nullptr);
    return EndAs(tallyman::RunCommandLine(static_cast<int>(arguments.size()), words.data()));
  }
  if (!host.InputAndOutputAreTerminals()) {
    host.WriteError("tallyman: the full-screen program needs an interactive terminal; "
                    "see 'tallyman --help' for the command line.\n");
    return 1;
  }
  std::string message;
  if (!tallyman::NativeConsole::CheckTerminal(message)) {
    host.WriteError(message + "\n");
    return 1;
  }
  tallyman::InstallInterruptHandlers();
  tallyman::RunEnded end;
  {
    tallyman::NativeConsole console;
    try {
      end = tallyman::RunProgram(console);
    } catch (...) {
      // Nothing should get here; if it does, the terminal is restored first.
      console.Shutdown();
      host.WriteError("TALLYMAN stopped on an unexpected internal error.\n");
      return 1;
    }
  }
  return EndAs(end);
}
