// A small terminal tool for checking key decoding: shows the character and
// scan code of every key pressed, through the same terminal back end as the
// program; q ends it.
#include <cstdio>
#include <string>

#include "platform/interrupts.h"
#include "platform/native_console.h"

int main() {
  std::string message;
  if (!tallyman::NativeConsole::CheckTerminal(message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  tallyman::InstallInterruptHandlers();
  tallyman::NativeConsole console;
  tallyman::VirtualScreen& s = console.screen;
  s.GotoRowColumn(1, 1);
  s.Write("Press keys; q ends.");
  int row = 2;
  while (tallyman::PendingInterrupt() == 0) {
    console.Present(true);
    console.CollectKeys(-1);
    while (!console.typeahead.empty()) {
      tallyman::KeyStroke key = console.typeahead.front();
      console.typeahead.pop_front();
      if (key.character == 'q') {
        s.GotoRowColumn(row, 1);
        s.WriteLine();
        console.Shutdown();
        return 0;
      }
      s.GotoRowColumn(row, 1);
      s.Write("KEY char=" + std::to_string(key.character) + " scan=" + std::to_string(key.scan) + "      ");
      row = row >= s.rows() - 1 ? 2 : row + 1;
    }
  }
  console.Shutdown();
  return 130;
}
